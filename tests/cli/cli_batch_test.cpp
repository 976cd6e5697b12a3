// Batches between two morvane-cli processes over the simulated cable at no
// access cost: trees of every kind of name, files in parts, noise and
// chosen damage, a disk that fills, an interrupted copy resumed, a receiver
// that takes one file only, and the single transfer's wire as it always was.
#include "cli_fixture.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <iostream>

#include "../transfer/far_end.h"

namespace morvane {
namespace {

using namespace clitest;

struct BatchRun {
  int sent = -1, received = -1;
  std::string so, ro;
};

// The summary's first line, "Batch: ...".
std::string BatchLine(const std::string& out) {
  for (const auto& l : Lines(out))
    if (l.rfind("Batch: ", 0) == 0) return l;
  return {};
}

std::string LineStarting(const std::string& out, const std::string& start) {
  for (const auto& l : Lines(out))
    if (l.rfind(start, 0) == 0) return l;
  return {};
}

// The crossed count of the first byte of the first file transfer's header:
// every byte written into a FIFO before it crossed (the capture lists each
// data-FIFO access of both ends in order), and that header is the first
// the sender (end B) writes with the name "morvane-batch.file".
std::uint64_t FirstFileHeaderAt(const std::string& capture) {
  std::string written;  // every byte written, both ends, in order
  std::string bWritten;
  std::vector<std::uint64_t> bAt;  // the crossed count of each of B's bytes
  for (const std::string& line : Lines(capture)) {
    if (line.size() < 7 || line[2] != 'w') continue;
    const bool word = line.substr(4, 2) == "16";
    const unsigned long value = std::stoul(line.substr(word ? 7 : 6), nullptr, 16);
    const int count = word ? 2 : 1;
    for (int i = 0; i < count; ++i) {
      const char byte = static_cast<char>((value >> (8 * i)) & 0xFF);
      if (line[0] == 'B') {
        bWritten.push_back(byte);
        bAt.push_back(written.size());
      }
      written.push_back(byte);
    }
  }
  const std::size_t name = bWritten.find(std::string("\x13\x12") + "morvane-batch.file");
  return name == std::string::npos || name < 4 ? 0 : bAt[name - 4];
}

class CliBatch : public CliTransfer {
 protected:
  void SetUp() override {
    CliTransfer::SetUp();
    MakeCable(16, 16);
  }
  // Receiver first, then the sender; both to their end. `during` runs once
  // both have started. A receiver with `sizeLimit` may write no file beyond
  // that many bytes.
  BatchRun Batch(const std::vector<std::string>& sendArgs, const std::function<void(Process&, Process&)>& during = {},
            rlim_t sizeLimit = RLIM_INFINITY, std::vector<std::string> receiveArgs = {}) {
    if (receiveArgs.empty()) receiveArgs = ReceiveArgs();
    std::unique_ptr<Process> receiver;
    WithFileSizeLimit(sizeLimit, [&] { receiver = std::make_unique<Process>(receiveArgs, dir_ + "/receive.out"); });
    BatchRun r;
    WaitUntilFirstIsWaiting(*receiver);
    if (::testing::Test::HasFatalFailure()) return r;
    Process sender(sendArgs, dir_ + "/send.out");
    if (during) during(sender, *receiver);
    r.sent = sender.Wait();
    r.received = receiver->Wait();
    r.so = sender.Output() + sender.Errors();
    r.ro = receiver->Output() + receiver->Errors();
    return r;
  }
  std::vector<std::string> Send(const std::vector<std::string>& names) const {
    std::vector<std::string> args = {Cli(), "send"};
    for (const auto& n : names) args.push_back(Src(n));
    return args;
  }
  // `path` under src/ and dst/ hold the same bytes, mode and time.
  void ExpectSame(const std::string& path) {
    SCOPED_TRACE(path);
    struct stat a, b;
    ASSERT_EQ(::lstat(Src(path).c_str(), &a), 0);
    ASSERT_EQ(::lstat(Dst(path).c_str(), &b), 0) << "missing";
    EXPECT_EQ(a.st_mode, b.st_mode);
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
    EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
    if (S_ISREG(a.st_mode)) {
      EXPECT_TRUE(ReadFile(Src(path)) == ReadFile(Dst(path))) << "the bytes differ";
    }
  }
  void SetTime(const std::string& path, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
};

// ---- Trees -----------------------------------------------------------------

TEST_F(CliBatch, ATreeOfEveryKindOfNameArrivesWholeAndARerunMovesNothing) {
  const std::string longName(255, 'n');
  const std::vector<std::string> dirs = {"tree", "tree/sub", "tree/sub/deeper", "tree/empty folder",
                                         "tree/Grüße 日本"};
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"tree/meeting 12:30.txt", 1000},     {"tree/back\\slash", 70000},
      {"tree/sub/" + longName, 3},          {"tree/sub/deeper/empty", 0},
      {"tree/Grüße 日本/€ price.txt", 64510}, {"tree/sub/deeper/big.bin", 3 * kFullBlock + 1},
  };
  for (const auto& d : dirs) ASSERT_EQ(::mkdir(Src(d).c_str(), 0750), 0) << d;
  unsigned seed = 1;
  for (const auto& [name, size] : files) WriteFile(Src(name), RandomBytes(size, seed++));
  ASSERT_EQ(::chmod(Src("tree/back\\slash").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/etc", Src("tree/link").c_str()), 0);
  SetTime(Src("tree/sub"), 1500000000);

  const BatchRun first = Batch(Send({"tree"}));
  ASSERT_EQ(first.sent, 0) << first.so;
  ASSERT_EQ(first.received, 0) << first.ro;
  for (const auto& d : dirs) ExpectSame(d);
  for (const auto& f : files) ExpectSame(f.first);
  const std::string summary = "Batch: 6 files, 5 folders: 6 copied, 0 already there, 0 failed";
  EXPECT_EQ(BatchLine(first.so), summary) << first.so;
  EXPECT_EQ(BatchLine(first.ro), summary) << first.ro;
  for (const std::string* out : {&first.so, &first.ro})
    EXPECT_TRUE(HasLine(*out, "Skipped: \"tree/link\": a symbolic link, not followed")) << *out;
  struct stat st;
  EXPECT_NE(::lstat(Dst("tree/link").c_str(), &st), 0);
  EXPECT_EQ(EntriesOf(Dst("")), std::vector<std::string>{"tree"});

  const BatchRun again = Batch(Send({"tree"}));
  ASSERT_EQ(again.sent, 0) << again.so;
  ASSERT_EQ(again.received, 0) << again.ro;
  const std::string nothing = "Batch: 6 files, 5 folders: 0 copied, 6 already there, 0 failed";
  EXPECT_EQ(BatchLine(again.so), nothing) << again.so;
  EXPECT_EQ(BatchLine(again.ro), nothing) << again.ro;
  for (const auto& d : dirs) ExpectSame(d);
}

TEST_F(CliBatch, AFileInPartsIsJoinedByTheReceiver) {
  const Bytes big = RandomBytes(350001, 4), exact = RandomBytes(200000, 5);
  WriteFile(Src("big"), big);
  WriteFile(Src("exact"), exact);
  ::setenv("MORVANE_TEST_PART_SIZE", "100000", 1);
  const BatchRun r = Batch(Send({"big", "exact"}));
  ::unsetenv("MORVANE_TEST_PART_SIZE");
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  EXPECT_TRUE(ReadFile(Dst("big")) == big);
  EXPECT_TRUE(ReadFile(Dst("exact")) == exact);
  EXPECT_EQ(BatchLine(r.ro), "Batch: 2 files, 0 folders: 2 copied, 0 already there, 0 failed");
}

// A link and a file planted where the tree goes: those entries fail with
// their reasons, the rest is in place, and nothing outside is touched.
TEST_F(CliBatch, PlantedEntriesInTheReceivingDirectoryFailAndNothingIsFollowed) {
  ASSERT_EQ(::mkdir(Src("t").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Src("t/in").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Src("t/clash").c_str(), 0755), 0);
  WriteFile(Src("t/in/x"), RandomBytes(10, 1));
  WriteFile(Src("t/clash/y"), RandomBytes(10, 2));
  WriteFile(Src("t/ok"), RandomBytes(10, 3));
  ASSERT_EQ(::mkdir((dir_ + "/outside").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Dst("t").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir_ + "/outside").c_str(), Dst("t/in").c_str()), 0);
  WriteFile(Dst("t/clash"), Bytes{'p'});
  const BatchRun r = Batch(Send({"t"}));
  EXPECT_EQ(r.sent, 1) << r.so;
  EXPECT_EQ(r.received, 1) << r.ro;
  for (const std::string* out : {&r.so, &r.ro}) {
    EXPECT_EQ(BatchLine(*out), "Batch: 3 files, 3 folders: 1 copied, 0 already there, 2 failed") << *out;
    EXPECT_TRUE(HasLine(*out, "Folders failed: 2")) << *out;
    EXPECT_TRUE(HasLine(*out, "Failed: \"t/in\": a symbolic link is in the way")) << *out;
    EXPECT_TRUE(HasLine(*out, "Failed: \"t/in/x\": a symbolic link is in the way")) << *out;
    EXPECT_TRUE(HasLine(*out, "Failed: \"t/clash\": a file or other entry is where a directory must be")) << *out;
  }
  EXPECT_TRUE(EntriesOf(dir_ + "/outside").empty());
  EXPECT_TRUE(ReadFile(Dst("t/clash")) == Bytes{'p'});
  EXPECT_TRUE(ReadFile(Dst("t/ok")) == ReadFile(Src("t/ok")));
}

// ---- Damage ----------------------------------------------------------------

TEST_F(CliBatch, NoiseOverTwentyFilesEndsWithEveryFileIdentical) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("n" + std::to_string(i));
    WriteFile(Src(names.back()), RandomBytes(256 * 1024 + 37 * i, 100 + i));
  }
  sim::CableChange change;
  change.corruptRate = 0.00001;
  change.corruptSeed = 11;
  Change(change);
  const BatchRun r = Batch(Send(names));
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  for (const auto& n : names) EXPECT_TRUE(ReadFile(Src(n)) == ReadFile(Dst(n))) << n;
  EXPECT_EQ(BatchLine(r.ro), "Batch: 20 files, 0 folders: 20 copied, 0 already there, 0 failed");
  std::string error;
  const auto info = sim::ShowCable(ns_, kPort, &error);
  ASSERT_TRUE(info.has_value()) << error;
  std::cout << "noise: " << BatchLine(r.so) << " | " << LineStarting(r.so, "Damaged on arrival")
            << " | damaged bytes on the cable: " << info->ends[0].counters.bytesCorrupted + info->ends[1].counters.bytesCorrupted
            << "\n";
}

