// What the two-process benchmarks move through a simulated cable: 16-byte
// chunks behind the FIFO flag waits, as a transfer moves a block (the sender
// waits for an empty FIFO and writes 16 bytes or 8 words, the receiver waits
// for a full FIFO and reads 16 bytes or 8 words), on the port at 378h.
#pragma once

#include <cstdint>

#include "port/port_access.h"
#include "port/registers.h"

namespace morvane::bench {

inline constexpr std::uint16_t kBase = reg::kBase378;
inline constexpr std::uint16_t kDsr = kBase + reg::kDsrOffset;
inline constexpr std::uint16_t kDcr = kBase + reg::kDcrOffset;
inline constexpr std::uint16_t kFifo = kBase + reg::kFifoOffset;
inline constexpr std::uint16_t kEcr = kBase + reg::kEcrOffset;
// Reads a benchmark waits at most; only a broken cable runs it out.
inline constexpr std::uint64_t kWaitLimit = 1ull << 34;

inline bool Wait(PortAccess& port, std::uint16_t address, std::uint8_t mask, std::uint8_t want) {
  for (std::uint64_t i = 0; i < kWaitLimit; ++i)
    if ((port.ReadByte(address) & mask) == want) return true;
  return false;
}

// Takes the port's end (its first access), empties the FIFO and sets the
// control register: kDcrSenderIdle or kDcrReceiverIdle.
inline void TakeEnd(PortAccess& port, std::uint8_t control) {
  port.WriteByte(kEcr, reg::kEcrStandardFlush);
  port.WriteByte(kEcr, reg::kEcrEcp);
  port.WriteByte(kDcr, control);
}

// One chunk after an empty FIFO; false when the wait ran out.
inline bool SendChunk(PortAccess& port, const std::uint8_t* chunk, int width) {
  if (!Wait(port, kEcr, reg::ECR_EMPTY, reg::ECR_EMPTY)) return false;
  if (width == 16) {
    for (int k = 0; k < 8; ++k)
      port.WriteWord(kFifo, static_cast<std::uint16_t>(chunk[2 * k] | (chunk[2 * k + 1] << 8)));
  } else {
    for (int k = 0; k < 16; ++k) port.WriteByte(kFifo, chunk[k]);
  }
  return true;
}

// One chunk after a full FIFO; false when the wait ran out.
inline bool ReceiveChunk(PortAccess& port, std::uint8_t* chunk, int width) {
  if (!Wait(port, kEcr, reg::ECR_FULL, reg::ECR_FULL)) return false;
  if (width == 16) {
    for (int k = 0; k < 8; ++k) {
      const std::uint16_t w = port.ReadWord(kFifo);
      chunk[2 * k] = static_cast<std::uint8_t>(w & 0xFF);
      chunk[2 * k + 1] = static_cast<std::uint8_t>(w >> 8);
    }
  } else {
    for (int k = 0; k < 16; ++k) chunk[k] = port.ReadByte(kFifo);
  }
  return true;
}

}  // namespace morvane::bench
