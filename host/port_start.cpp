#include "host/port_start.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/claimed_ports.h"
#include "host/hardware_port.h"
#include "port/base_text.h"
#include "port/detection.h"
#include "port/registers.h"

namespace morvane {
namespace {

PortRefusal RefusalFor(int ioError) {
  switch (ioError) {
    case ENOSYS: return PortRefusal::NoPortIo;
    case EPERM: return PortRefusal::PortIoDenied;
    default: return PortRefusal::PortIoFailed;
  }
}

// Port I/O on both ranges of every port that may be offered. A port keeps
// the first refusal; its other range is then not asked for, and a range
// already granted to it is given back.
void AskForPortIo(SystemCalls& calls, PortList& list) {
  for (PortEntry& e : list.ports) {
    if (!e.reach.Usable()) continue;
    e.permitted = true;
    std::vector<IoRange> granted;
    for (const IoRange& range : RangesOf(e)) {
      if (const int error = calls.Ioperm(range, true); error != 0) {
        e.permitted = false;
        e.reach = {RefusalFor(error), "port I/O at " + PortBaseText(range.first) + ": " +
                                          PortIoErrorText(error)};
        for (const IoRange& back : granted) calls.Ioperm(back, false);
        break;
      }
      granted.push_back(range);
    }
  }
}

// The extended control register of each permitted port: a read has no side
// effect, and an empty bus reads FFh. A kernel port is read only while this
// process holds its claim.
void ReadControlRegisters(PortList& list, PortAccess& io, DeviceClaimer& claimer) {
  for (PortEntry& e : list.ports) {
    if (!e.permitted || !e.reach.Usable()) continue;
    const auto ecr = static_cast<std::uint16_t>(e.ecpBlock + reg::kEcrOffset - reg::kEcpBlockOffset);
    if (e.kernelNumber >= 0) {
      e.claimAtProbe = claimer.Claim(e.kernelNumber);
      if (e.claimAtProbe.Usable()) e.ecr = io.ReadByte(ecr);
      claimer.Release();
    } else {
      e.ecr = io.ReadByte(ecr);
    }
  }
}

}  // namespace

PortStart StartPorts(const char* forced, const std::optional<PortName>& named, PortStartDeps deps) {
  PortStart s;
  s.list = ListPorts(deps.view, named);
  const AccessWish wish = ReadAccessWish(forced);
  if (wish == AccessWish::Either || wish == AccessWish::Hardware) AskForPortIo(*deps.calls, s.list);

  s.drop = DropAllCapabilities(*deps.calls);
  if (!s.drop.ok) {
    s.exitStatus = 2;
    s.failure = "start-up: " + s.drop.message;
    return s;
  }

  std::unique_ptr<PortAccess> instructions;
  std::unique_ptr<DeviceClaimer> claimer = deps.makeClaimer();
  bool anyPermitted = false;
  for (const PortEntry& e : s.list.ports) anyPermitted = anyPermitted || e.permitted;
  if (anyPermitted) instructions = deps.makeInstructions();
  if (instructions) ReadControlRegisters(s.list, *instructions, *claimer);

  s.decision = ChoosePortAccess(forced, s.list);
  if (!s.decision.ok) {
    s.exitStatus = s.decision.exitStatus;
    s.failure = s.decision.message;
    return s;
  }
  if (s.decision.kind == AccessKind::Hardware && instructions)
    s.access = MakeClaimedPorts(s.list, std::move(instructions), std::move(claimer));
  else
    s.access = deps.makeSimulated();
  return s;
}

PortStartDeps RealPortStartDeps(std::function<std::unique_ptr<PortAccess>()> makeSimulated) {
  PortStartDeps deps;
  const std::string root = KernelRoot();
  deps.calls = &RealSystemCalls();
  deps.view = ReadKernelView(root);
  deps.makeClaimer = [root] { return MakePpdevClaimer(root); };
  deps.makeInstructions = [] { return MakePortInstructions(); };
  deps.makeSimulated = std::move(makeSimulated);
  return deps;
}

PortStart StartProgramPorts(const char* programName, const std::optional<PortName>& named,
                            std::function<std::unique_ptr<PortAccess>()> makeSimulated) {
  PortStart s = StartPorts(std::getenv(kPortAccessVariable), named, RealPortStartDeps(std::move(makeSimulated)));
  if (!s.access) {
    std::fprintf(stderr, "%s: %s\n", programName, s.failure.c_str());
    return s;
  }
  std::fprintf(stderr, "%s: %s\n", programName, s.decision.message.c_str());
  SetPortItems(WindowItems(s.list));
  return s;
}

}  // namespace morvane