// Two flipped bits 16 bytes apart in one block cancel in the block checksum:
// the block is taken, and only the receipt can tell.
TEST_F(CliBatch, DamageTheBlockChecksumMissesIsCaughtByTheReceiptAndSentAgain) {
  const Bytes data = RandomBytes(2 * 1024 * 1024, 9);
  WriteFile(Src("f"), data);
  WriteFile(Src("g"), RandomBytes(100, 10));
  sim::CableChange change;
  change.corruptOffsets = std::vector<std::uint64_t>{1000000, 1000016};
  Change(change);
  const BatchRun r = Batch(Send({"f", "g"}));
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  EXPECT_TRUE(ReadFile(Dst("f")) == data);
  for (const std::string* out : {&r.so, &r.ro}) {
    EXPECT_EQ(BatchLine(*out), "Batch: 2 files, 0 folders: 2 copied, 0 already there, 0 failed") << *out;
    EXPECT_TRUE(HasLine(*out, "Damaged on arrival: 1; sent again: 1")) << *out;
  }
}

// A damaged byte in a file's transfer header, which no checksum covers: the
// receiver knows from the manifest what that transfer carries, so it reads
// the name bytes and the blocks the sender writes whatever the header says,
// and the file is placed by its manifest entry, checked by its trailer.
// Where that header crosses is found in a first run's capture (the batch id
// fixed, so that every run's documents are the same bytes).
TEST_F(CliBatch, ADamagedHeaderNeverLeadsToOkForWhatIsNotThere) {
  struct Case {
    const char* name;
    std::size_t size;
    std::uint64_t at;  // in the file's header
  };
  const Case cases[] = {
      {"empty file, size byte", 0, 0}, {"empty file, name byte", 0, 7}, {"size byte", 1000, 1},
      {"high size byte", 1000, 3},     {"name count", 1000, 4},
  };
  ::setenv("MORVANE_TEST_BATCH_ID", "00112233445566778899aabbccddeeff", 1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "h" + std::to_string(n++);
    const Bytes data = RandomBytes(c.size, 20 + n);
    WriteFile(Src(name), data);
    ASSERT_EQ(::chmod(Src(name).c_str(), 0644), 0);
    SetTime(Src(name), 1700000000);
    // A second file makes it a batch; it goes after the first, alone (it is
    // no smaller than the bundle size), so the first goes alone too.
    WriteFile(Src("zz"), RandomBytes(1 << 20, 99));
    ASSERT_EQ(::chmod(Src("zz").c_str(), 0644), 0);
    SetTime(Src("zz"), 1700000000);
    std::uint64_t header = 0;
    for (const bool damage : {false, true}) {
      ::unlink(Dst(name).c_str());
      ::unlink(Dst("zz").c_str());
      std::string error;
      sim::RemoveCable(ns_, kPort, &error);
      MakeCable(16, 16);
      sim::CableChange change;
      if (damage) change.corruptOffsets = std::vector<std::uint64_t>{header + c.at};
      else change.capturePath = dir_ + "/capture.txt";
      Change(change);
      const BatchRun r = Batch(Send({name, "zz"}));
      ASSERT_EQ(r.sent, 0) << r.so;
      ASSERT_EQ(r.received, 0) << r.ro;
      EXPECT_TRUE(ReadFile(Dst(name)) == data);
      EXPECT_EQ(BatchLine(r.so), "Batch: 2 files, 0 folders: 2 copied, 0 already there, 0 failed") << r.so;
      if (!damage) {
        header = FirstFileHeaderAt(ReadText(dir_ + "/capture.txt"));
        ASSERT_GT(header, 0u);
        ::unlink((dir_ + "/capture.txt").c_str());
        continue;
      }
      const auto info = sim::ShowCable(ns_, kPort, &error);
      ASSERT_TRUE(info.has_value()) << error;
      EXPECT_EQ(info->ends[0].counters.bytesCorrupted + info->ends[1].counters.bytesCorrupted, 1u) << "the byte was hit";
    }
  }
  ::unsetenv("MORVANE_TEST_BATCH_ID");
}

