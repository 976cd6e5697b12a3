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
#include "scripted_port.h"
#include "transfer/messages.h"
#include "transfer/receive.h"

namespace morvane::test {
namespace {

class ReceiveTest : public OperationTest {
 protected:
  void Run(PortAccess& far) {
    ScopedPortAccess access(far);
    ReceiveOperation();
  }
  // The file `name` after a run.
  Bytes Received(const std::string& name) {
    Bytes b;
    EXPECT_TRUE(ReadFileBytes(name, &b)) << name << " was not created";
    return b;
  }
};

Bytes Prefix(const Bytes& data, std::size_t n) { return Bytes(data.begin(), data.begin() + static_cast<long>(n)); }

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
  const Bytes data = Pattern(size, static_cast<unsigned>(size) + 3);
  FarSender far(HeaderImage(static_cast<std::int32_t>(size), NameBytes("a.txt")), data);
  if (receiverFirst) far.requestAfterReads = 100000;
  Run(far);

  const int blocks = static_cast<int>((size + kFullBlock - 1) / kFullBlock);
  EXPECT_EQ(State.Label12->Text(), msg::DataReceived);
  EXPECT_EQ(State.Label6->Text(), std::to_string(blocks));
  EXPECT_EQ(State.Label8->Text(), std::to_string(size));
  EXPECT_EQ(State.Label18->Text(), "a.txt");
  EXPECT_EQ(State.Label19->Text(), "64512");
  EXPECT_EQ(State.Label10->Text(), "");
  EXPECT_EQ(State.Label20->Text(), "");
  EXPECT_EQ(Display().ProgressBar1.Maximum(), blocks);
  EXPECT_EQ(Display().ProgressBar1.Position(), 0);
  EXPECT_EQ(Display().ProgressBar1.StepCount(), blocks);
  EXPECT_EQ(far.verdicts, std::vector<bool>(static_cast<std::size_t>(blocks), true));
  EXPECT_EQ(far.nearDataWrites, 0);
  EXPECT_EQ(far.resets, 0);
  EXPECT_EQ(State.TransferFile, -1);
  EXPECT_TRUE(Received("a.txt") == data);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReceiveSizes,
    ::testing::Values(SizeCase{0, false, false}, SizeCase{1, false, true}, SizeCase{14, true, false},
                      SizeCase{15, false, false}, SizeCase{100, true, true},
                      SizeCase{64510, false, false}, SizeCase{64511, true, false},
                      SizeCase{2 * 64510, true, true}, SizeCase{300000, false, false}),
    [](const auto& info) {
      return std::to_string(info.param.size) + (info.param.words ? "_words" : "_bytes") +
             (info.param.receiverFirst ? "_receiverFirst" : "");
    });

TEST_F(ReceiveTest, ClearsTheSevenLabelsFirstInOrder) {
  ChoosePort(false);
  State.Label10->SetText("12.00");
  Display().ClearEvents();
  State.TimedOut = 1;  // left by an earlier failed operation: cleared before the first handshake
  FarSender far(HeaderImage(2, NameBytes("x")), Pattern(2));
  Run(far);
  const char* order[] = {"Label6", "Label8", "Label10", "Label12", "Label18", "Label19", "Label20"};
  const auto& ev = Display().Events();
  ASSERT_GE(ev.size(), 14u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(ev[i], (DisplayEvent{DisplayEvent::Kind::SetText, order[i], ""}));
    EXPECT_EQ(ev[7 + i], (DisplayEvent{DisplayEvent::Kind::Refresh, order[i], ""}));
  }
  EXPECT_EQ(State.Label12->Text(), msg::DataReceived);
}

TEST_F(ReceiveTest, DamagedBlocksAreAskedForAgain) {
  ChoosePort(true);
  const Bytes data = Pattern(3 * kFullBlock - 7, 11);
  FarSender far(HeaderImage(static_cast<std::int32_t>(data.size()), NameBytes("d.bin")), data);
  far.corruptAttempts = {{2, 1}, {3, 2}};
  Run(far);
  EXPECT_EQ(State.Label12->Text(), msg::DataReceived);
  EXPECT_TRUE(ShownAndRefreshed("Checksum error on block 2"));
  EXPECT_TRUE(ShownAndRefreshed("Checksum error on block 3"));
  EXPECT_EQ(far.verdicts, (std::vector<bool>{true, false, true, false, false, true}));
  EXPECT_EQ(Display().ProgressBar1.StepCount(), 3);
  EXPECT_TRUE(Received("d.bin") == data);
}

// The file goes into the current directory under the final component; the
// label shows the name whole; an existing longer file is replaced.
TEST_F(ReceiveTest, NameWithDirectoriesLandsHereAndReplaces) {
  ChoosePort(false);
  WriteFile("evil", Pattern(5000));
  const std::string sent = "..\\..\\tmp/x:evil";
  FarSender far(HeaderImage(10, NameBytes(sent)), Pattern(10, 4));
  Run(far);
  EXPECT_EQ(State.Label12->Text(), msg::DataReceived);
  EXPECT_EQ(State.Label18->Text(), sent);
  EXPECT_TRUE(Received("evil") == Pattern(10, 4));
  EXPECT_EQ(Entries(), std::vector<std::string>{"evil"});
}

TEST_F(ReceiveTest, Windows1252NameArrivesAsUtf8) {
  ChoosePort(false);
  FarSender far(HeaderImage(1, NameBytes("Gr\xFC\xDF" "e \x80.txt")), Pattern(1));
  Run(far);
  EXPECT_EQ(State.Label12->Text(), msg::DataReceived);
  EXPECT_EQ(State.Label18->Text(), "Gr\u00FC\u00DFe \u20AC.txt");
  EXPECT_TRUE(Exists("Gr\u00FC\u00DFe \u20AC.txt"));
}

// ---- Headers a well-behaved sender never sends -----------------------------

TEST_F(ReceiveTest, RefusedHeadersCreateNothing) {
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
    EXPECT_EQ(far.syncsCompleted, 1) << c.what << ": no second turnaround";
    EXPECT_TRUE(Entries().empty()) << c.what;
    EXPECT_EQ(State.TransferFile, -1) << c.what;
  }
}

