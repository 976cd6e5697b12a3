/*
 * Handles the port's handshake lines outside the data transfer itself: waiting on the peer's
 * request and verdict lines, showing and recognising the stop state, and pulsing a control line
 * while other work runs. The waits hand WaitFor a test that is given the peer's lines. Signal
 * handlers only record a stop for other code to act on, until a second signal ends the process.
 */
#include "lines.h"

#include <unistd.h>

#include "port/port_access.h"
#include "port/registers.h"
#include "port/state.h"
#include "port/wait.h"

namespace farend {
namespace {

using morvane::PortReadByte;
using morvane::PortWriteByte;
using morvane::State;

// HoldStopState clears StopAsked but not this count, so a signal after it still counts as the
// second.
volatile std::sig_atomic_t signalsSeen = 0;

void OnStopSignal(int signal) {
  signalsSeen = signalsSeen + 1;
  // _exit may be called from a signal handler, where exit may not; SIGINT (2) gives status 130.
  if (signalsSeen >= 2) ::_exit(128 + signal);
  StopAsked = signal;
  morvane::StopSignal = signal;
}

constexpr std::uint8_t kStopControl = morvane::reg::kDcrReceiverIdle | morvane::reg::DCR_nINIT;  // 2Ch

// The idle value that keeps the port's direction as it is (28h or 08h).
std::uint8_t IdleControl() {
  return static_cast<std::uint8_t>((PortReadByte(State.DcrPort) & morvane::reg::DCR_DIRECTION) |
                                   morvane::reg::DCR_SELECTIN);
}

}  // namespace

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

std::uint8_t PeerLines() { return PortReadByte(State.DsrPort) & (kRequestLine | kVerdictLine); }

// Ends when the request line drops, or when the verdict line drops after being up. With
// verdictGood false, a low verdict line means nothing until it has been seen high once.
WaitEnd AfterSending(bool verdictGood) {
  return WaitFor([&verdictGood](std::uint8_t lines) {
    if ((lines & kRequestLine) == 0) return true;
    if ((lines & kVerdictLine) != 0) {
      verdictGood = true;
      return false;
    }
    return verdictGood;
  });
}

WaitEnd ReadyToRequest() {
  PortWriteByte(State.DcrPort, IdleControl());
  // The lines must stay at zero for kIdleBeforeRequest without a break; one nonzero reading
  // restarts the count.
  bool quiet = false;
  Clock::time_point quietSince{};
  return WaitFor([&](std::uint8_t lines) {
    if (lines != 0) {
      quiet = false;
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (!quiet) quietSince = now;
    quiet = true;
    return now - quietSince >= kIdleBeforeRequest;
  });
}

WaitEnd ForRequest(bool stopEnds) {
  return WaitFor([](std::uint8_t lines) { return (lines & kRequestLine) != 0; }, stopEnds);
}

void HoldStopState() {
  PortWriteByte(State.EcrPort, morvane::reg::kEcrStandardFlush);
  PortWriteByte(State.EcrPort, morvane::reg::kEcrEcp);
  PortWriteByte(State.DcrPort, kStopControl);
  // From here on a signal asks for nothing more; a second one still ends
  // the process at once.
  StopAsked = 0;
  morvane::StopSignal = 0;
}

PeerAtStop PeerHoldsStopState(bool peerInTransfer, bool peerMayBegin) {
  const Clock::time_point until = Clock::now() + kStopWait;
  bool inStop = false;
  // A peer in a transfer may still have its old request up, so only a request raised after a low
  // reading counts as new.
  bool requestWasDown = !peerInTransfer;
  Clock::time_point since{};
  for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
    const std::uint8_t lines = PeerLines();
    if ((lines & kRequestLine) == 0) requestWasDown = true;
    if (ShowsStopState(lines)) {
      if (!inStop) since = now;
      inStop = true;
      if (now - since >= kStopKnown) return PeerAtStop::Seen;
    } else {
      inStop = false;
      if (peerMayBegin && requestWasDown && (lines & kRequestLine) != 0 && (lines & kVerdictLine) == 0)
        return PeerAtStop::Requests;
    }
  }
  return PeerAtStop::NotSeen;
}

Working::Working() : idle_(IdleControl()) {
  PortWriteByte(State.DcrPort, idle_);
  thread_ = std::thread(&Working::Run, this);
}

Working::~Working() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  // Joining first keeps the thread from writing the register after the idle value below.
  thread_.join();
  PortWriteByte(State.DcrPort, idle_);
}

void Working::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (wake_.wait_for(lock, kPulseEvery - kPulseFor, [this] { return done_; })) return;
    PortWriteByte(State.DcrPort, static_cast<std::uint8_t>(idle_ | morvane::reg::DCR_nINIT));
    // Setting done_ cuts the pulse short, and the line still returns to idle before the thread
    // ends.
    wake_.wait_for(lock, kPulseFor, [this] { return done_; });
    PortWriteByte(State.DcrPort, idle_);
    if (done_) return;
  }
}

}  // namespace farend
