// The waits of a batch, bounded in time instead of in reads, and what they
// watch of the peer's lines meanwhile.
//
// A single transfer waits as it always did: a count of register reads. A
// batch, once it has found its peer, turns the watch on; from then on every
// wait ends when what it waits for happens, when a stop signal asks for it,
// when the peer shows no sign for kSilenceLimit (its request and verdict
// lines unchanged: a cut cable, a stopped machine or program), or when the
// peer holds the stop state (request line idle, nInit high) for
// kStopStateHeld. A gap in this side's own looking (it was stopped, or not
// scheduled, for half a second) counts as a change: it says nothing of the
// peer. The clock is looked at every few milliseconds of a wait
// (keep_alive.h's count of reads); a wait on a register other than the
// status register reads the status register once every kLinesLookEvery.
#pragma once

#include <chrono>
#include <cstdint>

#include "port/registers.h"

namespace morvane {

inline constexpr std::chrono::seconds kSilenceLimit{20};
// While both sides close after a stop, each step follows the other's at once.
inline constexpr std::chrono::seconds kClosingSilenceLimit{5};
inline constexpr std::chrono::seconds kStopStateHeld{3};
inline constexpr std::chrono::milliseconds kLinesLookEvery{10};

// Why the last wait ended without what it waited for: each wait sets it as
// it begins, so it is read after a wait that returned false.
enum class WaitEnd : std::uint8_t {
  RanOut,       // its count of reads (a single transfer's wait)
  Signal,       // StopSignal asked for it
  PeerStopped,  // the peer held the stop state
  NoAnswer,     // the peer showed no sign for kSilenceLimit
};
inline WaitEnd LastWaitEnd = WaitEnd::RanOut;

enum class WatchMode {
  Off,           // waits counted in reads
  AfterArrival,  // counted until the peer meets the next first turnaround, watched from then on
  On,            // watched
  Closing,       // watched for a shorter silence only: both sides hold the stop state while they close
};
// Sets the mode; `statusAddress` is the status register of the chosen port.
void WatchPeer(WatchMode mode, std::uint16_t statusAddress);
// The peer met a first turnaround: AfterArrival becomes On.
void PeerArrived();

// What the watch has seen of the peer's lines, for those who watch them
// outside a wait (a side that works between steps).
// True when the peer has held the stop state for kStopStateHeld.
bool PeerHoldsStopState();
// True when the peer's lines have shown the stop state unchanged for
// at least `held` (however long this side has been looking).
bool PeerStopStateFor(std::chrono::milliseconds held);
// Reads the status register once and notes the peer's lines.
void LookAtPeerLines();
// Forgets what was seen of the peer's lines (the next look starts afresh).
void ForgetPeerLines();

namespace watch_detail {
inline bool on = false;
inline bool stopEnds = true;        // the peer's stop state ends a wait
inline std::uint16_t status = 0;
inline std::uint8_t lines = 0;      // the peer's lines as last seen
inline bool changed = false;        // since the clock was last looked at
inline std::uint16_t waiting = 0;   // the address the wait under way reads
inline bool newWait = false;
// A status read of a wait: notes a change of the peer's lines.
inline void Saw(std::uint8_t value) {
  const std::uint8_t now = value & reg::DSR_PEER_LINES;
  if (now != lines) {
    lines = now;
    changed = true;
  }
}
inline void Begin(std::uint16_t address) {
  waiting = address;
  newWait = true;
}
// The clock's look during a watched wait; false ends the wait (LastWaitEnd says why).
bool Due(std::chrono::steady_clock::time_point now);
}  // namespace watch_detail

}  // namespace morvane
