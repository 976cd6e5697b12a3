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
        // The base's refusal needs no address (the port's name says it).
        e.reach = {RefusalFor(error), (range.first == e.base ? std::string()
                                                              : "its ECP block at " + PortBaseText(range.first) + ": ") +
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
// process holds its claim; the claim of `keep` (an index, or -1) is taken
// last and stays held, so that no other program can take that port between
// this check and its use.
void ReadControlRegisters(PortList& list, PortAccess& io, DeviceClaimer& claimer, int keep) {
  const auto read = [&](PortEntry& e, bool hold) {
    if (!e.permitted || !e.reach.Usable()) return;
    const auto ecr = static_cast<std::uint16_t>(e.ecpBlock + reg::kEcrOffset - reg::kEcpBlockOffset);
    if (e.kernelNumber < 0) {
      e.ecr = io.ReadByte(ecr);
      return;
    }
    e.claimAtProbe = claimer.Claim(e.kernelNumber);
    if (e.claimAtProbe.Usable()) e.ecr = io.ReadByte(ecr);
    if (!hold || !e.claimAtProbe.Usable()) claimer.Release();
  };
  for (std::size_t i = 0; i < list.ports.size(); ++i)
    if (static_cast<int>(i) != keep) read(list.ports[i], false);
  if (keep >= 0) read(list.ports[static_cast<std::size_t>(keep)], true);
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
  // The port a command line asks for is the one that will be used, unless
  // the simulated side is forced: its claim is held from here on.
  const int keep = wish == AccessWish::Simulated ? -1 : s.list.named;
  if (instructions) ReadControlRegisters(s.list, *instructions, *claimer, keep);

  s.decision = ChoosePortAccess(forced, s.list);
  const bool hardware = s.decision.ok && s.decision.kind == AccessKind::Hardware && instructions;
  if (!hardware && claimer->Held() >= 0) claimer->Release();
  if (!s.decision.ok) {
    s.exitStatus = s.decision.exitStatus;
    s.failure = s.decision.message;
    return s;
  }
  if (hardware)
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
