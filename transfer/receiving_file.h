// The file a receive stores into. While the blocks arrive they go into a
// file that no other name refers to, in the receiving directory: one made
// with O_TMPFILE where the file system has it (nothing of it is left if the
// process dies), else one under a hidden name made with O_EXCL. Only a
// whole file is put under its name, in one rename, after it has been
// flushed to disk; an existing entry of that name is never opened, and is
// replaced only by that rename. After a failure the whole blocks that
// arrived can be kept as "<name>.part"; the file of the name itself is left
// exactly as it was.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "outcome.h"

namespace morvane {

// Makes a new file under a hidden name of its own ("." and a prefix this
// program uses, then random letters) in the directory `dirFd`, with O_EXCL
// and O_NOFOLLOW, with `mode` (less the umask), open for writing: for a
// file that is written now and given its name later. Returns the
// descriptor and the name in *name, or -1 with the reason.
int MakeHiddenFileIn(int dirFd, mode_t mode, std::string* name, std::string* reason);

class ReceivingFile {
 public:
  // HiddenName skips O_TMPFILE (for tests of the other way).
  enum class Storage { Automatic, HiddenName };

  explicit ReceivingFile(Storage storage = Storage::Automatic) : storage_(storage) {}
  ReceivingFile(const ReceivingFile&) = delete;
  ReceivingFile& operator=(const ReceivingFile&) = delete;
  // Discards whatever was neither put in place nor kept.
  ~ReceivingFile();

  // Checks `name` (a final component, UTF-8) against the entry of that name
  // in the current directory, and makes the file the data goes into.
  // Refuses a symbolic link, anything but a regular file, a regular file
  // this process may not write, and a name the file system cannot hold.
  // False with the reason; nothing is left behind then.
  bool Create(const std::string& name, std::string* reason);

  // The open file, -1 before Create and after the end.
  int Descriptor() const { return fd_; }

  // Writes `count` bytes at the end of what was appended and starts their
  // write-back to disk, so that little is left for the final flush. False
  // with the reason when the file system takes less.
  bool Append(const std::uint8_t* data, std::int32_t count, std::string* reason);
  // Bytes appended whole so far.
  std::int64_t Appended() const { return appended_; }

  // Flushes the file to disk, puts it under its name (replacing the entry
  // there, never following a link in its place), flushes the directory.
  // False with the reason; Placed() says whether the rename was done.
  bool Commit(std::string* reason);
  bool Placed() const { return placed_; }
  // Once placed: a regular file "<name>.part" of an earlier failure was
  // there and is removed (a link or anything else of that name is left).
  const StalePart& Stale() const { return stale_; }

  // After a failure: keeps the first `bytes` appended bytes (whole blocks)
  // as "<name>.part", replacing only a regular file of that name; with 0
  // bytes nothing is kept. The file is closed afterwards either way.
  // `blocks` is only reported back.
  KeptPart Keep(std::int64_t bytes, std::int32_t blocks);

  // Closes the file and removes any hidden name of it.
  void Discard();

 private:
  bool MakeUnnamed(std::string* reason);
  bool MakeHidden(std::string* reason);
  // Gives the open file the name `target`, replacing a regular file there.
  bool PutUnder(const std::string& target, std::string* reason);
  bool LinkToHiddenName(std::string* reason);
  void RemoveStalePart();
  void CloseAll();

  Storage storage_;
  int dirFd_ = -1;
  bool dirSyncable_ = false;
  int fd_ = -1;
  bool unnamed_ = false;       // made with O_TMPFILE
  std::string hidden_;         // the hidden name the file has now, if any
  std::string name_;
  std::int64_t appended_ = 0;  // bytes written whole
  bool placed_ = false;
  StalePart stale_;
};

}  // namespace morvane
