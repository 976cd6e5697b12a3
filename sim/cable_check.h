// Whether the contents of a cable file can be trusted: another process can
// write anything into it, so every number a reader goes by is held to its
// range (cable_memory.h) before the cable is used or shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/cable_memory.h"

namespace morvane::sim {

// Why the header is not that of a cable of this layout for `base` (magic,
// version, size, base); nullopt when it is. The ready mark is not looked at.
std::optional<std::string> HeaderProblem(const CableMemory& memory, std::uint16_t base);

// Why the settings and the ends' fields cannot be used: a value out of its
// range (a FIFO width, a flag, a count of corruption places, a rate, a
// capture path without its end, a counter or stream position at or above
// kMaxCount, a holder process id); nullopt when every one is in range.
// Each field is read once, in an order that a live cable (ends moving data
// meanwhile) always passes.
std::optional<std::string> ContentsProblem(const CableMemory& memory);

}  // namespace morvane::sim
