// Batches between two morvane-cli processes over the simulated cable at no
// access cost: trees of every kind of name, files in parts, noise and
// chosen damage, a disk that fills, an interrupted copy resumed, a receiver
// that takes one file only, and the single transfer's wire as it always was.
#include "cli_batch_fixture.h"

#include <iostream>

#include "../transfer/far_end.h"

namespace morvane {
namespace {

using namespace clitest;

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
  const std::uint64_t damaged = BytesCorrupted();
  std::cout << "noise: " << BatchLine(r.so) << " | " << LineStarting(r.so, "Damaged on arrival")
            << " | damaged bytes on the cable: " << damaged << "\n";
  EXPECT_GT(damaged, 0u) << "the noise hit the cable";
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
      FreshCable(16);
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
      EXPECT_EQ(BytesCorrupted(), 1u) << "the byte was hit";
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
  const std::uint64_t crossed = BytesIn();

  ResetCounters(0);
  const BatchRun rest = Batch(Send(names));
  ASSERT_EQ(rest.sent, 0) << rest.so;
  ASSERT_EQ(rest.received, 0) << rest.ro;
  const std::string summary = "Batch: 4 files, 0 folders: " + std::to_string(names.size() - placed) + " copied, " +
                              std::to_string(placed) + " already there, 0 failed";
  EXPECT_EQ(BatchLine(rest.so), summary) << rest.so;
  EXPECT_EQ(BatchLine(rest.ro), summary) << rest.ro;
  for (const auto& n : names) EXPECT_TRUE(ReadFile(Src(n)) == ReadFile(Dst(n))) << n;
  for (const std::string& e : EntriesOf(Dst(""))) EXPECT_EQ(e[0], 'r') << "nothing half made is left: " << e;
  // The first run's bytes and the rerun's add up to about the files once:
  // the part kept of the file cut off did not go again.
  const std::uint64_t again = BytesIn();
  std::cout << "resumed: first run " << crossed << " bytes, rerun " << again << " bytes, files "
            << names.size() * size << " bytes\n";
  EXPECT_LT(crossed + again, names.size() * size + 2 * kFullBlock + 100000);
}

// A Ctrl-C in the middle of one file, three times in a row: each rerun
// goes on from the part kept, which only grows, and the last brings the
// file whole; nothing incomplete ever stands under its name.
TEST_F(CliBatch, AFileInterruptedAgainAndAgainOnlyGrowsItsPartAndArrivesWhole) {
  const std::size_t size = 6u << 20;
  const Bytes data = RandomBytes(size, 41);
  ASSERT_EQ(::mkdir(Src("t").c_str(), 0755), 0);
  WriteFile(Src("t/big"), data);
  std::uint64_t moved = 0;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    ResetCounters(100);
    const BatchRun cut = Batch(Send({"t"}), [&](Process& sender, Process&) {
      WaitForBytesIn(size / 5);
      ::kill(sender.Pid(), SIGINT);
    });
    EXPECT_EQ(cut.sent, 130) << cut.so;
    EXPECT_EQ(cut.received, 1) << cut.ro;
    moved += BytesIn();
    struct stat st;
    EXPECT_NE(::stat(Dst("t/big").c_str(), &st), 0) << "nothing under the name until it is whole";
    ASSERT_EQ(EntriesOf(Dst("t")).size(), 2u) << "its part and the record";
  }
  ResetCounters(0);
  const BatchRun rest = Batch(Send({"t"}));
  ASSERT_EQ(rest.sent, 0) << rest.so;
  ASSERT_EQ(rest.received, 0) << rest.ro;
  moved += BytesIn();
  EXPECT_TRUE(ReadFile(Dst("t/big")) == data);
  EXPECT_EQ(EntriesOf(Dst("t")), std::vector<std::string>{"big"});
  std::cout << "four runs moved " << moved << " bytes for a file of " << size << "\n";
  EXPECT_LT(moved, size + size / 10) << "no run sent again what a part held";
}

// A part the sender's file no longer matches (it changed since: another
// time) is dropped and the file goes whole.
TEST_F(CliBatch, APartTheSendersFileNoLongerMatchesIsDroppedAndTheFileGoesWhole) {
  const std::size_t size = 3u << 20;
  WriteFile(Src("f"), RandomBytes(size, 42));
  WriteFile(Src("g"), RandomBytes(10, 43));
  ResetCounters(100);
  const BatchRun cut = Batch(Send({"f", "g"}), [&](Process& sender, Process&) {
    WaitForBytesIn(size / 3);
    ::kill(sender.Pid(), SIGINT);
  });
  ASSERT_EQ(cut.sent, 130) << cut.so;
  const Bytes changed = RandomBytes(size, 44);
  WriteFile(Src("f"), changed);
  ResetCounters(0);
  const BatchRun rest = Batch(Send({"f", "g"}));
  ASSERT_EQ(rest.sent, 0) << rest.so;
  ASSERT_EQ(rest.received, 0) << rest.ro;
  EXPECT_TRUE(ReadFile(Dst("f")) == changed);
  EXPECT_GE(BytesIn(), size) << "the whole file went";
}

