// The choice, made once at start-up, between the real port hardware and the
// simulated port and cable, from what start-up found out about the ports.
#pragma once

#include <cstdint>
#include <string>

#include "host/port_list.h"

namespace morvane {

// Names the environment variable that forces a backend: "hardware" or "simulated".
inline constexpr const char* kPortAccessVariable = "MORVANE_PORT_ACCESS";

enum class AccessKind { Hardware, Simulated };

// What the variable asks for.
enum class AccessWish { Either, Hardware, Simulated, Invalid };
AccessWish ReadAccessWish(const char* forced);

struct AccessDecision {
  bool ok = true;           // false: the program must stop with exitStatus
  AccessKind kind = AccessKind::Simulated;
  int exitStatus = 0;       // 2 when a forced backend cannot be had
  std::string message;      // one line for standard error
};

// True when an extended control register reads like an idle ECP port: FIFO
// empty set and full clear (absent hardware reads FFh, both set).
bool LooksLikeEcpPort(std::uint8_t ecrValue);

// "no ECP port at 378h: its extended control register reads FFh"
std::string NoEcpPortText(const PortEntry& e);

// forced: the variable's value, or nullptr when it is not set. With a port
// asked for (ports.named), forced hardware stops unless that port can be
// had and answers like an ECP port, and the fallback names that port. `ports` as
// start-up left it: permissions taken, the extended control registers read
// where they may be.
AccessDecision ChoosePortAccess(const char* forced, const PortList& ports);

}  // namespace morvane
