// The receive operation against a far sender written at register level,
// including what a well-behaved sender never sends.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "fixture.h"
#include "port/wait.h"
#include "scripted_port.h"
#include "transfer/messages.h"
#include "transfer/receive.h"
#include "transfer/sha256.h"

namespace morvane::test {
namespace {

// Plays a whole receive against a simulated peer and judges it from three sides: labels and
// progress bar, the far end's record of verdicts, resets and turnarounds, and the entries left in
// the temporary directory. A test chooses the port mode, builds a header and data, sets the faults
// the far end shall show, and hands it to Run, which returns the outcome, the digest and what was
// kept. Far-end callbacks look at the state or raise StopSignal in the middle of a transfer. Table
// tests call Renew for each row, because labels, events and files would otherwise carry over.
class ReceiveTest : public OperationTest {
 protected:
  // StopSignal is global to the process, so a value left set would end the next test's waits.
  // Renew reaches this override through the virtual call, which clears the signal between table
  // rows as well.
  void TearDown() override {
    StopSignal = 0;
    OperationTest::TearDown();
  }
  ReceiveResult Run(PortAccess& far) {
    // A named local lives until the operation has returned; an unnamed temporary would be gone
    // before the call.
    ScopedPortAccess access(far);
    return ReceiveOperation();
  }
  // The file `name` after a run.
  Bytes Received(const std::string& name) {
    // A missing file is recorded as a failure and yields empty bytes, so the caller's comparison
    // still runs. ASSERT_TRUE is not possible here, as it needs a function returning void.
    Bytes b;
    EXPECT_TRUE(ReadFileBytes(name, &b)) << name << " was not created";
    return b;
  }
};

// n must not exceed data.size(), or the end iterator runs past the data.
Bytes Prefix(const Bytes& data, std::size_t n) { return Bytes(data.begin(), data.begin() + static_cast<long>(n)); }

// The reference digest is taken over the bytes the sender was meant to deliver, not over the file,
// so it does not depend on what was stored.
Sha256Digest DigestOf(const Bytes& data) {
  Sha256 hash;
  hash.Update(data.data(), data.size());
  return hash.Finish();
}

// ---- Whole transfers -------------------------------------------------------

struct SizeCase {
  std::size_t size;
  bool words;
  bool receiverFirst;
};

class ReceiveSizes : public ReceiveTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ReceiveSizes, StoresExactlyTheAnnouncedBytes) {
  const auto [size, words, receiverFirst] = GetParam();
  ChoosePort(words);
  // The seed follows the size, so that the cases differ in content as well as in length.
  const Bytes data = Pattern(size, static_cast<unsigned>(size) + 3);
  FarSender far(HeaderImage(static_cast<std::int32_t>(size), NameBytes("a.txt")), data);
  if (receiverFirst) far.requestAfterReads = 100000;
  const ReceiveResult result = Run(far);

  // Rounds up: size 0 gives (kFullBlock - 1) / kFullBlock = 0 blocks, size 1 gives exactly 1, and
  // a full block still gives 1.
  const int blocks = static_cast<int>((size + kFullBlock - 1) / kFullBlock);
  EXPECT_EQ(State.Label12->Text(), msg::DataReceived);
  EXPECT_EQ(State.Label6->Text(), std::to_string(blocks));
  EXPECT_EQ(State.Label8->Text(), std::to_string(size));
  EXPECT_EQ(State.Label18->Text(), "a.txt");
  EXPECT_EQ(State.Label19->Text(), "64512");
  EXPECT_EQ(State.Label10->Text(), "");
  EXPECT_EQ(State.Label20->Text(), "");
  EXPECT_EQ(Display().ProgressBar1.Maximum(), blocks);
  // The bar is back at zero by the end, so Position cannot tell whether it ever moved; the step
  // count below shows one step for each block.
  EXPECT_EQ(Display().ProgressBar1.Position(), 0);
  EXPECT_EQ(Display().ProgressBar1.StepCount(), blocks);
  // One good verdict per block and no bad one. For the empty file the expected list is empty too:
  // no verdict goes out at all.
  EXPECT_EQ(far.verdicts, std::vector<bool>(static_cast<std::size_t>(blocks), true));
  EXPECT_EQ(far.nearDataWrites, 0);
  EXPECT_EQ(far.resets, 0);
  EXPECT_EQ(State.TransferFile, -1);
  EXPECT_TRUE(Received("a.txt") == data);
  // The sole entry is the final name, so neither a ".part" nor a temporary name was left behind.
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(result.outcome, Outcome::Done);
  EXPECT_EQ(result.sha256, DigestOf(data));
}

// Port width and order of arrival are spread over the sizes rather than crossed with them. All
// four combinations occur; bytes with the receiver first is covered by size 1 alone, so dropping
// that row would lose it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ReceiveSizes,
    ::testing::Values(SizeCase{0, false, false}, SizeCase{1, false, true}, SizeCase{14, true, false},
                      SizeCase{15, false, false}, SizeCase{100, true, true},
                      SizeCase{64510, false, false}, SizeCase{64511, true, false},
                      SizeCase{2 * 64510, true, true}, SizeCase{300000, false, false}),
    [](const auto& info) {
      // Case names must be unique and may hold only letters, digits and underscores. The size 2 *
      // 64510 becomes "129020_words_receiverFirst".
      return std::to_string(info.param.size) + (info.param.words ? "_words" : "_bytes") +
             (info.param.receiverFirst ? "_receiverFirst" : "");
    });