// Entries that cannot cross as they are: a name that is not UTF-8 crosses
// under its Windows-1252 reading, one whose reading meets another name or
// that has a byte with none is skipped, a special file is skipped; both
// screens say so, and none of it changes the exit status.
TEST_F(CliBatch, RenamedAndSkippedEntriesAreSaidOnBothScreens) {
  ASSERT_EQ(::mkdir(Src("t").c_str(), 0755), 0);
  WriteFile(Src("t/caf\xe9.txt"), RandomBytes(10, 1));
  WriteFile(Src("t/na\xc3\xafve"), RandomBytes(10, 2));
  WriteFile(Src("t/na\xefve"), RandomBytes(10, 3));
  WriteFile(Src("t/x\x81y"), RandomBytes(10, 4));
  ASSERT_EQ(::mkfifo(Src("t/pipe").c_str(), 0600), 0);
  const BatchRun r = Batch(Send({"t"}));
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  for (const std::string* out : {&r.so, &r.ro}) {
    EXPECT_EQ(BatchLine(*out), "Batch: 2 files, 1 folder: 2 copied, 0 already there, 0 failed") << *out;
    for (const std::string& line : std::vector<std::string>{
             "Renamed: \"t/caf\\xE9.txt\" as \"t/café.txt\"",
          "Skipped: \"t/na\\xEFve\": its name read as Windows-1252 is that of \"t/naïve\" beside it",
          "Skipped: \"t/x\\x81y\": its name is not UTF-8 and holds a byte that Windows-1252 leaves undefined",
          "Skipped: \"t/pipe\": a special file (a FIFO, socket or device), not read"})
      EXPECT_TRUE(HasLine(*out, line)) << line << "\n" << *out;
  }
  EXPECT_TRUE(ReadFile(Dst("t/café.txt")) == ReadFile(Src("t/caf\xe9.txt")));
  EXPECT_TRUE(ReadFile(Dst("t/naïve")) == ReadFile(Src("t/na\xc3\xafve")));
}

