// The lines between the steps of a batch, read and driven through the
// port's registers directly: the waits as times, the rule between two
// transfers, the working pulses and the stop state.
//
// What the peer shows is its request line (our status bit 3, nFault: 1
// while its request is up) and its verdict line (status bit 5, PError,
// which follows its control bit 2, nInit). Idle control values are 28h
// (reverse) and 08h (forward); the stop state is control 2Ch: request line
// idle with nInit high, which the peer reads as bit 3 at 0 and bit 5 at 1.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <thread>

namespace farend {

using Clock = std::chrono::steady_clock;

inline constexpr auto kNoSign = std::chrono::seconds(20);
inline constexpr auto kStopSeen = std::chrono::seconds(3);
inline constexpr auto kStopKnown = std::chrono::milliseconds(250);
inline constexpr auto kStopHeldBeforeClosing = std::chrono::milliseconds(500);
inline constexpr auto kStopWait = std::chrono::seconds(10);
// Before it requests, this side holds its request line idle for at least
// 1 ms (after receiving, so that the peer waiting after its send sees the
// idle); it holds it until the peer's lines have been quiet this long, no
// working pulse or stop state just begun, which is longer.
inline constexpr auto kIdleHeld = std::chrono::milliseconds(1);
inline constexpr auto kIdleBeforeRequest = std::chrono::milliseconds(5);
static_assert(kIdleBeforeRequest >= kIdleHeld);
inline constexpr auto kPulseEvery = std::chrono::milliseconds(500);
inline constexpr auto kPulseFor = std::chrono::milliseconds(50);

inline constexpr std::uint8_t kRequestLine = 0x08;  // status bit 3
inline constexpr std::uint8_t kVerdictLine = 0x20;  // status bit 5

// Signals that asked this side to stop (0 while none has); a second one
// ends the process at once.
inline volatile std::sig_atomic_t StopAsked = 0;
void InstallStopSignals();

// The peer's two lines as status bits 3 and 5.
std::uint8_t PeerLines();
inline bool ShowsStopState(std::uint8_t lines) { return (lines & kRequestLine) == 0 && (lines & kVerdictLine) != 0; }

enum class WaitEnd {
  Met,          // what was awaited happened
  NoAnswer,     // the peer showed no sign for 20 s
  PeerStopped,  // the peer showed its stop state for 3 s
  Stopped,      // this side was asked to stop
};

// Reads the peer's lines until `met(lines)`; ends otherwise as above.
// `stopEnds` false: the peer's stop state is waited through (the closing
// document, sent while both hold it).
template <class Met>
WaitEnd WaitFor(Met met, bool stopEnds = true) {
  Clock::time_point lastSign = Clock::now();
  Clock::time_point stopSince{};
  bool inStop = false;
  std::uint8_t last = 0xFF;
  for (;;) {
    if (StopAsked != 0) return WaitEnd::Stopped;
    const std::uint8_t lines = PeerLines();
    if (met(lines)) return WaitEnd::Met;
    const Clock::time_point now = Clock::now();
    if (lines != last) {
      last = lines;
      lastSign = now;
    }
    if (ShowsStopState(lines)) {
      if (!inStop) stopSince = now;
      inStop = true;
      if (stopEnds && now - stopSince >= kStopSeen) return WaitEnd::PeerStopped;
    } else {
      inStop = false;
    }
    if (now - lastSign >= kNoSign) return WaitEnd::NoAnswer;
  }
}

// A side that has just sent, before its next turnaround: waits until the
// peer's request line is idle, or (after a good last verdict) shows the
// peer's next request.
WaitEnd AfterSending(bool verdictGood);
// Before this side requests: its own request line idle, and the peer's
// lines quiet (idle, no working pulse) for kIdleBeforeRequest since this
// side's idle began.
WaitEnd ReadyToRequest();
// Waits for the peer's request, the start of a transfer this side takes.
WaitEnd ForRequest(bool stopEnds = true);

// Ends this side's step as a stopping side does: FIFO emptied, control 2Ch.
void HoldStopState();
// Waits, at most 10 s, until the peer has shown its stop state for 250 ms
// (Seen), or its request comes up instead (Requests: it began its next
// transfer before it could see this side's stop state). `peerInTransfer`:
// this side stopped in the middle of a transfer, whose request line the
// peer may still hold up; only a request after the line went down is a
// next transfer.
enum class PeerAtStop { Seen, Requests, NotSeen };
// `peerMayBegin` false: the peer cannot begin another transfer (the one
// cut off still waits for this side's verdict), so a request of it is still
// that transfer's.
PeerAtStop PeerHoldsStopState(bool peerInTransfer = false, bool peerMayBegin = true);

// While an object of this class lives, the port shows that this side works:
// control bit 2 set for 50 ms every 500 ms over its idle value. No other
// register access may be made meanwhile.
class Working {
 public:
  Working();
  ~Working();
  Working(const Working&) = delete;
  Working& operator=(const Working&) = delete;

 private:
  void Run();
  std::uint8_t idle_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace farend
