// How a batch between two morvane-cli processes ends when it does not run
// through: a stop by each signal on either side ends both with the same
// counts; a kill ends the peer once it has shown no sign for its bound; a
// pause of either side shorter than that ends nothing.
#include <iostream>

#include "cli_batch_fixture.h"

namespace morvane {
namespace {

using namespace clitest;
using Clock = std::chrono::steady_clock;

// Five files that each go alone (a file cut off keeps its part) in a
// folder, at a tenth of the ISA access cost: the batch is under way for
// some seconds whatever the machine's load.
constexpr std::size_t kFileSize = (1u << 20) + 100000;

class CliBatchEnds : public CliBatch {
 protected:
  void SetUp() override {
    CliBatch::SetUp();
    ASSERT_EQ(::mkdir(Src("tree").c_str(), 0750), 0);
    for (int i = 0; i < 5; ++i) WriteFile(Src("tree/f" + std::to_string(i)), RandomBytes(kFileSize, 300 + i));
    sim::CableChange slow;
    slow.accessCostNs = 100;
    Change(slow);
  }
  // The peer's time from the signal to its end.
  double secondsToPeerEnd_ = -1;
  // With `partOnRecord`, the cable slows to a crawl before the signal,
  // and the signal waits until the receiver has saved the record of the
  // part it is writing once more after opening it (its time changes): the
  // blocks before that are on record, whatever the machine's load.
  BatchRun StopDuring(bool stopSender, int signal, bool partOnRecord = false) {
    return Batch(Send({"tree"}), [&](Process& sender, Process& receiver) {
      WaitForBytesIn(kFileSize + kFileSize / 3);
      if (partOnRecord) {
        sim::CableChange crawl;
        crawl.accessCostNs = 10000;
        Change(crawl);
        WaitForAPartOnRecord();
      }
      Process& stopped = stopSender ? sender : receiver;
      Process& peer = stopSender ? receiver : sender;
      const Clock::time_point at = Clock::now();
      ::kill(stopped.Pid(), signal);
      peer.Wait();
      secondsToPeerEnd_ = std::chrono::duration<double>(Clock::now() - at).count();
    });
  }

