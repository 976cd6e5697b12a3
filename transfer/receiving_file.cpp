#include "receiving_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_io.h"
#include "messages.h"

namespace morvane {
namespace {

constexpr const char* kHiddenPrefix = ".morvane-receiving-";
constexpr const char* kPartSuffix = ".part";
constexpr int kNameAttempts = 100;

// Twelve letters and digits, for a hidden name nobody else uses.
std::string RandomSuffix() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[12];
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    // No entropy yet: the clock and the process id; O_EXCL catches a clash.
    static unsigned long long counter = 0;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^
                           (static_cast<unsigned long long>(now.tv_sec) << 30) ^
                           (static_cast<unsigned long long>(::getpid()) << 48) ^ (++counter * 0x9E3779B97F4A7C15ull);
    for (unsigned char& b : raw) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string s;
  for (unsigned char b : raw) s += alphabet[b % (sizeof alphabet - 1)];
  return s;
}

// True when the entry `name` of the directory may be replaced by a received
// file: there is none, or it is a regular file this process may write. The
// entry is looked at, never opened.
bool Replaceable(int dirFd, const std::string& name, std::string* reason) {
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    *reason = ErrnoText(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *reason = std::string(msg::ReasonSymlink);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = std::string(msg::ReasonNotRegular);
    return false;
  }
  // A file the user may not write (a read-only one) is not replaced either.
  if (::faccessat(dirFd, name.c_str(), W_OK, AT_EACCESS) != 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  return true;
}

std::string ProcPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

ReceivingFile::~ReceivingFile() { Discard(); }

bool ReceivingFile::Create(const std::string& name, std::string* reason) {
  Discard();
  name_ = name;
  appended_ = 0;
  placed_ = false;
  // The directory is held open, so that every later step happens in it.
  // Without read permission on it (a drop box) it is held by path only,
  // and cannot be flushed.
  dirFd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  dirSyncable_ = dirFd_ >= 0;
  if (dirFd_ < 0) dirFd_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  if (!Replaceable(dirFd_, name_, reason)) {
    CloseAll();
    return false;
  }
  std::string ignored;
  if (storage_ == Storage::Automatic && MakeUnnamed(&ignored)) return true;
  if (MakeHidden(reason)) return true;
  CloseAll();
  return false;
}

bool ReceivingFile::MakeUnnamed(std::string* reason) {
  // The mode is that of any new file: 0666 less the umask.
  const int fd = ::openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  // Without a privilege such a file gets a name only through its entry in
  // /proc/self/fd; make sure that entry is this very file.
  struct stat mine, seen;
  if (::fstat(fd, &mine) != 0 || ::stat(ProcPathOf(fd).c_str(), &seen) != 0 || mine.st_dev != seen.st_dev ||
      mine.st_ino != seen.st_ino) {
    *reason = "the file cannot be named later";
    ::close(fd);
    return false;
  }
  fd_ = fd;
  unnamed_ = true;
  return true;
}

int MakeHiddenFileIn(int dirFd, mode_t mode, std::string* name, std::string* reason) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = kHiddenPrefix + RandomSuffix();
    const int fd =
        ::openat(dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) {
      *reason = ErrnoText(errno);
      return -1;
    }
  }
  *reason = ErrnoText(EEXIST);
  return -1;
}

bool ReceivingFile::MakeHidden(std::string* reason) {
  // The mode is that of any new file: 0666 less the umask.
  fd_ = MakeHiddenFileIn(dirFd_, 0666, &hidden_, reason);
  return fd_ >= 0;
}

bool ReceivingFile::Append(const std::uint8_t* data, std::int32_t count, std::string* reason) {
  if (fd_ < 0) {
    *reason = ErrnoText(EBADF);
    return false;
  }
  const std::int64_t at = appended_;
  if (!WriteFully(fd_, data, count, reason)) return false;
  appended_ += count;
  // Only starts the write-back, so that little is left for the flush at
  // the end, which tests the outcome.
  ::sync_file_range(fd_, at, count, SYNC_FILE_RANGE_WRITE);
  return true;
}

bool ReceivingFile::LinkToHiddenName(std::string* reason) {
  // A link cannot replace an entry: the file gets a hidden name first,
  // which one rename then moves over the target.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = kHiddenPrefix + RandomSuffix();
    int result = ::linkat(fd_, "", dirFd_, candidate.c_str(), AT_EMPTY_PATH);
    if (result != 0 && (errno == ENOENT || errno == EPERM))
      result = ::linkat(AT_FDCWD, ProcPathOf(fd_).c_str(), dirFd_, candidate.c_str(), AT_SYMLINK_FOLLOW);
    if (result == 0) {
      hidden_ = candidate;
      unnamed_ = false;
      return true;
    }
    if (errno != EEXIST) {
      *reason = ErrnoText(errno);
      return false;
    }
  }
  *reason = ErrnoText(EEXIST);
  return false;
}

bool ReceivingFile::PutUnder(const std::string& target, std::string* reason) {
  if (unnamed_ && !LinkToHiddenName(reason)) return false;
  // rename replaces the entry itself: a link put there meanwhile is
  // replaced, not followed.
  if (::renameat(dirFd_, hidden_.c_str(), dirFd_, target.c_str()) != 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  hidden_.clear();
  return true;
}

bool ReceivingFile::Commit(std::string* reason) {
  if (fd_ < 0) {
    *reason = ErrnoText(EBADF);
    return false;
  }
  if (::fsync(fd_) != 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  if (!Replaceable(dirFd_, name_, reason)) return false;
  if (!PutUnder(name_, reason)) return false;
  placed_ = true;
  if (dirSyncable_ && ::fsync(dirFd_) != 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  RemoveStalePart();
  CloseAll();
  return true;
}

void ReceivingFile::RemoveStalePart() {
  const std::string part = name_ + kPartSuffix;
  struct stat st;
  if (::fstatat(dirFd_, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  stale_.name = part;
  // unlinkat removes the entry itself: should it have become a link
  // meanwhile, the link goes, never what it points to.
  if (::unlinkat(dirFd_, part.c_str(), 0) == 0) stale_.removed = true;
  else stale_.problem = ErrnoText(errno);
}

KeptPart ReceivingFile::Keep(std::int64_t bytes, std::int32_t blocks) {
  KeptPart kept;
  kept.name = name_ + kPartSuffix;
  if (fd_ < 0 || bytes <= 0 || placed_) {
    Discard();
    return kept;
  }
  std::string why;
  // Whatever came of a block that did not arrive whole goes.
  if (::ftruncate(fd_, bytes) != 0 || ::fsync(fd_) != 0) {
    why = ErrnoText(errno);
  } else if (Replaceable(dirFd_, kept.name, &why) && PutUnder(kept.name, &why)) {
    if (dirSyncable_) ::fsync(dirFd_);
    kept.blocks = blocks;
    kept.bytes = bytes;
  }
  if (kept.blocks == 0) kept.problem = why;
  Discard();
  return kept;
}

void ReceivingFile::Discard() {
  if (!hidden_.empty() && dirFd_ >= 0) ::unlinkat(dirFd_, hidden_.c_str(), 0);
  hidden_.clear();
  CloseAll();
}

void ReceivingFile::CloseAll() {
  if (fd_ >= 0) ::close(fd_);
  if (dirFd_ >= 0) ::close(dirFd_);
  fd_ = -1;
  dirFd_ = -1;
  unnamed_ = false;
}

}  // namespace morvane
