// The four handshakes over the in-process simulated cable. The routine under
// test drives end A on the test thread; end B is driven by a register-level
// script written here (not the routines themselves), on its own thread.
// Each case fixes who starts first, what the far end does, and the end state
// of both ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "paced_ends.h"
#include "port/detection.h"
#include "port/handshakes.h"
#include "port/registers.h"
#include "port/state.h"
#include "sim/cable.h"

namespace morvane {
namespace {

using sim::End;
using test::FarEnd;
using test::Pacer;
using test::RoutineEnd;
using Write = RoutineEnd::Write;

constexpr std::uint16_t kBase = 0x378;
constexpr std::uint16_t kDcr = 0x37A;
constexpr std::uint16_t kEcr = 0x77A;
constexpr std::uint16_t kFifo = 0x778;

// ---- The far end's scripts, as a peer on the other PC would run them ------

enum class Script {
  None,                    // nobody there: the far end sits at rest
  ReceiverTurnaround,      // the receiving half of the phase turnaround
  SenderTurnaround,        // the sending half
  SenderTurnaroundStuck,   // the sending half that never returns to idle
  ReceiverAckGood,         // end of block, receiving side, intact
  ReceiverAckBad,          // end of block, receiving side, damaged
  SenderAck,               // end of block, sending side
  SenderAckStuck,          // ... never returning to idle
};

struct FarResult {
  std::uint8_t verdictStatus = 0;  // status read that ended the sender's ack wait
};

void RunScript(Script script, FarEnd& far, FarResult& result) {
  switch (script) {
    case Script::None:
      return;
    case Script::ReceiverTurnaround:
      if (!far.AwaitNFault(true, "sender's request")) return;
      far.ExtendedControl(0x14);  // standard mode empties the FIFO
      far.ExtendedControl(0x74);  // ECP mode
      far.Control(0x00);          // answer: request line active
      if (!far.AwaitNFault(false, "sender back at idle")) return;
      far.Control(0x28);          // idle, reverse
      return;
    case Script::SenderTurnaround:
    case Script::SenderTurnaroundStuck:
      far.Control(0x00);
      if (!far.AwaitNFault(true, "receiver's answer")) return;
      far.ExtendedControl(0x14);
      far.ExtendedControl(0x74);
      if (script == Script::SenderTurnaround) far.Control(0x08);
      return;
    case Script::ReceiverAckGood:
    case Script::ReceiverAckBad:
      if (!far.AwaitNFault(true, "sender's request")) return;
      far.ExtendedControl(0x14);
      far.ExtendedControl(0x74);
      far.Control(script == Script::ReceiverAckGood ? 0x04 : 0x00);  // nInit carries the verdict
      if (!far.AwaitNFault(false, "sender back at idle")) return;
      far.Control(0x28);
      return;
    case Script::SenderAck:
    case Script::SenderAckStuck:
      far.Control(0x00);
      if (!far.AwaitNFault(true, "receiver's answer", &result.verdictStatus)) return;
      far.ExtendedControl(0x14);
      far.ExtendedControl(0x74);
      if (script == Script::SenderAck) far.Control(0x08);
      return;
  }
}

enum class First { Routine, FarEnd };

struct CableCase {
  std::string name;
  void (*routine)();
  Script script;
  First first;
  std::uint8_t restA, restB;        // control registers at rest before the call
  std::uint8_t timedOutOnEntry;
  std::uint8_t checksumOkBefore;
  // Expected:
  std::vector<Write> writes;        // every write of the routine, in order
  std::uint8_t timedOut;
  std::uint8_t checksumOkAfter;
  std::uint8_t dcrA, dcrB;          // control registers afterwards
  int verdictSeen = -1;             // PError (0/1) as the far sender saw it; -1 not checked
};

void PrintTo(const CableCase& c, std::ostream* os) { *os << c.name; }

class CableHandshake : public ::testing::TestWithParam<CableCase> {
 protected:
  void SetUp() override {
    ResetStateForTest();
    sim::CableSettings settings;
    settings.accessCostNs = 0;
    cable = std::make_unique<sim::Cable>(kBase, settings);
    routineEnd = std::make_unique<RoutineEnd>(cable->EndA(), pacer, kBase);
    scoped = std::make_unique<ScopedPortAccess>(*routineEnd);
    far = std::make_unique<FarEnd>(cable->EndB(), kBase, pacer);
    ComboBox2Change(1);  // 378h, through the cable: 8-bit
    ASSERT_EQ(State.PortValid, 1);
  }
  void TearDown() override { Limits = WaitLimits{}; }

