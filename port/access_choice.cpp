/*
 * Picks the port backend in two layers: the decision works only through the two probe functions
 * and touches no hardware itself, while the start-up routine supplies real probes, reports the
 * outcome and hands back the backend. The privilege is requested only when the decision asks for
 * it, so forcing the simulation never acquires it.
 */
#include "access_choice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hardware_port.h"
#include "registers.h"

namespace morvane {

bool LooksLikeEcpPort(std::uint8_t ecrValue) {
  // FFh leaves both bits set after the mask, which differs from ECR_EMPTY alone, so an empty bus
  // fails.
  return (ecrValue & (reg::ECR_EMPTY | reg::ECR_FULL)) == reg::ECR_EMPTY;
}

AccessDecision ChoosePortAccess(const char* forced, const AccessProbe& probe) {
  AccessDecision d;
  // An empty value counts as unset and leads to the automatic choice.
  if (forced && *forced) {
    if (std::strcmp(forced, "simulated") == 0) {
      d.kind = AccessKind::Simulated;
      d.message = "port access: simulated (MORVANE_PORT_ACCESS=simulated)";
      return d;
    }
    if (std::strcmp(forced, "hardware") == 0) {
      if (probe.mayDoPortIo()) {
        d.kind = AccessKind::Hardware;
        d.message = "port access: hardware (MORVANE_PORT_ACCESS=hardware)";
        return d;
      }
      // A forced backend never falls back to the simulation; the caller gets exit status 2.
      d.ok = false;
      d.exitStatus = 2;
      d.message =
          "port access: MORVANE_PORT_ACCESS=hardware, but this process may not do port I/O "
          "(it needs root or the capability CAP_SYS_RAWIO on an x86 Linux machine)";
      return d;
    }
    d.ok = false;
    d.exitStatus = 2;
    d.message = std::string("port access: MORVANE_PORT_ACCESS must be \"hardware\" or "
                            "\"simulated\", not \"") + forced + "\"";
    return d;
  }

  if (probe.mayDoPortIo()) {
    // The first base that answers ends the search. It appears only in the message; the decision
    // carries no port.
    for (std::uint16_t base : reg::kBases) {
      const auto ecr = static_cast<std::uint16_t>(base + reg::kEcrOffset);
      if (LooksLikeEcpPort(probe.readByte(ecr))) {
        char line[96];
        std::snprintf(line, sizeof line, "port access: hardware (an ECP port answers at %Xh)",
                      base);
        d.kind = AccessKind::Hardware;
        d.message = line;
        return d;
      }
    }
    d.message = "port access: simulated (port I/O is permitted, but no ECP port answers)";
  } else {
    d.message = "port access: simulated (this process may not do port I/O)";
  }
  d.kind = AccessKind::Simulated;
  return d;
}

std::unique_ptr<PortAccess> StartPortAccess(
    const std::function<std::unique_ptr<PortAccess>()>& makeSimulated, int* exitStatus,
    const char* programName) {
  bool privileged = false;
  bool asked = false;
  std::unique_ptr<PortAccess> hardware;
  AccessProbe probe;
  probe.mayDoPortIo = [&] {
    // The request is made once and its result kept, even when it failed.
    if (!asked) {
      asked = true;
      privileged = AcquirePortIoPrivilege();
      if (privileged) hardware = MakeHardwarePortAccess();
    }
    return privileged && hardware != nullptr;
  };
  // An ECR read has no side effect on a port, and on an empty bus reads FFh.
  probe.readByte = [&](std::uint16_t address) { return hardware->ReadByte(address); };

  const AccessDecision d = ChoosePortAccess(std::getenv(kPortAccessVariable), probe);
  std::fprintf(stderr, "%s: %s\n", programName, d.message.c_str());
  if (!d.ok) {
    *exitStatus = d.exitStatus;
    return nullptr;
  }
  *exitStatus = 0;
  // This kind is chosen only after the probe returned true, so hardware is not null here.
  // Otherwise a backend made for probing is destroyed on return.
  if (d.kind == AccessKind::Hardware) return hardware;
  return makeSimulated();
}

}  // namespace morvane
