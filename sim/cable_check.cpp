/*
 * Compares a cable's header and then its fields with fixed limits, and returns a text for the
 * first mismatch. ContentsProblem reads at the offsets of this layout, so its answer means
 * something only for memory that has passed HeaderProblem. Both only read; the fields stay open to
 * change by other processes, so a result describes the values loaded during the call.
 */
#include "sim/cable_check.h"

#include <cstring>

#include "port/registers.h"
#include "sim/messages.h"
#include "sim/settings_store.h"

namespace morvane::sim {
namespace {

// An acquire load keeps the loads after it from being moved ahead of it. The paired position
// checks in ContentsProblem depend on that order.
constexpr auto kAcquire = std::memory_order_acquire;

std::string OutOfRange(const std::string& what, std::uint64_t value) {
  return std::string(kOutOfRange) + what + " (" + std::to_string(value) + ")";
}

std::string EndField(int end, const char* field) {
  return std::string(field) + " of end " + (end == 0 ? "A" : "B");
}

}  // namespace

std::optional<std::string> HeaderProblem(const CableMemory& m, std::uint16_t base) {
  // Compared as eight raw bytes, since the magic has no terminating NUL.
  if (std::memcmp(m.header.magic, kCableMagic, sizeof kCableMagic) != 0) return kNotACable;
  if (m.header.version != kCableLayoutVersion)
    return std::string(kOtherLayout) + " (version " + std::to_string(m.header.version) + ")";
  if (m.header.size != sizeof(CableMemory))
    return std::string(kOtherLayout) + " (size " + std::to_string(m.header.size) + ")";
  if (m.header.base != base) {
    char text[8];
    // Base 0x378 gives "378h"; the longest text, "FFFFh", takes six bytes with its NUL.
    std::snprintf(text, sizeof text, "%Xh", m.header.base);
    return std::string(kOtherBase) + text;
  }
  return std::nullopt;
}

std::optional<std::string> ContentsProblem(const CableMemory& m) {
  const SettingsBlock& s = m.settings;
  // The value is loaded once into v, so the number tested is also the number reported, even if
  // another process stores a new one in between. The checks below keep to this.
  if (const std::uint32_t v = s.accessCostNs.load(kAcquire); v > kMaxAccessCostNs)
    return OutOfRange("access cost", v);
  for (int end = 0; end < 2; ++end)
    if (const std::uint32_t v = s.pwordBits[end].load(kAcquire); !ValidPwordBits(static_cast<int>(v)))
      return OutOfRange(EndField(end, "FIFO width"), v);
  if (const std::uint32_t v = s.cut.load(kAcquire); v > 1) return OutOfRange("cut mark", v);
  // Signed, so it does not go through OutOfRange, which would print -5 as 18446744073709551611.
  if (const std::int64_t v = s.cutAtCrossed.load(kAcquire); v < kNoCut)
    return std::string(kOutOfRange) + "planned cut (" + std::to_string(v) + ")";
  // The count bounds the used entries of corruptAt; 64 is allowed and means all slots.
  if (const std::uint32_t v = s.corruptCount.load(kAcquire); v > kCorruptSlots)
    return OutOfRange("count of corruption places", v);
  // 2^32 itself is in range: every 32-bit hash is below it, which is how rate 1 is held.
  if (const std::uint64_t v = s.corruptThreshold.load(kAcquire); v > kMaxCorruptThreshold)
    return OutOfRange("corruption threshold", v);
  // A path is read only while its sequence is even; a writer between its two
  // steps leaves it odd for a moment (or for good, if it died there).
  if ((s.captureSequence.load(kAcquire) & 1u) == 0) {
    bool ended = false;
    // The scan never passes the array, and a NUL in the last place, index 255, still counts as an
    // end.
    for (std::size_t i = 0; i < kCapturePathBytes && !ended; ++i)
      ended = s.capturePath[i].load(std::memory_order_relaxed) == '\0';
    if (!ended) return std::string(kOutOfRange) + "capture path (no end within 256 bytes)";
  }
  for (int end = 0; end < 2; ++end) {
    const EndBlock& e = m.ends[end];
    if (const std::uint32_t v = e.lines.plugged.load(kAcquire); v > 1)
      return OutOfRange(EndField(end, "plugged mark"), v);
    if (const std::uint32_t v = e.lines.holderPid.load(kAcquire); v > kMaxHolderPid)
      return OutOfRange(EndField(end, "holder's process id"), v);
    if (const std::uint8_t v = e.lines.ecr.load(kAcquire); (v & ~reg::ECR_WRITABLE_MASK) != 0)
      return OutOfRange(EndField(end, "extended control register"), v);
    // Lower ends of a range first: both only grow, so the upper one read
    // later is never below.
    const std::uint64_t outBase = e.lines.outBase.load(kAcquire);
    // Suppose both positions are 5 and then move to 9. Base 5 read before write 9 passes, while
    // write 5 read before base 9 would refuse a live cable.
    const std::uint64_t outWrite = e.out.outWrite.load(kAcquire);
    if (outWrite >= kMaxCount) return OutOfRange(EndField(end, "outgoing position"), outWrite);
    // With outWrite below kMaxCount, this also keeps outBase below it.
    if (outBase > outWrite) return OutOfRange(EndField(end, "outgoing base"), outBase);
    // Held to the general limit only; it is not compared with the other end's outWrite.
    if (const std::uint64_t v = e.lines.pulled.load(kAcquire); v >= kMaxCount)
      return OutOfRange(EndField(end, "pulled position"), v);
    const std::uint64_t tail = e.in.tail.load(kAcquire);
    const std::uint64_t head = e.in.head.load(kAcquire);
    if (head >= kMaxCount) return OutOfRange(EndField(end, "incoming head"), head);
    if (tail > head) return OutOfRange(EndField(end, "incoming tail"), tail);
    const EndCounterBlock& c = e.counters;
    // The table holds references because atomics cannot be copied; each counter is loaded in the
    // loop below.
    const struct {
      const char* name;
      const std::atomic<std::uint64_t>& field;
    } counters[] = {{"register reads", c.registerReads}, {"register writes", c.registerWrites},
                    {"bytes in", c.bytesIn},             {"bytes corrupted", c.bytesCorrupted},
                    {"lost writes", c.lostWrites},       {"empty reads", c.emptyReads}};
    for (const auto& counter : counters)
      if (const std::uint64_t v = counter.field.load(kAcquire); v >= kMaxCount)
        return OutOfRange(EndField(end, counter.name), v);
  }
  return std::nullopt;
}

}  // namespace morvane::sim
