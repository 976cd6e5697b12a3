// morvane-cable: makes, shows, changes and removes the shared-memory cables
// that join simulated ports of two processes.
#include <cstdio>
#include <string>
#include <vector>

#include "cable_args.h"
#include "messages.h"
#include "usage.h"
#include "sim/cable_control.h"
#include "text/command_line.h"
#include "text/terminal_text.h"

namespace morvane::cable_tool {
namespace {

// The longest result, "FFFFh" with its ending zero, takes 6 of the 8 bytes.
std::string PortText(std::uint16_t base) {
  char text[8];
  std::snprintf(text, sizeof text, "%Xh", base);
  return text;
}

// The letter becomes part of every key, so the lines of the two ends stay apart: 'a' gives
// "end-a", "end-a-dcr" and so on. The width is passed in because it belongs to the cable's
// settings, not to the end's status.
void PrintEnd(char name, const sim::EndStatus& e, int pwordBits) {
  const std::string key = std::string("end-") + name;
  if (e.held)
    std::printf("%s: held by process %lld\n", key.c_str(), static_cast<long long>(e.pid));
  else
    std::printf("%s: free\n", key.c_str());
  std::printf("%s-impl: %d-bit\n", key.c_str(), pwordBits);
  std::printf("%s-dcr: %02Xh\n", key.c_str(), e.dcr);
  std::printf("%s-ecr: %02Xh\n", key.c_str(), e.ecr);
  // The mode is the top three bits of the ECR, written as binary digits: 74h gives 011.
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
  // Taken from the info, not from the settings' own cut flag. A cut that is only planned shows in
  // the next line.
  std::printf("cut: %s\n", info.cut ? "yes" : "no");
  if (s.cutAfterBytes == sim::kNoCut) std::printf("cut-after: none\n");
  else std::printf("cut-after: %lld\n", static_cast<long long>(s.cutAfterBytes));
  // Joined without spaces, in the form --corrupt-at reads: 5 and 9 give "5,9". An empty list is
  // printed as "none".
  std::string offsets;
  for (std::uint64_t o : s.corruptOffsets) {
    if (!offsets.empty()) offsets += ',';
    offsets += std::to_string(o);
  }
  std::printf("corrupt-at: %s\n", offsets.empty() ? "none" : offsets.c_str());
  // Small rates come out with an exponent, 0.00001 as "1e-05", which --corrupt-rate accepts;
  // digits after the sixth significant one are rounded away.
  std::printf("corrupt-rate: %.6g\n", s.corruptRate);
  std::printf("seed: %llu\n", static_cast<unsigned long long>(s.corruptSeed));
  // The path comes from the shared file: whatever it holds never acts on the terminal.
  std::printf("capture: %s\n", s.capturePath.empty() ? "off" : EscapeForTerminal(s.capturePath).c_str());
  std::printf("crossed-bytes: %llu\n", static_cast<unsigned long long>(info.crossed));
  std::printf("in-use: %s\n", info.InUse() ? "yes" : "no (no process holds an end)");
  PrintEnd('a', info.ends[0], s.pwordBitsA);
  PrintEnd('b', info.ends[1], s.pwordBitsB);
}

// remove --unused: every cable no process holds goes, the others stay.
int RemoveUnused(const std::string& ns, const std::vector<std::uint16_t>& bases) {
  // Only a failed removal turns the status to 1. A held cable is an expected outcome, and neither
  // case stops the loop.
  int status = 0;
  for (const std::uint16_t base : bases) {
    std::string error;
    switch (sim::RemoveUnusedCable(ns, base, &error)) {
      case sim::UnusedRemoval::Removed:
        std::printf(kRemovedUnused, PortText(base).c_str());
        break;
      case sim::UnusedRemoval::Held:
        std::printf(kKeptInUse, PortText(base).c_str());
        break;
      case sim::UnusedRemoval::Failed:
        std::fprintf(stderr, kFailed, "remove", PortText(base).c_str(), ns.c_str(), error.c_str());
        status = 1;
        break;
    }
  }
  return status;
}

// Settles the namespace first, then the list of bases, then carries the command out on each base
// in turn. The result is the exit status: 2 for a bad namespace name, 1 if anything failed,
// otherwise 0.
int Run(const Args& a) {
  const std::string ns = a.nameSpace.value_or(sim::CableNamespace());
  // A name from --namespace has already passed this check in the parser, so a problem found here
  // comes from the default, and the message names the environment variable.
  if (auto problem = sim::CheckNamespaceName(ns)) {
    std::fputs(UsageErrorLines(kProgramName, std::string(sim::kCableNamespaceVariable) + "=\"" +
                                                 EscapeForTerminal(ns) + "\": " + *problem).c_str(),
               stderr);
    return kExitUsageError;
  }
  std::string error;
  const char* verb = "";
  std::vector<std::uint16_t> bases{a.base};
  // With --port, --unused stays with that one cable; without it, the whole namespace is gone
  // through. --all with --port never gets here, as the parser refuses the pair.
  const bool every = a.all || (a.unused && !a.portGiven);
  if (every) {
    bases = sim::ListCables(ns, &error);
    // An empty list alone does not tell a failure from a namespace without cables; the error text
    // does.
    if (bases.empty() && !error.empty()) {
      std::fprintf(stderr, kFailed, a.command == Command::Show ? "show" : "remove", "cables",
                   ns.c_str(), error.c_str());
      return 1;
    }
    // A plain remove --all ends silently here, while show --all and remove --unused print a line.
    if (bases.empty()) {
      // Nothing there is an answer, not a failure.
      if (a.command == Command::Show || a.unused) std::printf(kNoCables, ns.c_str());
      return 0;
    }
  }
  // Only remove takes --unused, so the command need not be looked at. It has its own loop because
  // a cable can also be kept, which the ok flag below cannot express.
  if (a.unused) return RemoveUnused(ns, bases);
  int status = 0;
  // Set after the first cable shown, so that a blank line stands between cables but not before the
  // first; a cable that fails adds none.
  bool printed = false;
  for (const std::uint16_t base : bases) {
    bool ok = true;
    switch (a.command) {
      case Command::Create:
        verb = "create";
        // Create needs complete settings, so options not given are filled with defaults. Set,
        // below, passes the change itself, in which they are still marked as not given.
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
          if (printed) std::printf("\n");
          PrintInfo(*info);
          printed = true;
        }
        break;
      }
      case Command::Remove:
        verb = "remove";
        ok = sim::RemoveCable(ns, base, &error);
        break;
      // main answers these two before calling Run; they stand here so that the switch names every
      // command.
      case Command::Help:
      case Command::Version:
        break;
    }
    if (!ok) {
      // Every cable of --all is gone through; one that fails says why.
      std::fprintf(stderr, kFailed, verb, PortText(base).c_str(), ns.c_str(), error.c_str());
      // Stays 1 even when later cables succeed.
      status = 1;
    }
  }
  return status;
}

}  // namespace
}  // namespace morvane::cable_tool

int main(int argc, char** argv) {
  using namespace morvane::cable_tool;
  // The program's own name is left out, so the parser finds the command word at index 0.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto parsed = ParseArgs(args, &error);
  if (!parsed) {
    std::fputs(morvane::UsageErrorLines(kProgramName, error).c_str(), stderr);
    return morvane::kExitUsageError;
  }
  // Help and version end here, before Run looks at the namespace, so they work even when the
  // environment holds a bad name.
  if (parsed->command == Command::Help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (parsed->command == Command::Version) {
    std::fputs(morvane::VersionLine(kProgramName).c_str(), stdout);
    return 0;
  }
  return Run(*parsed);
}
