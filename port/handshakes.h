// The control-line handshakes that open and close each phase of a transfer,
// and the return of the port to idle after a failure.
//
// The phase routines take no arguments and return nothing: they use the
// register addresses of the chosen port from State and report only through
// State.TimedOut (set to 1 when a wait runs out, never cleared here) and
// State.ChecksumOk. Every wait is WaitForBits (wait.h): the reads of
// Limits named below, or, while a batch watches its peer, a time; a wait
// that runs out ends the routine at once. Callers run
// them only after their port check has passed. Both phase turnarounds tell
// PeerWaitBegins (wait.h) before their long wait for the peer and
// PeerWaitEnds after it.
#pragma once

#include <chrono>
#include <cstdint>

namespace morvane {

// Phase turnaround, sending side. Requests (control 00h), waits for the
// receiver's answer on status nFault for at most Limits.phase reads,
// empties the FIFO through standard mode back to ECP mode, goes idle forward
// (control 08h) and waits, at most Limits.poll reads, until the receiver has
// seen that and gone idle too. On run-out of the first wait the control
// register stays 00h and the extended control register is not written; of
// the second, the port is idle (08h, FIFO emptied).
void SyncAsSender();

// Phase turnaround, receiving side. Waits for the sender's request (at most
// Limits.phase reads), empties the FIFO, answers (control 00h), waits for
// the sender to go idle (at most Limits.poll reads) and goes idle in reverse
// (control 28h). On run-out in the first wait nothing is written; in the
// second the FIFO has been emptied and control stays 00h.
void SyncAsReceiver();

// End-of-block acknowledgement, sending side. Waits for its FIFO to empty,
// requests, waits for the receiver's answer and takes the verdict from the
// same status read: State.ChecksumOk becomes 2 (good) or 0 (bad). Then
// empties the FIFO and goes idle (control 08h). Every wait is Limits.poll
// reads; on run-out ChecksumOk keeps its value.
void AckAsSender();

// End-of-block acknowledgement, receiving side. Waits for the sender's
// request, empties the FIFO, answers with the verdict of State.ChecksumOk
// (1: request + good, control 04h; anything else: request + bad, 00h), waits
// for the sender to go idle and goes idle in reverse (control 28h). Every
// wait is Limits.poll reads.
void AckAsReceiver();

// Between two transfers that follow each other at once (a batch), before
// the next one's first turnaround; `nextSends`: this side sends it. The
// rule depends on the side this port took last (State.Role, which the
// turnarounds set):
// - after a transfer it sent, its last acknowledgement ends with this side
//   idle while the receiver may still show its answer: wait, at most
//   Limits.poll reads, until the peer is idle, so that this side's next
//   turnaround never takes that answer for the peer's request, nor leaves
//   the peer waiting for an idle it never saw. When that answer was a good
//   verdict (nInit high), the peer's request (nInit low) ends the wait too:
//   the peer has gone idle and come back for the next transfer;
// - after a transfer it received, before it sends: stay idle at least
//   kIdleHoldTime, so that the peer, waiting as above, sees the idle;
// - after a transfer it received, before it receives again: nothing.
// Leaves TimedOut as it was. False when its wait ended because the peer,
// watched, fell silent or stopped, or a stop signal came (LastWaitEnd says
// which): the next transfer would only meet the same.
bool BetweenTransfers(bool nextSends);
inline constexpr std::chrono::milliseconds kIdleHoldTime{1};

// ---- While a batch works, and when it stops (docs/batch.md) -------------

// While this side works between two steps of a batch (or before a verdict):
// its request line stays idle and nInit is pulsed high for kWorkingPulse
// every kWorkingPeriod, so that the peer's watch sees it alive; meanwhile
// the peer's lines are looked at for its stop state.
class Working {
 public:
  Working();   // from the idle value this side holds now
  ~Working();  // back to it
  Working(const Working&) = delete;
  Working& operator=(const Working&) = delete;
  // Call every millisecond or so: the pulse's edges, a look at the peer's
  // lines. False once the peer holds its stop state.
  bool Beat();

 private:
  std::uint8_t idle_;
  std::chrono::steady_clock::time_point start_;
  bool high_ = false;
};
inline constexpr std::chrono::milliseconds kWorkingPeriod{500};
inline constexpr std::chrono::milliseconds kWorkingPulse{50};

// The stop state: FIFO emptied through standard mode, ECP mode, control 2Ch
// (request line idle, nInit high), held until something else is written.
void HoldStopState();
// While this side holds the stop state: waits, at most `bound`, until the
// peer has shown its own for kStopStateSeen. False when it did not.
bool AwaitPeerStopState(std::chrono::milliseconds bound);
inline constexpr std::chrono::milliseconds kStopStateSeen{250};
// How long the batch's receiver holds the stop state before its closing
// document's first turnaround, and how long either side waits for the
// other's stop state.
inline constexpr std::chrono::milliseconds kStopStateBeforeClosing{500};
inline constexpr std::chrono::milliseconds kStopExchangeLimit{10000};

// Back to idle after a failure: ProgressBar1 to 0, FIFO emptied through
// standard mode, ECP mode, control 08h. No wait; always returns.
void ResetPort();

}  // namespace morvane
