#include "sim/port_end.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "port/registers.h"
#include "sim/faults.h"
#include "sim/settings_store.h"

namespace morvane::sim {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;

int Index(End end) { return static_cast<int>(end); }
End Other(End end) { return end == End::A ? End::B : End::A; }

// An outgoing slot as written for a position, and what a slot says about the
// position a reader expects there.
std::uint32_t SlotValue(std::uint64_t position, std::uint8_t byte) {
  return static_cast<std::uint32_t>(((position + 1) & kTagMask) << 8) | byte;
}
enum class SlotAge { Expected, NotYetWritten, WrittenOver };
SlotAge TagAge(std::uint32_t slot, std::uint64_t expected) {
  const std::uint32_t ahead = ((slot >> 8) - static_cast<std::uint32_t>(expected + 1)) & kTagMask;
  if (ahead == 0) return SlotAge::Expected;
  return ahead < (kTagMask + 1) / 2 ? SlotAge::WrittenOver : SlotAge::NotYetWritten;
}

std::uint8_t ModeOf(std::uint8_t ecr) { return ecr & reg::ECR_MODE_MASK; }
bool Reverse(std::uint8_t dcr) { return (dcr & reg::DCR_DIRECTION) != 0; }

// Modes in which entering (and staying) keeps the FIFO empty.
bool ModeEmptiesFifo(std::uint8_t mode) {
  return mode == reg::ECR_MODE_STANDARD || mode == reg::ECR_MODE_PS2;
}
// Modes in which base + 400h is the data FIFO.
bool ModeHasFifo(std::uint8_t mode) {
  return mode == reg::ECR_MODE_PPFIFO || mode == reg::ECR_MODE_ECP || mode == reg::ECR_MODE_TEST;
}

void Bump(std::atomic<std::uint64_t>& counter, std::uint64_t by = 1) {
  // One writer per counter: a load and a store are enough, and cheaper than an RMW.
  counter.store(counter.load(kRelaxed) + by, kRelaxed);
}

// Busy-waits until one register access's cost has passed, as the cycles of
// a bus follow one another: an access issued soon after the previous one
// ended (the model's own work and the caller's loop, well under a cycle)
// starts when the bus came free, so back-to-back accesses take exactly the
// cost each; an access issued later starts when it is issued.
class Pace {
 public:
  using Clock = std::chrono::steady_clock;
  // Time between two accesses that still counts as back to back.
  static constexpr std::chrono::nanoseconds kBackToBack{250};

  Pace(const SettingsBlock& settings, Clock::time_point& busFreeAt)
      : cost_(std::min(settings.accessCostNs.load(kRelaxed), kMaxAccessCostNs)), busFreeAt_(busFreeAt) {
    if (cost_ == 0) return;
    const auto now = Clock::now();
    start_ = now - busFreeAt_ < kBackToBack ? busFreeAt_ : now;
  }
  ~Pace() {
    if (cost_ == 0) return;
    const auto until = start_ + std::chrono::nanoseconds(cost_);
    while (Clock::now() < until) {
    }
    busFreeAt_ = until;
  }
  Pace(const Pace&) = delete;
  Pace& operator=(const Pace&) = delete;

 private:
  std::uint32_t cost_;
  Clock::time_point& busFreeAt_;
  Clock::time_point start_{};
};

// Bytes in an end's FIFO: the outgoing queue while it sends, the incoming
// one while it receives.
std::uint64_t OutFill(const EndBlock& self, const EndBlock& peer) {
  const std::uint64_t w = self.out.outWrite.load(kAcquire);
  const std::uint64_t front =
      std::max(peer.lines.pulled.load(kAcquire), self.lines.outBase.load(kRelaxed));
  return w > front ? w - front : 0;
}
std::uint64_t InFill(const EndBlock& self) {
  return self.in.head.load(kAcquire) - self.in.tail.load(kAcquire);
}
std::uint64_t Fill(const EndBlock& self, const EndBlock& peer) {
  return Reverse(self.lines.dcr.load(kRelaxed)) ? InFill(self) : OutFill(self, peer);
}

std::uint8_t EcrFlags(std::uint8_t stored, std::uint64_t fill) {
  std::uint8_t v = stored & reg::ECR_WRITABLE_MASK;
  if (fill == 0) v |= reg::ECR_EMPTY;
  if (fill >= kFifoDepth) v |= reg::ECR_FULL;
  return v;
}

void PowerOnLines(EndBlock& e) {
  e.lines.dcr.store(reg::kDcrPowerOn, kRelaxed);
  e.lines.ecr.store(reg::kEcrPowerOn, kRelaxed);
  e.lines.data.store(0, kRelaxed);
  e.lines.outBase.store(e.out.outWrite.load(kRelaxed), kRelease);
  e.in.tail.store(e.in.head.load(kRelaxed), kRelease);
}

}  // namespace

