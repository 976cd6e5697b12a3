// The keep-alive of the waits: a front end's hand-off runs at most once
// every interval of wall time while a wait lasts, costs the wait no register
// access, and can stop the wait; the clock is looked at every one to four
// milliseconds, however long a read takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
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
    keep_alive_detail::SetClockForTest(nullptr);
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
  // Seconds of reads at the least, far more than two hand-offs take; and
  // a wait that ends, should the hand-offs never come.
  constexpr std::uint32_t kReads = 5000000;
  EXPECT_FALSE(WaitForBits(kStatus, 0x08, 0x08, kReads));
  EXPECT_EQ(handOffs.size(), 2u);
  EXPECT_EQ(State.TimedOut, 1);
  EXPECT_LT(slow.port.ReadCount(kStatus), kReads);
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

// A clock that moves only by what each read of a wait costs, noting the
// times it shows when looked at (a look and a hand-off at the same moment
// are one look).
namespace fake_clock {
Clock::time_point now;
std::vector<Clock::time_point> looks;
Clock::time_point Now() {
  if (looks.empty() || looks.back() != now) looks.push_back(now);
  return now;
}
}  // namespace fake_clock

void NoHandOff() {}

// Counts reads that each cost `perRead` until the clock has been looked at
// `count` more times; the time between each look and the one before.
std::vector<Clock::duration> GapsBetweenLooks(std::chrono::nanoseconds perRead, std::size_t count) {
  const std::size_t first = fake_clock::looks.size();
  for (std::uint64_t reads = 0; fake_clock::looks.size() < first + count && reads < (1ull << 28); ++reads) {
    fake_clock::now += perRead;
    CountWaitRead();
  }
  std::vector<Clock::duration> gaps;
  for (std::size_t i = std::max<std::size_t>(first, 1); i < fake_clock::looks.size(); ++i)
    gaps.push_back(fake_clock::looks[i] - fake_clock::looks[i - 1]);
  return gaps;
}

std::string Shown(const std::vector<Clock::duration>& gaps) {
  std::string text;
  for (const Clock::duration g : gaps)
    text += std::to_string(std::chrono::duration<double, std::micro>(g).count()) + " us ";
  return text;
}

TEST_F(KeepAliveTest, TheClockIsLookedAtEveryOneToFourMillisecondsWhateverAReadCosts) {
  using std::chrono::microseconds, std::chrono::milliseconds, std::chrono::nanoseconds;
  constexpr Clock::duration kLeast = milliseconds(1), kMost = milliseconds(4);
  // Each case: what a read costs, and then what it costs once the count has
  // settled (the port grown slower or faster under a running wait).
  const struct {
    nanoseconds first, then;
  } cases[] = {
      {nanoseconds(100), nanoseconds(100)}, {microseconds(1), microseconds(1)},
      {microseconds(50), microseconds(50)}, {microseconds(1), milliseconds(1)},
      {microseconds(1), nanoseconds(10)},   {milliseconds(1), microseconds(3)},
  };
  for (const auto& c : cases) {
    for (const bool settled : {false, true}) {
      const nanoseconds perRead = settled ? c.then : c.first;
      SCOPED_TRACE("a read costs " + std::to_string(c.first.count()) + " ns" +
                   (settled ? ", then " + std::to_string(c.then.count()) + " ns" : std::string()));
      if (!settled) {
        fake_clock::looks.clear();
        keep_alive_detail::SetClockForTest(fake_clock::Now);
        SetKeepAlive(NoHandOff);
      }
      // From one read a look (or the count the cost before left) the count
      // doubles or halves at each look: the gap comes into the band within
      // 21 looks, each look nearer to it than the one before, and stays.
      const std::vector<Clock::duration> gaps = GapsBetweenLooks(perRead, 40);
      ASSERT_EQ(gaps.size(), 40u) << Shown(gaps);
      std::size_t in = 0;
      while (in < gaps.size() && (gaps[in] < kLeast || gaps[in] > kMost)) ++in;
      EXPECT_LE(in, 21u) << "looks apart: " << Shown(gaps);
      std::size_t away = 1;
      while (away < in && (gaps[away] < kLeast ? gaps[away] > gaps[away - 1] : gaps[away] < gaps[away - 1])) ++away;
      EXPECT_GE(away, in) << "look " << away << " is no nearer the band; looks apart: " << Shown(gaps);
      std::size_t out = in;
      while (out < gaps.size() && gaps[out] >= kLeast && gaps[out] <= kMost) ++out;
      EXPECT_EQ(out, gaps.size()) << "look " << out << " left the band; looks apart: " << Shown(gaps);
    }
  }
}

TEST_F(KeepAliveTest, AReadSlowerThanTheBandLooksAtTheClockAfterEveryRead) {
  keep_alive_detail::SetClockForTest(fake_clock::Now);
  fake_clock::looks.clear();
  SetKeepAlive(NoHandOff);
  // Reads of 10 ms, then a fast stretch that grows the count, then slow again.
  GapsBetweenLooks(std::chrono::milliseconds(10), 30);
  GapsBetweenLooks(std::chrono::nanoseconds(100), 30);
  const std::vector<Clock::duration> gaps = GapsBetweenLooks(std::chrono::milliseconds(10), 40);
  ASSERT_EQ(gaps.size(), 40u);
  // The first looks of the slow stretch still count the fast stretch's
  // reads; within 15 looks every read is a look.
  for (std::size_t i = 15; i < gaps.size(); ++i)
    EXPECT_EQ(gaps[i], std::chrono::milliseconds(10)) << "look " << i << ": " << Shown(gaps);
}

}  // namespace
}  // namespace morvane