TEST_F(ReceiveTest, ClearsTheSevenLabelsFirstInOrder) {
  ChoosePort(false);
  State.Label10->SetText("12.00");
  // The checks below use fixed positions from 0 on, so the event of the SetText above has to go
  // first.
  Display().ClearEvents();
  State.TimedOut = 1;  // left by an earlier failed operation: cleared before the first handshake
  FarSender far(HeaderImage(2, NameBytes("x")), Pattern(2));
  Run(far);
  const char* order[] = {"Label6", "Label8", "Label10", "Label12", "Label18", "Label19", "Label20"};
  const auto& ev = Display().Events();
  // Stops the test here when events are missing, as the loop indexes up to ev[13].
  ASSERT_GE(ev.size(), 14u);
  for (int i = 0; i < 7; ++i) {
    // All seven texts are cleared before the first refresh: for i = 2, Label10 is cleared in ev[2]
    // and refreshed in ev[9].
    EXPECT_EQ(ev[i], (DisplayEvent{DisplayEvent::Kind::SetText, order[i], ""}));
    EXPECT_EQ(ev[7 + i], (DisplayEvent{DisplayEvent::Kind::Refresh, order[i], ""}));
  }
  EXPECT_EQ(State.Label12->Text(), msg::DataReceived);
}

TEST_F(ReceiveTest, DamagedBlocksAreAskedForAgain) {
  ChoosePort(true);
  const Bytes data = Pattern(3 * kFullBlock - 7, 11);
  FarSender far(HeaderImage(static_cast<std::int32_t>(data.size()), NameBytes("d.bin")), data);
  // Pairs of block number and damaged attempts. Block 1 passes at once, block 2 fails once, block
  // 3 fails twice, which gives the six verdicts true, false, true, false, false, true.
  far.corruptAttempts = {{2, 1}, {3, 2}};
  Run(far);
  EXPECT_EQ(State.Label12->Text(), msg::DataReceived);
  EXPECT_TRUE(ShownAndRefreshed("Checksum error on block 2"));
  EXPECT_TRUE(ShownAndRefreshed("Checksum error on block 3"));
  EXPECT_EQ(far.verdicts, (std::vector<bool>{true, false, true, false, false, true}));
  // Six attempts but three steps: a damaged attempt does not move the bar.
  EXPECT_EQ(Display().ProgressBar1.StepCount(), 3);
  EXPECT_TRUE(Received("d.bin") == data);
}

// One short of the limit, twice in a row over two blocks: each intact
// block starts the count afresh.
TEST_F(ReceiveTest, DamagedAttemptsCountAfreshForEachBlock) {
  ChoosePort(false);
  const Bytes data = Pattern(2 * kFullBlock + 5, 12);
  FarSender far(HeaderImage(static_cast<std::int32_t>(data.size()), NameBytes("n.bin")), data);
  // Together these are 2 * (DamagedAttemptLimit - 1) damaged attempts. A count kept over the whole
  // transfer would reach the limit at the first damaged attempt of block 2.
  far.corruptAttempts = {{1, DamagedAttemptLimit - 1}, {2, DamagedAttemptLimit - 1}};
  const ReceiveResult result = Run(far);
  EXPECT_EQ(result.outcome, Outcome::Done);
  std::vector<bool> expected;
  for (int b = 0; b < 2; ++b) {
    expected.insert(expected.end(), DamagedAttemptLimit - 1, false);
    expected.push_back(true);
  }
  // The third block, five bytes long, arrives intact the first time.
  expected.push_back(true);
  EXPECT_EQ(far.verdicts, expected);
  EXPECT_TRUE(Received("n.bin") == data);
  // The damaged attempts are no part of the digest.
  EXPECT_EQ(result.sha256, DigestOf(data));
}

