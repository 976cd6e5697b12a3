#include "port/read_cost.h"

#include <chrono>

#include "port/port_access.h"

namespace morvane {
namespace {

// Long enough to smooth out the clock, short enough to go unnoticed.
constexpr std::chrono::milliseconds kMeasuringTime{10};
constexpr std::uint32_t kMostReads = 1u << 20;

}  // namespace

double SecondsPerRead(std::uint16_t address) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point now = start;
  std::uint32_t reads = 0;
  // Batches that double, so that a slow port (a cable set to cost seconds a
  // read) is read once and a fast one does not spend its time on the clock.
  for (std::uint32_t batch = 1; now - start < kMeasuringTime && reads < kMostReads; batch *= 2) {
    for (std::uint32_t i = 0; i < batch; ++i) (void)PortReadByte(address);
    reads += batch;
    now = Clock::now();
  }
  return std::chrono::duration<double>(now - start).count() / reads;
}

}  // namespace morvane
