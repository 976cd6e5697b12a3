/*
 * Moves cable settings between a plain CableSettings value and the atomics of the SettingsBlock
 * that both ends share. Planned faults are kept there as absolute positions on the scale of
 * CrossedTotal, so storing one adds the current total and loading one subtracts it. That makes
 * their meaning depend on the byte counters, and zeroing the counters requires loading the plans
 * first and storing them again afterwards. A cut is either done (the cut flag) or planned
 * (cutAtCrossed), and carrying one out or mending it clears the plan.
 */
#include "sim/settings_store.h"

#include <algorithm>
#include <limits>

#include "port/registers.h"
#include "sim/capture.h"
#include "sim/faults.h"
#include "sim/messages.h"

namespace morvane::sim {

bool ValidPwordBits(int bits) {
  return bits == kPwordBits8 || bits == kPwordBits16 || bits == kPwordBits32;
}

// A width other than 16 or 32 gets the 8-bit id, matching the fallback width in StorePwordBits.
std::uint8_t ImplementationIdFor(int pwordBits) {
  switch (pwordBits) {
    case kPwordBits16: return reg::CNFGA_IMPID_16BIT;
    case kPwordBits32: return reg::CNFGA_IMPID_32BIT;
    default: return reg::CNFGA_IMPID_8BIT;
  }
}

std::optional<std::string> CheckSettings(const CableSettings& s) {
  if (!ValidPwordBits(s.pwordBitsA) || !ValidPwordBits(s.pwordBitsB)) return kBadPwordBits;
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(s.corruptRate >= 0.0 && s.corruptRate <= 1.0)) return kBadRate;
  if (s.corruptOffsets.size() > kMaxCorruptOffsets) return kTooManyOffsets;
  if (s.capturePath.size() >= kCapturePathBytes) return kPathTooLong;
  if (s.capturePath.find('\0') != std::string::npos) return kPathWithNul;
  if (s.accessCostNs > kMaxAccessCostNs) return kBadAccessCost;
  // kNoCut itself passes. The test for a positive value comes before the cast, since a negative
  // count would turn into a huge unsigned one.
  if (s.cutAfterBytes < kNoCut || (s.cutAfterBytes > 0 && static_cast<std::uint64_t>(s.cutAfterBytes) > kMaxCount))
    return kBadCount;
  for (std::uint64_t offset : s.corruptOffsets)
    if (offset > kMaxCount) return kBadCount;
  return std::nullopt;
}

std::uint64_t CrossedTotal(const CableMemory& memory) {
  // Each counter held to its range, so that the sum fits a signed count too.
  return std::min(memory.ends[0].counters.bytesIn.load(std::memory_order_acquire), kMaxCount) +
         std::min(memory.ends[1].counters.bytesIn.load(std::memory_order_acquire), kMaxCount);
}

void StoreAccessCost(CableMemory& memory, std::uint32_t ns) {
  memory.settings.accessCostNs.store(ns, std::memory_order_relaxed);
}

void StorePwordBits(CableMemory& memory, End end, int bits) {
  memory.settings.pwordBits[static_cast<int>(end)].store(
      static_cast<std::uint32_t>(ValidPwordBits(bits) ? bits : kPwordBits8),
      std::memory_order_relaxed);
}

// With 100 bytes crossed, offsets {0, 5} are stored as 100 and 105; once 103 have crossed,
// LoadSettings gives back only {2}. Offsets beyond kCorruptSlots are dropped.
void StoreCorruptOffsets(CableMemory& memory, const std::vector<std::uint64_t>& offsets) {
  SettingsBlock& s = memory.settings;
  const std::uint64_t now = CrossedTotal(memory);
  const std::size_t n = std::min(offsets.size(), kCorruptSlots);
  s.corruptCount.store(0, std::memory_order_release);
  for (std::size_t i = 0; i < n; ++i)
    s.corruptAt[i].store(now + std::min(offsets[i], kMaxCount), std::memory_order_relaxed);
  // Stored last with release, so a reader that acquires this count also sees the slots filled
  // before it.
  s.corruptCount.store(static_cast<std::uint32_t>(n), std::memory_order_release);
}

void StoreCorruptRate(CableMemory& memory, double rate, std::uint64_t seed) {
  // The seed goes first: whoever acquires the new threshold then sees the seed belonging to it.
  memory.settings.corruptSeed.store(seed, std::memory_order_relaxed);
  memory.settings.corruptThreshold.store(CorruptThreshold(rate), std::memory_order_release);
}

