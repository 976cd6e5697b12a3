#include "port/peer_watch.h"

#include "port/keep_alive.h"
#include "port/port_access.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;

WatchMode mode = WatchMode::Off;
bool linesKnown = false;          // the peer's lines have been seen since the watch began
Clock::time_point lastChange;     // when the peer's lines last changed, as far as seen
Clock::time_point waitStart;      // when the wait under way began, as far as seen
Clock::time_point lastLinesLook;  // the last status read of a wait on another register
Clock::time_point lastLook;       // the last time the lines were looked at
// A gap longer than this in this side's own looking (it was stopped, or not
// scheduled) says nothing of what the peer did meanwhile: its lines count as
// changed then, neither silent nor held.
constexpr std::chrono::milliseconds kLookingGap{500};

// Notes the time of a change seen since the last look.
void Settle(Clock::time_point now) {
  if (watch_detail::changed || !linesKnown || now - lastLook > kLookingGap) {
    lastChange = now;
    watch_detail::changed = false;
    linesKnown = true;
  }
  lastLook = now;
}

}  // namespace

void WatchPeer(WatchMode m, std::uint16_t statusAddress) {
  mode = m;
  watch_detail::status = statusAddress;
  watch_detail::on = m == WatchMode::On || m == WatchMode::Closing;
  watch_detail::stopEnds = m == WatchMode::On;
  keep_alive_detail::ClockNeeded(watch_detail::on);
}

void PeerArrived() {
  if (mode == WatchMode::AfterArrival) WatchPeer(WatchMode::On, watch_detail::status);
}

void ForgetPeerLines() {
  linesKnown = false;
  watch_detail::changed = false;
}

void LookAtPeerLines() {
  watch_detail::Saw(PortReadByte(watch_detail::status));
  Settle(Clock::now());
}

bool PeerStopStateFor(std::chrono::milliseconds held) {
  return linesKnown && !watch_detail::changed && watch_detail::lines == reg::kDsrPeerStopState &&
         Clock::now() - lastChange >= held;
}

bool PeerHoldsStopState() { return PeerStopStateFor(kStopStateHeld); }

bool watch_detail::Due(Clock::time_point now) {
  if (newWait) {
    newWait = false;
    waitStart = now;
    lastLinesLook = now;
  }
  if (waiting != status && now - lastLinesLook >= kLinesLookEvery) {
    lastLinesLook = now;
    Saw(PortReadByte(status));
  }
  Settle(now);
  if (stopEnds && lines == reg::kDsrPeerStopState && now - lastChange >= kStopStateHeld) {
    LastWaitEnd = WaitEnd::PeerStopped;
    return false;
  }
  if (now - std::max(lastChange, waitStart) >=
      (stopEnds ? std::chrono::duration_cast<Clock::duration>(kSilenceLimit) : kClosingSilenceLimit)) {
    LastWaitEnd = WaitEnd::NoAnswer;
    return false;
  }
  return true;
}

}  // namespace morvane
