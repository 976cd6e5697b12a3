#include "sim/faults.h"

namespace morvane::sim {

std::uint64_t CorruptThreshold(double rate) {
  if (!(rate > 0.0)) return 0;
  if (rate >= 1.0) return kMaxCorruptThreshold;
  // The nearest threshold, not the one below: a rate printed with six
  // significant digits and read back then gives a threshold that prints the
  // same, where the one below could print a step less each time.
  return static_cast<std::uint64_t>(rate * static_cast<double>(kMaxCorruptThreshold) + 0.5);
}

double CorruptRateOf(std::uint64_t threshold) {
  return static_cast<double>(threshold) / static_cast<double>(kMaxCorruptThreshold);
}

bool CorruptionSet(const SettingsBlock& settings) {
  return settings.corruptCount.load(std::memory_order_relaxed) != 0 ||
         settings.corruptThreshold.load(std::memory_order_relaxed) != 0;
}

std::uint64_t FaultHash(std::uint64_t seed, std::uint64_t crossed) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (crossed + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool DamageCrossingByte(const SettingsBlock& settings, std::uint64_t crossed, std::uint8_t* byte) {
  std::uint32_t count = settings.corruptCount.load(std::memory_order_acquire);
  if (count > kCorruptSlots) count = kCorruptSlots;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (settings.corruptAt[i].load(std::memory_order_relaxed) == crossed) {
      *byte = static_cast<std::uint8_t>(*byte ^ (1u << (crossed % 8)));
      return true;
    }
  }
  const std::uint64_t threshold = settings.corruptThreshold.load(std::memory_order_relaxed);
  if (threshold == 0) return false;
  // The top 32 bits are drawn against the threshold; the low three pick the bit.
  const std::uint64_t h = FaultHash(settings.corruptSeed.load(std::memory_order_relaxed), crossed);
  if ((h >> 32) >= threshold) return false;
  *byte = static_cast<std::uint8_t>(*byte ^ (1u << (h & 7u)));
  return true;
}

}  // namespace morvane::sim
