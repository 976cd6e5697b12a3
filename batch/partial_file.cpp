/*
 * Holds a file being received in a hidden file beside its final place, with a second file
 * recording the running SHA-256 state, so that a later run can go on where this one stopped. Find
 * reports how much is held, and Open continues from exactly that length or starts anew at 0. Write
 * then stores and hashes, while Mark and BackToMark set a point and return to it. Place moves the
 * file to its name, Drop deletes both files, and Close leaves them for the next run.
 */
#include "batch/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "batch/mode_and_time.h"
#include "batch/paths.h"
#include "port/state.h"
#include "transfer/file_io.h"

namespace morvane::batch {
namespace {

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
// The 15 characters and the closing NUL fill the 16 bytes exactly.
constexpr char kMagic[16] = "morvane-part 2\n";
constexpr std::size_t kSlot = 256;
// The hash state starts at offset 76, which leaves it 104 bytes. The digest follows at 180, and
// what remains of the slot stays zero.
constexpr std::size_t kSlotData = 180;  // the bytes its digest covers
constexpr auto kSaveEvery = std::chrono::seconds(1);

using Slot = std::array<std::uint8_t, kSlot>;

// Lowest byte first, so a record does not depend on the machine's byte order: 0x0102 in two bytes
// becomes 02 01.
void Put(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t Get(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

Sha256Digest DigestOf(const std::uint8_t* data, std::size_t count) {
  Sha256 sha;
  sha.Update(data, count);
  return sha.Finish();
}

Sha256Digest PathDigest(const Entry& e) {
  return DigestOf(reinterpret_cast<const std::uint8_t*>(e.path.data()), e.path.size());
}

// ".morvane-part-" and 32 hexadecimal digits of the SHA-256 of the name.
std::string HiddenName(const Entry& e) {
  // Hashing gives a fixed length, 46 bytes or 53 with ".record", so even a 255-byte name gets a
  // hidden name that fits.
  const std::string name = LastComponent(e.path);
  const std::string hex = HexDigest(DigestOf(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  return ".morvane-part-" + hex.substr(0, 32);
}
std::string RecordName(const Entry& e) { return HiddenName(e) + ".record"; }

// One of this program's own hidden files: a regular file of this user,
// mode 0600, one link.
bool OwnFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600 &&
         st.st_nlink == 1;
}

// The check runs on the opened descriptor, not on the name, so the file examined is the one the
// caller gets.
int OpenOwn(int dirFd, const std::string& name, int flags) {
  const int fd = ::openat(dirFd, name.c_str(), flags);
  if (fd >= 0 && !OwnFile(fd)) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

struct Record {
  std::uint64_t sequence = 0;
  Sha256Digest path{};
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  ResumableSha256::State state{};
};

Slot Encode(const Record& r) {
  Slot slot{};
  std::memcpy(slot.data(), kMagic, sizeof kMagic);
  Put(slot.data() + 16, r.sequence, 8);
  std::memcpy(slot.data() + 24, r.path.data(), r.path.size());
  Put(slot.data() + 56, r.size, 8);
  Put(slot.data() + 64, static_cast<std::uint64_t>(r.seconds), 8);
  Put(slot.data() + 72, r.nanoseconds, 4);
  std::memcpy(slot.data() + 76, r.state.data(), r.state.size());
  const Sha256Digest digest = DigestOf(slot.data(), kSlotData);
  std::memcpy(slot.data() + kSlotData, digest.data(), digest.size());
  return slot;
}

std::optional<Record> Decode(const std::uint8_t* slot) {
  if (std::memcmp(slot, kMagic, sizeof kMagic) != 0) return std::nullopt;
  const Sha256Digest digest = DigestOf(slot, kSlotData);
  if (std::memcmp(slot + kSlotData, digest.data(), digest.size()) != 0) return std::nullopt;
  Record r;
  r.sequence = Get(slot + 16, 8);
  std::memcpy(r.path.data(), slot + 24, r.path.size());
  r.size = Get(slot + 56, 8);
  r.seconds = static_cast<std::int64_t>(Get(slot + 64, 8));
  r.nanoseconds = static_cast<std::uint32_t>(Get(slot + 72, 4));
  std::memcpy(r.state.data(), slot + 76, r.state.size());
  return r;
}

// The newer of the two slots that is whole.
std::optional<Record> ReadRecord(int fd) {
  std::uint8_t both[2 * kSlot] = {};
  const ssize_t n = ::pread(fd, both, sizeof both, 0);
  if (n < 0) return std::nullopt;
  std::optional<Record> best;
  // A torn or never written slot fails Decode and is passed over. After a first save (sequence 1,
  // offset 256) the first slot is still zeros, and only the second counts.
  for (std::size_t at = 0; at + kSlot <= static_cast<std::size_t>(n); at += kSlot)
    if (auto r = Decode(both + at); r && (!best || r->sequence > best->sequence)) best = r;
  return best;
}

// The whole path is compared because the hidden name covers only its last component. A
// modification time one nanosecond off already makes it another version.
bool Matches(const Record& r, const Entry& e) {
  return r.path == PathDigest(e) && r.size == e.size && r.seconds == e.mtimeSeconds &&
         r.nanoseconds == e.mtimeNanoseconds;
}

bool AllZero(const std::uint8_t* data, std::int32_t count) {
  return std::all_of(data, data + count, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

PartialFile::~PartialFile() { Close(); }

std::optional<HeldPart> PartialFile::Find(int dirFd, const Entry& entry) {
  // O_NONBLOCK keeps a FIFO under this name from holding up the open; OwnFile then turns it away.
  const int recordFd = OpenOwn(dirFd, RecordName(entry), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (recordFd < 0) return std::nullopt;
  const std::optional<Record> record = ReadRecord(recordFd);
  ::close(recordFd);
  ResumableSha256 hash;
  const int fd = OpenOwn(dirFd, HiddenName(entry), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // Length and digest come from the recorded state; the data file is opened but not read.
  const bool whole = record && Matches(*record, entry) && hash.Restore(record->state) && fd >= 0 &&
                     hash.Length() <= entry.size;
  if (fd >= 0) ::close(fd);
  if (!whole || hash.Length() == 0) {
    // Another version of the file, or nothing of it: the part goes.
    Remove(dirFd, entry);
    return std::nullopt;
  }
  return HeldPart{hash.Length(), hash.Digest()};
}

void PartialFile::Remove(int dirFd, const Entry& entry) {
  for (const std::string& name : {HiddenName(entry), RecordName(entry)}) {
    // An entry that fails OwnFile is left where it is, and the O_EXCL in Open then fails on it.
    const int fd = OpenOwn(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    ::close(fd);
    ::unlinkat(dirFd, name.c_str(), 0);
  }
}

bool PartialFile::Open(int dirFd, const Entry& entry, std::uint64_t from, std::string* reason) {
  Close();
  dirFd_ = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dirFd_ < 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  // Only the address is kept, so `entry` must stay alive and in place until Close clears it.
  entry_ = &entry;
  name_ = HiddenName(entry);
  hash_ = ResumableSha256();
  if (from > 0) {
    fd_ = OpenOwn(dirFd_, name_, kOpenFlags);
    recordFd_ = OpenOwn(dirFd_, RecordName(entry), kOpenFlags);
    const std::optional<Record> record = recordFd_ >= 0 ? ReadRecord(recordFd_) : std::nullopt;
    // The data file may be ahead of its record, which is not saved at each write. With a record at
    // 3,000,000 bytes and 3,500,000 in the file, the last 500,000 are cut, and `from` must be
    // 3,000,000.
    if (fd_ < 0 || !record || !Matches(*record, entry) || !hash_.Restore(record->state) || hash_.Length() != from ||
        ::ftruncate(fd_, static_cast<off_t>(from)) != 0) {
      *reason = "the part held of it is not there any more";
      Drop();
      return false;
    }
    // One above the newest record, so the next save lands in the other slot: after 7 at offset 256
    // comes 8 at offset 0.
    sequence_ = record->sequence + 1;
  } else {
    Remove(dirFd_, entry);
    fd_ = ::openat(dirFd_, name_.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0600);
    recordFd_ = fd_ >= 0 ? ::openat(dirFd_, RecordName(entry).c_str(), kOpenFlags | O_CREAT | O_EXCL, 0600) : -1;
    if (fd_ < 0 || recordFd_ < 0) {
      *reason = ErrnoText(errno);
      Drop();
      return false;
    }
    sequence_ = 1;
  }
  // BackToMark before a first Mark thus returns to where Open began.
  mark_ = hash_;
  saved_ = std::chrono::steady_clock::now();
  return SaveRecord() || (*reason = "its record cannot be written", Drop(), false);
}

bool PartialFile::Write(const std::uint8_t* data, std::int32_t count, std::string* reason) {
  const std::uint64_t at = Kept();
  // A whole block of zeros is a hole: nothing is written, and the file is
  // given its full length when it is placed.
  if (!(count == BlockDataSize && AllZero(data, count))) {
    for (std::int32_t done = 0; done < count;) {
      const ssize_t n = ::pwrite(fd_, data + done, static_cast<std::size_t>(count - done), static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 counts as a failure too, or the loop would not end.
      if (n <= 0) {
        *reason = n < 0 ? ErrnoText(errno) : std::string("the file system took only part of the data");
        return false;
      }
      done += static_cast<std::int32_t>(n);
    }
  }
  // Comes after the writing, so a failed write leaves the state at the last complete call. A block
  // of zeros is hashed although it was not written.
  hash_.Update(data, static_cast<std::size_t>(count));
  SaveRecordIfDue();
  return true;
}

HeldPart PartialFile::Held() const { return HeldPart{hash_.Length(), hash_.Digest()}; }

void PartialFile::Mark() { mark_ = hash_; }

// The cut matters for holes as well: without it, a block of zeros that Write later skips would
// show the old bytes beyond the mark.
void PartialFile::BackToMark() {
  hash_ = mark_;
  if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(hash_.Length())) == 0) SaveRecord();
}

bool PartialFile::Place(std::string* reason) {
  const Entry& e = *entry_;
  const std::string target = LastComponent(e.path);
  // The order counts: changing the length would touch the modification time, so that comes first,
  // and the rename comes last, so the final name appears with mode and time already set. A shorter
  // file is filled up with zeros here.
  if (::ftruncate(fd_, static_cast<off_t>(e.size)) != 0 || !GiveModeAndTime(fd_, e) ||
      ::renameat(dirFd_, name_.c_str(), dirFd_, target.c_str()) != 0) {
    *reason = ErrnoText(errno);
    Drop();
    return false;
  }
  ::unlinkat(dirFd_, RecordName(e).c_str(), 0);
  ::close(fd_);
  ::close(recordFd_);
  // Cleared before Close, which would otherwise save a record and close both descriptors a second
  // time.
  fd_ = recordFd_ = -1;
  Close();
  return true;
}

void PartialFile::Drop() {
  if (dirFd_ >= 0 && entry_) {
    // Only a name whose descriptor is open is unlinked, so when Open could not create a file
    // because the name was taken, what stands there remains.
    if (fd_ >= 0) ::unlinkat(dirFd_, name_.c_str(), 0);
    if (recordFd_ >= 0) ::unlinkat(dirFd_, RecordName(*entry_).c_str(), 0);
  }
  if (fd_ >= 0) ::close(fd_);
  if (recordFd_ >= 0) ::close(recordFd_);
  fd_ = recordFd_ = -1;
  Close();
}

bool PartialFile::SaveRecord() {
  if (recordFd_ < 0 || !entry_) return false;
  Record r;
  r.sequence = sequence_;
  r.path = PathDigest(*entry_);
  r.size = entry_->size;
  r.seconds = entry_->mtimeSeconds;
  r.nanoseconds = entry_->mtimeNanoseconds;
  r.state = hash_.Save();
  const Slot slot = Encode(r);
  // Saves alternate between the slots (1 at offset 256, 2 at 0, 3 at 256), so a write cut short
  // spoils one slot and the other still holds the save before it.
  const bool ok = ::pwrite(recordFd_, slot.data(), slot.size(), static_cast<off_t>((sequence_ % 2) * kSlot)) ==
                  static_cast<ssize_t>(slot.size());
  ++sequence_;
  saved_ = std::chrono::steady_clock::now();
  return ok;
}

void PartialFile::SaveRecordIfDue() {
  if (std::chrono::steady_clock::now() - saved_ >= kSaveEvery) SaveRecord();
}

void PartialFile::Close() {
  if (fd_ >= 0) {
    // Needs recordFd_ and entry_, so both are cleared only afterwards.
    SaveRecord();
    ::close(fd_);
    fd_ = -1;
  }
  if (recordFd_ >= 0) ::close(recordFd_);
  recordFd_ = -1;
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
  entry_ = nullptr;
}

}  // namespace morvane::batch
