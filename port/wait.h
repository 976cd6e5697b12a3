// The one form of every wait: a counted loop of register reads, with no
// sleep, no yield and no clock.
#pragma once

#include <cstdint>

#include "port_access.h"
#include "state.h"

namespace morvane {

// Reads the byte register at `address` until (value & mask) == want, at most
// `limit` reads. On success returns true and leaves the value of the read
// that ended the wait in *lastRead (when given). When all `limit` reads have
// failed, sets State.TimedOut to 1 and returns false.
inline bool WaitForBits(std::uint16_t address, std::uint8_t mask, std::uint8_t want,
                        std::uint32_t limit, std::uint8_t* lastRead = nullptr) {
  for (std::uint32_t count = limit; count != 0; --count) {
    const std::uint8_t value = PortReadByte(address);
    if ((value & mask) == want) {
      if (lastRead) *lastRead = value;
      return true;
    }
  }
  State.TimedOut = 1;
  return false;
}

}  // namespace morvane
