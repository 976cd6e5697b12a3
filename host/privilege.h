// The process's privilege: port permissions for exactly the I/O ranges of
// the ports the program may offer, taken at start, and then the drop of
// every capability, so that nothing after start-up (Qt, its plugins, the
// user's files) runs with any. Port permissions granted by ioperm() stay
// when the capabilities go.
//
// The system calls go through SystemCalls, so that tests can record them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// `count` I/O addresses from `first`.
struct IoRange {
  std::uint16_t first = 0;
  std::uint16_t count = 0;
  bool operator==(const IoRange&) const = default;
};

// The calls that touch the process's privilege. Each returns 0 or an errno.
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;
  virtual int Ioperm(IoRange range, bool on) = 0;        // turns access on or off
  virtual int DropBoundingCapability(int capability) = 0;  // PR_CAPBSET_DROP
  virtual int ClearAmbientCapabilities() = 0;            // PR_CAP_AMBIENT_CLEAR_ALL
  virtual int SetNoNewPrivileges() = 0;                  // PR_SET_NO_NEW_PRIVS
  virtual int ClearCapabilitySets() = 0;                 // capset: effective, permitted, inheritable empty
  virtual int CapabilitySetsClear(bool* clear) = 0;      // capget: are all three empty?
};

// The real system calls (raw syscall/prctl, no library).
SystemCalls& RealSystemCalls();

// Why ioperm() refused, as a clause: "this kernel has no port I/O (ioperm
// gives ENOSYS)".
std::string PortIoErrorText(int error);

// The symbolic name of an errno value ("EPERM"), or "error N".
std::string ErrnoName(int error);

struct DropOutcome {
  bool ok = false;               // false: the program must not go on
  bool boundingCleared = false;  // the bounding set could be emptied (needs CAP_SETPCAP)
  std::string message;           // when !ok: one line
};

// Empties the bounding set where permitted, clears the ambient set, sets
// no-new-privileges, empties the effective, permitted and inheritable sets
// and checks that they are empty.
DropOutcome DropAllCapabilities(SystemCalls& calls);

}  // namespace morvane