// The file goes into the current directory under the final component; the
// label shows the name whole; an existing longer file is replaced.
TEST_F(ReceiveTest, NameWithDirectoriesLandsHereAndReplaces) {
  ChoosePort(false);
  WriteFile("evil", Pattern(5000));
  // A control byte in a part that is thrown away does not matter.
  const std::string sent = "..\\..\\t\x01mp/x:evil";
  FarSender far(HeaderImage(10, NameBytes(sent)), Pattern(10, 4));
  Run(far);
  EXPECT_EQ(State.Label12->Text(), msg::DataReceived);
  // The control byte is shown as the four characters \x01, not sent raw to the label.
  EXPECT_EQ(State.Label18->Text(), "..\\..\\t\\x01mp/x:evil");
  EXPECT_TRUE(Received("evil") == Pattern(10, 4));
  EXPECT_EQ(Entries(), std::vector<std::string>{"evil"});
}

TEST_F(ReceiveTest, Windows1252NameArrivesAsUtf8) {
  ChoosePort(false);
  // The literal is split because e is a hex digit: unsplit, \xDFe would be read as one escape. In
  // Windows-1252, FC, DF and 80 are ü, ß and the euro sign.
  FarSender far(HeaderImage(1, NameBytes("Gr\xFC\xDF" "e \x80.txt")), Pattern(1));
  Run(far);
  EXPECT_EQ(State.Label12->Text(), msg::DataReceived);
  EXPECT_EQ(State.Label18->Text(), "Gr\u00FC\u00DFe \u20AC.txt");
  EXPECT_TRUE(Exists("Gr\u00FC\u00DFe \u20AC.txt"));
}

// ---- Headers a well-behaved sender never sends -----------------------------

TEST_F(ReceiveTest, RefusedHeadersCreateNothing) {
  // "name count 0" sends not even a length byte, unlike the empty name. The zero-byte row gives
  // its length explicitly, since a plain literal would end at the zero and send just "a".
  const struct {
    const char* what;
    Bytes header;
    std::string message;
  } cases[] = {
      {"negative size", HeaderImage(-5, NameBytes("a.txt")), msg::NegativeSize(-5)},
      {"size with the top bit", HeaderImage(INT32_MIN, NameBytes("a.txt")), msg::NegativeSize(INT32_MIN)},
      {"empty name", HeaderImage(1, NameBytes("")), msg::NameRefused("", msg::ReasonNoFinalComponent)},
      {"name count 0", HeaderImage(1, Bytes{}), msg::NameRefused("", msg::ReasonNoFinalComponent)},
      {"ends in a separator", HeaderImage(1, NameBytes("dir\\")),
       msg::NameRefused("dir\\", msg::ReasonNoFinalComponent)},
      {"dot", HeaderImage(1, NameBytes("a/.")), msg::NameRefused("a/.", msg::ReasonDotName)},
      {"dot dot", HeaderImage(1, NameBytes("..")), msg::NameRefused("..", msg::ReasonDotName)},
      {"control byte", HeaderImage(1, NameBytes("a\nb")), msg::NameRefused("a\\x0Ab", msg::ReasonControlByte)},
      {"zero byte", HeaderImage(1, NameBytes(std::string("a\0", 2))),
       msg::NameRefused("a\\x00", msg::ReasonControlByte)},
      {"DEL", HeaderImage(1, NameBytes("\x7F")), msg::NameRefused("\\x7F", msg::ReasonControlByte)},
      {"undefined byte", HeaderImage(1, NameBytes("x\x8F")),
       msg::NameRefused("x\\x8F", msg::ReasonUndefinedByte)},
  };
  for (const auto& c : cases) {
    Renew();
    ChoosePort(false);
    FarSender far(c.header, Pattern(1));
    Run(far);
    EXPECT_EQ(State.Label12->Text(), c.message) << c.what;
    EXPECT_EQ(far.resets, 1) << c.what << ": the port is reset";
    // A plain transfer completes two turnarounds. Stopping at one shows that the header was judged
    // before the receiver went on to the data.
    EXPECT_EQ(far.syncsCompleted, 1) << c.what << ": no second turnaround";
    EXPECT_TRUE(Entries().empty()) << c.what;
    EXPECT_EQ(State.TransferFile, -1) << c.what;
  }
}