TEST_F(CliBatch, WhenTheDiskFillsThoseFilesFailWithTheReasonAndTheRestIsInPlace) {
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"a", 1000}, {"b", 200000}, {"c", 5000}, {"d", 300000}, {"e", 10}};
  std::vector<std::string> names;
  for (const auto& [name, size] : files) {
    WriteFile(Src(name), RandomBytes(size, static_cast<unsigned>(size)));
    names.push_back(name);
  }
  const BatchRun r = Batch(Send(names), {}, 100000);
  EXPECT_EQ(r.sent, 1) << r.so;
  EXPECT_EQ(r.received, 1) << r.ro;
  for (const std::string* out : {&r.so, &r.ro}) {
    EXPECT_EQ(BatchLine(*out), "Batch: 5 files, 0 folders: 3 copied, 0 already there, 2 failed") << *out;
    EXPECT_TRUE(HasLine(*out, "Failed: \"b\": File too large")) << *out;
    EXPECT_TRUE(HasLine(*out, "Failed: \"d\": File too large")) << *out;
  }
  for (const char* ok : {"a", "c", "e"}) EXPECT_TRUE(ReadFile(Src(ok)) == ReadFile(Dst(ok))) << ok;
  EXPECT_EQ(EntriesOf(Dst("")), (std::vector<std::string>{"a", "c", "e"}));
}

