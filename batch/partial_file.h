// A file that goes alone, as it arrives on the receiving side: in a hidden
// file of its own beside the target, ".morvane-part-<key>" (mode 0600,
// made with O_EXCL | O_NOFOLLOW), with its record ".morvane-part-<key>.record"
// beside it. The record holds the manifest entry's path (its SHA-256), size
// and time, how many bytes of the hidden file are whole checked blocks, and
// the SHA-256 state of those bytes, so that a rerun goes on from there
// without reading them back. It is written as the blocks come (at least
// every second) and at every ending, in one of two slots in turn, each
// with its own digest: a record cut off in its writing leaves the other.
// Whole blocks of zeros are left as holes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "batch/documents.h"
#include "transfer/sha256.h"

namespace morvane::batch {

// The part of a file a receiver holds: its bytes and their SHA-256.
struct HeldPart {
  std::uint64_t bytes = 0;
  Sha256Digest digest{};
};

class PartialFile {
 public:
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  // Saves the record and closes the files: what is held stays for a rerun.
  ~PartialFile();

  // The part held for `entry` in the directory `dirFd`, when its hidden
  // file and record are there, are this program's own (a regular file of
  // this user, mode 0600, one link) and the record matches the entry's
  // path, size and time. A part that does not match is removed.
  static std::optional<HeldPart> Find(int dirFd, const Entry& entry);
  // Removes the hidden file and record of `entry` in `dirFd`, if any.
  static void Remove(int dirFd, const Entry& entry);

  // Opens the hidden file of `entry` in `dirFd` to go on from its first
  // `from` bytes (0: anew). False with the reason when it cannot be made or
  // does not hold that part any more.
  bool Open(int dirFd, const Entry& entry, std::uint64_t from, std::string* reason);
  bool IsOpen() const { return fd_ >= 0; }

  // The next `count` bytes of the file, at the end of the part; a whole
  // block of zeros is left as a hole. False with the reason.
  bool Write(const std::uint8_t* data, std::int32_t count, std::string* reason);
  // The part held now.
  HeldPart Held() const;
  std::uint64_t Kept() const { return hash_.Length(); }
  // The start of a transfer: what BackToMark returns to when the
  // transfer's digest disagrees.
  void Mark();
  void BackToMark();

  // The whole file has come and every digest agrees: gives it the entry's
  // mode and time and puts it under its name; the record goes. False with
  // the reason (the part is dropped then).
  bool Place(std::string* reason);
  // Removes the hidden file and its record.
  void Drop();

 private:
  bool SaveRecord();
  void SaveRecordIfDue();
  void Close();

  int dirFd_ = -1;
  int fd_ = -1;
  int recordFd_ = -1;
  const Entry* entry_ = nullptr;
  std::string name_;  // the hidden file's name
  ResumableSha256 hash_;
  ResumableSha256 mark_;
  std::uint64_t sequence_ = 0;
  std::chrono::steady_clock::time_point saved_;
};

}  // namespace morvane::batch