 private:
  // The one record of a part in the receiving folder and its time; none
  // while there is no record or more than one.
  std::optional<std::pair<std::string, timespec>> TheRecord() const {
    std::optional<std::pair<std::string, timespec>> found;
    for (const std::string& n : EntriesOf(Dst("tree"))) {
      if (n.size() < 7 || n.compare(n.size() - 7, 7, ".record") != 0) continue;
      struct stat st;
      if (found || ::stat(Dst("tree/" + n).c_str(), &st) != 0) return std::nullopt;
      found = std::make_pair(n, st.st_mtim);
    }
    return found;
  }
  void WaitForAPartOnRecord() {
    const auto until = Clock::now() + kHangGuard;
    std::optional<std::pair<std::string, timespec>> first;
    for (;;) {
      const auto now = TheRecord();
      if (!now || !first || now->first != first->first) {
        first = now;
      } else if (now->second.tv_sec != first->second.tv_sec || now->second.tv_nsec != first->second.tv_nsec) {
        return;
      }
      ASSERT_LT(Clock::now(), until) << "the receiver never saved its record of the part";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

struct StopCase {
  const char* name;
  bool sender;
  int signal;
};

class CliBatchStops : public CliBatchEnds, public ::testing::WithParamInterface<StopCase> {};

// Ctrl-C, SIGTERM or SIGHUP on either side ends both: the stopped side by
// its signal, the peer saying the other side stopped, both with the same
// summary, which a rerun confirms; every folder has its own mode.
TEST_P(CliBatchStops, AStopOfEitherSideEndsBothWithTheSameSummary) {
  const StopCase& c = GetParam();
  const BatchRun r = StopDuring(c.sender, c.signal);
  const int stopped = c.sender ? r.sent : r.received, peer = c.sender ? r.received : r.sent;
  const std::string& so = c.sender ? r.so : r.ro;
  const std::string& po = c.sender ? r.ro : r.so;
  EXPECT_EQ(stopped, 128 + c.signal) << so;
  EXPECT_EQ(peer, 1) << po;
  EXPECT_TRUE(HasLine(so, "Batch ended early: interrupted")) << so;
  EXPECT_TRUE(HasLine(po, "Batch ended early: the other side stopped")) << po;
  EXPECT_FALSE(BatchLine(so).empty());
  EXPECT_EQ(BatchLine(so), BatchLine(po)) << "the two summaries";
  std::cout << c.name << ": the peer ended " << secondsToPeerEnd_ << " s after the signal\n";
  EXPECT_LT(secondsToPeerEnd_, 15.0) << "well before the 20 s of silence";
  struct stat st;
  ASSERT_EQ(::stat(Dst("tree").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u) << "the folder's own mode, however the batch ended";

  // The rerun finds what the summaries said.
  sim::CableChange fast;
  fast.accessCostNs = 0;
  Change(fast);
  const std::string line = BatchLine(so);
  const std::string copied = line.substr(line.find(": ", 7) + 2, line.find(" copied") - line.find(": ", 7) - 2);
  const BatchRun rest = Batch(Send({"tree"}));
  ASSERT_EQ(rest.sent, 0) << rest.so;
  ASSERT_EQ(rest.received, 0) << rest.ro;
  EXPECT_EQ(BatchLine(rest.ro),
            "Batch: 5 files, 1 folder: " + std::to_string(5 - std::stoi(copied)) + " copied, " + copied +
                " already there, 0 failed");
  for (int i = 0; i < 5; ++i) ExpectSame("tree/f" + std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(Signals, CliBatchStops,
                         ::testing::Values(StopCase{"SenderSigint", true, SIGINT}, StopCase{"SenderSigterm", true, SIGTERM},
                                           StopCase{"SenderSighup", true, SIGHUP},
                                           StopCase{"ReceiverSigint", false, SIGINT},
                                           StopCase{"ReceiverSigterm", false, SIGTERM},
                                           StopCase{"ReceiverSighup", false, SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

class CliBatchKills : public CliBatchEnds, public ::testing::WithParamInterface<bool> {};

// A kill cannot say so: the peer ends once the other side has shown no
// sign for its bound, saying so; the receiver counts what is in place, the
// sender what the receipts confirmed and what went after the last one.
TEST_P(CliBatchKills, AKillEndsThePeerAfterItsSilence) {
  const bool killSender = GetParam();
  // The receiver keeps its record of a part as its blocks come, at least
  // every second: the kill comes once some of them are on record.
  const BatchRun r = StopDuring(killSender, SIGKILL, true);
  const std::string& po = killSender ? r.ro : r.so;
  EXPECT_EQ(killSender ? r.sent : r.received, 128 + SIGKILL);
  EXPECT_EQ(killSender ? r.received : r.sent, 1) << po;
  EXPECT_TRUE(HasLine(po, "Batch ended early: no answer from the other side (a cut cable, a stopped machine or program)"))
      << po;
  std::cout << (killSender ? "sender" : "receiver") << " killed: the peer ended " << secondsToPeerEnd_ << " s after\n";
  // The peer's bound on silence is 20 s: it does not end on less.
  EXPECT_GT(secondsToPeerEnd_, 15.0) << "the peer waited out its silence bound";
  EXPECT_LT(secondsToPeerEnd_, 60.0);
  if (!killSender) {
    EXPECT_FALSE(LineStarting(po, "Not confirmed: ").empty()) << po;
  }
  // Nothing incomplete stands under a file's name.
  int placed = 0;
  for (int i = 0; i < 5; ++i) {
    const std::string n = "tree/f" + std::to_string(i);
    struct stat st;
    if (::stat(Dst(n).c_str(), &st) == 0) {
      EXPECT_TRUE(ReadFile(Src(n)) == ReadFile(Dst(n))) << n;
      ++placed;
    }
  }
  EXPECT_GE(placed, 1) << "the first file was whole before the kill";

  // The rerun brings the rest: nothing again that was placed, and the
  // second file from the part kept.
  ResetCounters(0);
  const BatchRun rest = Batch(Send({"tree"}));
  ASSERT_EQ(rest.sent, 0) << rest.so;
  ASSERT_EQ(rest.received, 0) << rest.ro;
  EXPECT_EQ(BatchLine(rest.ro), "Batch: 5 files, 1 folder: " + std::to_string(5 - placed) + " copied, " +
                                    std::to_string(placed) + " already there, 0 failed");
  const std::uint64_t moved = BytesIn();
  std::cout << "the rerun moved " << moved << " bytes for " << 5 - placed << " files of " << kFileSize << "\n";
  EXPECT_LT(moved + kFileSize / 4, (5 - placed) * kFileSize) << "the kept part went again";
  for (int i = 0; i < 5; ++i) ExpectSame("tree/f" + std::to_string(i));
  EXPECT_EQ(EntriesOf(Dst("tree")), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4"})) << "no part left";
}

INSTANTIATE_TEST_SUITE_P(EitherSide, CliBatchKills, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Sender" : "Receiver"); });

struct PauseCase {
  const char* name;
  bool sender;
  std::uint64_t after;  // bytes that reached the receiver first
};

class CliBatchPauses : public CliBatchEnds, public ::testing::WithParamInterface<PauseCase> {};

// A pause of 2 s (a stopped process, a stalled machine) of either side, in
// the listing's manifest, in a file, or near the end, ends nothing.
TEST_P(CliBatchPauses, ATwoSecondPauseOfEitherSideEndsNothing) {
  const PauseCase& c = GetParam();
  const BatchRun r = Batch(Send({"tree"}), [&](Process& sender, Process& receiver) {
    WaitForBytesIn(c.after);
    Process& paused = c.sender ? sender : receiver;
    ::kill(paused.Pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    paused.Continue();
  });
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  EXPECT_EQ(BatchLine(r.ro), "Batch: 5 files, 1 folder: 5 copied, 0 already there, 0 failed");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CliBatchPauses,
    ::testing::Values(PauseCase{"SenderInTheManifest", true, 1}, PauseCase{"ReceiverInTheManifest", false, 1},
                      PauseCase{"SenderInAFile", true, 2 * kFileSize},
                      PauseCase{"ReceiverInAFile", false, 2 * kFileSize},
                      PauseCase{"SenderAtTheEnd", true, 5 * kFileSize - 1000},
                      PauseCase{"ReceiverAtTheEnd", false, 5 * kFileSize - 1000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane
