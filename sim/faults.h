// The cable's reproducible faults: bytes damaged on their way across (one bit
// flipped per damaged byte) at chosen places of the stream or at a rate drawn
// from a seed. A byte is known by its crossed count: how many data bytes had
// crossed the cable, in both directions together, before it.
#pragma once

#include <cstdint>

#include "sim/cable_memory.h"

namespace morvane::sim {

// rate × 2^32 rounded to the nearest: 0 for rate 0, 2^32 for rate 1.
std::uint64_t CorruptThreshold(double rate);
double CorruptRateOf(std::uint64_t threshold);

// True when some corruption is set at all (one cheap look per pull).
bool CorruptionSet(const SettingsBlock& settings);

// Flips one bit of *byte when the byte with this crossed count is to be
// damaged; returns whether it did. A chosen place flips bit (count mod 8); the
// rate flips the bit the seeded hash names.
bool DamageCrossingByte(const SettingsBlock& settings, std::uint64_t crossed, std::uint8_t* byte);

// The seeded hash used by the rate (splitmix64 of seed and count).
std::uint64_t FaultHash(std::uint64_t seed, std::uint64_t crossed);

}  // namespace morvane::sim
