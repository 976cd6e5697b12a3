// A cable living in a shared-memory file, one per owner, namespace and port
// base: making it, opening it (with every check a file another process could
// have made or changed must pass), and the kernel locks that assign its ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/cable.h"
#include "sim/cable_access.h"
#include "sim/cable_memory.h"

namespace morvane::sim {

// Longest wait for a lock on a cable file or for a cable being made by
// another process to become ready; then the open fails with its reason.
inline constexpr std::chrono::milliseconds kCableLockWait{3000};
// A file that is not ready, with no one holding its making lock, counts as
// left half-made once it is this old (its creator holds the lock from a
// moment after making it until it is ready).
inline constexpr std::chrono::milliseconds kMakingGrace{1000};

class SharedCable {
 public:
  enum class Open { Existing, CreateIfMissing, CreateNew };
  // What kept Attach from giving a cable.
  enum class Problem {
    None,
    NoSuchCable,
    Exists,       // CreateNew: a cable of that name exists already
    Refused,      // the file fails a check (kind, owner, mode, size, layout, contents)
    BeingMade,    // another process holds the making lock beyond kCableLockWait
    HalfMade,     // left not ready by a creator that is gone
    Unusable,     // the environment or the system (group, namespace, memory)
  };

  // nullptr with a one-line reason in *error (and *problem when given) when
  // it cannot be had. A file that fails a check is never changed.
  // CreateIfMissing marks the cable made on first touch: the process that
  // made it removes it again when it lets go and no other process holds an
  // end.
  static std::unique_ptr<SharedCable> Attach(const std::string& nameSpace, std::uint16_t base,
                                             Open how, const CableSettings& settingsIfCreated,
                                             std::string* error, Problem* problem = nullptr);
  // The same, every wait ending by `deadline` (Attach: kCableLockWait from now).
  static std::unique_ptr<SharedCable> AttachUntil(const std::string& nameSpace, std::uint16_t base,
                                                  Open how, const CableSettings& settingsIfCreated,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  std::string* error, Problem* problem = nullptr);
  // The shared-memory object's name ("/morvane-cable.1000.NAMESPACE.378").
  static std::string ObjectName(const CableOwner& owner, const std::string& nameSpace,
                                std::uint16_t base);
  // The bases of the files named as cables of owner and namespace, whatever
  // they hold, in increasing order.
  static std::vector<std::uint16_t> List(const CableOwner& owner, const std::string& nameSpace);
  // Removes the name (whatever it names); processes attached keep their mapping.
  static bool Remove(const std::string& nameSpace, std::uint16_t base, std::string* error,
                     Problem* problem = nullptr);
  // Removes the name when no process holds a lock on its file (an end or the
  // making lock), whatever the file holds; the making lock is held from the
  // look at the ends to the removal, as by a maker letting go.
  enum class Unused { Removed, Held, Failed };
  static Unused RemoveUnused(const std::string& nameSpace, std::uint16_t base, std::string* error);
  // Whether some process holds a lock on the file (making it or an end):
  // nullopt with a reason when the name cannot be opened as a regular file.
  static std::optional<bool> InUse(const std::string& nameSpace, std::uint16_t base,
                                   std::string* error);
  // How the cable of `base` is removed, as a command line for the messages.
  static std::string RemoveCommand(const CableOwner& owner, const std::string& nameSpace,
                                   std::uint16_t base);

  ~SharedCable();
  SharedCable(const SharedCable&) = delete;
  SharedCable& operator=(const SharedCable&) = delete;

  CableMemory& Memory() { return *memory_; }
  std::uint16_t Base() const { return base_; }

  // Takes end A if no one holds it, else end B. The end stays taken until
  // ReleaseEnd, the destruction of this object or the end of the process,
  // whichever comes first. Should the cable's name have been removed
  // meanwhile, the end is taken on the cable the name gives now. The whole
  // take waits kCableLockWait at most.
  struct Taking {
    std::optional<End> end;
    bool bothHeld = false;  // no end: both are held elsewhere (HolderText says by whom)
    std::string problem;    // no end, and not held: what happened instead
  };
  Taking TakeFreeEnd();
  void ReleaseEnd(End end);
  // True when some other holder (another process, or another SharedCable of
  // this one) holds the end's lock.
  bool HeldElsewhere(End end) const;
  // Who holds an end: pid 0 when it is held by a process that does not say
  // which (the kernel does not name the holder of an open-file lock; the
  // end's holderPid field is taken when it names a live process).
  struct Holder {
    bool held = false;
    pid_t pid = 0;
  };
  Holder HolderOf(End end) const;
  // "end A is held by process 123" (or that the holder gave no process id).
  std::string HolderText(End end) const;

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
  };
  SharedCable(int fd, CableMemory* memory, std::uint16_t base, Identity identity)
      : fd_(fd), memory_(memory), base_(base), identity_(identity) {}
  bool StillNamed() const;
  void RemoveIfUnused();

  int fd_;
  CableMemory* memory_;
  std::uint16_t base_;
  Identity identity_;
  std::string name_;
  std::string nameSpace_;
  CableSettings settings_;
  pid_t maker_ = 0;  // the process that made it on first touch, or 0
  int madeSlot_ = -1;  // its slot for removal on a signal (made_cables.h)
};

}  // namespace morvane::sim
