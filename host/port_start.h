// Start-up's reach for the ports, in the order least privilege asks for:
//   1. read the kernel's view and list the ports the program may offer;
//   2. ask for port I/O on exactly their ranges (ioperm, never iopl);
//   3. give up every capability (privilege.h);
//   4. only then read each permitted port's extended control register (a
//      kernel port while it is claimed) and choose hardware or simulation.
// The programs call this first thing in main, before any thread exists and
// before they open any file of the user's.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "host/access_choice.h"
#include "host/kernel_ports.h"
#include "host/port_list.h"
#include "host/port_name.h"
#include "host/ppdev_claim.h"
#include "host/privilege.h"
#include "port/port_access.h"

namespace morvane {

// What start-up works with; the real ones in the programs, doubles in tests.
struct PortStartDeps {
  SystemCalls* calls = nullptr;
  KernelView view;
  std::function<std::unique_ptr<DeviceClaimer>()> makeClaimer;
  std::function<std::unique_ptr<PortAccess>()> makeInstructions;  // nullptr: no port I/O here
  std::function<std::unique_ptr<PortAccess>()> makeSimulated;
};

struct PortStart {
  AccessDecision decision;
  DropOutcome drop;
  PortList list;
  std::unique_ptr<PortAccess> access;  // nullptr when the program must stop
  int exitStatus = 0;                  // when access is nullptr
  std::string failure;                 // one line, when access is nullptr
};

// forced: MORVANE_PORT_ACCESS, or nullptr. named: a port a command line
// asks for; then only that port's ranges are asked for.
PortStart StartPorts(const char* forced, const std::optional<PortName>& named, PortStartDeps deps);

// The real dependencies: the kernel's view under KernelRoot(), the real
// system calls, ppdev, the instructions.
PortStartDeps RealPortStartDeps(std::function<std::unique_ptr<PortAccess>()> makeSimulated);

// For the programs: StartPorts with the real dependencies and the
// environment; says on standard error which access is used (or why none can
// be), sets the port box's items, and returns the start-up (access nullptr
// with exitStatus set when the program must stop).
PortStart StartProgramPorts(const char* programName, const std::optional<PortName>& named,
                            std::function<std::unique_ptr<PortAccess>()> makeSimulated);

}  // namespace morvane
