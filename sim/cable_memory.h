// The state of one cable and its two port ends, laid out so that it can live
// on the heap (one process) or in a shared-memory file (two processes). Every
// field is a lock-free atomic with exactly one writer, so no lock is ever
// held and a process killed at any moment leaves each field either old or
// new. docs/virtual-cable.md gives the layout byte by byte.
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace morvane::sim {

inline constexpr char kCableMagic[8] = {'M', 'R', 'V', 'C', 'A', 'B', 'L', 'E'};
inline constexpr std::uint32_t kCableLayoutVersion = 1;

// Depth of each end's FIFO in bytes, in every implementation width.
inline constexpr std::uint64_t kFifoDepth = 16;
// Slots of an end's outgoing queue (a power of two, at least kFifoDepth).
inline constexpr std::uint64_t kOutSlots = 16;
inline constexpr std::size_t kCapturePathBytes = 256;
inline constexpr std::size_t kCorruptSlots = 64;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

// Lines and queue positions of one end: written by the end's holder only,
// read by the peer on nearly every access.
struct alignas(64) EndLines {
  std::atomic<std::uint32_t> plugged;     // 1 while a holder has the end
  std::atomic<std::uint32_t> epoch;       // advanced at every take-over of the end
  std::atomic<std::uint32_t> holderPid;   // process id of the holder (0: none)
  std::atomic<std::uint8_t> dcr;          // device control register as written
  std::atomic<std::uint8_t> ecr;          // extended control, bits 7..2 as written
  std::atomic<std::uint8_t> data;         // data register latch (base + 0)
  std::atomic<std::uint8_t> reserved;
  // The end's outgoing stream: every byte its host put into the FIFO while
  // sending has a position; positions below outBase were taken back by the
  // host (test-mode reads) or discarded (emptied FIFO).
  std::atomic<std::uint64_t> outBase;
  // Positions of the PEER's outgoing stream this end has taken (crossed or
  // skipped); on a line of its own, as it changes with every byte taken.
  alignas(64) std::atomic<std::uint64_t> pulled;
};

// Outgoing queue slots, one cache line: (tag << 8) | byte at slot position %
// kOutSlots, the tag being (position + 1) mod 2^24 (a slot never written
// reads 0: position -1). The tag tells the peer whether a slot holds the byte
// it expects, one not yet written, or one written over after the sender
// emptied its FIFO. outWrite (the next position) is for the writer and
// observers; the peer goes by the tags.
inline constexpr std::uint32_t kTagMask = 0xFFFFFF;
struct alignas(64) OutQueue {
  std::atomic<std::uint32_t> slot[kOutSlots];
  alignas(64) std::atomic<std::uint64_t> outWrite;
};

// Bytes that crossed into the end (and bytes its host wrote while
// receiving): head - tail bytes from position tail on, ring of kFifoDepth.
struct alignas(64) InFifo {
  std::atomic<std::uint8_t> bytes[kFifoDepth];
  std::atomic<std::uint64_t> head;
  std::atomic<std::uint64_t> tail;
};

struct alignas(64) EndCounterBlock {
  std::atomic<std::uint64_t> registerReads;
  std::atomic<std::uint64_t> registerWrites;
  std::atomic<std::uint64_t> bytesIn;
  std::atomic<std::uint64_t> bytesCorrupted;
  std::atomic<std::uint64_t> lostWrites;
  std::atomic<std::uint64_t> emptyReads;
};

struct EndBlock {
  EndLines lines;
  OutQueue out;
  InFifo in;
  EndCounterBlock counters;
};

// Settings: written by whoever controls the cable, read by both ends.
struct alignas(64) SettingsBlock {
  std::atomic<std::uint32_t> accessCostNs;
  std::atomic<std::uint32_t> pwordBits[2];
  std::atomic<std::uint32_t> cut;            // 1: lines at rest, nothing crosses
  // Cut once the data bytes crossed (both directions, bytesIn of A + B) reach
  // this count; -1 when no cut is planned.
  std::atomic<std::int64_t> cutAtCrossed;
  // Corruption: crossed-byte counts (as for cutAtCrossed) whose byte gets one
  // bit flipped, and a rate: a byte at count n is damaged when the seeded
  // hash of n, taken as 32 bits, is below corruptThreshold (rate * 2^32,
  // rounded to the nearest).
  std::atomic<std::uint32_t> corruptCount;
  std::atomic<std::uint32_t> reserved0;
  std::atomic<std::uint64_t> corruptThreshold;
  std::atomic<std::uint64_t> corruptSeed;
  std::atomic<std::uint64_t> corruptAt[kCorruptSlots];
  // Capture file: captureSequence is odd while the path is being rewritten.
  std::atomic<std::uint32_t> captureSequence;
  std::atomic<std::uint32_t> reserved1;
  std::atomic<char> capturePath[kCapturePathBytes];  // NUL-terminated, empty: off
};

struct alignas(64) CableHeader {
  char magic[8];
  std::uint32_t version;
  std::uint32_t size;       // sizeof(CableMemory)
  std::uint16_t base;       // the port base this cable belongs to
  std::uint16_t reserved[3];
  std::atomic<std::uint32_t> ready;  // 1 once the creator has filled the file
};

struct CableMemory {
  CableHeader header;
  SettingsBlock settings;
  EndBlock ends[2];
};

// The layout other programs attach to (docs/virtual-cable.md): any change
// here is a new kCableLayoutVersion.
static_assert(sizeof(CableMemory) == 1664);
static_assert(offsetof(CableMemory, settings) == 64 && offsetof(CableMemory, ends) == 896);
static_assert(sizeof(EndBlock) == 384);
static_assert(offsetof(CableHeader, version) == 8 && offsetof(CableHeader, size) == 12 &&
              offsetof(CableHeader, base) == 16 && offsetof(CableHeader, ready) == 24);
static_assert(offsetof(SettingsBlock, pwordBits) == 4 && offsetof(SettingsBlock, cut) == 12 &&
              offsetof(SettingsBlock, cutAtCrossed) == 16 &&
              offsetof(SettingsBlock, corruptCount) == 24 &&
              offsetof(SettingsBlock, corruptThreshold) == 32 &&
              offsetof(SettingsBlock, corruptSeed) == 40 && offsetof(SettingsBlock, corruptAt) == 48 &&
              offsetof(SettingsBlock, captureSequence) == 560 &&
              offsetof(SettingsBlock, capturePath) == 568);
static_assert(offsetof(EndBlock, out) == 128 && offsetof(EndBlock, in) == 256 &&
              offsetof(EndBlock, counters) == 320);
static_assert(offsetof(EndLines, epoch) == 4 && offsetof(EndLines, holderPid) == 8 &&
              offsetof(EndLines, dcr) == 12 && offsetof(EndLines, ecr) == 13 &&
              offsetof(EndLines, data) == 14 && offsetof(EndLines, outBase) == 16 &&
              offsetof(EndLines, pulled) == 64);
static_assert(offsetof(OutQueue, outWrite) == 64 && offsetof(InFifo, head) == 16 &&
              offsetof(InFifo, tail) == 24);
static_assert(offsetof(EndCounterBlock, registerWrites) == 8 &&
              offsetof(EndCounterBlock, bytesIn) == 16 &&
              offsetof(EndCounterBlock, bytesCorrupted) == 24 &&
              offsetof(EndCounterBlock, lostWrites) == 32 &&
              offsetof(EndCounterBlock, emptyReads) == 40);

// The ranges a reader holds every number of a shared cable to before it
// does arithmetic with it (a file that breaks one is refused). Counters and
// stream positions stay below 2^62, so that the sum of two fits a signed
// 64-bit number: at a gigabyte a second that is over a hundred years.
inline constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 62;
inline constexpr std::uint32_t kMaxAccessCostNs = 1000000000;  // one second
inline constexpr std::uint64_t kMaxCorruptThreshold = std::uint64_t{1} << 32;  // rate 1
inline constexpr std::uint32_t kMaxHolderPid = 4194304;  // the kernel's highest process id

// Byte-range locks on the shared file (open-file-description locks, dropped
// by the kernel when the holder closes the file or dies).
inline constexpr long kInitLockByte = 0;
inline constexpr long kEndLockByte[2] = {1, 2};

// The lock description of one of those bytes (F_RDLCK, F_WRLCK or F_UNLCK);
// plain field stores only, so a signal handler may build one too.
inline struct flock ByteLock(short type, long byte) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return lock;
}

// Whether another open file holds a lock on the byte; a query that fails
// counts as held, so that nothing is removed or taken on a guess. *pid is
// the holder's process id for a process-owned (F_SETLK) lock, -1 for an
// open-file lock, whose holder the kernel does not name, or when unknown.
// fcntl only, so a signal handler may ask too.
inline bool HeldByOthers(int fd, long byte, pid_t* pid = nullptr) {
  struct flock lock = ByteLock(F_WRLCK, byte);
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    if (pid) *pid = -1;
    return true;
  }
  if (pid) *pid = lock.l_pid;
  return lock.l_type != F_UNLCK;
}

}  // namespace morvane::sim