// A name count short of the length byte (a 255-byte name): the name is
// the characters that came.
TEST_F(ReceiveTest, NameCountShorterThanItsLengthByte) {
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
    EXPECT_EQ(State.FileName.Length(), c.file.size());
    EXPECT_EQ(Entries(), std::vector<std::string>{c.file});
  }
}

TEST_F(ReceiveTest, EntriesInTheWayAreNeverFollowedOrReplaced) {
  WriteFile("/tmp/morvane-op-target-keep", Pattern(7));  // outside the test's directory
  ASSERT_EQ(::symlink("/tmp/morvane-op-target-keep", "link.txt"), 0);
  ASSERT_EQ(::mkdir("folder", 0700), 0);
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  const struct {
    const char* name;
    std::string_view reason;
  } cases[] = {{"link.txt", msg::ReasonSymlink},
               {"folder", msg::ReasonNotRegular},
               {"pipe", msg::ReasonNotRegular}};
  for (const auto& c : cases) {
    ResetStateForTest();
    Display().Attach();
    ChoosePort(false);
    FarSender far(HeaderImage(3, NameBytes(c.name)), Pattern(3));
    Run(far);
    EXPECT_EQ(State.Label12->Text(), msg::CannotCreate(c.name, c.reason));
    EXPECT_EQ(far.resets, 1) << c.name;
    EXPECT_EQ(State.TransferFile, -1) << c.name;
  }
  Bytes kept;
  ASSERT_TRUE(ReadFileBytes("/tmp/morvane-op-target-keep", &kept));
  EXPECT_TRUE(kept == Pattern(7)) << "the link's target was written";
  ::unlink("/tmp/morvane-op-target-keep");
}

// ---- Time-outs -------------------------------------------------------------