  // Both ends at rest in ECP mode with the given control values.
  void AtRest(std::uint8_t a, std::uint8_t b) {
    for (auto [end, dcr] : {std::pair{End::A, a}, std::pair{End::B, b}}) {
      cable->EndOf(end).WriteByte(kEcr, 0x14);  // standard mode, FIFO emptied
      cable->EndOf(end).WriteByte(kEcr, 0x74);
      cable->EndOf(end).WriteByte(kDcr, dcr);
    }
    routineEnd->ClearLog();
  }

  // The routine on this thread, the script on the far end's; `first` says
  // which of them is already waiting when the other starts.
  void Run(void (*routine)(), Script script, First first, FarResult& result) {
    if (script == Script::None) pacer.SetFree();
    std::thread farThread([&] {
      if (first == First::Routine)
        while (routineEnd->StatusReads() < 64 && !far->routineReturned.load()) std::this_thread::yield();
      RunScript(script, *far, result);
      pacer.SetFree();
    });
    if (first == First::FarEnd && script != Script::None) far->WaitUntilStarted();
    routine();
    far->routineReturned = true;
    farThread.join();
  }

  Pacer pacer;
  std::unique_ptr<sim::Cable> cable;
  std::unique_ptr<RoutineEnd> routineEnd;
  std::unique_ptr<ScopedPortAccess> scoped;
  std::unique_ptr<FarEnd> far;
};

TEST_P(CableHandshake, InterleavingAndEndState) {
  const CableCase& c = GetParam();
  AtRest(c.restA, c.restB);
  State.TimedOut = c.timedOutOnEntry;
  State.ChecksumOk = c.checksumOkBefore;
  FarResult result;

  Run(c.routine, c.script, c.first, result);

  EXPECT_TRUE(far->problems.empty()) << far->problems.front();
  EXPECT_EQ(routineEnd->writes, c.writes);
  EXPECT_EQ(State.TimedOut, c.timedOut);
  EXPECT_EQ(State.ChecksumOk, c.checksumOkAfter);
  EXPECT_EQ(cable->Dcr(End::A), c.dcrA);
  EXPECT_EQ(cable->Dcr(End::B), c.dcrB);
  EXPECT_EQ(cable->EcrMode(End::A), reg::ECR_MODE_ECP);
  EXPECT_EQ(cable->FifoFill(End::A), 0);
  if (c.verdictSeen >= 0) {
    EXPECT_EQ((result.verdictStatus & 0x20) != 0, c.verdictSeen == 1);
  }
}

const Write kReq{kDcr, 0x00}, kReqGood{kDcr, 0x04}, kSenderIdle{kDcr, 0x08}, kReceiverIdle{kDcr, 0x28},
    kStd{kEcr, 0x14}, kEcp{kEcr, 0x74};

const CableCase kCases[] = {
    // SyncAsSender: sender at rest 08h, receiver at rest 28h.
    {"SyncAsSender_ReceiverFirst", SyncAsSender, Script::ReceiverTurnaround, First::FarEnd, 0x08, 0x28, 0, 0,
     {kReq, kStd, kEcp, kSenderIdle}, 0, 0, 0x08, 0x28},
    {"SyncAsSender_SenderFirst", SyncAsSender, Script::ReceiverTurnaround, First::Routine, 0x08, 0x28, 0, 0,
     {kReq, kStd, kEcp, kSenderIdle}, 0, 0, 0x08, 0x28},
    {"SyncAsSender_TimedOutOnEntry", SyncAsSender, Script::ReceiverTurnaround, First::FarEnd, 0x08, 0x28, 1, 0,
     {kReq, kStd, kEcp, kSenderIdle}, 1, 0, 0x08, 0x28},
    // SyncAsReceiver: the far sender requests.
    {"SyncAsReceiver_SenderFirst", SyncAsReceiver, Script::SenderTurnaround, First::FarEnd, 0x28, 0x08, 0, 0,
     {kStd, kEcp, kReq, kReceiverIdle}, 0, 0, 0x28, 0x08},
    {"SyncAsReceiver_ReceiverFirst", SyncAsReceiver, Script::SenderTurnaround, First::Routine, 0x28, 0x08, 0, 0,
     {kStd, kEcp, kReq, kReceiverIdle}, 0, 0, 0x28, 0x08},
    {"SyncAsReceiver_TimedOutOnEntry", SyncAsReceiver, Script::SenderTurnaround, First::Routine, 0x28, 0x08, 1, 0,
     {kStd, kEcp, kReq, kReceiverIdle}, 1, 0, 0x28, 0x08},
    // The sender answers but never goes back to idle: the second wait runs
    // out; FIFO emptied, control left at 00h.
    {"SyncAsReceiver_SenderNeverIdle", SyncAsReceiver, Script::SenderTurnaroundStuck, First::FarEnd, 0x28, 0x08, 0,
     0, {kStd, kEcp, kReq}, 1, 0, 0x00, 0x00},
    // AckAsSender: the verdict arrives on PError with the answer.
    {"AckAsSender_ReceiverFirst_Good", AckAsSender, Script::ReceiverAckGood, First::FarEnd, 0x08, 0x28, 0, 7,
     {kReq, kStd, kEcp, kSenderIdle}, 0, 2, 0x08, 0x28},
    {"AckAsSender_ReceiverFirst_Bad", AckAsSender, Script::ReceiverAckBad, First::FarEnd, 0x08, 0x28, 0, 7,
     {kReq, kStd, kEcp, kSenderIdle}, 0, 0, 0x08, 0x28},
    {"AckAsSender_SenderFirst_Good", AckAsSender, Script::ReceiverAckGood, First::Routine, 0x08, 0x28, 0, 0,
     {kReq, kStd, kEcp, kSenderIdle}, 0, 2, 0x08, 0x28},
    {"AckAsSender_SenderFirst_Bad_TimedOutOnEntry", AckAsSender, Script::ReceiverAckBad, First::Routine, 0x08,
     0x28, 1, 2, {kReq, kStd, kEcp, kSenderIdle}, 1, 0, 0x08, 0x28},
    // AckAsReceiver: ChecksumOk 1 answers 04h, 0 answers 00h.
    {"AckAsReceiver_SenderFirst_Good", AckAsReceiver, Script::SenderAck, First::FarEnd, 0x28, 0x08, 0, 1,
     {kStd, kEcp, kReqGood, kReceiverIdle}, 0, 1, 0x28, 0x08, 1},
    {"AckAsReceiver_SenderFirst_Bad", AckAsReceiver, Script::SenderAck, First::FarEnd, 0x28, 0x08, 0, 0,
     {kStd, kEcp, kReq, kReceiverIdle}, 0, 0, 0x28, 0x08, 0},
    {"AckAsReceiver_ReceiverFirst_Good_TimedOutOnEntry", AckAsReceiver, Script::SenderAck, First::Routine, 0x28,
     0x08, 1, 1, {kStd, kEcp, kReqGood, kReceiverIdle}, 1, 1, 0x28, 0x08, 1},
    {"AckAsReceiver_ReceiverFirst_Bad", AckAsReceiver, Script::SenderAck, First::Routine, 0x28, 0x08, 0, 0,
     {kStd, kEcp, kReq, kReceiverIdle}, 0, 0, 0x28, 0x08, 0},
    // The sender takes the verdict but never goes back to idle: second wait
    // runs out; FIFO emptied, control left at the verdict.
    {"AckAsReceiver_SenderNeverIdle", AckAsReceiver, Script::SenderAckStuck, First::FarEnd, 0x28, 0x08, 0, 1,
     {kStd, kEcp, kReqGood}, 1, 1, 0x04, 0x00, 1},
};

INSTANTIATE_TEST_SUITE_P(Handshakes, CableHandshake, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// ---- Waits that run out: nobody at the far end, whole poll counts ---------

using CableRunOut = CableHandshake;

// The phase wait runs out after exactly its count of status reads (the
// count itself, 536,870,911, is checked against the scripted port; through
// the cable a smaller one shows the same in a fraction of the time).
TEST_F(CableRunOut, SyncAsSenderWithNoPeer) {
  AtRest(0x08, 0x28);
  Limits.phase = 3 * PollLimit;
  FarResult result;
  Run(SyncAsSender, Script::None, First::Routine, result);
  EXPECT_EQ(State.TimedOut, 1);
  EXPECT_EQ(routineEnd->StatusReads(), 3u * PollLimit);
  EXPECT_EQ(routineEnd->writes, (std::vector<Write>{kReq}));
  EXPECT_EQ(cable->Dcr(End::A), 0x00) << "the request stays up";
}

// A FIFO that never empties: its bytes have nowhere to go while the far end
// is not receiving. AckAsSender reads the extended control register
// PollLimit times and writes nothing.
TEST_F(CableRunOut, AckAsSenderFifoNeverEmpties) {
  AtRest(0x08, 0x08);  // far end forward: nothing crosses to it
  cable->EndA().WriteByte(kFifo, 0x5A);
  ASSERT_GT(cable->FifoFill(End::A), 0);
  State.ChecksumOk = 2;
  FarResult result;
  Run(AckAsSender, Script::None, First::Routine, result);
  EXPECT_EQ(State.TimedOut, 1);
  EXPECT_EQ(State.ChecksumOk, 2);
  EXPECT_EQ(routineEnd->EcrReads(), PollLimit);
  EXPECT_EQ(routineEnd->StatusReads(), 0u);
  EXPECT_TRUE(routineEnd->writes.empty());
  EXPECT_EQ(cable->Dcr(End::A), 0x08);
}

// The last chunk still in the sender's FIFO when AckAsSender starts: its
// first wait lasts until the far receiver has taken the bytes.
TEST_F(CableRunOut, AckAsSenderWaitsForTheFifoToDrain) {
  AtRest(0x08, 0x28);
  for (int i = 0; i < 16; ++i) cable->EndA().WriteByte(kFifo, static_cast<std::uint8_t>(i));
  State.ChecksumOk = 0;
  FarResult result;
  std::vector<std::uint8_t> taken;
  std::thread farThread([&] {
    // Take the chunk once the routine is waiting on its FIFO, then acknowledge.
    while (routineEnd->EcrReads() < 64 && !far->routineReturned.load()) std::this_thread::yield();
    while (!far->routineReturned.load() && taken.size() < 16) {
      if ((far->Ecr() & 0x02) == 0) continue;  // wait for a full FIFO
      for (int i = 0; i < 16; ++i) taken.push_back(far->ReadFifo());
    }
    RunScript(Script::ReceiverAckGood, *far, result);
    pacer.SetFree();
  });
  AckAsSender();
  far->routineReturned = true;
  farThread.join();
  EXPECT_TRUE(far->problems.empty());
  EXPECT_EQ(taken, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_GE(routineEnd->EcrReads(), 64u);
  EXPECT_EQ(State.TimedOut, 0);
  EXPECT_EQ(State.ChecksumOk, 2);
  EXPECT_EQ(cable->Dcr(End::A), 0x08);
}

// A receiver that is slow to see the sender's idle (it was busy elsewhere
// while the sender went idle and would already request again): SyncAsSender
// returns only once the receiver has gone idle too, so the next request can
// never be taken for the end of this turnaround.
TEST_F(CableRunOut, SyncAsSenderWaitsUntilTheReceiverHasSeenItsIdle) {
  AtRest(0x08, 0x28);
  FarResult result;
  std::thread farThread([&] {
    if (!far->AwaitNFault(true, "sender's request")) return pacer.SetFree();
    far->ExtendedControl(0x14);
    far->ExtendedControl(0x74);
    far->Control(0x00);
    // Look away until the sender is idle and has read its status 64 times.
    while (cable->Dcr(End::A) != 0x08 && !far->routineReturned.load()) pacer.AfterFarRead();
    const std::uint64_t mark = routineEnd->StatusReads();
    while (routineEnd->StatusReads() < mark + 64 && !far->routineReturned.load()) pacer.AfterFarRead();
    if (far->AwaitNFault(false, "sender back at idle")) far->Control(0x28);
    pacer.SetFree();
  });
  far->WaitUntilStarted();
  SyncAsSender();
  const std::uint8_t receiverAtReturn = cable->Dcr(End::B);
  far->routineReturned = true;
  farThread.join();
  EXPECT_TRUE(far->problems.empty());
  EXPECT_EQ(receiverAtReturn, 0x28) << "SyncAsSender returned before the receiver went idle";
  EXPECT_EQ(State.TimedOut, 0);
  EXPECT_EQ(cable->Dcr(End::A), 0x08);
}

}  // namespace
}  // namespace morvane
