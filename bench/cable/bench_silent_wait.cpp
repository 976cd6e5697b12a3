// morvane-bench-silent-wait: how long a whole phase wait (PhasePollLimit
// status reads) takes through the in-process cable at access cost 0 when the
// far end never answers. Prints "cable-silent-phase-wait: N s".
#include <chrono>
#include <cstdio>

#include "port/port_access.h"
#include "port/registers.h"
#include "port/state.h"
#include "port/wait.h"
#include "sim/cable.h"

int main() {
  namespace reg = morvane::reg;
  morvane::sim::Cable cable(reg::kBase378, {.accessCostNs = 0});
  morvane::ScopedPortAccess use(cable.EndA());
  const std::uint16_t dsr = reg::kBase378 + reg::kDsrOffset;
  morvane::PortWriteByte(reg::kBase378 + reg::kDcrOffset, reg::kDcrRequest);
  morvane::State.TimedOut = 0;
  const auto start = std::chrono::steady_clock::now();
  const bool met = morvane::WaitForBits(dsr, reg::DSR_nFAULT, reg::DSR_nFAULT, morvane::PhasePollLimit);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (met || morvane::State.TimedOut != 1 ||
      cable.Counters(morvane::sim::End::A).registerReads != morvane::PhasePollLimit + 0ull) {
    std::fprintf(stderr, "morvane-bench-silent-wait: the wait did not run out as it should\n");
    return 1;
  }
  std::printf("cable-silent-phase-wait: %.2f s\n", seconds);
  return 0;
}
