// What one read of a port register costs here, measured, so that a wait
// counted in reads can be told in time.
#pragma once

#include <cstdint>

namespace morvane {

// Seconds per read of the register at `address` of the chosen port, from
// reads made for some milliseconds. A read of the status register changes
// nothing on the port or the cable.
double SecondsPerRead(std::uint16_t address);

}  // namespace morvane
