#include "sim/shared_cable.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#include "port/base_text.h"
#include "sim/cable_check.h"
#include "sim/made_cables.h"
#include "sim/messages.h"
#include "sim/port_end.h"
#include "text/terminal_text.h"

namespace morvane::sim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(2);
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::string SystemReason(const std::string& what) { return what + ": " + std::strerror(errno); }

// Open-file-description locks on single bytes of the file: they belong to the
// open file, not to a thread or process, and the kernel drops them when the
// last descriptor of it closes (at the latest when the holder dies). No lock
// is ever waited for without end: a lock held elsewhere is tried again every
// few milliseconds until the deadline.
bool LockByteUntil(int fd, long byte, short type, Clock::time_point deadline) {
  struct flock lock = ByteLock(type, byte);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return false;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

bool TryLockByte(int fd, long byte) { return LockByteUntil(fd, byte, F_WRLCK, Clock::time_point{}); }

void UnlockByte(int fd, long byte) {
  struct flock lock = ByteLock(F_UNLCK, byte);
  ::fcntl(fd, F_OFD_SETLK, &lock);
}

// Seconds since the file's status last changed (its creator changes it
// while making it), from the file's own time stamp.
double SecondsSinceChange(const struct stat& st) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec - st.st_ctim.tv_sec) +
         static_cast<double>(now.tv_nsec - st.st_ctim.tv_nsec) / 1e9;
}

// Everything an attach needs to know about the name it works on.
struct Target {
  CableOwner owner;
  std::string nameSpace;
  std::uint16_t base = 0;
  std::string name;  // of the shared-memory object
  std::string path;  // of its file, for messages
  Clock::time_point deadline;
};

std::string Refusal(const Target& t, const struct stat& st, const std::string& reason) {
  std::string text = kRefusedFile + t.path + " (" + DescribeOwnerAndMode(st) + ") " + reason +
                     kLeftAlone + SharedCable::RemoveCommand(t.owner, t.nameSpace, t.base);
  if (st.st_uid != ::geteuid()) text += kRemoveAsOwner;
  return text;
}

// Why the name cannot be opened (errno from the open), with what it names.
std::string CannotOpen(const Target& t, int openErrno) {
  const std::string why = std::strerror(openErrno);
  struct stat st {};
  if (::lstat(t.path.c_str(), &st) != 0) return kRefusedFile + t.path + " " + kCannotOpen + why;
  if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))
    return Refusal(t, st, "is " + FileKindName(st.st_mode) + ", not a cable");
  return Refusal(t, st, kCannotOpen + why);
}

struct Mapping {
  int fd = -1;
  CableMemory* memory = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
};

void Unmap(Mapping& m) {
  if (m.memory) ::munmap(m.memory, sizeof(CableMemory));
  if (m.fd >= 0) ::close(m.fd);
  m = Mapping{};
}

