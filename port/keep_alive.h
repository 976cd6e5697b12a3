// Keeping a front end alive while the port is waited on: every so many reads
// of a wait the clock is looked at (never an extra register access), and at
// most once every KeepAliveInterval of wall time the front end's hand-off
// runs, for instance to let a window repaint and answer its window manager.
// Without a hand-off the count runs down only once in a long while and the
// clock is not looked at.
#pragma once

#include <chrono>
#include <cstdint>

namespace morvane {

inline constexpr std::chrono::milliseconds KeepAliveInterval{20};

// Installs `handOff` (nullptr: none). The first hand-off comes one
// KeepAliveInterval after this call.
void SetKeepAlive(void (*handOff)());

// Looks at the clock now and hands off when the interval has passed since
// the last hand-off: for the work between waits (a block's file access).
void KeepAliveCheck();

namespace keep_alive_detail {
inline std::uint32_t ReadsBeforeClock = 1u << 30;
// Looks at the clock: the hand-off when it is due, and the peer watch's
// verdict (peer_watch.h); false ends the wait.
bool ClockDue();
// The peer watch needs the clock looked at every few milliseconds of a
// wait, with a hand-off or without.
void ClockNeeded(bool watched);
// The clock that is looked at: the steady clock, or a test's own in its
// place (nullptr puts the steady clock back).
using ClockFunction = std::chrono::steady_clock::time_point (*)();
void SetClockForTest(ClockFunction now);
}  // namespace keep_alive_detail

// Counts one read of a wait; looks at the clock when its turn has come.
// False: the wait ends (the peer watch's verdict).
inline bool CountWaitRead() {
  if (--keep_alive_detail::ReadsBeforeClock == 0) return keep_alive_detail::ClockDue();
  return true;
}

}  // namespace morvane
