#include "host/access_choice.h"

#include <cstring>

#include "port/registers.h"

namespace morvane {
namespace {

// The reason of the first port that was asked for and refused.
std::string FirstRefusal(const PortList& ports) {
  for (const PortEntry& e : ports.ports)
    if (e.reach.refusal != PortRefusal::NotAmongPorts && !e.reach.Usable())
      return e.name + ": " + e.reach.reason;
  return "no port to ask for";
}

}  // namespace

bool LooksLikeEcpPort(std::uint8_t ecrValue) {
  return (ecrValue & (reg::ECR_EMPTY | reg::ECR_FULL)) == reg::ECR_EMPTY;
}

AccessWish ReadAccessWish(const char* forced) {
  if (!forced || !*forced) return AccessWish::Either;
  if (std::strcmp(forced, "simulated") == 0) return AccessWish::Simulated;
  if (std::strcmp(forced, "hardware") == 0) return AccessWish::Hardware;
  return AccessWish::Invalid;
}

AccessDecision ChoosePortAccess(const char* forced, const PortList& ports) {
  AccessDecision d;
  switch (ReadAccessWish(forced)) {
    case AccessWish::Simulated:
      d.message = "port access: simulated (MORVANE_PORT_ACCESS=simulated)";
      return d;
    case AccessWish::Invalid:
      d.ok = false;
      d.exitStatus = 2;
      d.message = std::string("port access: MORVANE_PORT_ACCESS must be \"hardware\" or "
                              "\"simulated\", not \"") + forced + "\"";
      return d;
    case AccessWish::Hardware:
      for (const PortEntry& e : ports.ports)
        if (e.permitted && e.reach.Usable()) {
          d.kind = AccessKind::Hardware;
          d.message = "port access: hardware (MORVANE_PORT_ACCESS=hardware)";
          return d;
        }
      d.ok = false;
      d.exitStatus = 2;
      d.message = "port access: MORVANE_PORT_ACCESS=hardware, but no port can be reached (" +
                  FirstRefusal(ports) + ")";
      return d;
    case AccessWish::Either:
      break;
  }
  for (const PortEntry& e : ports.ports)
    if (e.UsableEcp()) {
      d.kind = AccessKind::Hardware;
      d.message = "port access: hardware (an ECP port answers at " + e.name + ")";
      return d;
    }
  bool anyPermitted = false;
  for (const PortEntry& e : ports.ports) anyPermitted = anyPermitted || e.permitted;
  d.kind = AccessKind::Simulated;
  d.message = anyPermitted ? "port access: simulated (port I/O is permitted, but no ECP port answers)"
                           : "port access: simulated (no port can be reached: " + FirstRefusal(ports) + ")";
  return d;
}

}  // namespace morvane