CableMemory* MapFile(int fd) {
  void* at = ::mmap(nullptr, sizeof(CableMemory), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return at == MAP_FAILED ? nullptr : static_cast<CableMemory*>(at);
}

// Removes the name if it still names the file of `identity` (a file made
// here that could not be finished; a cable made on first touch).
void UnlinkIfStill(const std::string& name, dev_t device, ino_t inode) {
  const int fd = ::shm_open(name.c_str(), O_RDONLY | kOpenFlags, 0);
  if (fd < 0) return;
  struct stat st {};
  const bool same = ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
  ::close(fd);
  if (same) ::shm_unlink(name.c_str());
}

enum class Step { Done, Failed, OpenAsExisting };

// Fills a file this process has just made (O_EXCL): its owner and mode, the
// making lock, the size, the contents, ready last. Anything that goes wrong
// removes the file again: nothing is left half-made.
Step MakeNew(const Target& t, Mapping& m, const CableSettings& settings, std::string* error) {
  struct stat st {};
  auto undo = [&](const std::string& why) {
    *error = why;
    if (::fstat(m.fd, &st) == 0) UnlinkIfStill(t.name, st.st_dev, st.st_ino);
    Unmap(m);
    return Step::Failed;
  };
  if (!SetOwnerAndMode(m.fd, t.owner)) return undo(SystemReason("cannot set the mode of " + t.path));
  if (::fstat(m.fd, &st) != 0) return undo(SystemReason("cannot look at " + t.path));
  if (auto problem = CableFileProblem(st, t.owner)) return undo(Refusal(t, st, *problem));
  if (!LockByteUntil(m.fd, kInitLockByte, F_WRLCK, t.deadline))
    return undo(Refusal(t, st, kBeingMade));
  if (::fstat(m.fd, &st) != 0) return undo(SystemReason("cannot look at " + t.path));
  if (st.st_size != 0) {
    // Another program took the making lock first and filled it: open it as it is.
    UnlockByte(m.fd, kInitLockByte);
    return Step::OpenAsExisting;
  }
  if (::ftruncate(m.fd, sizeof(CableMemory)) != 0) return undo(SystemReason("cannot size " + t.path));
  m.memory = MapFile(m.fd);
  if (!m.memory) return undo(SystemReason("cannot map " + t.path));
  InitialiseCable(*new (m.memory) CableMemory(), t.base, settings);
  UnlockByte(m.fd, kInitLockByte);
  m.device = st.st_dev;
  m.inode = st.st_ino;
  return Step::Done;
}

// Checks an opened file before and after mapping it: owner and mode, size,
// the ready mark (waiting, within the deadline, for a creator still at work),
// the header and every field's range.
SharedCable::Problem OpenExisting(const Target& t, Mapping& m, std::string* error) {
  using Problem = SharedCable::Problem;
  auto refuse = [&](Problem p, const std::string& why) {
    *error = why;
    Unmap(m);
    return p;
  };
  struct stat st {};
  if (::fstat(m.fd, &st) != 0) return refuse(Problem::Unusable, SystemReason("cannot look at " + t.path));
  if (auto problem = CableFileProblem(st, t.owner)) return refuse(Problem::Refused, Refusal(t, st, *problem));
  m.device = st.st_dev;
  m.inode = st.st_ino;
  for (;;) {
    if (st.st_size == static_cast<off_t>(sizeof(CableMemory))) {
      if (!m.memory) m.memory = MapFile(m.fd);
      if (!m.memory) return refuse(Problem::Unusable, SystemReason("cannot map " + t.path));
      if (m.memory->header.ready.load(std::memory_order_acquire) == 1) {
        if (auto problem = HeaderProblem(*m.memory, t.base))
          return refuse(Problem::Refused, Refusal(t, st, *problem));
        if (auto problem = ContentsProblem(*m.memory))
          return refuse(Problem::Refused, Refusal(t, st, *problem));
        return Problem::None;
      }
    } else if (st.st_size != 0) {
      return refuse(Problem::Refused, Refusal(t, st, std::string(kWrongSize) + " (" +
                                                         std::to_string(st.st_size) + " bytes, not " +
                                                         std::to_string(sizeof(CableMemory)) + ")"));
    }
    // Empty or not ready: a creator at work holds the making lock.
    const bool making = HeldByOthers(m.fd, kInitLockByte);
    const std::chrono::duration<double> grace = kMakingGrace;
    if (!making && SecondsSinceChange(st) >= grace.count())
      return refuse(Problem::HalfMade, Refusal(t, st, kHalfMade));
    if (Clock::now() >= t.deadline)
      return making ? refuse(Problem::BeingMade, Refusal(t, st, kBeingMade))
                    : refuse(Problem::HalfMade, Refusal(t, st, kHalfMade));
    std::this_thread::sleep_for(kPollStep);
    if (::fstat(m.fd, &st) != 0) return refuse(Problem::Unusable, SystemReason("cannot look at " + t.path));
  }
}

std::string BaseSuffix(std::uint16_t base) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%X", base);
  return hex;
}

