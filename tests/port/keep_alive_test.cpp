// The keep-alive of the waits: a front end's hand-off runs at most once
// every interval of wall time while a wait lasts, costs the wait no register
// access, and can stop the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <vector>

#include "port/keep_alive.h"
#include "port/state.h"
#include "port/wait.h"
#include "scripted_port.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kStatus = 0x379;

// A port whose every read takes about `perRead` and never shows the bit
// the wait wants.
struct SlowPort {
  explicit SlowPort(std::chrono::nanoseconds perRead) {
    port.reader = [perRead](std::uint16_t) -> std::uint16_t {
      const Clock::time_point until = Clock::now() + perRead;
      while (Clock::now() < until) {
      }
      return 0x00;
    };
  }
  test::ScriptedPort port;
};

std::vector<Clock::time_point> handOffs;
int stopAfter = 0;  // hand-offs before the one that sets StopSignal; 0: never

void NoteHandOff() {
  handOffs.push_back(Clock::now());
  if (stopAfter != 0 && static_cast<int>(handOffs.size()) == stopAfter) StopSignal = SIGTERM;
}

class KeepAliveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTest();
    handOffs.clear();
    stopAfter = 0;
    StopSignal = 0;
  }
  void TearDown() override {
    SetKeepAlive(nullptr);
    StopSignal = 0;
  }
};

TEST_F(KeepAliveTest, HandsOffAtMostEveryIntervalAndAddsNoAccess) {
  SlowPort slow(std::chrono::microseconds(1));
  ScopedPortAccess access(slow.port);
  constexpr std::uint32_t kReads = 150000;  // 150 ms or more
  const Clock::time_point installed = Clock::now();
  SetKeepAlive(NoteHandOff);
  EXPECT_FALSE(WaitForBits(kStatus, 0x08, 0x08, kReads));
  const Clock::time_point ended = Clock::now();

  EXPECT_EQ(slow.port.ReadCount(kStatus), kReads);
  EXPECT_TRUE(slow.port.Writes().empty());
  ASSERT_FALSE(handOffs.empty());
  // Not one sooner than the interval after the last, nor after installing.
  Clock::time_point previous = installed;
  for (const Clock::time_point at : handOffs) {
    EXPECT_GE(at - previous, KeepAliveInterval);
    previous = at;
  }
  // And not one interval missed by far: a generous bound for a busy machine.
  EXPECT_LT(ended - handOffs.back(), std::chrono::seconds(5));
}

TEST_F(KeepAliveTest, AHandOffThatAsksToStopEndsTheWaitBeforeItsNextRead) {
  SlowPort slow(std::chrono::microseconds(1));
  ScopedPortAccess access(slow.port);
  stopAfter = 2;
  SetKeepAlive(NoteHandOff);
  EXPECT_FALSE(WaitForBits(kStatus, 0x08, 0x08, PhasePollLimit));
  EXPECT_EQ(handOffs.size(), 2u);
  EXPECT_EQ(State.TimedOut, 1);
  EXPECT_LT(slow.port.ReadCount(kStatus), PhasePollLimit);
}

TEST_F(KeepAliveTest, WithoutAHandOffTheWaitIsUnchanged) {
  SlowPort slow(std::chrono::nanoseconds(0));
  ScopedPortAccess access(slow.port);
  SetKeepAlive(NoteHandOff);
  SetKeepAlive(nullptr);
  EXPECT_FALSE(WaitForBits(kStatus, 0x08, 0x08, 100000));
  EXPECT_EQ(slow.port.ReadCount(kStatus), 100000u);
  EXPECT_TRUE(handOffs.empty());
}

TEST_F(KeepAliveTest, TheWorkBetweenWaitsHandsOffOnceTheIntervalHasPassed) {
  SetKeepAlive(NoteHandOff);
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < KeepAliveInterval + std::chrono::milliseconds(5)) {
  }
  KeepAliveCheck();
  ASSERT_EQ(handOffs.size(), 1u);
  KeepAliveCheck();  // at once after it: not again
  EXPECT_EQ(handOffs.size(), 1u);
}

}  // namespace
}  // namespace morvane
