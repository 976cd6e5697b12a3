#include "port/handshakes.h"

#include <thread>

#include "port/keep_alive.h"

#include "port/port_access.h"
#include "port/peer_watch.h"
#include "port/registers.h"
#include "port/state.h"
#include "port/wait.h"

namespace morvane {
namespace {

// Standard mode empties the FIFO; the port then goes straight back to ECP mode.
void FlushFifo() {
  PortWriteByte(State.EcrPort, reg::kEcrStandardFlush);
  PortWriteByte(State.EcrPort, reg::kEcrEcp);
}

// The control register is never read back: the value last written is kept.
std::uint8_t control = reg::kDcrSenderIdle;
void WriteControl(std::uint8_t value) {
  control = value;
  PortWriteByte(State.DcrPort, value);
}

// The peer's request line, as seen in status nFault: 1 while it requests or
// answers, 0 while it is idle.
bool WaitForPeerRequest(std::uint32_t limit, std::uint8_t* status = nullptr) {
  return WaitForBits(State.DsrPort, reg::DSR_nFAULT, reg::DSR_nFAULT, limit, status);
}
bool WaitForPeerIdle(std::uint32_t limit) {
  return WaitForBits(State.DsrPort, reg::DSR_nFAULT, 0, limit);
}

// The long wait for the peer's request, told to the front end.
bool WaitForPeerArrival() {
  if (PeerWaitBegins != nullptr) PeerWaitBegins(Limits.phase);
  const bool arrived = WaitForPeerRequest(Limits.phase);
  if (PeerWaitEnds != nullptr) PeerWaitEnds();
  if (arrived) PeerArrived();
  return arrived;
}

}  // namespace

void SyncAsSender() {
  State.Role = LastRole::Sender;
  WriteControl(reg::kDcrRequest);
  if (!WaitForPeerArrival()) return;
  FlushFifo();
  WriteControl(reg::kDcrSenderIdle);
  // The receiver leaves its answer up until it has seen this idle, then goes
  // idle itself. Wait for that: otherwise a short header lets the next
  // request follow so quickly that the receiver never sees the idle between,
  // takes that request for the end of this turnaround, and reads whatever
  // comes next as the header.
  WaitForPeerIdle(Limits.poll);
}

void SyncAsReceiver() {
  State.Role = LastRole::Receiver;
  if (!WaitForPeerArrival()) return;
  FlushFifo();
  WriteControl(reg::kDcrRequest);
  if (!WaitForPeerIdle(Limits.poll)) return;
  WriteControl(reg::kDcrReceiverIdle);
}

void AckAsSender() {
  if (!WaitForBits(State.EcrPort, reg::ECR_EMPTY, reg::ECR_EMPTY, Limits.poll)) return;
  WriteControl(reg::kDcrRequest);
  std::uint8_t status = 0;
  if (!WaitForPeerRequest(Limits.poll, &status)) return;
  // The verdict comes from the very read that saw the answer: 2 good, 0 bad.
  State.ChecksumOk = static_cast<std::uint8_t>((status & reg::DSR_PERROR) >> 4);
  FlushFifo();
  WriteControl(reg::kDcrSenderIdle);
}

void AckAsReceiver() {
  if (!WaitForPeerRequest(Limits.poll)) return;
  FlushFifo();
  // Request line and verdict line change in this one write. Only a checked
  // block (ChecksumOk 1) is reported good; any other value asks for the
  // block again rather than driving the request line idle.
  WriteControl(State.ChecksumOk == 1 ? reg::kDcrRequestGood : reg::kDcrRequest);
  if (!WaitForPeerIdle(Limits.poll)) return;
  WriteControl(reg::kDcrReceiverIdle);
}

bool BetweenTransfers(bool nextSends) {
  const std::uint8_t timedOut = State.TimedOut;
  bool met = true;
  if (State.Role == LastRole::Sender) {
    if (State.ChecksumOk != 0) {
      met = WaitForValue(State.DsrPort, Limits.poll, [](std::uint8_t v) {
        return (v & reg::DSR_PEER_LINES) != reg::kDsrPeerGoodAnswer;
      });
    } else {
      met = WaitForPeerIdle(Limits.poll);
    }
  } else if (State.Role == LastRole::Receiver && nextSends) {
    const auto until = std::chrono::steady_clock::now() + kIdleHoldTime;
    while (std::chrono::steady_clock::now() < until && StopSignal == 0) std::this_thread::yield();
  }
  State.TimedOut = timedOut;
  return met || LastWaitEnd == WaitEnd::RanOut;
}

Working::Working() : idle_(control), start_(std::chrono::steady_clock::now()) {}

Working::~Working() {
  if (high_) WriteControl(idle_);
}

bool Working::Beat() {
  const auto into = (std::chrono::steady_clock::now() - start_) % kWorkingPeriod;
  const bool high = into < kWorkingPulse;
  if (high != high_) {
    high_ = high;
    WriteControl(high ? static_cast<std::uint8_t>(idle_ | reg::DCR_nINIT) : idle_);
  }
  LookAtPeerLines();
  return !PeerHoldsStopState();
}

void HoldStopState() {
  FlushFifo();
  WriteControl(reg::kDcrStopState);
}

bool AwaitPeerStopState(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    LookAtPeerLines();
    if (PeerStopStateFor(kStopStateSeen)) return true;
    KeepAliveCheck();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void ResetPort() {
  State.ProgressBar1->SetPosition(0);
  PortWriteByte(State.EcrPort, reg::kEcrStandardReset);
  PortWriteByte(State.EcrPort, reg::kEcrEcp);
  WriteControl(reg::kDcrSenderIdle);
}

}  // namespace morvane