// The base a directory entry names for the prefix, written as ObjectName
// writes it (upper-case hexadecimal, no leading zero), or 0.
std::uint16_t BaseOfEntry(const std::string& entry, const std::string& prefix) {
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string digits = entry.substr(prefix.size());
  if (digits.size() > 4 || digits[0] == '0') return 0;
  std::uint32_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return 0;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string SharedCable::ObjectName(const CableOwner& owner, const std::string& nameSpace,
                                    std::uint16_t base) {
  return "/morvane-cable." + OwnerTag(owner) + "." + nameSpace + "." + BaseSuffix(base);
}

std::string SharedCable::RemoveCommand(const CableOwner& owner, const std::string& nameSpace,
                                       std::uint16_t base) {
  std::string command;
  if (owner.group) command = std::string(kCableGroupVariable) + "=" + EscapeForTerminal(owner.groupName) + " ";
  return command + "morvane-cable remove --port " + PortBaseText(base) + " --namespace " +
         EscapeForTerminal(nameSpace);
}

std::vector<std::uint16_t> SharedCable::List(const CableOwner& owner, const std::string& nameSpace) {
  std::vector<std::uint16_t> out;
  DIR* dir = ::opendir(kSharedMemoryDirectory);
  if (!dir) return out;
  const std::string prefix = ObjectName(owner, nameSpace, 0).substr(1);  // ends in ".0"
  const std::string stem = prefix.substr(0, prefix.size() - 1);
  while (const struct dirent* entry = ::readdir(dir))
    if (const std::uint16_t base = BaseOfEntry(entry->d_name, stem)) out.push_back(base);
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

bool SharedCable::Remove(const std::string& nameSpace, std::uint16_t base, std::string* error,
                         Problem* problem) {
  Problem dummy;
  Problem& p = problem ? *problem : dummy;
  p = Problem::None;
  auto owner = CableOwnerFromEnvironment(error);
  if (!owner) {
    p = Problem::Unusable;
    return false;
  }
  const std::string name = ObjectName(*owner, nameSpace, base);
  const std::string path = kSharedMemoryDirectory + name;
  if (::shm_unlink(name.c_str()) == 0) return true;
  if (errno == ENOENT) {
    p = Problem::NoSuchCable;
    *error = kNoSuchCable;
    return false;
  }
  // A directory planted at the cable's name (programs refuse it and advise
  // this command) goes when it is empty; rmdir never follows a link.
  if (errno == EISDIR && ::rmdir(path.c_str()) == 0) return true;
  p = Problem::Unusable;
  if (errno == ENOTEMPTY || errno == EEXIST)
    *error = "cannot remove " + path + kDirectoryNotEmpty + path;
  else
    *error = SystemReason("cannot remove " + path);
  return false;
}

SharedCable::Unused SharedCable::RemoveUnused(const std::string& nameSpace, std::uint16_t base,
                                             std::string* error) {
  auto owner = CableOwnerFromEnvironment(error);
  if (!owner) return Unused::Failed;
  const std::string name = ObjectName(*owner, nameSpace, base);
  const std::string path = kSharedMemoryDirectory + name;
  // What is there instead of a cable is named with how to remove it.
  const Target target{*owner, nameSpace, base, name, path, {}};
  const int fd = ::shm_open(name.c_str(), O_RDWR | kOpenFlags, 0);
  if (fd < 0) {
    *error = errno == ENOENT ? std::string(kNoSuchCable) : CannotOpen(target, errno);
    return Unused::Failed;
  }
  Unused outcome = Unused::Held;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = SystemReason("cannot look at " + path);
    outcome = Unused::Failed;
  } else if (!S_ISREG(st.st_mode)) {
    *error = Refusal(target, st, "is " + FileKindName(st.st_mode) + ", not a cable");
    outcome = Unused::Failed;
  } else if (LockByteUntil(fd, kInitLockByte, F_WRLCK, Clock::now() + kCableLockWait)) {
    if (!HeldByOthers(fd, kEndLockByte[0]) && !HeldByOthers(fd, kEndLockByte[1])) {
      UnlinkIfStill(name, st.st_dev, st.st_ino);
      outcome = Unused::Removed;
    }
    UnlockByte(fd, kInitLockByte);
  }
  ::close(fd);
  return outcome;
}

std::optional<bool> SharedCable::InUse(const std::string& nameSpace, std::uint16_t base,
                                       std::string* error) {
  auto owner = CableOwnerFromEnvironment(error);
  if (!owner) return std::nullopt;
  const std::string name = ObjectName(*owner, nameSpace, base);
  const int fd = ::shm_open(name.c_str(), O_RDONLY | kOpenFlags, 0);
  if (fd < 0) {
    *error = SystemReason(std::string("cannot open ") + kSharedMemoryDirectory + name);
    return std::nullopt;
  }
  struct stat st {};
  std::optional<bool> used;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = std::string(kSharedMemoryDirectory) + name + " is not a regular file";
  } else {
    used = HeldByOthers(fd, kInitLockByte) || HeldByOthers(fd, kEndLockByte[0]) ||
           HeldByOthers(fd, kEndLockByte[1]);
  }
  ::close(fd);
  return used;
}

std::unique_ptr<SharedCable> SharedCable::Attach(const std::string& nameSpace, std::uint16_t base,
                                                 Open how, const CableSettings& settingsIfCreated,
                                                 std::string* error, Problem* problem) {
  return AttachUntil(nameSpace, base, how, settingsIfCreated, Clock::now() + kCableLockWait, error, problem);
}

std::unique_ptr<SharedCable> SharedCable::AttachUntil(const std::string& nameSpace, std::uint16_t base,
                                                      Open how, const CableSettings& settingsIfCreated,
                                                      Clock::time_point deadline, std::string* error,
                                                      Problem* problem) {
  Problem dummy;
  Problem& p = problem ? *problem : dummy;
  p = Problem::None;
  auto fail = [&](Problem what, std::string why) -> std::unique_ptr<SharedCable> {
    p = what;
    *error = std::move(why);
    return nullptr;
  };
  auto owner = CableOwnerFromEnvironment(error);
  if (!owner) return fail(Problem::Unusable, *error);
  Target t;
  t.owner = *owner;
  t.nameSpace = nameSpace;
  t.base = base;
  t.name = ObjectName(*owner, nameSpace, base);
  t.path = kSharedMemoryDirectory + t.name;
  t.deadline = deadline;

  // A few rounds, for a name removed between a failed make and the open.
  for (int round = 0; round < 4; ++round) {
    Mapping m;
    bool made = false;
    if (how != Open::Existing) {
      m.fd = ::shm_open(t.name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, FileModeFor(*owner));
      if (m.fd >= 0) {
        const Step step = MakeNew(t, m, settingsIfCreated, error);
        if (step == Step::Failed) return fail(Problem::Unusable, *error);
        made = step == Step::Done;
      } else if (errno != EEXIST) {
        return fail(Problem::Unusable, SystemReason("cannot make " + t.path));
      }
    }
    if (!made) {
      if (m.fd < 0) m.fd = ::shm_open(t.name.c_str(), O_RDWR | kOpenFlags, 0);
      if (m.fd < 0) {
        if (errno == ENOENT && how != Open::Existing) continue;
        if (errno == ENOENT) return fail(Problem::NoSuchCable, kNoSuchCable);
        return fail(Problem::Refused, CannotOpen(t, errno));
      }
      const Problem opened = OpenExisting(t, m, error);
      if (opened != Problem::None) return fail(opened, *error);
      if (how == Open::CreateNew) {
        Unmap(m);
        return fail(Problem::Exists, kCableExists);
      }
    }
    std::unique_ptr<SharedCable> cable(new SharedCable(m.fd, m.memory, base, {m.device, m.inode}));
    cable->name_ = t.name;
    cable->nameSpace_ = nameSpace;
    cable->settings_ = settingsIfCreated;
    if (made && how == Open::CreateIfMissing) {
      cable->maker_ = ::getpid();
      cable->madeSlot_ = NoteMadeCable(m.fd, t.path, m.device, m.inode);
    }
    return cable;
  }
  return fail(Problem::Unusable, "cannot make " + t.path + ": its name keeps vanishing");
}

SharedCable::~SharedCable() {
  if (maker_ != 0 && maker_ == ::getpid()) RemoveIfUnused();
  ForgetMadeCable(madeSlot_);
  ::munmap(memory_, sizeof(CableMemory));
  ::close(fd_);
}

bool SharedCable::StillNamed() const {
  const int fd = ::shm_open(name_.c_str(), O_RDONLY | kOpenFlags, 0);
  if (fd < 0) return false;
  struct stat st {};
  const bool same = ::fstat(fd, &st) == 0 && st.st_dev == identity_.device && st.st_ino == identity_.inode;
  ::close(fd);
  return same;
}

