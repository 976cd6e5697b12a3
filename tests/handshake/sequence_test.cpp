// Every register access of the five port routines, exactly, against the
// scripted register double: success, each wait running out at its real poll
// limit, the verdict in both directions, and entry with TimedOut already 1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "port/detection.h"
#include "port/handshakes.h"
#include "port/keep_alive.h"
#include "port/peer_watch.h"
#include "port/state.h"
#include "scripted_port.h"

namespace morvane {
namespace {

using test::PortOp;
using test::Rb;
using test::ScriptedPort;
using test::Wb;

// Port 378h.
constexpr std::uint16_t kDsr = 0x379;
constexpr std::uint16_t kDcr = 0x37A;
constexpr std::uint16_t kEcr = 0x77A;

// Status as read: nFault (bit 3) is the peer's request line, PError (bit 5)
// the verdict. The other bits are set where they must not matter.
constexpr std::uint16_t kPeerIdle = 0xF7;       // nFault 0, every other bit 1
constexpr std::uint16_t kPeerRequest = 0x08;    // nFault 1, PError 0
constexpr std::uint16_t kPeerGood = 0x28;       // nFault 1, PError 1
constexpr std::uint16_t kVerdictOnly = 0x20;    // PError 1 but no request
// Extended control as read in ECP mode.
constexpr std::uint16_t kFifoBusy = 0x74;
constexpr std::uint16_t kFifoEmpty = 0x75;

struct SequenceCase {
  std::string name;
  void (*routine)();
  std::vector<std::uint16_t> status;  // status reads in turn ...
  std::uint16_t statusAfter;          // ... and from then on
  std::vector<std::uint16_t> ecr;
  std::uint16_t ecrAfter;
  std::uint8_t checksumOkBefore;
  std::vector<PortOp> expected;
  std::uint8_t timedOut;
  std::uint8_t checksumOkAfter;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class Port378 : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTest();
    port.Answer(0x778, {0x10});  // cnfgA: 8-bit implementation
    ComboBox2Change(1);
    port.ClearLog();
  }
  ScriptedPort port;
  ScopedPortAccess scoped{port};
};

class Sequence : public Port378, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(Sequence, ExactAccesses) {
  const SequenceCase& c = GetParam();
  // A routine that runs through must do the same whether or not an earlier
  // step already timed out, and must leave TimedOut at 1 then.
  const std::vector<std::uint8_t> entries =
      c.timedOut ? std::vector<std::uint8_t>{0} : std::vector<std::uint8_t>{0, 1};
  for (std::uint8_t entry : entries) {
    SCOPED_TRACE("TimedOut on entry " + std::to_string(entry));
    port.ClearLog();
    port.Answer(kDsr, c.status);
    port.AnswerAlways(kDsr, c.statusAfter);
    port.Answer(kEcr, c.ecr);
    port.AnswerAlways(kEcr, c.ecrAfter);
    State.TimedOut = entry;
    State.ChecksumOk = c.checksumOkBefore;

    c.routine();

    EXPECT_EQ(port.Ops(), c.expected);
    EXPECT_EQ(State.TimedOut, entry | c.timedOut);
    EXPECT_EQ(State.ChecksumOk, c.checksumOkAfter);
  }
}

const std::vector<PortOp> kFlush = {Wb(kEcr, 0x14), Wb(kEcr, 0x74)};

std::vector<PortOp> Cat(std::initializer_list<std::vector<PortOp>> parts) {
  std::vector<PortOp> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each case: what the far end answers, and every access the routine makes.
const SequenceCase kCases[] = {
    // ---- SyncAsSender
    {"SyncAsSender_PeerAnswers", SyncAsSender, {kPeerIdle, kPeerIdle, kPeerRequest, kPeerRequest}, kPeerIdle, {},
     kFifoEmpty, 0,
     Cat({{Wb(kDcr, 0x00), Rb(kDsr, kPeerIdle, 2), Rb(kDsr, kPeerRequest)}, kFlush,
          {Wb(kDcr, 0x08), Rb(kDsr, kPeerRequest), Rb(kDsr, kPeerIdle)}}),
     0, 0},
    // After its idle the sender waits for the receiver's: a receiver that
    // keeps answering runs that wait out, the port left idle.
    {"SyncAsSender_ReceiverNeverIdle", SyncAsSender, {kPeerIdle}, kPeerRequest, {}, kFifoEmpty, 0,
     Cat({{Wb(kDcr, 0x00), Rb(kDsr, kPeerIdle), Rb(kDsr, kPeerRequest)}, kFlush,
          {Wb(kDcr, 0x08), Rb(kDsr, kPeerRequest, PollLimit)}}),
     1, 0},
    {"SyncAsSender_NoPeer", SyncAsSender, {}, kPeerIdle, {}, kFifoEmpty, 0,
     {Wb(kDcr, 0x00), Rb(kDsr, kPeerIdle, PhasePollLimit)}, 1, 0},
    // ---- SyncAsReceiver
    {"SyncAsReceiver_SenderFirst", SyncAsReceiver, {kPeerRequest, kPeerRequest, kPeerIdle}, kPeerIdle, {},
     kFifoEmpty, 0,
     Cat({{Rb(kDsr, kPeerRequest)}, kFlush, {Wb(kDcr, 0x00), Rb(kDsr, kPeerRequest), Rb(kDsr, kPeerIdle)},
          {Wb(kDcr, 0x28)}}),
     0, 0},
    {"SyncAsReceiver_NoPeer", SyncAsReceiver, {}, kPeerIdle, {}, kFifoEmpty, 0,
     {Rb(kDsr, kPeerIdle, PhasePollLimit)}, 1, 0},
    {"SyncAsReceiver_SenderNeverIdle", SyncAsReceiver, {}, kPeerRequest, {}, kFifoEmpty, 0,
     Cat({{Rb(kDsr, kPeerRequest)}, kFlush, {Wb(kDcr, 0x00), Rb(kDsr, kPeerRequest, PollLimit)}}), 1, 0},
    // ---- AckAsSender: the verdict is the PError bit of the read that saw
    // the answer, not of any later read.
    {"AckAsSender_Good", AckAsSender, {kVerdictOnly, kPeerGood}, kPeerRequest, {kFifoBusy, kFifoBusy}, kFifoEmpty,
     7,
     Cat({{Rb(kEcr, kFifoBusy, 2), Rb(kEcr, kFifoEmpty), Wb(kDcr, 0x00), Rb(kDsr, kVerdictOnly),
           Rb(kDsr, kPeerGood)},
          kFlush, {Wb(kDcr, 0x08)}}),
     0, 2},
    {"AckAsSender_Bad", AckAsSender, {kPeerRequest}, kPeerGood, {}, kFifoEmpty, 7,
     Cat({{Rb(kEcr, kFifoEmpty), Wb(kDcr, 0x00), Rb(kDsr, kPeerRequest)}, kFlush, {Wb(kDcr, 0x08)}}), 0, 0},
    {"AckAsSender_FifoNeverEmpties", AckAsSender, {}, kPeerGood, {}, kFifoBusy, 7, {Rb(kEcr, kFifoBusy, PollLimit)},
     1, 7},
    {"AckAsSender_NoAnswer", AckAsSender, {}, kPeerIdle, {}, kFifoEmpty, 7,
     {Rb(kEcr, kFifoEmpty), Wb(kDcr, 0x00), Rb(kDsr, kPeerIdle, PollLimit)}, 1, 7},
    // ---- AckAsReceiver
    {"AckAsReceiver_Good", AckAsReceiver, {kPeerIdle, kPeerRequest, kPeerRequest}, kPeerIdle, {}, kFifoEmpty, 1,
     Cat({{Rb(kDsr, kPeerIdle), Rb(kDsr, kPeerRequest)}, kFlush,
          {Wb(kDcr, 0x04), Rb(kDsr, kPeerRequest), Rb(kDsr, kPeerIdle), Wb(kDcr, 0x28)}}),
     0, 1},
    {"AckAsReceiver_Bad", AckAsReceiver, {kPeerRequest}, kPeerIdle, {}, kFifoEmpty, 0,
     Cat({{Rb(kDsr, kPeerRequest)}, kFlush, {Wb(kDcr, 0x00), Rb(kDsr, kPeerIdle), Wb(kDcr, 0x28)}}), 0, 0},
    // A value other than 1 is no checked block: it asks for the block again
    // and never drives the request line idle (2 << 2 would be 08h).
    {"AckAsReceiver_StaleVerdictIsBad", AckAsReceiver, {kPeerRequest}, kPeerIdle, {}, kFifoEmpty, 2,
     Cat({{Rb(kDsr, kPeerRequest)}, kFlush, {Wb(kDcr, 0x00), Rb(kDsr, kPeerIdle), Wb(kDcr, 0x28)}}), 0, 2},
    {"AckAsReceiver_NoRequest", AckAsReceiver, {}, kPeerIdle, {}, kFifoEmpty, 1, {Rb(kDsr, kPeerIdle, PollLimit)}, 1,
     1},
    {"AckAsReceiver_SenderNeverIdle", AckAsReceiver, {}, kPeerRequest, {}, kFifoEmpty, 1,
     Cat({{Rb(kDsr, kPeerRequest)}, kFlush, {Wb(kDcr, 0x04), Rb(kDsr, kPeerRequest, PollLimit)}}), 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Routines, Sequence, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

using ResetPortTest = Port378;

// ResetPort: the bar first, then 04h, 74h to extended control and 08h to
// control, nothing read, whatever TimedOut holds.
TEST_F(ResetPortTest, WritesAndProgress) {
  HeadlessDisplay display;
  display.Attach();
  display.ProgressBar1.SetPosition(17);
  std::vector<std::int32_t> positionAtWrite;
  port.onWrite = [&](std::uint16_t, std::uint16_t) { positionAtWrite.push_back(display.ProgressBar1.Position()); };
  for (std::uint8_t timedOut : {0, 1}) {
    port.ClearLog();
    positionAtWrite.clear();
    State.TimedOut = timedOut;
    ResetPort();
    EXPECT_EQ(port.Ops(), (std::vector<PortOp>{Wb(kEcr, 0x04), Wb(kEcr, 0x74), Wb(kDcr, 0x08)}));
    EXPECT_EQ(positionAtWrite, (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(State.TimedOut, timedOut);
  }
}

// Between two transfers of a sequence: what the port waits for depends on
// the side it took last and on how that transfer's last verdict went. No
// register is written, and TimedOut stays as it was.
TEST_F(Port378, BetweenTransfersWaitsForWhatTheLastRoleLeavesUp) {
  const struct {
    const char* what;
    LastRole role;
    std::uint8_t checksumOk;  // the sender's last verdict: 2 good, 0 bad
    bool nextSends;
    std::vector<std::uint16_t> status;  // status reads in turn; then idle
    std::size_t reads;                  // status reads made
    bool holds = false;                 // the call lasts kIdleHoldTime at least
  } cases[] = {
      {"sent, good verdict up, then idle", LastRole::Sender, 2, true, {kPeerGood, kPeerGood, kPeerIdle}, 3},
      {"sent, good verdict up, then the peer's request", LastRole::Sender, 2, false,
       {kPeerGood, kPeerRequest}, 2},
      {"sent, good verdict and a bare verdict line", LastRole::Sender, 2, true, {kPeerGood, kVerdictOnly}, 2},
      // After a bad verdict a request looks like the answer still up.
      {"sent, bad verdict up until idle", LastRole::Sender, 0, false, {kPeerRequest, kPeerRequest, kPeerIdle}, 3},
      {"received, receives again", LastRole::Receiver, 0, false, {kPeerRequest}, 0},
      {"received, then sends: only a hold", LastRole::Receiver, 0, true, {kPeerRequest}, 0, true},
      {"first transfer", LastRole::None, 0, true, {kPeerRequest}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::uint8_t timedOut : {0, 1}) {
      port.ClearLog();
      port.Answer(kDsr, c.status);
      port.AnswerAlways(kDsr, kPeerIdle);
      State.Role = c.role;
      State.ChecksumOk = c.checksumOk;
      State.TimedOut = timedOut;
      const auto start = std::chrono::steady_clock::now();
      BetweenTransfers(c.nextSends);
      const auto took = std::chrono::steady_clock::now() - start;
      if (c.holds) {
        EXPECT_GE(took, kIdleHoldTime) << "the hold lasts its time";
      }
      std::size_t reads = 0;
      for (const PortOp& op : port.Ops()) {
        EXPECT_EQ(op.kind, PortOp::Kind::ReadByte) << op;
        EXPECT_EQ(op.address, kDsr) << op;
        reads += op.count;
      }
      EXPECT_EQ(reads, c.reads);
      EXPECT_EQ(State.TimedOut, timedOut);
    }
  }
}

// A clock that moves 50 ms each time it is looked at: a watched wait's 20 s
// of silence pass in some hundred looks.
std::chrono::steady_clock::time_point fakeNow;
std::chrono::steady_clock::time_point FakeClock() { return fakeNow += std::chrono::milliseconds(50); }

// Watched by a batch, the wait between transfers ends when the peer falls
// silent with its line up (a peer killed in its answer): the next transfer
// is then not begun, as it would only wait as long again.
TEST_F(Port378, BetweenTransfersEndsWhenTheWatchedPeerFallsSilent) {
  const struct {
    const char* what;
    std::uint8_t checksumOk;  // the sender's last verdict: 2 good, 0 bad
    std::uint16_t lines;      // what the peer shows throughout
  } cases[] = {
      {"its good answer up", 2, kPeerGood},
      {"its answer to a bad verdict up", 0, kPeerRequest},
  };
  keep_alive_detail::SetClockForTest(FakeClock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    port.ClearLog();
    port.AnswerAlways(kDsr, c.lines);
    WatchPeer(WatchMode::On, kDsr);
    State.Role = LastRole::Sender;
    State.ChecksumOk = c.checksumOk;
    State.TimedOut = 0;
    const auto start = fakeNow;
    EXPECT_FALSE(BetweenTransfers(true));
    EXPECT_EQ(LastWaitEnd, WaitEnd::NoAnswer);
    EXPECT_GE(fakeNow - start, kSilenceLimit);
    EXPECT_EQ(State.TimedOut, 0);
    WatchPeer(WatchMode::Off, kDsr);
  }
  keep_alive_detail::SetClockForTest(nullptr);
}

}  // namespace
}  // namespace morvane
