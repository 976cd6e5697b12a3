// What a batch's sender sends: the operands as the user named them (a link
// among them followed) and everything under the directories, walked without
// following a link and without reading a file (with checksums: each file is
// read for its digest). Names that are not UTF-8 cross under their
// Windows-1252 reading; links, special files and names that cannot cross
// are listed as skipped, with the reason.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "batch/documents.h"
#include "batch/report.h"

namespace morvane::batch {

// Where the sender finds an entry of the manifest again, and what it was.
struct ListedEntry {
  std::uint32_t operand = 0;  // in SendList::operands
  std::string below;          // its path below the operand, as on disk ("" for the operand itself)
  dev_t device = 0;
  ino_t inode = 0;
};

struct SendList {
  Manifest manifest;
  std::vector<std::string> operands;  // as named, trailing slashes dropped
  std::vector<ListedEntry> listed;    // one for each manifest entry ("s", "x", "r": unused)
};

struct ListOptions {
  std::uint32_t partSize = kPartSize;
  bool checksums = false;  // each file's SHA-256 in the manifest
};

// Lists the operands (files and directories, as given on the command line)
// and everything under the directories, sorted by name. False with *error
// when the operands cannot make one batch (none, one missing, two with the
// same final name, one without a name, too many entries). Tells `observer`
// how far it got, and the front end's keep-alive its turn.
bool ListOperands(const std::vector<std::string>& operands, const ListOptions& options, SendList* list,
                  std::string* error, Observer& observer);

// Opens the listed files again to send them: an operand as the user named
// it, an entry below one through each directory above it, never through a
// link. Holds the directory of the last file opened, for the next one.
class ListedFiles {
 public:
  explicit ListedFiles(const SendList& list) : list_(list) {}
  ~ListedFiles();
  ListedFiles(const ListedFiles&) = delete;
  ListedFiles& operator=(const ListedFiles&) = delete;
  // The descriptor (the caller closes it), or -1 with errno set.
  int Open(std::uint32_t index);

 private:
  int OpenDirectoryOf(const ListedEntry& e);
  const SendList& list_;
  std::uint32_t heldOperand_ = UINT32_MAX;
  std::string heldPath_;
  int held_ = -1;
};

}  // namespace morvane::batch