// ---- Resume ----------------------------------------------------------------

// Ctrl-C on the sender during a batch: both sides end at once with the same
// counts, as the rerun finds them; the file under way keeps what came, and
// the rerun sends only the rest.
TEST_F(CliBatch, AnInterruptedCopyIsResumedAndOnlyTheRestMoves) {
  std::vector<std::string> names;
  const std::size_t size = (1u << 20) + 3 * kFullBlock;  // each goes alone, and may be kept in part
  for (int i = 0; i < 4; ++i) {
    names.push_back("r" + std::to_string(i));
    WriteFile(Src(names.back()), RandomBytes(size, 200 + i));
  }
  // At a tenth of the ISA access cost the batch is still under way
  // whatever the machine's load when the sender is stopped.
  sim::CableChange slow;
  slow.accessCostNs = 100;
  Change(slow);
  const BatchRun cut = Batch(Send(names), [&](Process& sender, Process&) {
    WaitForBytesIn(size + size / 2);
    ::kill(sender.Pid(), SIGINT);
  });
  EXPECT_EQ(cut.sent, 130) << cut.so;
  EXPECT_EQ(cut.received, 1) << cut.ro;
  EXPECT_TRUE(HasLine(cut.so, "Batch ended early: interrupted")) << cut.so;
  EXPECT_TRUE(HasLine(cut.ro, "Batch ended early: the other side stopped")) << cut.ro;
  EXPECT_EQ(BatchLine(cut.so), BatchLine(cut.ro)) << "both say the same";
  std::size_t placed = 0;
  for (const auto& n : names) {
    struct stat st;
    if (::stat(Dst(n).c_str(), &st) != 0) continue;
    EXPECT_TRUE(ReadFile(Src(n)) == ReadFile(Dst(n))) << "a file in place is whole: " << n;
    ++placed;
  }
  ASSERT_GE(placed, 1u);
  ASSERT_LT(placed, names.size());
  EXPECT_EQ(BatchLine(cut.ro), "Batch: 4 files, 0 folders: " + std::to_string(placed) + " copied, 0 already there, 0 failed")
      << cut.ro;
  std::uint64_t crossed = 0;
  {
    std::string error;
    const auto info = sim::ShowCable(ns_, kPort, &error);
    ASSERT_TRUE(info.has_value()) << error;
    crossed = info->ends[0].counters.bytesIn;
  }

  sim::CableChange fast;
  fast.accessCostNs = 0;
  fast.resetCounters = true;
  Change(fast);
  const BatchRun rest = Batch(Send(names));
  ASSERT_EQ(rest.sent, 0) << rest.so;
  ASSERT_EQ(rest.received, 0) << rest.ro;
  const std::string summary = "Batch: 4 files, 0 folders: " + std::to_string(names.size() - placed) + " copied, " +
                              std::to_string(placed) + " already there, 0 failed";
  EXPECT_EQ(BatchLine(rest.so), summary) << rest.so;
  EXPECT_EQ(BatchLine(rest.ro), summary) << rest.ro;
  for (const auto& n : names) EXPECT_TRUE(ReadFile(Src(n)) == ReadFile(Dst(n))) << n;
  for (const std::string& e : EntriesOf(Dst(""))) EXPECT_EQ(e[0], 'r') << "nothing half made is left: " << e;
  std::string error;
  const auto info = sim::ShowCable(ns_, kPort, &error);
  ASSERT_TRUE(info.has_value()) << error;
  // The first run's bytes and the rerun's add up to about the files once:
  // the part kept of the file cut off did not go again.
  const std::uint64_t again = info->ends[0].counters.bytesIn;
  std::cout << "resumed: first run " << crossed << " bytes, rerun " << again << " bytes, files "
            << names.size() * size << " bytes\n";
  EXPECT_LT(crossed + again, names.size() * size + 2 * kFullBlock + 100000);
}