// A cable made on first touch lasts while it is used: its maker removes it
// when letting go with no end held elsewhere. The making lock keeps a new
// holder from taking an end of it meanwhile (TakeFreeEnd).
void SharedCable::RemoveIfUnused() {
  if (!LockByteUntil(fd_, kInitLockByte, F_WRLCK, Clock::now() + kCableLockWait)) return;
  if (!HeldByOthers(fd_, kEndLockByte[0]) && !HeldByOthers(fd_, kEndLockByte[1]) && StillNamed())
    ::shm_unlink(name_.c_str());
  UnlockByte(fd_, kInitLockByte);
}

SharedCable::Taking SharedCable::TakeFreeEnd() {
  const Clock::time_point deadline = Clock::now() + kCableLockWait;
  const auto started = Clock::now();
  Taking taking;
  int replaced = 0;
  for (int round = 0; round < 4; ++round) {
    std::optional<End> taken;
    for (End end : {End::A, End::B})
      if (TryLockByte(fd_, kEndLockByte[static_cast<int>(end)])) {
        taken = end;
        break;
      }
    if (!taken) {
      taking.bothHeld = true;
      return taking;
    }
    // A maker removing the cable holds the making lock from its look at the
    // ends to the removal: once it is had here, the name tells whether the
    // cable is still the one others find.
    bool named = true;
    if (LockByteUntil(fd_, kInitLockByte, F_RDLCK, deadline)) {
      named = StillNamed();
      UnlockByte(fd_, kInitLockByte);
    }
    if (named) {
      taking.end = taken;
      return taking;
    }
    ReleaseEnd(*taken);
    ++replaced;
    std::string error;
    auto fresh = Clock::now() < deadline
                     ? AttachUntil(nameSpace_, base_, Open::CreateIfMissing, settings_, deadline, &error)
                     : nullptr;
    if (!fresh) {
      // Nothing better to be had: the end of this cable, as before.
      if (TryLockByte(fd_, kEndLockByte[static_cast<int>(*taken)])) {
        taking.end = taken;
        return taking;
      }
      taking.problem = error.empty() ? std::string(kNameKeptChanging) : kNameChangedThen + error;
      return taking;
    }
    std::swap(fd_, fresh->fd_);
    std::swap(memory_, fresh->memory_);
    std::swap(identity_, fresh->identity_);
    std::swap(maker_, fresh->maker_);
    std::swap(madeSlot_, fresh->madeSlot_);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1f s", seconds);
  taking.problem = std::string(kNameKeptChanging) + " (" + std::to_string(replaced) + " times in " + took + ")";
  return taking;
}

void SharedCable::ReleaseEnd(End end) { UnlockByte(fd_, kEndLockByte[static_cast<int>(end)]); }

bool SharedCable::HeldElsewhere(End end) const {
  return HeldByOthers(fd_, kEndLockByte[static_cast<int>(end)]);
}

SharedCable::Holder SharedCable::HolderOf(End end) const {
  Holder holder;
  pid_t lockPid = -1;
  if (!HeldByOthers(fd_, kEndLockByte[static_cast<int>(end)], &lockPid)) return holder;
  holder.held = true;
  if (lockPid > 0) {
    holder.pid = lockPid;
    return holder;
  }
  const EndLines& lines = memory_->ends[static_cast<int>(end)].lines;
  const std::uint32_t said = lines.holderPid.load(std::memory_order_acquire);
  if (lines.plugged.load(std::memory_order_acquire) == 1 && said > 0 && said <= kMaxHolderPid &&
      (::kill(static_cast<pid_t>(said), 0) == 0 || errno == EPERM))
    holder.pid = static_cast<pid_t>(said);
  return holder;
}

std::string SharedCable::HolderText(End end) const {
  const std::string name = end == End::A ? "end A" : "end B";
  const Holder holder = HolderOf(end);
  if (!holder.held) return name + " is free";
  if (holder.pid == 0) return name + kEndHeldByUnknown;
  return name + kEndHeldBy + std::to_string(holder.pid);
}

}  // namespace morvane::sim
