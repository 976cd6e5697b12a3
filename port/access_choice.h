// The choice, made once at start-up, between the real port hardware and the
// simulated port and cable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "port_access.h"

namespace morvane {

// Names the environment variable that forces a backend: "hardware" or "simulated".
inline constexpr const char* kPortAccessVariable = "MORVANE_PORT_ACCESS";

enum class AccessKind { Hardware, Simulated };

struct AccessDecision {
  bool ok = true;           // false: the program must stop with exitStatus
  AccessKind kind = AccessKind::Simulated;
  int exitStatus = 0;       // 2 when a forced backend cannot be had
  std::string message;      // one line for standard error
};

// What the choice asks of the machine; real probes in the program, fakes in tests.
struct AccessProbe {
  std::function<bool()> mayDoPortIo;                     // obtains the privilege if it can
  std::function<std::uint8_t(std::uint16_t)> readByte;   // only called after mayDoPortIo() is true
};

// True when an extended control register reads like an idle ECP port: FIFO
// empty set and full clear (absent hardware reads FFh, both set).
bool LooksLikeEcpPort(std::uint8_t ecrValue);

// forced: the variable's value, or nullptr when it is not set.
AccessDecision ChoosePortAccess(const char* forced, const AccessProbe& probe);

// For the programs: decides with the real probes and the environment, says
// on standard error which access is used (or why none can be), and returns
// the backend (nullptr with *exitStatus set when the program must stop).
std::unique_ptr<PortAccess> StartPortAccess(
    const std::function<std::unique_ptr<PortAccess>()>& makeSimulated, int* exitStatus,
    const char* programName);

}  // namespace morvane
