// Two simulated ECP parallel ports joined by a parallel cable, inside one
// process. Each end is a PortAccess answering the register addresses of its
// base; the ends may be driven from two threads at once. The same register
// model serves the shared-memory cable that joins two processes
// (simulated_backend.h); docs/virtual-cable.md describes the model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port/port_access.h"

namespace morvane::sim {

enum class End { A = 0, B = 1 };

// Default per-register-access cost: about one ISA bus cycle.
inline constexpr std::uint32_t kDefaultAccessCostNs = 1000;
// Implementation widths a simulated port can report in configuration register A.
inline constexpr int kPwordBits8 = 8;
inline constexpr int kPwordBits16 = 16;
inline constexpr int kPwordBits32 = 32;
// cutAfterBytes value meaning "no cut planned".
inline constexpr std::int64_t kNoCut = -1;
// Most corruption offsets a cable keeps.
inline constexpr std::size_t kMaxCorruptOffsets = 64;

struct CableSettings {
  // Busy-waited on a monotonic clock at every register access; 0 for no cost.
  std::uint32_t accessCostNs = kDefaultAccessCostNs;
  // FIFO word width each end reports in configuration register A: 8, 16 or 32.
  int pwordBitsA = kPwordBits8;
  int pwordBitsB = kPwordBits8;

  // Faults. Offsets count the data bytes that crossed the cable (both
  // directions together) since the faults were set; a corrupted byte has one
  // bit flipped.
  std::vector<std::uint64_t> corruptOffsets{};  // at most kMaxCorruptOffsets
  double corruptRate = 0.0;                    // 0..1, chosen per offset from the seed
  std::uint64_t corruptSeed = 0;
  std::int64_t cutAfterBytes = kNoCut;         // cut once this many more bytes have crossed
  bool cut = false;                            // lines at rest, no data crosses

  // When not empty: every data-FIFO access of both ends is appended to this
  // file, one line each ("A w 8 e8", "B r 16 0302").
  std::string capturePath{};
};

// What one end has seen since the cable was made.
struct EndCounters {
  std::uint64_t registerReads = 0;
  std::uint64_t registerWrites = 0;
  std::uint64_t bytesOut = 0;        // data bytes that left this end's FIFO over the cable
  std::uint64_t bytesIn = 0;         // data bytes that arrived in this end's FIFO over the cable
  std::uint64_t bytesCorrupted = 0;  // of bytesIn, those the cable damaged
  std::uint64_t lostWrites = 0;      // bytes written into a full FIFO (dropped)
  std::uint64_t emptyReads = 0;      // bytes read from an empty FIFO
};

struct CableMemory;  // the register and FIFO state of both ends (cable_memory.h)
class PortEnd;       // the register model of one end (port_end.h)

class Cable {
 public:
  explicit Cable(std::uint16_t base = 0x378, CableSettings settings = {});
  ~Cable();
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  PortAccess& EndA();
  PortAccess& EndB();
  PortAccess& EndOf(End end);
  std::uint16_t Base() const { return base_; }

  // Settings; each may be changed while the ends are in use.
  void SetAccessCostNs(std::uint32_t ns);
  void SetPwordBits(End end, int bits);
  void CorruptAt(const std::vector<std::uint64_t>& offsets);  // offsets from now on
  void CorruptRate(double rate, std::uint64_t seed);
  void CutAfter(std::uint64_t bytes);  // counted from now on
  void Cut();
  void Mend();                         // undoes Cut and CutAfter
  void ClearFaults();                  // Mend, and no more corruption
  void SetCapture(const std::string& path);  // empty: capture off
  // Plugs an end's connector in or out; an unplugged end's peer sees the lines at rest.
  void SetPlugged(End end, bool plugged);
  CableSettings Settings() const;

  // Observations for tests (any thread).
  EndCounters Counters(End end) const;
  std::uint8_t Dcr(End end) const;
  std::uint8_t EcrMode(End end) const;  // bits 7..5 of the ECR, as reg::ECR_MODE_*
  int FifoFill(End end) const;           // bytes in the end's FIFO (0..16)
  bool IsCut() const;

 private:
  std::uint16_t base_;
  std::unique_ptr<CableMemory> memory_;
  std::unique_ptr<PortEnd> ends_[2];
};

}  // namespace morvane::sim
