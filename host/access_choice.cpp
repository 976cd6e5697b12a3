/*
 * Reduces the forced text to a wish, and the wish picks the path: simulated returns at once, an
 * unknown word stops, hardware stops when no port meets its conditions, and no wish takes the
 * first usable ECP port in list order or else falls back to simulation. Stopping means a decision
 * with ok false and exit status 2, so a caller looks at ok before kind. The messages come from the
 * same port entries that decided the outcome.
 */
#include "host/access_choice.h"

#include <cstring>

#include "port/base_text.h"
#include "port/registers.h"

namespace morvane {
namespace {

// Why no port can be reached, each port that was asked for with its reason;
// ports refused for the same reason share it ("278h, 378h and 3BCh: ...").
std::string Refusals(const PortList& ports) {
  // A vector searched in order, not a map, keeps the reasons in the order in which the ports first
  // gave them.
  std::vector<std::pair<std::string, std::vector<std::string>>> byReason;
  for (const PortEntry& e : ports.ports) {
    const PortSelection r = e.Reach();
    if (r.Usable() || r.refusal == PortRefusal::NotAmongPorts) continue;
    auto it = byReason.begin();
    while (it != byReason.end() && it->first != r.reason) ++it;
    if (it == byReason.end()) it = byReason.insert(it, {r.reason, {}});
    it->second.push_back(e.Title());
  }
  if (byReason.empty()) return "no port to ask for";
  std::string text;
  for (const auto& [reason, titles] : byReason) {
    if (!text.empty()) text += "; ";
    // With three titles, i = 1 puts ", " in front and i = 2, the last, puts " and ".
    for (std::size_t i = 0; i < titles.size(); ++i)
      text += (i == 0 ? "" : i + 1 == titles.size() ? " and " : ", ") + titles[i];
    text += ": " + reason;
  }
  return text;
}

// The result points into the caller's list and lives no longer than it; named has to be negative
// or a valid index.
const PortEntry* Named(const PortList& ports) {
  return ports.named >= 0 ? &ports.ports[static_cast<std::size_t>(ports.named)] : nullptr;
}

// kind keeps its default here and says nothing about a stopped decision.
AccessDecision Stop(std::string message) {
  AccessDecision d;
  d.ok = false;
  d.exitStatus = 2;
  d.message = std::move(message);
  return d;
}

// Forced hardware: the port asked for must be had and answer like an ECP
// port; without a port asked for (the window), any port that can be had.
AccessDecision ForcedHardware(const PortList& ports) {
  const std::string forced = "port access: MORVANE_PORT_ACCESS=hardware, but ";
  AccessDecision d;
  d.kind = AccessKind::Hardware;
  d.message = "port access: hardware (MORVANE_PORT_ACCESS=hardware)";
  if (const PortEntry* t = Named(ports)) {
    if (const PortSelection r = t->Reach(); !r.Usable())
      return Stop(forced + t->Title() + " cannot be had: " + r.reason);
    if (t->ecr && !LooksLikeEcpPort(*t->ecr))
      return Stop(forced + NoEcpPortText(*t));
    return d;
  }
  for (const PortEntry& e : ports.ports)
    if (e.Reach().Usable()) return d;
  return Stop(forced + "no port can be reached (" + Refusals(ports) + ")");
}

}  // namespace

bool LooksLikeEcpPort(std::uint8_t ecrValue) {
  // Both bits are kept and compared together: FFh fails because full survives the mask, 00h fails
  // because empty is missing.
  return (ecrValue & (reg::ECR_EMPTY | reg::ECR_FULL)) == reg::ECR_EMPTY;
}

std::string NoEcpPortText(const PortEntry& e) {
  return "no ECP port at " + PortBaseText(e.base) + ": its extended control register reads " +
         (e.ecr ? RegisterValueText(*e.ecr) : std::string("nothing"));
}

AccessWish ReadAccessWish(const char* forced) {
  // Set but empty counts as not set; other text must match exactly, so "Hardware" is Invalid.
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
      return Stop(std::string("port access: MORVANE_PORT_ACCESS must be \"hardware\" or \"simulated\", not \"") +
                  forced + "\"");
    case AccessWish::Hardware:
      return ForcedHardware(ports);
    case AccessWish::Either:
      break;
  }
  // The port asked for gets no preference here: any usable ECP port in the list selects hardware.
  for (const PortEntry& e : ports.ports)
    if (e.UsableEcp()) {
      d.kind = AccessKind::Hardware;
      d.message = "port access: hardware (an ECP port answers at " + e.Title() + ")";
      return d;
    }
  d.kind = AccessKind::Simulated;
  if (const PortEntry* t = Named(ports)) {
    // A port that can be reached failed the ECP test in the loop above, so its register value is
    // the reason to show.
    const PortSelection r = t->Reach();
    d.message = "port access: simulated (" +
                (r.Usable() ? NoEcpPortText(*t) : t->Title() + " cannot be reached: " + r.reason) + ")";
    return d;
  }
  bool anyPermitted = false;
  for (const PortEntry& e : ports.ports) anyPermitted = anyPermitted || e.permitted;
  d.message = anyPermitted ? "port access: simulated (port I/O is permitted, but no ECP port answers)"
                           : "port access: simulated (no port can be reached: " + Refusals(ports) + ")";
  return d;
}

}  // namespace morvane
