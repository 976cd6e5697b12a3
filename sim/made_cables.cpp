/*
 * Keeps a fixed table of cable files made here so a signal handler can unlink them without
 * allocating or taking a mutex. A slot's descriptor doubles as its state: -1 is free, -2 is being
 * filled, and a real descriptor publishes the other fields. The handler walks the table, removes
 * what nobody else holds, then lets the signal end the process.
 */
#include "sim/made_cables.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "sim/cable_memory.h"

namespace morvane::sim {
namespace {

constexpr int kSlots = 8;
constexpr std::size_t kPathBytes = 192;

struct Slot {
  std::atomic<int> fd{-1};  // set last, cleared first
  dev_t device = 0;
  ino_t inode = 0;
  char path[kPathBytes] = {};
};
Slot slots[kSlots];
std::atomic<bool> installed{false};

// The same steps as a maker letting go, without waiting: the making lock,
// no end held by another open file, the name still naming this file.
void RemoveIfUnheld(const Slot& slot) {
  const int fd = slot.fd.load(std::memory_order_acquire);
  if (fd < 0) return;
  struct flock making = ByteLock(F_WRLCK, kInitLockByte);
  // Does not wait: if another open file has this lock, the cable is left in place.
  if (::fcntl(fd, F_OFD_SETLK, &making) != 0) return;
  if (!HeldByOthers(fd, kEndLockByte[0]) && !HeldByOthers(fd, kEndLockByte[1])) {
    const int named = ::open(slot.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (named >= 0) {
      struct stat st {};
      // The name may now lead to a newer cable, so device and inode must both match before the
      // unlink.
      const bool same = ::fstat(named, &st) == 0 && st.st_dev == slot.device && st.st_ino == slot.inode;
      ::close(named);
      if (same) ::unlink(slot.path);
    }
  }
  making.l_type = F_UNLCK;
  ::fcntl(fd, F_OFD_SETLK, &making);
}

void OnSignal(int signal) {
  const int saved = errno;
  for (const Slot& slot : slots) RemoveIfUnheld(slot);
  // The signal is blocked while its handler runs, so the raise below takes effect on return, with
  // the default action.
  errno = saved;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

int NoteMadeCable(int fd, const std::string& path, dev_t device, ino_t inode) {
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    int expected = -1;
    // Claimed with a placeholder, filled, then given the descriptor.
    if (!slot.fd.compare_exchange_strong(expected, -2, std::memory_order_acq_rel)) continue;
    slot.device = device;
    slot.inode = inode;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.fd.store(fd, std::memory_order_release);
    return i;
  }
  return -1;
}

void ForgetMadeCable(int slot) {
  if (slot >= 0 && slot < kSlots) slots[slot].fd.store(-1, std::memory_order_release);
}

void RemoveMadeCablesOnSignals() {
  if (installed.exchange(true)) return;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    // A signal ignored under nohup, or one that already has a handler, keeps its setting.
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction handler {};
    handler.sa_handler = OnSignal;
    sigemptyset(&handler.sa_mask);
    for (int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&handler.sa_mask, other);
    ::sigaction(signal, &handler, nullptr);
  }
}

}  // namespace morvane::sim