PortEnd::PortEnd(CableMemory& memory, End end, std::uint16_t base, PeerWatch* watch,
                 std::uint16_t ecpBlock)
    : memory_(memory),
      own_(memory.ends[Index(end)]),
      peer_(memory.ends[Index(Other(end))]),
      settings_(memory.settings),
      end_(end),
      base_(base),
      ecpBlock_(ecpBlock != 0 ? ecpBlock : static_cast<std::uint16_t>(base + reg::kEcpBlockOffset)),
      ecrAddress_(static_cast<std::uint16_t>(ecpBlock_ + reg::kEcrOffset - reg::kEcpBlockOffset)),
      watch_(watch),
      capture_(memory.settings) {
  dcr_.store(own_.lines.dcr.load(kAcquire), kRelaxed);
  ecr_.store(own_.lines.ecr.load(kAcquire), kRelaxed);
  NoteReceiving();
}

void PortEnd::NoteReceiving() {
  receiving_.store(ModeOf(ecr_.load(kRelaxed)) == reg::ECR_MODE_ECP && Reverse(dcr_.load(kRelaxed)),
                   kRelaxed);
  fifoMode_.store(ModeHasFifo(ModeOf(ecr_.load(kRelaxed))), kRelaxed);
}

void PortEnd::TakeOver(std::uint32_t holderPid) {
  own_.lines.plugged.store(0, kRelease);
  // A holder killed between storing a byte and counting it leaves a byte the
  // peer may have taken already: new positions start behind anything taken.
  const std::uint64_t next =
      std::max(own_.out.outWrite.load(kRelaxed), peer_.lines.pulled.load(kAcquire));
  own_.out.outWrite.store(next, kRelease);
  PowerOnLines(own_);
  dcr_.store(reg::kDcrPowerOn, kRelaxed);
  ecr_.store(reg::kEcrPowerOn, kRelaxed);
  NoteReceiving();
  own_.lines.holderPid.store(holderPid, kRelaxed);
  own_.lines.epoch.store(own_.lines.epoch.load(kRelaxed) + 1, kRelease);
  own_.lines.plugged.store(1, kRelease);
  accessesToCheck_.store(0, kRelaxed);
}

void PortEnd::LetGo() {
  own_.lines.plugged.store(0, kRelease);
  own_.lines.holderPid.store(0, kRelaxed);
}

bool PortEnd::AskPeerHeld() {
  // A holder killed outright cannot unplug: ask the kernel now and then.
  const std::uint32_t epoch = peer_.lines.epoch.load(kRelaxed);
  const std::uint32_t left = accessesToCheck_.load(kRelaxed);
  if (left == 0 || epoch != peerEpochSeen_.load(kRelaxed)) {
    peerEpochSeen_.store(epoch, kRelaxed);
    peerHeld_.store(watch_->PeerHeld(), kRelaxed);
    accessesToCheck_.store(kPeerCheckInterval, kRelaxed);
  } else {
    accessesToCheck_.store(left - 1, kRelaxed);
  }
  return peerHeld_.load(kRelaxed);
}

