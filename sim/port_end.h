// The register model of one end of a simulated cable: an ECP port's data,
// status and control registers, its 16-byte FIFO, configuration registers A
// and B and the extended control register, dispatched by register offset and
// then by mode. It works on a CableMemory wherever that lives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "port/port_access.h"
#include "port/registers.h"
#include "sim/cable.h"
#include "sim/cable_memory.h"
#include "sim/capture.h"

namespace morvane::sim {

// Says now and then whether the peer end still has a live holder (shared
// cables; the heap cable needs none).
class PeerWatch {
 public:
  virtual ~PeerWatch() = default;
  virtual bool PeerHeld() = 0;
};

// Reads answered with the value of the read before them, in a row, after
// which the reading thread yields the processor once (see docs).
inline constexpr std::uint32_t kIdleReadsPerYield = 1024;
// Accesses between two checks of the peer's holder.
inline constexpr std::uint32_t kPeerCheckInterval = 4096;

class PortEnd final : public PortAccess {
 public:
  // The port's registers at base .. base + 7 and its ECP block (FIFO, cnfgA,
  // cnfgB, ECR) at ecpBlock .. ecpBlock + 7; 0 puts the block at base + 400h.
  PortEnd(CableMemory& memory, End end, std::uint16_t base, PeerWatch* watch = nullptr,
          std::uint16_t ecpBlock = 0);

  // Takes the end over for a holder: the registers at their power-on values,
  // the FIFO empty, the connector plugged in.
  void TakeOver(std::uint32_t holderPid);
  // Pulls the connector: the peer sees the lines at rest.
  void LetGo();

  std::uint8_t ReadByte(std::uint16_t address) override;
  void WriteByte(std::uint16_t address, std::uint8_t value) override;
  std::uint16_t ReadWord(std::uint16_t address) override;
  void WriteWord(std::uint16_t address, std::uint16_t value) override;

  End Which() const { return end_; }
  std::uint16_t Base() const { return base_; }
  std::uint16_t EcpBlock() const { return ecpBlock_; }

 private:
  // The register an address names, as an offset of the ISA layout (0..7,
  // 400h..407h); FFFFh for an address of neither range.
  std::uint16_t OffsetOf(std::uint16_t address) const {
    const auto low = static_cast<std::uint16_t>(address - base_);
    if (low < reg::kPortSpan) return low;
    const auto high = static_cast<std::uint16_t>(address - ecpBlock_);
    if (high < reg::kPortSpan) return static_cast<std::uint16_t>(reg::kEcpBlockOffset + high);
    return 0xFFFF;
  }
  std::uint8_t ReadRegister(std::uint16_t offset);
  void WriteRegister(std::uint16_t offset, std::uint8_t value);
  bool FifoMode() const;
  void NoteReceiving();
  bool AskPeerHeld();
  void PullArrived();
  std::uint8_t TakeFifoByte();
  void PutFifoByte(std::uint8_t value);
  void EmptyFifo();
  // Takes in what has crossed, when this end receives (see port_end.cpp).
  void Pull() {
    if (receiving_.load(std::memory_order_relaxed)) PullArrived();
  }
  // The peer is there: the cable whole, its connector in, its holder alive.
  bool PeerConnected() {
    if (settings_.cut.load(std::memory_order_relaxed) != 0) return false;
    if (peer_.lines.plugged.load(std::memory_order_acquire) == 0) return false;
    return watch_ == nullptr || AskPeerHeld();
  }
  void NoteRead(std::uint16_t address, std::uint16_t value) {
    // A poll that keeps reading the same answer gives the processor away now
    // and then, so that a peer on the same processor gets to change it; a
    // FIFO flag poll also spins a little slower, leaving the lines of the
    // data in flight to the peer that is moving it.
    if (lastAddress_.load(std::memory_order_relaxed) != address ||
        lastValue_.load(std::memory_order_relaxed) != value) {
      lastAddress_.store(address, std::memory_order_relaxed);
      lastValue_.store(value, std::memory_order_relaxed);
      idleReads_.store(0, std::memory_order_relaxed);
      return;
    }
    if (address == ecrAddress_) CpuRelax();
    const std::uint32_t idle = idleReads_.load(std::memory_order_relaxed) + 1;
    idleReads_.store(idle, std::memory_order_relaxed);
    if (idle >= kIdleReadsPerYield) GiveWay();
  }
  void GiveWay();
  static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  std::uint8_t Status() {
    if (!PeerConnected()) return 0;  // lines at rest
    const std::uint8_t peerDcr = peer_.lines.dcr.load(std::memory_order_acquire);
    std::uint8_t v = 0;
    // nSelectIn (driven low by control bit 3) is wired to our nFault, nInit to our PError.
    if ((peerDcr & reg::DCR_SELECTIN) == 0) v |= reg::DSR_nFAULT;
    if (peerDcr & reg::DCR_nINIT) v |= reg::DSR_PERROR;
    return v;
  }
  void Record(char direction, int width, std::uint16_t value) {
    capture_.Record(end_, direction, width, value);
  }

  CableMemory& memory_;
  EndBlock& own_;
  EndBlock& peer_;
  SettingsBlock& settings_;
  End end_;
  std::uint16_t base_;
  std::uint16_t ecpBlock_;
  std::uint16_t ecrAddress_;
  PeerWatch* watch_;
  Capture capture_;

  // Local bookkeeping of the thread driving this end (atomics only so that a
  // careless second thread cannot make it undefined).
  std::atomic<std::uint32_t> idleReads_{0};
  // When the end's last register access ended (paced cables only; one thread per end).
  std::chrono::steady_clock::time_point busFreeAt_{};
  std::atomic<std::uint32_t> lastAddress_{0x10000};
  std::atomic<std::uint32_t> lastValue_{0};
  std::atomic<std::uint32_t> accessesToCheck_{0};
  std::atomic<std::uint32_t> peerEpochSeen_{0};
  std::atomic<bool> peerHeld_{true};
  std::atomic<std::uint64_t> peerPulledSeen_{0};
  // This end's own DCR and ECR as last written (only this end writes them;
  // the copies in CableMemory are for the peer and observers).
  std::atomic<std::uint8_t> dcr_{0};
  std::atomic<std::uint8_t> ecr_{0};
  std::atomic<bool> receiving_{false};  // mode 011 and reverse
  std::atomic<bool> fifoMode_{false};   // base + 400h is the FIFO (modes 010, 011, 110)
};

// Values of one end as its own host would read them, for observers.
std::uint8_t EcrAsRead(const CableMemory& memory, End end);
int FifoFill(const CableMemory& memory, End end);
EndCounters CountersOf(const CableMemory& memory, End end);

// Fresh heap or shared state: header, settings, both ends at power-on
// (unplugged).
void InitialiseCable(CableMemory& memory, std::uint16_t base, const CableSettings& settings);

}  // namespace morvane::sim