// With 1000 bytes crossed, a count of 500 plans the cut at 1500, while 0 cuts at once. Planning
// leaves the cut flag alone, so a cable already cut stays cut.
void StoreCutAfter(CableMemory& memory, std::uint64_t bytes) {
  if (bytes == 0) {
    StoreCut(memory);
    return;
  }
  // Below 2^63 + 2^62: held to the highest signed count (never reached).
  const std::uint64_t at = CrossedTotal(memory) + std::min(bytes, kMaxCount);
  const auto highest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  memory.settings.cutAtCrossed.store(static_cast<std::int64_t>(std::min(at, highest)),
                                     std::memory_order_release);
}

void StoreCut(CableMemory& memory) {
  memory.settings.cutAtCrossed.store(kNoCut, std::memory_order_relaxed);
  memory.settings.cut.store(1, std::memory_order_release);
}

void Mend(CableMemory& memory) {
  memory.settings.cutAtCrossed.store(kNoCut, std::memory_order_relaxed);
  memory.settings.cut.store(0, std::memory_order_release);
}

void ResetCounters(CableMemory& memory) {
  // The crossed count goes back to 0 with bytesIn: keep planned faults where they were.
  CableSettings keep = LoadSettings(memory);
  // If 1000 bytes have crossed and a cut is planned at 1500, the 500 still to go are loaded above
  // and become position 500 after the reset.
  for (EndBlock& e : memory.ends) {
    EndCounterBlock& c = e.counters;
    for (auto* field : {&c.registerReads, &c.registerWrites, &c.bytesIn, &c.bytesCorrupted,
                        &c.lostWrites, &c.emptyReads})
      field->store(0, std::memory_order_relaxed);
  }
  StoreCorruptOffsets(memory, keep.corruptOffsets);
  if (keep.cutAfterBytes != kNoCut) StoreCutAfter(memory, static_cast<std::uint64_t>(keep.cutAfterBytes));
}

void StoreSettings(CableMemory& memory, const CableSettings& s) {
  StoreAccessCost(memory, s.accessCostNs);
  StorePwordBits(memory, End::A, s.pwordBitsA);
  StorePwordBits(memory, End::B, s.pwordBitsB);
  StoreCorruptOffsets(memory, s.corruptOffsets);
  StoreCorruptRate(memory, s.corruptRate, s.corruptSeed);
  // Clears any earlier cut and plan first, because StoreCutAfter would not lift a cut already
  // made. An immediate cut then takes precedence over a planned one.
  Mend(memory);
  if (s.cut) StoreCut(memory);
  else if (s.cutAfterBytes >= 0) StoreCutAfter(memory, static_cast<std::uint64_t>(s.cutAfterBytes));
  StoreCapturePath(memory.settings, s.capturePath);
}

CableSettings LoadSettings(const CableMemory& memory) {
  const SettingsBlock& s = memory.settings;
  CableSettings out;
  out.accessCostNs = s.accessCostNs.load(std::memory_order_relaxed);
  out.pwordBitsA = static_cast<int>(s.pwordBits[0].load(std::memory_order_relaxed));
  out.pwordBitsB = static_cast<int>(s.pwordBits[1].load(std::memory_order_relaxed));
  const std::uint64_t now = CrossedTotal(memory);
  // The count comes from shared memory, so it is held to the slots that exist before it bounds the
  // loop.
  const std::uint32_t count = std::min<std::uint32_t>(
      s.corruptCount.load(std::memory_order_acquire), static_cast<std::uint32_t>(kCorruptSlots));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = s.corruptAt[i].load(std::memory_order_relaxed);
    // Skipping passed positions also keeps the unsigned subtraction from wrapping; a position
    // equal to the total stays, as offset 0.
    if (at >= now) out.corruptOffsets.push_back(at - now);
  }
  out.corruptRate = CorruptRateOf(s.corruptThreshold.load(std::memory_order_relaxed));
  out.corruptSeed = s.corruptSeed.load(std::memory_order_relaxed);
  out.cut = s.cut.load(std::memory_order_acquire) != 0;
  const std::int64_t cutAt = s.cutAtCrossed.load(std::memory_order_acquire);
  if (cutAt >= 0) {
    // Unsigned: a count from a hostile file may lie anywhere in its range.
    const auto at = static_cast<std::uint64_t>(cutAt);
    // A planned position already reached is reported as 0, which StoreCutAfter turns into an
    // immediate cut when the settings are stored again.
    out.cutAfterBytes = at > now ? static_cast<std::int64_t>(at - now) : 0;
  }
  out.capturePath = CapturePathOf(s);
  return out;
}

}  // namespace morvane::sim