// A name count short of the length byte (a 255-byte name): the name is
// the characters that came.
TEST_F(ReceiveTest, NameCountShorterThanItsLengthByte) {
  // The name is as long as the smaller of the length byte and the characters behind it: 254 of
  // 255, 3 of 9, and 3 although five follow.
  const struct {
    Bytes name;
    std::string file;
  } cases[] = {
      {[] { Bytes b{255}; b.insert(b.end(), 254, 'q'); return b; }(), std::string(254, 'q')},
      {Bytes{9, 'a', 'b', 'c'}, "abc"},
      // A count longer than the name: the bytes behind it play no part.
      {Bytes{3, 'x', 'y', 'z', '!', '!'}, "xyz"},
  };
  for (const auto& c : cases) {
    Renew();
    ChoosePort(false);
    FarSender far(HeaderImage(4, c.name), Pattern(4));
    Run(far);
    EXPECT_EQ(State.Label12->Text(), msg::DataReceived) << c.file;
    EXPECT_EQ(State.Label18->Text(), c.file);
    // The stored length has to shrink with the name: 3, not the 9 that the length byte claimed.
    EXPECT_EQ(State.FileName.Length(), c.file.size());
    EXPECT_EQ(Entries(), std::vector<std::string>{c.file});
  }
}

// ---- Failures: the old file stays, the whole blocks are kept ---------------

// A file-size limit for this process while it lives (SIGXFSZ ignored, so a
// write past it fails with EFBIG). Only the soft limit moves: it comes back.
class ScopedFileSizeLimit {
 public:
  // RLIM_INFINITY stands for no limit: nothing is changed, active_ stays false and the destructor
  // has nothing to restore.
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    if (bytes == RLIM_INFINITY) return;
    active_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    // Ignored before the limit drops, because the default action of SIGXFSZ ends the process.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    active_ = active_ && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    if (!active_) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // Comes after the limit is back, so that no write meets the default action while the limit is
    // still low.
    std::signal(SIGXFSZ, previous_);
  }
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