// A file already there takes the manifest's mode; a sparse file stays
// sparse; a link named as the operand is followed under its own name; a
// receiving folder that is missing is made.
TEST_F(CliBatch, ModesSparseFilesLinkOperandsAndAMissingFolder) {
  ASSERT_EQ(::mkdir(Src("real").c_str(), 0755), 0);
  WriteFile(Src("real/small"), RandomBytes(100, 5));
  ASSERT_EQ(::chmod(Src("real/small").c_str(), 0644), 0);
  {
    const int fd = ::open(Src("real/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "hello", 5, 10 << 20), 5);
    ASSERT_EQ(::ftruncate(fd, 20 << 20), 0);
    ::close(fd);
  }
  ASSERT_EQ(::symlink("real", Src("alias").c_str()), 0);
  std::vector<std::string> receive = {Cli(), "receive", "--dir", Dst("made/deeper")};
  const BatchRun first = Batch(Send({"alias"}), {}, RLIM_INFINITY, receive);
  ASSERT_EQ(first.sent, 0) << first.so;
  ASSERT_EQ(first.received, 0) << first.ro;
  EXPECT_TRUE(ReadFile(Dst("made/deeper/alias/sparse")) == ReadFile(Src("real/sparse")));
  struct stat st;
  ASSERT_EQ(::stat(Dst("made/deeper/alias/sparse").c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "a sparse file stays sparse";

  ASSERT_EQ(::chmod(Src("real/small").c_str(), 0600), 0);
  const BatchRun again = Batch(Send({"alias"}), {}, RLIM_INFINITY, receive);
  ASSERT_EQ(again.sent, 0) << again.so;
  EXPECT_EQ(BatchLine(again.ro), "Batch: 2 files, 1 folder: 0 copied, 2 already there, 0 failed") << again.ro;
  ASSERT_EQ(::stat(Dst("made/deeper/alias/small").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "already there, with the manifest's mode";
}

// A manifest that does not arrive whole is said on both sides with why.
TEST_F(CliBatch, AManifestCutOrDamagedOnTheWayIsSaidOnBothSides) {
  for (int i = 0; i < 300; ++i) WriteFile(Src("s" + std::to_string(i)), RandomBytes(10, 100 + i));
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("s" + std::to_string(i));
  const struct {
    const char* what;
    bool cut;
    const char* why;        // as the receiver says it
    const char* senderWhy;  // as the sender says it
  } cases[] = {
      {"cut", true, "no answer from the other side (a cut cable, a stopped machine or program)",
       "no answer from the other side (a cut cable, a stopped machine or program)"},
      {"damaged", false, "Block 1 arrived damaged 16 times in a row, data transfer aborted",
       "Block 1 was reported damaged 16 times in a row, data transfer is aborted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshCable(16);
    sim::CableChange change;
    if (c.cut) change.cutAfterBytes = 300;
    else change.corruptRate = 0.01, change.corruptSeed = 3;
    Change(change);
    const BatchRun r = Batch(Send(names));
    EXPECT_EQ(r.sent, 1) << r.so;
    EXPECT_EQ(r.received, 1) << r.ro;
    EXPECT_TRUE(HasLine(r.ro, std::string("Batch ended early: the manifest did not arrive whole: ") + c.why)) << r.ro;
    EXPECT_TRUE(HasLine(r.so, std::string("Batch ended early: the manifest could not be sent: ") + c.senderWhy)) << r.so;
    EXPECT_TRUE(EntriesOf(Dst("")).empty());
  }
}

// A transfer under the manifest's name with a manifest's first line and
// more than the bound after it is refused with its reason, and not stored.
TEST_F(CliBatch, AnOversizedManifestIsRefusedAndNotStored) {
  std::string text = "morvane-batch manifest 2 " + std::string(32, 'a') + "\n";
  text.resize((64u << 20) + 4096, 'x');
  WriteFile(Src("morvane-batch.manifest"), Bytes(text.begin(), text.end()));
  const BatchRun r = Batch({Cli(), "send", "--single", Src("morvane-batch.manifest")});
  EXPECT_EQ(r.received, 1) << r.ro;
  EXPECT_TRUE(HasLine(r.ro, "Batch refused: the batch's manifest is not right: it is larger than 67108864 bytes")) << r.ro;
  EXPECT_TRUE(EntriesOf(Dst("")).empty());
}

// The receipt promises the files are on disk: when the receiver's flush
// fails, the files are failed with the reason on both sides.
TEST_F(CliBatch, AFlushThatFailsBeforeTheReceiptFailsTheFiles) {
  WriteFile(Src("a"), RandomBytes(1000, 1));
  WriteFile(Src("b"), RandomBytes(1000, 2));
  receiverEnvironment_ = FailingFlushIn(dir_ + "/dst");
  const BatchRun r = Batch(Send({"a", "b"}));
  EXPECT_EQ(r.sent, 1) << r.so;
  EXPECT_EQ(r.received, 1) << r.ro;
  for (const std::string* out : {&r.so, &r.ro}) {
    EXPECT_EQ(BatchLine(*out), "Batch: 2 files, 0 folders: 0 copied, 0 already there, 2 failed") << *out;
    EXPECT_TRUE(HasLine(*out, "Failed: \"a\": it could not be flushed: Input/output error")) << *out;
  }
}

// A noisy cable: every block that fails goes again, each round keeps what
// came, and the tree arrives whole.
TEST_F(CliBatch, ATreeOverANoisyCableArrivesIdentical) {
  ASSERT_EQ(::mkdir(Src("t").c_str(), 0755), 0);
  WriteFile(Src("t/seven"), RandomBytes(700000, 50));
  WriteFile(Src("t/one"), RandomBytes(130000, 51));
  for (int i = 0; i < 5; ++i) WriteFile(Src("t/s" + std::to_string(i)), RandomBytes(2000 + i, 52 + i));
  sim::CableChange change;
  change.corruptRate = 0.00003;
  change.corruptSeed = 7;
  Change(change);
  const BatchRun r = Batch(Send({"t"}));
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  for (const std::string& n : EntriesOf(Src("t"))) EXPECT_TRUE(ReadFile(Src("t/" + n)) == ReadFile(Dst("t/" + n))) << n;
  const std::uint64_t damaged = BytesCorrupted();
  std::cout << "noisy: " << BatchLine(r.so) << " | " << LineStarting(r.so, "Damaged on arrival")
            << " | damaged bytes on the cable: " << damaged << "\n";
  EXPECT_GT(damaged, 0u) << "the noise hit the cable";
}

// A receiver started before a sender of 20 GiB: the sender lists without
// reading, so its first handshake comes at once, well within the
// receiver's first wait; the batch is then stopped.
TEST_F(CliBatch, AReceiverStartedBeforeTheSenderOfTwentyGibibytesIsMetAtOnce) {
  ASSERT_EQ(::mkdir(Src("huge").c_str(), 0755), 0);
  for (int i = 0; i < 4; ++i) {
    const int fd = ::open(Src("huge/p" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, std::int64_t{5} << 30), 0);
    ::close(fd);
  }
  const BatchRun r = Batch(Send({"huge"}), [&](Process& sender, Process&) {
    WaitForBytesIn(100000);  // the manifest went, and data is moving
    ::kill(sender.Pid(), SIGINT);
  });
  EXPECT_EQ(r.sent, 130) << r.so;
  EXPECT_TRUE(HasLine(r.ro, "Batch ended early: the other side stopped")) << r.ro;
  EXPECT_EQ(BatchLine(r.ro), "Batch: 4 files, 1 folder: 0 copied, 0 already there, 0 failed") << r.ro;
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
  FreshCable(8);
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
