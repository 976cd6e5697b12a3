#include "sim/shared_cable.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "sim/messages.h"
#include "sim/port_end.h"

namespace morvane::sim {
namespace {

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Open-file-description locks on single bytes of the file: they belong to the
// open file, not to a thread or process, and the kernel drops them when the
// last descriptor of it closes (at the latest when the holder dies).
bool LockByte(int fd, long byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool LockedByOthers(int fd, long byte) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

bool Intact(const CableMemory& m, std::uint16_t base) {
  return std::memcmp(m.header.magic, kCableMagic, sizeof kCableMagic) == 0 &&
         m.header.version == kCableLayoutVersion && m.header.size == sizeof(CableMemory) &&
         m.header.base == base && m.header.ready.load(std::memory_order_acquire) == 1;
}

}  // namespace

std::string SharedCable::ObjectName(const std::string& nameSpace, std::uint16_t base) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%X", base);
  return "/morvane-cable." + nameSpace + "." + hex;
}

bool SharedCable::Exists(const std::string& nameSpace, std::uint16_t base) {
  const int fd = ::shm_open(ObjectName(nameSpace, base).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0 && st.st_size > 0;
  ::close(fd);
  return sized;
}

bool SharedCable::Remove(const std::string& nameSpace, std::uint16_t base, std::string* error) {
  if (::shm_unlink(ObjectName(nameSpace, base).c_str()) == 0) return true;
  *error = errno == ENOENT ? kNoSuchCable : Reason("cannot remove the shared file");
  return false;
}

std::unique_ptr<SharedCable> SharedCable::Attach(const std::string& nameSpace, std::uint16_t base,
                                                 Open how, const CableSettings& settingsIfCreated,
                                                 std::string* error) {
  const std::string name = ObjectName(nameSpace, base);
  const int flags = O_RDWR | O_CLOEXEC | (how == Open::Existing ? 0 : O_CREAT);
  const int fd = ::shm_open(name.c_str(), flags, 0666);
  if (fd < 0) {
    *error = errno == ENOENT ? kNoSuchCable : Reason(("cannot open " + name).c_str());
    return nullptr;
  }
  // Whoever fills the file holds the init lock meanwhile; a creator that died
  // half-way leaves the file without its ready mark, and the next one fills it.
  if (!LockByte(fd, kInitLockByte, F_WRLCK, true)) {
    *error = Reason("cannot lock the shared file");
    ::close(fd);
    return nullptr;
  }
  auto fail = [&](std::string why) -> std::unique_ptr<SharedCable> {
    *error = std::move(why);
    ::close(fd);  // drops the init lock
    return nullptr;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Reason("cannot read the shared file"));
  const bool empty = st.st_size == 0;
  if (empty && how == Open::Existing) return fail(kNoSuchCable);
  if (!empty && st.st_size != static_cast<off_t>(sizeof(CableMemory))) return fail(kWrongLayout);
  if (empty && ::ftruncate(fd, sizeof(CableMemory)) != 0)
    return fail(Reason("cannot size the shared file"));
  void* at = ::mmap(nullptr, sizeof(CableMemory), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return fail(Reason("cannot map the shared file"));
  auto* memory = static_cast<CableMemory*>(at);
  const bool filled = !empty && memory->header.ready.load(std::memory_order_acquire) == 1;
  if (filled && how == Open::CreateNew) {
    ::munmap(at, sizeof(CableMemory));
    return fail(kCableExists);
  }
  if (!filled) {
    if (!empty && how == Open::Existing) {
      ::munmap(at, sizeof(CableMemory));
      return fail(kHalfMade);
    }
    memory = new (at) CableMemory();
    InitialiseCable(*memory, base, settingsIfCreated);
  } else if (!Intact(*memory, base)) {
    ::munmap(at, sizeof(CableMemory));
    return fail(kWrongLayout);
  }
  LockByte(fd, kInitLockByte, F_UNLCK, false);
  return std::unique_ptr<SharedCable>(new SharedCable(fd, memory, base));
}

SharedCable::~SharedCable() {
  ::munmap(memory_, sizeof(CableMemory));
  ::close(fd_);
}

std::optional<End> SharedCable::TakeFreeEnd() {
  for (End end : {End::A, End::B})
    if (LockByte(fd_, kEndLockByte[static_cast<int>(end)], F_WRLCK, false)) return end;
  return std::nullopt;
}

void SharedCable::ReleaseEnd(End end) {
  LockByte(fd_, kEndLockByte[static_cast<int>(end)], F_UNLCK, false);
}

bool SharedCable::HeldElsewhere(End end) const {
  return LockedByOthers(fd_, kEndLockByte[static_cast<int>(end)]);
}

}  // namespace morvane::sim