TEST_F(ReceiveTest, TimeoutsShowTheirNumberedMessage) {
  const Bytes data = Pattern(6 * kFullBlock, 5);
  const std::string name = "transfer-of-six-full-blocks.bin";  // a header of 38 bytes
  const Bytes header = HeaderImage(static_cast<std::int32_t>(data.size()), NameBytes(name));
  const struct {
    const char* what;
    std::size_t headerBytes;
    bool stuckInSecond;
    int stopInBlock;
    int ackStuckAfter;
    std::string_view message;
    int storedBlocks;  // -1: no file created
  } cases[] = {
      {"header never fills the FIFO", 10, false, 0, 0, msg::ReceiveTimeout02, -1},
      {"header stops in the name", 18, false, 0, 0, msg::ReceiveTimeout02, -1},
      {"second turnaround never ends", SIZE_MAX, true, 0, 0, msg::ReceiveTimeout03, -1},
      {"block 5 stops half way", SIZE_MAX, false, 5, 0, msg::ReceiveTimeout03, 4},
      {"acknowledgement of block 5 never ends", SIZE_MAX, false, 0, 5, msg::ReceiveTimeout04, 4},
  };
  for (const auto& c : cases) {
    Renew();
    ChoosePort(false);
    FarSender far(header, data);
    far.headerBytesSent = c.headerBytes;
    far.stuckInSecondTurnaround = c.stuckInSecond;
    far.stopInBlock = c.stopInBlock;
    far.ackNeverIdleAfterBlock = c.ackStuckAfter;
    Run(far);
    EXPECT_EQ(State.Label12->Text(), c.message) << c.what;
    EXPECT_EQ(State.TimedOut, 1) << c.what;
    EXPECT_EQ(far.resets, 1) << c.what;
    EXPECT_EQ(State.TransferFile, -1) << c.what;
    EXPECT_EQ(Display().ProgressBar1.Position(), 0) << c.what;
    if (c.storedBlocks < 0) {
      EXPECT_TRUE(Entries().empty()) << c.what;
    } else {
      EXPECT_TRUE(Received(name) == Prefix(data, static_cast<std::size_t>(c.storedBlocks) * kFullBlock))
          << c.what;
    }
  }
}

TEST_F(ReceiveTest, NoPortTouchesNoRegister) {
  State.PortValid = 0;
  ScriptedPort port;
  Run(port);
  EXPECT_EQ(State.Label12->Text(), msg::NoValidPort);
  EXPECT_TRUE(port.Ops().empty());
  EXPECT_TRUE(Entries().empty());
}

// ---- File-system faults (in a child, which may give up privileges) ---------

// Runs `body` in a child process; its exit status is the test's verdict
// (0 pass, 77 skip with the reason on its standard error).
int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(ReceiveTest, WriteFailuresEndTheReceiveNamingTheFile) {
  ChoosePort(false);
  const Bytes data = Pattern(3 * kFullBlock, 9);
  const Bytes header = HeaderImage(static_cast<std::int32_t>(data.size()), NameBytes("full.bin"));
  // No space left after the first block: a file-size limit gives EFBIG,
  // for root as for anyone, once SIGXFSZ is ignored.
  const int status = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(kFullBlock + 1000), static_cast<rlim_t>(kFullBlock + 1000)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    FarSender far(header, data);
    Run(far);
    const std::string expect = msg::CannotWrite("full.bin", std::strerror(EFBIG));
    if (State.Label12->Text() != expect) return 3;
    if (far.resets != 1 || State.TransferFile != -1) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The first block stored whole, the second only as far as the limit let.
  Bytes got;
  ASSERT_TRUE(ReadFileBytes("full.bin", &got));
  EXPECT_EQ(got.size(), static_cast<std::size_t>(kFullBlock + 1000));
  EXPECT_TRUE(got == Prefix(data, got.size()));
}

TEST_F(ReceiveTest, ReadOnlyFileInTheWayEndsTheReceive) {
  ChoosePort(false);
  WriteFile("ro.bin", Pattern(50));
  ASSERT_EQ(::chmod("ro.bin", 0444), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  // Root writes through any mode bits: the child becomes an ordinary user.
  const int status = InChild([&] {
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
    if (State.Label12->Text() != msg::CannotCreate("ro.bin", std::strerror(EACCES))) return 3;
    if (far.resets != 1 || far.syncsCompleted != 2) return 4;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no way to drop the privilege to write a read-only file";
  EXPECT_EQ(status, 0);
  Bytes kept;
  ASSERT_TRUE(ReadFileBytes("ro.bin", &kept));
  EXPECT_TRUE(kept == Pattern(50));
}

}  // namespace
}  // namespace morvane::test
