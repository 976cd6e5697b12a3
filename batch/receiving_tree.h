// The receiving side's tree: every entry of a batch is looked at, made and
// put in place under the receiving directory through directory descriptors
// only. Each component of a path is opened with O_NOFOLLOW | O_DIRECTORY
// from the one above it, so nothing is ever followed, and nothing is made
// or written outside the receiving directory. A symbolic link, a file
// where a directory must be or a directory where a file must be fails that
// entry with its reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/documents.h"
#include "batch/held_directory.h"

namespace morvane::batch {

class ReceivingTree {
 public:
  ReceivingTree() = default;
  ReceivingTree(const ReceivingTree&) = delete;
  ReceivingTree& operator=(const ReceivingTree&) = delete;
  ~ReceivingTree();

  // Holds the current directory as the receiving directory. False with the
  // reason when it cannot be opened.
  bool Open(std::string* reason);

  // The answer for one entry. A directory is made when it is missing (mode
  // 0700 until SetDirectoryTimes gives it its own); a file is "have" when a
  // regular file of that size and time is there (with the manifest's
  // checksums: that size and SHA-256), and then takes the manifest's mode
  // and time; "part" when a part of it is held (partial_file.h); "need"
  // when there is none or another regular file; "fail" with the reason
  // otherwise.
  AnswerLine Check(const Manifest& manifest, const Entry& entry);

  // The directory that holds `path` (opened afresh, never followed); -1
  // with the reason. The caller closes it.
  int OpenParent(std::string_view path, std::string* reason);
  // The same, held by the tree until the next call for another directory
  // (entries of one directory follow each other): the caller does not
  // close it. For the thread that runs the batch only; OpenParent may be
  // called from another.
  int HeldParent(std::string_view path, std::string* reason);

  // Removes the directories Check made (empty ones only), deepest first:
  // for a batch refused after its entries were looked at.
  void RemoveMadeDirectories();

  // Free space for new data, in bytes.
  std::optional<std::uint64_t> FreeBytes(std::string* reason) const;

  // Gives every directory entry of `manifest` that Check made or found its
  // mode and modification time, deepest first, so that no later step
  // changes them again: at the batch's end, however it ends.
  void SetDirectoryTimes(const Manifest& manifest);

  // Flushes everything written under the receiving directory (the whole
  // file system it is on). False with the reason.
  bool Flush(std::string* reason) const;

 private:
  int OpenDirectory(std::string_view path, bool make, std::string* reason);
  // A regular file `name` in `parent` that is the entry already: then it
  // takes the entry's mode and time.
  bool TakeIfSame(int parent, const std::string& name, const Manifest& manifest, const Entry& entry);
  int root_ = -1;
  std::vector<std::string> made_;  // the paths of the directories Check made, in order
  HeldDirectory held_;             // the directory HeldParent holds open
};

}  // namespace morvane::batch
