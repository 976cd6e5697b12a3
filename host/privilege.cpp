#include "host/privilege.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define MORVANE_HAVE_IOPERM 1
#else
#define MORVANE_HAVE_IOPERM 0
#endif

namespace morvane {
namespace {

// Far above any capability number a kernel has; the drop loop ends at the
// first number the kernel does not know (EINVAL).
constexpr int kCapabilityCeiling = 256;

int Result(long r) { return r == 0 ? 0 : errno; }

class RealCalls final : public SystemCalls {
 public:
  int Ioperm(IoRange range, bool on) override {
#if MORVANE_HAVE_IOPERM
    return Result(::ioperm(range.first, range.count, on ? 1 : 0));
#else
    (void)range;
    (void)on;
    return ENOSYS;
#endif
  }
  int DropBoundingCapability(int capability) override {
    return Result(::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0));
  }
  int ClearAmbientCapabilities() override {
    return Result(::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0));
  }
  int SetNoNewPrivileges() override { return Result(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0)); }
  int ClearCapabilitySets() override {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    return Result(::syscall(SYS_capset, &header, data));
  }
  int CapabilitySetsClear(bool* clear) override {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return errno;
    *clear = true;
    for (const auto& d : data)
      if (d.effective != 0 || d.permitted != 0 || d.inheritable != 0) *clear = false;
    return 0;
  }
};

}  // namespace

std::string ErrnoName(int error) {
  const char* name = ::strerrorname_np(error);
  return name ? name : "error " + std::to_string(error);
}

SystemCalls& RealSystemCalls() {
  static RealCalls calls;
  return calls;
}

std::string PortIoErrorText(int error) {
  switch (error) {
    case ENOSYS:
      return "this kernel has no port I/O (ioperm gives ENOSYS)";
    case EPERM:
      return "this process may not do port I/O (ioperm gives EPERM: it needs root or the "
             "capability CAP_SYS_RAWIO on the program)";
    case EINVAL:
      return "ioperm refuses the range (EINVAL)";
    default:
      return "ioperm gives " + ErrnoName(error) + " (" + std::strerror(error) + ")";
  }
}

DropOutcome DropAllCapabilities(SystemCalls& calls) {
  DropOutcome out;
  // The bounding set first, while CAP_SETPCAP (if the process has it) is
  // still effective. Without it the first drop gives EPERM, and the set
  // stays as it is: no-new-privileges keeps it from being used.
  out.boundingCleared = true;
  for (int cap = 0; cap < kCapabilityCeiling; ++cap) {
    const int e = calls.DropBoundingCapability(cap);
    if (e == EINVAL) break;  // past the kernel's last capability
    if (e != 0) {
      out.boundingCleared = false;
      break;
    }
  }
  // Kernels before 4.3 have no ambient set (EINVAL); there is nothing to clear.
  if (const int e = calls.ClearAmbientCapabilities(); e != 0 && e != EINVAL) {
    out.message = "cannot clear the ambient capabilities (" + ErrnoName(e) + ")";
    return out;
  }
  if (const int e = calls.SetNoNewPrivileges(); e != 0) {
    out.message = "cannot set no-new-privileges (" + ErrnoName(e) + ")";
    return out;
  }
  if (const int e = calls.ClearCapabilitySets(); e != 0) {
    out.message = "cannot give up the capabilities (capset gives " + ErrnoName(e) + ")";
    return out;
  }
  bool clear = false;
  if (const int e = calls.CapabilitySetsClear(&clear); e != 0 || !clear) {
    out.message = e != 0 ? "cannot read back the capabilities (capget gives " + ErrnoName(e) + ")"
                         : "capabilities are still held after giving them up";
    return out;
  }
  out.ok = true;
  return out;
}

}  // namespace morvane
