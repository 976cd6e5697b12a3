// Register addresses of the test cable and small helpers shared by the
// simulated-cable tests.
#pragma once

#include <cstdint>

#include "port/port_access.h"
#include "port/registers.h"

namespace morvane::sim::test {

inline constexpr std::uint16_t kBase = reg::kBase378;
inline constexpr std::uint16_t kData = kBase + reg::kDataOffset;
inline constexpr std::uint16_t kDsr = kBase + reg::kDsrOffset;
inline constexpr std::uint16_t kDcr = kBase + reg::kDcrOffset;
inline constexpr std::uint16_t kFifo = kBase + reg::kFifoOffset;
inline constexpr std::uint16_t kCnfgB = kBase + reg::kCnfgBOffset;
inline constexpr std::uint16_t kEcr = kBase + reg::kEcrOffset;

// An end set up as a sender (ECP mode, forward) or a receiver (ECP mode, reverse).
inline void MakeSender(PortAccess& end) {
  end.WriteByte(kEcr, reg::kEcrStandardFlush);
  end.WriteByte(kEcr, reg::kEcrEcp);
  end.WriteByte(kDcr, reg::kDcrSenderIdle);
}
inline void MakeReceiver(PortAccess& end) {
  end.WriteByte(kEcr, reg::kEcrStandardFlush);
  end.WriteByte(kEcr, reg::kEcrEcp);
  end.WriteByte(kDcr, reg::kDcrReceiverIdle);
}

// Reads the ECR until (value & mask) == want, at most `limit` reads.
inline bool WaitEcr(PortAccess& end, std::uint8_t mask, std::uint8_t want,
                    std::uint64_t limit = 0xFFFFFF) {
  for (std::uint64_t i = 0; i < limit; ++i)
    if ((end.ReadByte(kEcr) & mask) == want) return true;
  return false;
}

}  // namespace morvane::sim::test