// Each row against a directory that holds keep.txt (and a hard link to it)
// with content of its own. Whatever fails, keep.txt and the link keep that
// content, "<name>.part" holds exactly the whole blocks that arrived (or
// does not exist), and nothing else appears.
TEST_F(ReceiveTest, FailuresLeaveTheOldFileAndKeepTheWholeBlocks) {
  const Bytes old = Pattern(70000, 77);
  const Bytes data = Pattern(4 * kFullBlock - 1000, 5);  // four blocks, the last short
  // Outside the receiving directory, and this process's own.
  const std::string link = "/tmp/morvane-op-keep-target-" + std::to_string(::getpid());
  // The defaults mean "no fault", so a row names just what goes wrong in it. Blocks count from 1,
  // which leaves 0 free for "none". Designated initializers must follow the order of the fields,
  // so a new field with a default can go anywhere but a row has to keep that order.
  const struct {
    const char* what;
    std::string sentName;
    std::size_t headerBytes = SIZE_MAX;
    bool stuckInSecond = false;
    int stopInBlock = 0;
    int ackStuckAfter = 0;
    int damagedBlock = 0;      // arrives damaged on every attempt
    int signalAfterBlock = 0;  // StopSignal set as this block's verdict goes out
    // kFullBlock + 1000 lets block 1 through and leaves room for 1000 bytes of block 2; 3 *
    // kFullBlock + 10 leaves room for ten bytes of block 4. Either way the failing write ends
    // inside a block.
    rlim_t sizeLimit = RLIM_INFINITY;
    const char* inTheWay = "";  // "dir", "link", "fifo": an entry of the sent name
    std::string message;
    Outcome outcome;
    // In each row the good verdicts number exactly keptBlocks, because a block is stored before
    // its verdict goes out. The damaged row has one true and sixteen false, hence one block kept;
    // a block whose write fails gets no verdict.
    std::vector<bool> verdicts;
    int keptBlocks;             // in "<sent name>.part"
  } cases[] = {
      {.what = "header stops in the name", .sentName = "keep.txt", .headerBytes = 10,
       .message = std::string(msg::ReceiveTimeout02), .outcome = Outcome::TimedOut, .verdicts = {}, .keptBlocks = 0},
      {.what = "second turnaround never ends", .sentName = "keep.txt", .stuckInSecond = true,
       .message = std::string(msg::ReceiveTimeout03), .outcome = Outcome::TimedOut, .verdicts = {}, .keptBlocks = 0},
      {.what = "peer stops in block 2", .sentName = "keep.txt", .stopInBlock = 2,
       .message = std::string(msg::ReceiveTimeout03), .outcome = Outcome::TimedOut, .verdicts = {true},
       .keptBlocks = 1},
      {.what = "acknowledgement of block 3 never ends", .sentName = "keep.txt", .ackStuckAfter = 3,
       .message = std::string(msg::ReceiveTimeout04), .outcome = Outcome::TimedOut,
       .verdicts = {true, true, true}, .keptBlocks = 3},
      {.what = "stop signal as block 2's verdict goes out", .sentName = "keep.txt", .signalAfterBlock = 2,
       .message = std::string(msg::ReceiveTimeout04), .outcome = Outcome::Interrupted, .verdicts = {true, true},
       .keptBlocks = 2},
      {.what = "block 2 damaged on every attempt", .sentName = "keep.txt", .damagedBlock = 2,
       .message = msg::ReceiveAttemptLimit(2, 16), .outcome = Outcome::TooManyAttempts,
       .verdicts = [] { std::vector<bool> v(17, false); v[0] = true; return v; }(), .keptBlocks = 1},
      {.what = "disk full in block 2", .sentName = "keep.txt", .sizeLimit = kFullBlock + 1000,
       .message = msg::CannotWrite("keep.txt", std::strerror(EFBIG)), .outcome = Outcome::FileFailed,
       .verdicts = {true}, .keptBlocks = 1},
      {.what = "the last block's write fails", .sentName = "keep.txt", .sizeLimit = 3 * kFullBlock + 10,
       .message = msg::CannotWrite("keep.txt", std::strerror(EFBIG)), .outcome = Outcome::FileFailed,
       .verdicts = {true, true, true}, .keptBlocks = 3},
      {.what = "the name is a directory", .sentName = "folder", .inTheWay = "dir",
       .message = msg::CannotCreate("folder", msg::ReasonNotRegular), .outcome = Outcome::Refused,
       .verdicts = {}, .keptBlocks = 0},
      {.what = "the name is a link to keep.txt", .sentName = "link.txt", .inTheWay = "link",
       .message = msg::CannotCreate("link.txt", msg::ReasonSymlink), .outcome = Outcome::Refused,
       .verdicts = {}, .keptBlocks = 0},
      {.what = "the name is a link to a file elsewhere", .sentName = "far.txt", .inTheWay = "far",
       .message = msg::CannotCreate("far.txt", msg::ReasonSymlink), .outcome = Outcome::Refused,
       .verdicts = {}, .keptBlocks = 0},
      {.what = "the name is a FIFO", .sentName = "pipe", .inTheWay = "fifo",
       .message = msg::CannotCreate("pipe", msg::ReasonNotRegular), .outcome = Outcome::Refused,
       .verdicts = {}, .keptBlocks = 0},
      // 200 characters of Windows-1252, 400 bytes of UTF-8.
      {.what = "a name too long for the file system", .sentName = std::string(200, '\xE9'),
       .message = msg::CannotCreate(
           [] { std::string u; for (int i = 0; i < 200; ++i) u += "\u00E9"; return u; }(), std::strerror(ENAMETOOLONG)),
       .outcome = Outcome::Refused, .verdicts = {}, .keptBlocks = 0},
  };
  for (const auto& c : cases) {
    Renew();
    ChoosePort(false);
    WriteFile("keep.txt", old);
    // The hard link shares the old file's inode, so writing into keep.txt in place would show up
    // under this name as well.
    ASSERT_EQ(::link("keep.txt", "keep-link.txt"), 0);
    // This file lies outside the directory that Renew empties, so each row writes it anew.
    WriteFile(link, old);
    std::vector<std::string> expected{"keep-link.txt", "keep.txt"};
    const std::string way = c.inTheWay;
    if (way == "dir") {
      ASSERT_EQ(::mkdir(c.sentName.c_str(), 0755), 0);
    } else if (way == "link") {
      ASSERT_EQ(::symlink("keep.txt", c.sentName.c_str()), 0);
    } else if (way == "far") {
      ASSERT_EQ(::symlink(link.c_str(), c.sentName.c_str()), 0);
    } else if (way == "fifo") {
      ASSERT_EQ(::mkfifo(c.sentName.c_str(), 0600), 0);
    }
    if (!way.empty()) expected.push_back(c.sentName);
    if (c.keptBlocks > 0) expected.push_back(c.sentName + ".part");
    // Entries keeps the order in which ls prints, and that is sorted; "far.txt", for one, is
    // appended last but listed first.
    std::sort(expected.begin(), expected.end());

    FarSender far(HeaderImage(static_cast<std::int32_t>(data.size()), NameBytes(c.sentName)), data);
    far.headerBytesSent = c.headerBytes;
    far.stuckInSecondTurnaround = c.stuckInSecond;
    far.stopInBlock = c.stopInBlock;
    far.ackNeverIdleAfterBlock = c.ackStuckAfter;
    // 1000 lies far above the sixteen attempts the receiver allows, so an intact copy of the block
    // never comes.
    if (c.damagedBlock) far.corruptAttempts = {{c.damagedBlock, 1000}};
    far.onVerdict = [&](int block, bool) {
      if (block == c.signalAfterBlock) StopSignal = SIGINT;
    };
    ReceiveResult result;
    {
      // The limit covers the run alone. Left in force, it would also bind the files the next row
      // writes.
      ScopedFileSizeLimit limit(c.sizeLimit);
      // Without a working limit the write would succeed and the row would test something else.
      ASSERT_TRUE(c.sizeLimit == RLIM_INFINITY || limit.Active()) << c.what;
      result = Run(far);
    }
    StopSignal = 0;

    EXPECT_EQ(State.Label12->Text(), c.message) << c.what;
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    EXPECT_EQ(far.verdicts, c.verdicts) << c.what;
    EXPECT_EQ(far.resets, 1) << c.what;
    EXPECT_EQ(State.TransferFile, -1) << c.what;
    EXPECT_EQ(Display().ProgressBar1.Position(), 0) << c.what;
    if (c.outcome == Outcome::Refused) {
      EXPECT_EQ(far.syncsCompleted, 1) << c.what << ": no second turnaround";
    }
    Bytes kept;
    ASSERT_TRUE(ReadFileBytes("keep.txt", &kept)) << c.what;
    EXPECT_TRUE(kept == old) << c.what << ": keep.txt changed";
    ASSERT_TRUE(ReadFileBytes("keep-link.txt", &kept)) << c.what;
    EXPECT_TRUE(kept == old) << c.what << ": the hard link changed";
    ASSERT_TRUE(ReadFileBytes(link, &kept)) << c.what;
    EXPECT_TRUE(kept == old) << c.what << ": written through a link";
    EXPECT_EQ(Entries(), expected) << c.what;
    EXPECT_FALSE(result.placed) << c.what;
    EXPECT_EQ(result.kept.blocks, c.keptBlocks) << c.what;
    if (c.keptBlocks > 0) {
      const Bytes part = Received(c.sentName + ".part");
      // Bytes of an unfinished block must not remain: with room for ten bytes of block 4, the file
      // still has to end at 3 * kFullBlock.
      EXPECT_TRUE(part == Prefix(data, static_cast<std::size_t>(c.keptBlocks) * kFullBlock))
          << c.what << ": " << part.size() << " bytes kept";
      EXPECT_EQ(result.kept.bytes, static_cast<std::int64_t>(c.keptBlocks) * kFullBlock) << c.what;
      EXPECT_EQ(result.kept.name, c.sentName + ".part") << c.what;
    }
  }
  ::unlink(link.c_str());
}

