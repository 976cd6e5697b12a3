#include "port/keep_alive.h"

#include <algorithm>

#include "port/peer_watch.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;

// Reads between two looks at the clock, adapted so that the clock is looked
// at every one to four milliseconds, whatever a read costs: a fast port
// does not spend its time on the clock and a slow one still hands off in
// time.
constexpr std::uint32_t kFewestReads = 1;
constexpr std::uint32_t kMostReads = 1u << 20;
constexpr Clock::duration kLookAtLeast{std::chrono::milliseconds(1)};
constexpr Clock::duration kLookAtMost{std::chrono::milliseconds(4)};
// Without a hand-off: a count that seldom runs down.
constexpr std::uint32_t kIdleReads = 1u << 30;

Clock::time_point SteadyNow() { return Clock::now(); }

keep_alive_detail::ClockFunction clockNow = SteadyNow;
void (*installed)() = nullptr;
bool watched = false;  // the peer watch needs the clock too
std::uint32_t readsPerLook = kFewestReads;
Clock::time_point lastLook;
Clock::time_point lastHandOff;

// True when it handed off.
bool HandOffIfDue(Clock::time_point now) {
  if (now - lastHandOff < KeepAliveInterval) return false;
  installed();
  // The time the front end took is not the operation's.
  lastHandOff = clockNow();
  return true;
}

// Whether the clock is looked at every few milliseconds of a wait.
bool ClockWanted() { return installed != nullptr || watched; }

}  // namespace

void SetKeepAlive(void (*handOff)()) {
  installed = handOff;
  readsPerLook = kFewestReads;
  lastLook = lastHandOff = clockNow();
  keep_alive_detail::ReadsBeforeClock = ClockWanted() ? readsPerLook : kIdleReads;
}

void keep_alive_detail::ClockNeeded(bool watch) {
  watched = watch;
  readsPerLook = kFewestReads;
  lastLook = clockNow();
  ReadsBeforeClock = ClockWanted() ? readsPerLook : kIdleReads;
}

void KeepAliveCheck() {
  if (installed == nullptr) return;
  HandOffIfDue(clockNow());
}

bool keep_alive_detail::ClockDue() {
  if (!ClockWanted()) {
    ReadsBeforeClock = kIdleReads;
    return true;
  }
  const Clock::time_point looked = clockNow();
  const Clock::duration since = looked - lastLook;
  if (since < kLookAtLeast) readsPerLook = std::min(readsPerLook * 2, kMostReads);
  else if (since > kLookAtMost) readsPerLook = std::max(readsPerLook / 2, kFewestReads);
  lastLook = installed != nullptr && HandOffIfDue(looked) ? lastHandOff : looked;
  ReadsBeforeClock = readsPerLook;
  return !watch_detail::on || watch_detail::Due(lastLook);
}

void keep_alive_detail::SetClockForTest(ClockFunction clock) {
  clockNow = clock != nullptr ? clock : SteadyNow;
}

}  // namespace morvane