// Moves what the cable can carry from the peer's FIFO into this end's: only
// while this end receives in ECP mode (mode 011, reverse) and the peer sends
// in ECP mode (mode 011, forward). It runs (Pull) whenever this end's host
// looks at its FIFO: an ECR read, a FIFO read that finds it empty, and a
// control or extended-control write (before the change takes effect). The
// host cannot tell this from bytes crossing at once; the sender sees its
// FIFO drain when the receiver next looks.
void PortEnd::PullArrived() {
  std::uint64_t head = own_.in.head.load(kRelaxed);
  const std::uint64_t tail = own_.in.tail.load(kRelaxed);
  std::uint64_t room = kFifoDepth - std::min(kFifoDepth, head - tail);
  if (room == 0) return;
  std::uint64_t at = own_.lines.pulled.load(kRelaxed);
  at = std::max(at, peer_.lines.outBase.load(kAcquire));
  // Nothing new in the slot the next byte would take: nothing to carry.
  std::uint32_t slot = peer_.out.slot[at % kOutSlots].load(kAcquire);
  if (TagAge(slot, at) == SlotAge::NotYetWritten) return;
  if (!PeerConnected()) return;
  if (ModeOf(peer_.lines.ecr.load(kAcquire)) != reg::ECR_MODE_ECP ||
      Reverse(peer_.lines.dcr.load(kAcquire)))
    return;

  const bool corrupt = CorruptionSet(settings_);
  const std::int64_t cutAt = settings_.cutAtCrossed.load(kAcquire);
  const std::uint64_t crossed = corrupt || cutAt >= 0 ? CrossedTotal(memory_) : 0;
  if (cutAt >= 0) {
    const auto limit = static_cast<std::uint64_t>(cutAt);
    room = crossed >= limit ? 0 : std::min(room, limit - crossed);
  }

  std::uint64_t taken = 0;
  std::uint64_t damaged = 0;
  while (taken < room) {
    const SlotAge age = TagAge(slot, at);
    if (age == SlotAge::NotYetWritten) break;
    if (age == SlotAge::WrittenOver) {
      // Written over: the sender emptied its FIFO and went on writing.
      const std::uint64_t base = peer_.lines.outBase.load(kAcquire);
      if (base <= at) break;  // not from an honest sender; take nothing more
      at = base;
    } else {
      auto byte = static_cast<std::uint8_t>(slot & 0xFF);
      if (corrupt && DamageCrossingByte(settings_, crossed + taken, &byte)) ++damaged;
      own_.in.bytes[head % kFifoDepth].store(byte, kRelaxed);
      ++head;
      ++at;
      ++taken;
    }
    slot = peer_.out.slot[at % kOutSlots].load(kAcquire);
  }
  own_.in.head.store(head, kRelease);
  own_.lines.pulled.store(at, kRelease);
  if (taken != 0) Bump(own_.counters.bytesIn, taken);
  if (damaged != 0) Bump(own_.counters.bytesCorrupted, damaged);
  if (cutAt >= 0 && crossed + taken >= static_cast<std::uint64_t>(cutAt)) StoreCut(memory_);
}

void PortEnd::EmptyFifo() {
  own_.lines.outBase.store(own_.out.outWrite.load(kRelaxed), kRelease);
  own_.in.tail.store(own_.in.head.load(kRelaxed), kRelease);
}

bool PortEnd::FifoMode() const { return ModeHasFifo(ModeOf(ecr_.load(kRelaxed))); }

[[gnu::always_inline]] inline std::uint8_t PortEnd::TakeFifoByte() {
  if (Reverse(dcr_.load(kRelaxed))) {
    const std::uint64_t tail = own_.in.tail.load(kRelaxed);
    if (own_.in.head.load(kRelaxed) == tail) Pull();
    if (own_.in.head.load(kRelaxed) != tail) {
      const std::uint8_t byte = own_.in.bytes[tail % kFifoDepth].load(kRelaxed);
      own_.in.tail.store(tail + 1, kRelease);
      return byte;
    }
  } else {
    // Sending side: the host takes back its own oldest byte (test mode).
    const std::uint64_t written = own_.out.outWrite.load(kRelaxed);
    const std::uint64_t front =
        std::max(peer_.lines.pulled.load(kAcquire), own_.lines.outBase.load(kRelaxed));
    if (front < written) {
      const std::uint32_t slot = own_.out.slot[front % kOutSlots].load(kRelaxed);
      own_.lines.outBase.store(front + 1, kRelease);
      return static_cast<std::uint8_t>(slot & 0xFF);
    }
  }
  Bump(own_.counters.emptyReads);
  return reg::kSimFifoEmptyRead;
}