// ---- Other programs ----------------------------------------------------------


TEST_F(CliBatch, ABatchToAOneFileReceiverEndsWithTheReason) {
  WriteFile(Src("a"), RandomBytes(10, 1));
  WriteFile(Src("b"), RandomBytes(10, 2));
  std::vector<std::string> single = ReceiveArgs();
  single.push_back("--single");
  const BatchRun r = Batch(Send({"a", "b"}), {}, RLIM_INFINITY, single);
  EXPECT_EQ(r.sent, 1) << r.so;
  EXPECT_EQ(r.received, 0) << r.ro;
  EXPECT_TRUE(HasLine(r.so, "Batch ended early: the receiver did not answer the batch; it may be another program: "
                            "send one file at a time"))
      << r.so;
  EXPECT_EQ(EntriesOf(Dst("")), std::vector<std::string>{"morvane-batch.manifest"});
  EXPECT_EQ(ReadText(Dst("morvane-batch.manifest")).rfind("morvane-batch manifest 2 ", 0), 0u);
}

// One file as one transfer: on the wire exactly the header and the blocks
// of the single transfer, as this test builds them on its own.
TEST_F(CliBatch, ASingleFileGoesOnTheWireAsItAlwaysDid) {
  std::string error;
  sim::RemoveCable(ns_, kPort, &error);
  MakeCable(8, 8);
  const std::string capture = dir_ + "/capture.txt";
  sim::CableChange change;
  change.capturePath = capture;
  Change(change);
  const Bytes data = RandomBytes(kFullBlock + 100, 3);
  WriteFile(Src("plain.bin"), data);
  const BatchRun r = Batch(Send({"plain.bin"}));
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  EXPECT_EQ(FinalStatus(r.so), "Data transmitted");
  EXPECT_EQ(FinalStatus(r.ro), "Data received");
  EXPECT_EQ(BatchLine(r.so), "");

  const std::string name = "plain.bin";
  Bytes expected = test::HeaderImage(static_cast<std::int32_t>(data.size()), [&] {
    Bytes n{static_cast<std::uint8_t>(name.size())};
    n.insert(n.end(), name.begin(), name.end());
    return n;
  }());
  // The tail of a last chunk is what the sender's buffer held there: here
  // the first block's bytes.
  Bytes buffer(64512, 0);
  for (std::size_t at = 0; at < data.size(); at += kFullBlock) {
    const std::size_t d = std::min(kFullBlock, data.size() - at);
    const Bytes image = test::WireImage(data.data() + at, d);
    std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(d + 2), buffer.begin());
    expected.insert(expected.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(image.size()));
  }
  Bytes written;
  for (const std::string& line : Lines(ReadText(capture))) {
    if (line.rfind("B w 8 ", 0) == 0) written.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(6), nullptr, 16)));
    EXPECT_EQ(line.rfind("A w", 0), std::string::npos) << "the receiver writes nothing into the FIFO";
  }
  EXPECT_EQ(written.size(), expected.size());
  std::size_t same = 0;
  while (same < written.size() && same < expected.size() && written[same] == expected[same]) ++same;
  EXPECT_EQ(same, expected.size()) << "the wire differs from byte " << same;
}

}  // namespace
}  // namespace morvane
