// The one form of every wait: a loop of register reads, with no sleep and
// no yield, bounded by a count of reads, or, while a batch watches its peer
// (port/peer_watch.h), by the time the peer shows no sign; a front end's
// keep-alive looks at the clock every so many reads (port/keep_alive.h).
#pragma once

#include <csignal>
#include <cstdint>

#include "port/keep_alive.h"
#include "port/peer_watch.h"
#include "port/port_access.h"
#include "port/state.h"

namespace morvane {

// The number of the signal that asked the running transfer to stop
// (a front end's handler of SIGINT, SIGTERM or SIGHUP sets it; the window
// sets SIGTERM's when it is closed during a transfer), 0 while none has.
// Once it is set every wait ends before its next read, as if it had run
// out, so a transfer stops at its next wait exactly as after a time-out.
// The test costs no register access.
inline volatile std::sig_atomic_t StopSignal = 0;

// Told, when a front end sets it, that a wait for the peer's turnaround
// begins: a wait of `reads` reads (Limits.phase) that may last minutes
// while the other side is not yet there. Called before the wait's first
// read; nullptr tells no one.
inline void (*PeerWaitBegins)(std::uint32_t reads) = nullptr;
// Told that such a wait has ended, however it ended.
inline void (*PeerWaitEnds)() = nullptr;

// Reads the byte register at `address` until `done(value)` holds: at most
// `limit` reads, or, while a batch watches its peer (peer_watch.h), until
// the peer shows no sign or holds its stop state. On success returns true
// and leaves the value of the read that ended the wait in *lastRead (when
// given). Otherwise, or when StopSignal is set, sets State.TimedOut to 1,
// notes why in LastWaitEnd and returns false.
template <class Done>
inline bool WaitForValue(std::uint16_t address, std::uint32_t limit, Done done, std::uint8_t* lastRead = nullptr) {
  const bool watched = watch_detail::on;
  if (watched) watch_detail::Begin(address);
  LastWaitEnd = watched ? WaitEnd::NoAnswer : WaitEnd::RanOut;
  for (std::uint32_t count = limit; watched || count != 0; --count) {
    if (StopSignal != 0) {
      LastWaitEnd = WaitEnd::Signal;
      break;
    }
    const std::uint8_t value = PortReadByte(address);
    if (done(value)) {
      if (lastRead) *lastRead = value;
      return true;
    }
    if (watched && address == watch_detail::status) watch_detail::Saw(value);
    if (!CountWaitRead()) break;
  }
  State.TimedOut = 1;
  return false;
}

// The same until (value & mask) == want.
inline bool WaitForBits(std::uint16_t address, std::uint8_t mask, std::uint8_t want,
                        std::uint32_t limit, std::uint8_t* lastRead = nullptr) {
  return WaitForValue(address, limit, [mask, want](std::uint8_t value) { return (value & mask) == want; }, lastRead);
}

}  // namespace morvane