[[gnu::always_inline]] inline void PortEnd::PutFifoByte(std::uint8_t value) {
  if (Reverse(dcr_.load(kRelaxed))) {
    const std::uint64_t head = own_.in.head.load(kRelaxed);
    if (head - own_.in.tail.load(kRelaxed) < kFifoDepth) {
      own_.in.bytes[head % kFifoDepth].store(value, kRelaxed);
      own_.in.head.store(head + 1, kRelease);
      return;
    }
  } else {
    const std::uint64_t written = own_.out.outWrite.load(kRelaxed);
    const std::uint64_t base = own_.lines.outBase.load(kRelaxed);
    // What the peer had taken when last looked at only grows: a fill worked
    // out from it is never too small, and it is looked at again only when
    // the FIFO seems full (this keeps the peer's line out of the write path).
    std::uint64_t taken = peerPulledSeen_.load(kRelaxed);
    if (written - std::max(taken, base) >= kFifoDepth) {
      taken = peer_.lines.pulled.load(kAcquire);
      peerPulledSeen_.store(taken, kRelaxed);
    }
    if (written - std::min(written, std::max(taken, base)) < kFifoDepth) {
      own_.out.slot[written % kOutSlots].store(SlotValue(written, value), kRelease);
      own_.out.outWrite.store(written + 1, kRelease);
      return;
    }
  }
  Bump(own_.counters.lostWrites);
}

std::uint8_t PortEnd::ReadRegister(std::uint16_t offset) {
  switch (offset) {
    case reg::kDsrOffset:
      return Status();
    case reg::kDcrOffset:
      return dcr_.load(kRelaxed);
    case reg::kDataOffset:
      // The data lines run straight through: a receiving end reads what the
      // peer drives, when the peer drives them.
      if (Reverse(dcr_.load(kRelaxed))) {
        if (PeerConnected() && !Reverse(peer_.lines.dcr.load(kAcquire)))
          return peer_.lines.data.load(kAcquire);
        return reg::kSimNothing;
      }
      return own_.lines.data.load(kRelaxed);
    case reg::kFifoOffset: {
      const std::uint8_t mode = ModeOf(ecr_.load(kRelaxed));
      if (mode == reg::ECR_MODE_CONFIG)
        return static_cast<std::uint8_t>(
            ImplementationIdFor(static_cast<int>(settings_.pwordBits[Index(end_)].load(kRelaxed)))
            << reg::CNFGA_IMPID_SHIFT);
      if (!ModeHasFifo(mode)) return reg::kSimNothing;
      const std::uint8_t byte = TakeFifoByte();
      Record('r', 8, byte);
      return byte;
    }
    case reg::kCnfgBOffset:
      return ModeOf(ecr_.load(kRelaxed)) == reg::ECR_MODE_CONFIG ? reg::kSimCnfgB
                                                                           : reg::kSimNothing;
    case reg::kEcrOffset:
      Pull();
      return EcrFlags(ecr_.load(kRelaxed), Reverse(dcr_.load(kRelaxed)) ? InFill(own_)
                                                                        : OutFill(own_, peer_));
    default:
      return reg::kSimNothing;
  }
}

void PortEnd::WriteRegister(std::uint16_t offset, std::uint8_t value) {
  switch (offset) {
    case reg::kDataOffset:
      own_.lines.data.store(value, kRelease);
      return;
    case reg::kDcrOffset: {
      Pull();  // what had crossed before the change
      const std::uint8_t before = dcr_.load(kRelaxed);
      // A change of direction empties the FIFO (the port standard allows it
      // only in mode 001, which empties it anyway).
      if ((before ^ value) & reg::DCR_DIRECTION) EmptyFifo();
      dcr_.store(value, kRelaxed);
      own_.lines.dcr.store(value, kRelease);
      NoteReceiving();
      return;
    }
    case reg::kFifoOffset:
      if (!FifoMode()) return;  // cnfgA is read-only; other modes have no FIFO here
      PutFifoByte(value);
      Record('w', 8, value);
      return;
    case reg::kEcrOffset: {
      Pull();  // what had crossed before the change
      const auto stored = static_cast<std::uint8_t>(value & reg::ECR_WRITABLE_MASK);
      if (ModeEmptiesFifo(ModeOf(stored))) EmptyFifo();
      ecr_.store(stored, kRelaxed);
      own_.lines.ecr.store(stored, kRelease);
      NoteReceiving();
      return;
    }
    default:
      return;
  }
}

void PortEnd::GiveWay() {
  idleReads_.store(0, kRelaxed);
  std::this_thread::yield();
}