// The stop signal ends a wait before its next read, whichever wait it is.
TEST_F(ReceiveTest, AStopSignalEndsTheReceiveAtOnce) {
  ChoosePort(true);
  const Bytes data = Pattern(3 * kFullBlock, 6);
  FarSender far(HeaderImage(static_cast<std::int32_t>(data.size()), NameBytes("s.bin")), data);
  std::uint64_t readsAtSignal = 0;
  // Notes the read count at the moment the signal is set, to be compared with the count at the
  // first reset.
  far.onVerdict = [&](int block, bool) {
    if (block == 1) {
      StopSignal = SIGTERM;
      readsAtSignal = far.reads;
    }
  };
  const ReceiveResult result = Run(far);
  EXPECT_EQ(result.outcome, Outcome::Interrupted);
  // The label shows the same text as when this wait runs out of time; the outcome alone tells
  // Interrupted from TimedOut.
  EXPECT_EQ(State.Label12->Text(), msg::ReceiveTimeout04);
  EXPECT_EQ(far.readsAtFirstReset, readsAtSignal) << "registers read after the signal";
  // Block 1 was already stored when its verdict went out, so it is kept although its
  // acknowledgement did not finish.
  EXPECT_EQ(result.kept.blocks, 1);
}

// Success replaces the old file in one step: another holder of the old file
// and its hard link still see the old content. During the transfer nothing
// but the old entries is to be seen; each block is on file before its good
// verdict, and the whole file is under its name before the last one.
TEST_F(ReceiveTest, SuccessReplacesTheOldFileInOneStep) {
  ChoosePort(false);
  const Bytes old = Pattern(90000, 3);
  // Four blocks, the last of ten bytes; the callback below relies on 4 being the last.
  const Bytes data = Pattern(3 * kFullBlock + 10, 4);
  WriteFile("keep.txt", old);
  ASSERT_EQ(::link("keep.txt", "keep-link.txt"), 0);
  struct stat before;
  ASSERT_EQ(::stat("keep.txt", &before), 0);
  // An open descriptor stays with the old inode whatever happens to the name, so it can show later
  // whether that content was touched.
  const int holder = ::open("keep.txt", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  const std::vector<std::string> names{"keep-link.txt", "keep.txt"};

  FarSender far(HeaderImage(static_cast<std::int32_t>(data.size()), NameBytes("keep.txt")), data);
  std::vector<std::string> problems;
  far.onVerdict = [&](int block, bool good) {
    if (!good) return;
    // Holds where the arriving data can live in a file without a name. With the hidden-name way of
    // storing, an extra entry would be seen here.
    if (Entries() != names) problems.push_back("block " + std::to_string(block) + ": other entries");
    Bytes now;
    ReadFileBytes("keep.txt", &now);
    // Up to block 3 the size is asked of the open descriptor: at the verdict of block 2 it must be
    // exactly 2 * kFullBlock, so nothing may wait in a buffer. At block 4 the file is already in
    // place and is read by name instead.
    if (block < 4) {
      struct stat st;
      if (State.TransferFile < 0 || ::fstat(State.TransferFile, &st) != 0 ||
          st.st_size != static_cast<off_t>(block) * kFullBlock)
        problems.push_back("block " + std::to_string(block) + " not on file before its verdict");
      if (now != old) problems.push_back("keep.txt changed before the last verdict");
    } else if (now != data) {
      problems.push_back("the file is not in place before the last verdict");
    }
  };
  // Under this mask a new file gets 0666 & ~027 = 0640. The old file was made before the change,
  // so the mode check below concerns the new one.
  const mode_t mask = ::umask(027);
  const ReceiveResult result = Run(far);
  ::umask(mask);

  EXPECT_EQ(result.outcome, Outcome::Done);
  EXPECT_EQ(State.Label12->Text(), msg::DataReceived);
  // The streamed part is evaluated just on failure, so front() is not called on an empty list.
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_TRUE(Received("keep.txt") == data);
  EXPECT_EQ(Entries(), names);
  // Ten bytes of spare room make growth visible: 90010 are asked for and exactly 90000 must come.
  Bytes seen(old.size() + 10);
  EXPECT_EQ(::pread(holder, seen.data(), seen.size(), 0), static_cast<ssize_t>(old.size()));
  seen.resize(old.size());
  EXPECT_TRUE(seen == old) << "the holder of the old file sees other content";
  ::close(holder);
  Bytes linked;
  ASSERT_TRUE(ReadFileBytes("keep-link.txt", &linked));
  EXPECT_TRUE(linked == old);
  struct stat after;
  ASSERT_EQ(::stat("keep.txt", &after), 0);
  // The hard link keeps the old inode in use, so its number cannot have been given out again: a
  // different number proves a new file, and the link count of 1 below shows that nothing else
  // shares it.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_nlink, 1u);
}

// An empty file is whole with the header: it is put in place before the
// second turnaround, so that a refusal still reaches the sender.
TEST_F(ReceiveTest, EmptyFileIsInPlaceBeforeTheSecondTurnaround) {
  // The middle row succeeds with one turnaround: no data is due, so the missing second one costs
  // nothing. The last row is refused after the first, while a plain run completes both.
  const struct {
    const char* what;
    bool stuckInSecond;
    bool directoryInTheWay;
    Outcome outcome;
    int syncs;
  } cases[] = {
      {"plain", false, false, Outcome::Done, 2},
      {"second turnaround never ends", true, false, Outcome::Done, 1},
      {"a directory of that name", false, true, Outcome::Refused, 1},
  };
  for (const auto& c : cases) {
    Renew();
    ChoosePort(false);
    if (c.directoryInTheWay) {
      ASSERT_EQ(::mkdir("e.txt", 0755), 0);
    } else {
      // The old file has content, so that finding it empty afterwards proves the replacement.
      WriteFile("e.txt", Pattern(300));
    }
    FarSender far(HeaderImage(0, NameBytes("e.txt")), Bytes{});
    far.stuckInSecondTurnaround = c.stuckInSecond;
    const ReceiveResult result = Run(far);
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    EXPECT_EQ(far.syncsCompleted, c.syncs) << c.what;
    EXPECT_EQ(Entries(), std::vector<std::string>{"e.txt"}) << c.what;
    if (c.directoryInTheWay) {
      EXPECT_EQ(State.Label12->Text(), msg::CannotCreate("e.txt", msg::ReasonNotRegular)) << c.what;
    } else {
      EXPECT_EQ(State.Label12->Text(), msg::DataReceived) << c.what;
      EXPECT_TRUE(Received("e.txt").empty()) << c.what;
    }
  }
}

TEST_F(ReceiveTest, NoPortTouchesNoRegister) {
  State.PortValid = 0;
  ScriptedPort port;
  // The port is installed and would record an access, so an empty list means that PortValid was
  // checked first.
  Run(port);
  EXPECT_EQ(State.Label12->Text(), msg::NoValidPort);
  EXPECT_TRUE(port.Ops().empty());
  EXPECT_TRUE(Entries().empty());
}

// ---- File-system faults (in a child, which may give up privileges) ---------

// Runs `body` in a child process; its exit status is the test's verdict
// (0 pass, 77 skip with the reason on its standard error).
int InChild(const std::function<int()>& body) {
  // fork copies unwritten stdio buffers, and the same text could then be printed by both
  // processes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // _exit keeps the child from returning into the test framework, whose TearDown would delete the
  // directory the parent still needs. Failed EXPECTs in the child go unseen by the parent; the
  // status is all that comes back.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal is kept apart from the bodies' own codes: signal 11 gives 111.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(ReceiveTest, ReadOnlyFileInTheWayEndsTheReceive) {
  ChoosePort(false);
  WriteFile("ro.bin", Pattern(50));
  ASSERT_EQ(::chmod("ro.bin", 0444), 0);
  // mkdtemp makes the directory 0700, which would shut out the changed user. Opened up, it allows
  // replacing entries, so a plain rename over the read-only file would work; the refusal has to
  // come from a look at the file itself.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  // Root writes through any mode bits: the child becomes an ordinary user.
  const int status = InChild([&] {
    // The group goes first: once the user id is dropped, the right to change the group is gone.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      std::fprintf(stderr, "cannot become an ordinary user\n");
      return 77;
    }
    if (::access("ro.bin", W_OK) == 0) {
      std::fprintf(stderr, "the read-only file is writable here\n");
      return 77;
    }
    FarSender far(HeaderImage(5, NameBytes("ro.bin")), Pattern(5));
    Run(far);
    // State and the far end's counters change in the child's memory alone, so they are checked
    // here and turned into codes.
    if (State.Label12->Text() != msg::CannotCreate("ro.bin", std::strerror(EACCES))) return 3;
    if (far.resets != 1 || far.syncsCompleted != 1) return 4;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no way to drop the privilege to write a read-only file";
  EXPECT_EQ(status, 0);
  Bytes kept;
  // The file system is shared with the child, so the content can be checked from the parent.
  ASSERT_TRUE(ReadFileBytes("ro.bin", &kept));
  EXPECT_TRUE(kept == Pattern(50));
}

}  // namespace
}  // namespace morvane::test
