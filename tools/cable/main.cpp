// morvane-cable: makes, shows, changes and removes the shared-memory cables
// that join simulated ports of two processes.
#include <cstdio>
#include <string>
#include <vector>

#include "cable_args.h"
#include "messages.h"
#include "sim/cable_control.h"

namespace morvane::cable_tool {
namespace {

std::string PortText(std::uint16_t base) {
  char text[8];
  std::snprintf(text, sizeof text, "%Xh", base);
  return text;
}

void PrintEnd(char name, const sim::EndStatus& e, int pwordBits) {
  const std::string key = std::string("end-") + name;
  if (e.held)
    std::printf("%s: held by process %lld\n", key.c_str(), static_cast<long long>(e.pid));
  else
    std::printf("%s: free\n", key.c_str());
  std::printf("%s-impl: %d-bit\n", key.c_str(), pwordBits);
  std::printf("%s-dcr: %02Xh\n", key.c_str(), e.dcr);
  std::printf("%s-ecr: %02Xh\n", key.c_str(), e.ecr);
  std::printf("%s-mode: %d%d%d\n", key.c_str(), (e.ecr >> 7) & 1, (e.ecr >> 6) & 1, (e.ecr >> 5) & 1);
  std::printf("%s-fifo: %d bytes\n", key.c_str(), e.fifoFill);
  const sim::EndCounters& c = e.counters;
  std::printf("%s-register-reads: %llu\n", key.c_str(), static_cast<unsigned long long>(c.registerReads));
  std::printf("%s-register-writes: %llu\n", key.c_str(), static_cast<unsigned long long>(c.registerWrites));
  std::printf("%s-bytes-out: %llu\n", key.c_str(), static_cast<unsigned long long>(c.bytesOut));
  std::printf("%s-bytes-in: %llu\n", key.c_str(), static_cast<unsigned long long>(c.bytesIn));
  std::printf("%s-bytes-corrupted: %llu\n", key.c_str(), static_cast<unsigned long long>(c.bytesCorrupted));
  std::printf("%s-lost-writes: %llu\n", key.c_str(), static_cast<unsigned long long>(c.lostWrites));
  std::printf("%s-empty-reads: %llu\n", key.c_str(), static_cast<unsigned long long>(c.emptyReads));
}

void PrintInfo(const sim::CableInfo& info) {
  const sim::CableSettings& s = info.settings;
  std::printf("namespace: %s\n", info.nameSpace.c_str());
  std::printf("port: %s\n", PortText(info.base).c_str());
  std::printf("layout-version: %u\n", info.layoutVersion);
  std::printf("access-ns: %u\n", s.accessCostNs);
  std::printf("cut: %s\n", info.cut ? "yes" : "no");
  if (s.cutAfterBytes == sim::kNoCut) std::printf("cut-after: none\n");
  else std::printf("cut-after: %lld\n", static_cast<long long>(s.cutAfterBytes));
  std::string offsets;
  for (std::uint64_t o : s.corruptOffsets) {
    if (!offsets.empty()) offsets += ',';
    offsets += std::to_string(o);
  }
  std::printf("corrupt-at: %s\n", offsets.empty() ? "none" : offsets.c_str());
  std::printf("corrupt-rate: %.6g\n", s.corruptRate);
  std::printf("seed: %llu\n", static_cast<unsigned long long>(s.corruptSeed));
  std::printf("capture: %s\n", s.capturePath.empty() ? "off" : s.capturePath.c_str());
  std::printf("crossed-bytes: %llu\n", static_cast<unsigned long long>(info.crossed));
  PrintEnd('a', info.ends[0], s.pwordBitsA);
  PrintEnd('b', info.ends[1], s.pwordBitsB);
}

int Run(const Args& a) {
  const std::string ns = a.nameSpace.value_or(sim::CableNamespace());
  if (auto problem = sim::CheckNamespaceName(ns)) {
    std::fprintf(stderr, kUsageHint, (std::string(sim::kCableNamespaceVariable) + "=\"" + ns +
                                      "\": " + *problem).c_str());
    return 2;
  }
  std::string error;
  const char* verb = "";
  bool ok = true;
  std::vector<std::uint16_t> bases{a.base};
  if (a.all) {
    bases = sim::ListCables(ns);
    if (bases.empty()) {
      if (a.command == Command::Show) std::fprintf(stderr, kNoCables, ns.c_str());
      return a.command == Command::Show ? 1 : 0;
    }
  }
  for (std::size_t i = 0; i < bases.size(); ++i) {
    const std::uint16_t base = bases[i];
    switch (a.command) {
      case Command::Create:
        verb = "create";
        ok = sim::CreateCable(ns, base, SettingsFrom(a.change), &error);
        break;
      case Command::Set:
        verb = "set";
        ok = sim::ChangeCable(ns, base, a.change, &error);
        break;
      case Command::Show: {
        verb = "show";
        auto info = sim::ShowCable(ns, base, &error);
        ok = info.has_value();
        if (ok) {
          if (i) std::printf("\n");
          PrintInfo(*info);
        }
        break;
      }
      case Command::Remove:
        verb = "remove";
        ok = sim::RemoveCable(ns, base, &error);
        break;
      case Command::Help:
        break;
    }
    if (!ok) {
      std::fprintf(stderr, kFailed, verb, PortText(base).c_str(), ns.c_str(), error.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace morvane::cable_tool

int main(int argc, char** argv) {
  using namespace morvane::cable_tool;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto parsed = ParseArgs(args, &error);
  if (!parsed) {
    std::fprintf(stderr, kUsageHint, error.c_str());
    return 2;
  }
  if (parsed->command == Command::Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return Run(*parsed);
}