std::uint8_t PortEnd::ReadByte(std::uint16_t address) {
  const Pace pace(settings_, busFreeAt_);
  Bump(own_.counters.registerReads);
  const std::uint16_t offset = OffsetOf(address);
  // The status register and the FIFO first: they are what transfers poll and move.
  std::uint8_t value;
  if (offset == reg::kDsrOffset) {
    value = Status();
  } else if (offset == reg::kFifoOffset && fifoMode_.load(kRelaxed)) {
    value = TakeFifoByte();
    Record('r', 8, value);
  } else {
    value = ReadRegister(offset);
  }
  NoteRead(address, value);
  return value;
}

void PortEnd::WriteByte(std::uint16_t address, std::uint8_t value) {
  const Pace pace(settings_, busFreeAt_);
  Bump(own_.counters.registerWrites);
  const std::uint16_t offset = OffsetOf(address);
  if (offset == reg::kFifoOffset && fifoMode_.load(kRelaxed)) {
    PutFifoByte(value);
    Record('w', 8, value);
    return;
  }
  WriteRegister(offset, value);
}

std::uint16_t PortEnd::ReadWord(std::uint16_t address) {
  const Pace pace(settings_, busFreeAt_);
  Bump(own_.counters.registerReads);
  const std::uint16_t offset = OffsetOf(address);
  std::uint16_t value;
  if (offset == reg::kFifoOffset && fifoMode_.load(kRelaxed)) {
    // Two bytes through the FIFO in one access, the low byte first.
    const std::uint8_t low = TakeFifoByte();
    const std::uint8_t high = TakeFifoByte();
    value = static_cast<std::uint16_t>(low | (high << 8));
    Record('r', 16, value);
  } else {
    const std::uint8_t low = ReadRegister(offset);
    value = static_cast<std::uint16_t>(low | (ReadRegister(static_cast<std::uint16_t>(offset + 1)) << 8));
  }
  NoteRead(address, value);
  return value;
}

void PortEnd::WriteWord(std::uint16_t address, std::uint16_t value) {
  const Pace pace(settings_, busFreeAt_);
  Bump(own_.counters.registerWrites);
  const std::uint16_t offset = OffsetOf(address);
  if (offset == reg::kFifoOffset && fifoMode_.load(kRelaxed)) {
    PutFifoByte(static_cast<std::uint8_t>(value & 0xFF));
    PutFifoByte(static_cast<std::uint8_t>(value >> 8));
    Record('w', 16, value);
    return;
  }
  WriteRegister(offset, static_cast<std::uint8_t>(value & 0xFF));
  WriteRegister(static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(value >> 8));
}

std::uint8_t EcrAsRead(const CableMemory& memory, End end) {
  const EndBlock& self = memory.ends[Index(end)];
  const EndBlock& peer = memory.ends[Index(Other(end))];
  return EcrFlags(self.lines.ecr.load(kAcquire), Fill(self, peer));
}

int FifoFill(const CableMemory& memory, End end) {
  return static_cast<int>(
      Fill(memory.ends[Index(end)], memory.ends[Index(Other(end))]));
}

EndCounters CountersOf(const CableMemory& memory, End end) {
  const EndCounterBlock& c = memory.ends[Index(end)].counters;
  EndCounters out;
  out.registerReads = c.registerReads.load(kRelaxed);
  out.registerWrites = c.registerWrites.load(kRelaxed);
  out.bytesIn = c.bytesIn.load(kRelaxed);
  out.bytesOut = memory.ends[Index(Other(end))].counters.bytesIn.load(kRelaxed);
  out.bytesCorrupted = c.bytesCorrupted.load(kRelaxed);
  out.lostWrites = c.lostWrites.load(kRelaxed);
  out.emptyReads = c.emptyReads.load(kRelaxed);
  return out;
}

void InitialiseCable(CableMemory& memory, std::uint16_t base, const CableSettings& settings) {
  std::copy(std::begin(kCableMagic), std::end(kCableMagic), memory.header.magic);
  memory.header.version = kCableLayoutVersion;
  memory.header.size = sizeof(CableMemory);
  memory.header.base = base;
  memory.settings.captureSequence.store(2, kRelaxed);
  for (EndBlock& e : memory.ends) {
    e.lines.plugged.store(0, kRelaxed);
    PowerOnLines(e);
  }
  StoreSettings(memory, settings);
  memory.header.ready.store(1, kRelease);
}

}  // namespace morvane::sim
