// Reading and changing the settings of a cable in its CableMemory. Offsets
// and cut counts given "from now on" are turned into crossed counts here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/cable.h"
#include "sim/cable_memory.h"

namespace morvane::sim {

// A reason when the settings cannot be had (width, rate, offsets, path).
std::optional<std::string> CheckSettings(const CableSettings& settings);
bool ValidPwordBits(int bits);
std::uint8_t ImplementationIdFor(int pwordBits);

// Data bytes that have crossed the cable so far, both directions together.
std::uint64_t CrossedTotal(const CableMemory& memory);

// Every field of `settings`; offsets and the cut count from now on.
void StoreSettings(CableMemory& memory, const CableSettings& settings);
// The settings now; corruptOffsets and cutAfterBytes counted from now on
// (offsets already passed are left out).
CableSettings LoadSettings(const CableMemory& memory);

void StoreAccessCost(CableMemory& memory, std::uint32_t ns);
void StorePwordBits(CableMemory& memory, End end, int bits);
void StoreCorruptOffsets(CableMemory& memory, const std::vector<std::uint64_t>& offsets);
void StoreCorruptRate(CableMemory& memory, double rate, std::uint64_t seed);
void StoreCutAfter(CableMemory& memory, std::uint64_t bytes);
void StoreCut(CableMemory& memory);
void Mend(CableMemory& memory);
void ResetCounters(CableMemory& memory);

}  // namespace morvane::sim
