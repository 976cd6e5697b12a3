// The send operation against a far receiver written at register level.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "fixture.h"
#include "port/wait.h"
#include "scripted_port.h"
#include "transfer/messages.h"
#include "transfer/send.h"
#include "transfer/sha256.h"

namespace morvane::test {
namespace {

// Runs the send operation against simulated ports and checks what reached the far end, the labels,
// the progress bar and the returned result. A test sets the shared State (port, file name,
// selection flags), then Run puts the simulated port in place for one SendOperation call; one test
// calls SendFromSource directly instead. FarReceiver splits the bytes it gets at each request, so
// an index into its transmissions tells which phase of the protocol a byte belongs to. State must
// be set before Run, and a test that runs several cases resets it between them, since State and
// StopSignal outlive a single send.
class SendTest : public OperationTest {
 protected:
  // A file of `data` named `name`, chosen in the file list.
  void Choose(const std::string& name, const Bytes& data) {
    WriteFile(name, data);
    Select(name);
  }
  // Sets the edit text and FilePath alike, as a name picked from the list would be. The refusal
  // cases set the two apart, so they don't go through here.
  void Select(const std::string& name) {
    State.Edit1->SetText(name);
    State.FilePath = name;
    State.NoFileSelected = 0;
  }
  // StopSignal is global. Left set, it would end the waits of whichever test runs next.
  void TearDown() override {
    StopSignal = 0;
    OperationTest::TearDown();
  }
  SendResult Run(PortAccess& far) {
    ScopedPortAccess access(far);
    return SendOperation();
  }
};

// "123.45", or the scientific form "1.2346E5".
bool LooksLikeRate(const std::string& text) {
  // Checks the half-open range [from, to). An empty range is refused, so a text such as ".45" or
  // "1.E5" fails for want of digits.
  auto digits = [&](std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
  };
  const std::size_t e = text.find('E');
  if (e != std::string::npos) {
    const std::size_t dot = text.find('.');
    // The mantissa has exactly one digit before the point, and the point may be absent: "1E5"
    // passes with e == 1, "1.2346E5" with dot == 1 and digits 2 to 5. An exponent with a sign is
    // refused.
    const bool mantissa = dot == std::string::npos ? (e == 1 && digits(0, 1))
                                                   : (dot == 1 && digits(0, 1) && digits(2, e));
    return mantissa && digits(e + 1, text.size());
  }
  const std::size_t dot = text.find('.');
  // Exactly two decimals: in "126.00" the point is at 3 and the size is 6. "INF" and "NAN" have no
  // point and fail here.
  return dot != std::string::npos && dot + 3 == text.size() && digits(0, dot) && digits(dot + 1, text.size());
}

// ---- Whole transfers -------------------------------------------------------

struct SizeCase {
  std::size_t size;
  // Selects the port mode through ChoosePort, and is also what usedWords must report for each data
  // block.
  bool words;
};

class SendSizes : public SendTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SendSizes, WritesHeaderAndEveryBlockAsAnnounced) {
  const auto [size, words] = GetParam();
  ChoosePort(words);
  const Bytes data = Pattern(size, static_cast<unsigned>(size));
  Choose("report.doc", data);
  FarReceiver far;
  const SendResult result = Run(far);

  // Rounds up, so an empty file has 0 blocks and kFullBlock + 1 bytes have 2.
  const int blocks = static_cast<int>((size + kFullBlock - 1) / kFullBlock);
  EXPECT_EQ(State.Label12->Text(), msg::DataTransmitted);
  EXPECT_EQ(State.Label6->Text(), std::to_string(blocks));
  EXPECT_EQ(State.Label8->Text(), std::to_string(size));
  EXPECT_EQ(State.Label18->Text(), "report.doc");
  EXPECT_EQ(State.Label19->Text(), "64512");
  EXPECT_TRUE(LooksLikeRate(State.Label10->Text())) << State.Label10->Text();
  EXPECT_TRUE(LooksLikeRate(State.Label20->Text())) << State.Label20->Text();
  // With no block sent there is no block rate to measure, and the label still has to show a
  // number.
  if (blocks == 0) {
    EXPECT_EQ(State.Label20->Text(), "0.00");
  }
  EXPECT_EQ(Display().ProgressBar1.Maximum(), blocks);
  // The bar is back at 0 once the send is over, so only the step count proves that it advanced
  // once per block.
  EXPECT_EQ(Display().ProgressBar1.Position(), 0);
  EXPECT_EQ(Display().ProgressBar1.StepCount(), blocks);
  EXPECT_EQ(State.TransferFile, -1);

  // Two turnarounds and one acknowledgement per block; nothing before the first.
  EXPECT_EQ(far.requests, 2 + blocks);
  // There is one more transmission than there are requests, because each request closes one and
  // opens the next. Index 0 is what came before the first turnaround, 1 is the header, 1 + b is
  // block b, and the last is what followed the final acknowledgement. An empty file gives three:
  // nothing, header, nothing.
  ASSERT_EQ(far.transmissions.size(), static_cast<std::size_t>(3 + blocks));
  EXPECT_TRUE(far.transmissions[0].empty());
  EXPECT_EQ(far.transmissions[1], HeaderImage(static_cast<std::int32_t>(size), NameBytes("report.doc")));
  EXPECT_FALSE(far.usedWords[1]) << "the header goes by byte writes";
  for (int b = 1; b <= blocks; ++b) {
    const std::size_t offset = static_cast<std::size_t>(b - 1) * kFullBlock;
    const std::size_t d = std::min<std::size_t>(kFullBlock, size - offset);
    const Bytes expect = WireImage(data.data() + offset, d);
    const Bytes& got = far.transmissions[1 + b];
    ASSERT_EQ(got.size(), expect.size()) << "block " << b;  // whole chunks, no more
    // Compares the data and the 2 bytes sent with it. The padding that fills up the last chunk
    // counts towards the size checked above, but its content is left open.
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(d + 2), expect.begin()))
        << "block " << b;
    EXPECT_EQ(far.usedWords[1 + b], words) << "block " << b;
  }
  EXPECT_TRUE(far.transmissions.back().empty());
  EXPECT_EQ(result.outcome, Outcome::Done);
  Sha256 hash;
  hash.Update(data.data(), data.size());
  // The digest covers the file's own bytes, without the 2 extra bytes or the padding of each
  // block.
  EXPECT_EQ(result.sha256, hash.Finish());
}

// With the 2 extra bytes, 14 bytes of data make 16 and 15 make 17, which tests both sides of a
// chunk's end. The larger sizes do the same for whole blocks.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SendSizes,
    ::testing::Values(SizeCase{0, false}, SizeCase{1, false}, SizeCase{14, false},
                      SizeCase{15, true}, SizeCase{100, true}, SizeCase{64510, false},
                      SizeCase{64511, true}, SizeCase{2 * 64510, false}, SizeCase{200000, true}),
    [](const auto& info) {
      return std::to_string(info.param.size) + (info.param.words ? "_words" : "_bytes");
    });

TEST_F(SendTest, ClearsTheSevenLabelsFirstInOrder) {
  ChoosePort(false);
  Choose("a.bin", Pattern(10));
  State.Label15->SetText("8-bit implementation");
  // Drops the events of the setup, such as the Label15 text just set, so that index 0 is the first
  // thing the send itself does.
  Display().ClearEvents();
  State.TimedOut = 1;  // left by an earlier failed operation: cleared before the first handshake
  FarReceiver far;
  Run(far);
  const char* order[] = {"Label6", "Label8", "Label10", "Label12", "Label18", "Label19", "Label20"};
  const auto& ev = Display().Events();
  ASSERT_GE(ev.size(), 14u);
  // All seven texts are cleared before the first refresh, so the refresh of label i is at 7 + i.
  // Label15 is not among them and must keep its text.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(ev[i], (DisplayEvent{DisplayEvent::Kind::SetText, order[i], ""}));
    EXPECT_EQ(ev[7 + i], (DisplayEvent{DisplayEvent::Kind::Refresh, order[i], ""}));
  }
  EXPECT_EQ(State.Label15->Text(), "8-bit implementation");
  EXPECT_EQ(State.Label12->Text(), msg::DataTransmitted);
}

// A bad verdict sends the same wire image again and reads nothing new.
TEST_F(SendTest, BadVerdictsRepeatTheBlock) {
  // Attempts are numbered across the whole send. With {2}, attempt 1 is block 1, attempt 2 is
  // block 2 answered bad, and attempt 3 repeats it. With {1, 2}, block 1 goes out three times and
  // block 2 is attempt 4.
  const struct {
    std::set<int> bad;      // attempts answered bad
    int block;              // the block shown in the message
    int attempts;           // attempts of that block
  } cases[] = {{{2}, 2, 2}, {{1, 2}, 1, 3}};
  for (const auto& c : cases) {
    Renew();
    ChoosePort(true);
    const Bytes data = Pattern(kFullBlock + 500, 7);
    Choose("two.bin", data);
    FarReceiver far;
    far.badAttempts = c.bad;
    Run(far);
    EXPECT_EQ(State.Label12->Text(), msg::DataTransmitted);
    const std::string error = "Checksum error on block" + std::to_string(c.block);
    EXPECT_TRUE(ShownAndRefreshed(error)) << error;
    EXPECT_EQ(Display().ProgressBar1.StepCount(), 2);
    // The empty stretch before the first turnaround, the header, two blocks, one repeat per bad
    // verdict, and the empty stretch at the end: 7 for {1, 2}.
    ASSERT_EQ(far.transmissions.size(), 1u + 1u + 2u + c.bad.size() + 1u);
    // Holds only because no block before the repeated one is itself repeated. A case with repeats
    // in both blocks would need another index.
    const std::size_t first = 1 + static_cast<std::size_t>(c.block);
    for (int a = 1; a < c.attempts; ++a)
      EXPECT_EQ(far.transmissions[first + a], far.transmissions[first]) << "attempt " << a + 1;
  }
}

// Bad verdicts on DamagedAttemptLimit attempts in a row end the send after
// the last of them; a good verdict starts the count afresh.
TEST_F(SendTest, BadVerdictsInARowEndAtTheLimit) {
  // Both ends are included, and a range whose end lies before its start is empty.
  auto range = [](int from, int to) {
    std::set<int> s;
    for (int i = from; i <= to; ++i) s.insert(i);
    return s;
  };
  const int limit = DamagedAttemptLimit;
  // If the limit were 3, the first case would answer 1, 2, 4 and 5 bad and 3 and 6 good: each
  // block ends one short of the limit, and a count carried over from block 1 would stop the send
  // too early. The second would answer 1 good and 2 to 4 bad, so block 2 fails after 1 + 3
  // acknowledgements.
  const struct {
    const char* what;
    std::set<int> bad;
    Outcome outcome;
    int acks;
  } cases[] = {
      {"one short of the limit, twice", [&] { auto s = range(1, limit - 1); auto t = range(limit + 1, 2 * limit - 1); s.insert(t.begin(), t.end()); return s; }(),
       Outcome::Done, 2 * limit},
      {"the limit in block 2", range(2, limit + 1), Outcome::TooManyAttempts, 1 + limit},
  };
  for (const auto& c : cases) {
    Renew();
    ChoosePort(false);
    const Bytes data = Pattern(kFullBlock + 9, 2);
    Choose("r.bin", data);
    FarReceiver far;
    far.badAttempts = c.bad;
    const SendResult result = Run(far);
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    // The first two requests are the turnarounds; the rest are acknowledgements, one per attempt.
    EXPECT_EQ(far.requests - 2, c.acks) << c.what;
    if (c.outcome == Outcome::TooManyAttempts) {
      EXPECT_EQ(State.Label12->Text(), msg::SendAttemptLimit(2, limit)) << c.what;
      EXPECT_EQ(far.resets, 1) << c.what;
      EXPECT_EQ(State.Label10->Text(), "") << c.what;
    } else {
      EXPECT_EQ(State.Label12->Text(), msg::DataTransmitted) << c.what;
      // Each block counts once in the digest, however often it was sent.
      Sha256 hash;
      hash.Update(data.data(), data.size());
      EXPECT_EQ(result.sha256, hash.Finish()) << c.what;
    }
  }
}

// The stop signal ends the next wait before its next read; the send ends
// like a time-out.
TEST_F(SendTest, AStopSignalEndsTheSendAtOnce) {
  ChoosePort(true);
  Choose("s.bin", Pattern(3 * kFullBlock, 6));
  FarReceiver far;
  std::uint64_t readsAtSignal = 0;
  // The signal arrives at the second of three acknowledgements, in the middle of the send. The
  // read count taken here must still stand when the port is reset, which proves that no register
  // was polled in between.
  far.onAck = [&](int ack) {
    if (ack == 2) {
      StopSignal = SIGHUP;
      readsAtSignal = far.reads;
    }
  };
  const SendResult result = Run(far);
  EXPECT_EQ(result.outcome, Outcome::Interrupted);
  EXPECT_EQ(State.Label12->Text(), msg::SendTimeout04);
  EXPECT_EQ(far.readsAtFirstReset, readsAtSignal) << "registers read after the signal";
  EXPECT_EQ(State.TransferFile, -1);
}

TEST_F(SendTest, NamesGoOutInWindows1252AndAreCutAt255Bytes) {
  ChoosePort(false);
  const std::string utf8 = "Gr\u00FC\u00DFe \u20AC.txt";
  Choose(utf8, Pattern(3));
  FarReceiver far;
  Run(far);
  EXPECT_EQ(State.Label12->Text(), msg::DataTransmitted);
  EXPECT_EQ(State.Label18->Text(), utf8);
  // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
  // and the "e" would become part of it.
  EXPECT_EQ(far.transmissions[1], HeaderImage(3, NameBytes("Gr\xFC\xDF" "e \x80.txt")));

  // 300 characters typed: the first 255 are kept and opened; the header has
  // room for the length byte 255 and 254 of them.
  Renew();
  ChoosePort(false);
  const std::string kept(255, 'n');
  WriteFile(kept, Pattern(20));
  Select(kept + std::string(45, 'x'));
  FarReceiver far2;
  Run(far2);
  EXPECT_EQ(State.Label12->Text(), msg::DataTransmitted);
  EXPECT_EQ(State.Label18->Text(), kept);
  // Braces make this one byte of value 255, the length byte, and not 255 zero bytes. It counts one
  // character more than the 254 that follow it.
  Bytes name{255};
  name.insert(name.end(), 254, 'n');
  EXPECT_EQ(far2.transmissions[1], HeaderImage(20, name));
  EXPECT_EQ(State.NameCount, 255);
}

// ---- Refusals before the first handshake -------------------------------------

TEST_F(SendTest, RefusesWithoutTouchingTheLines) {
  const std::string fifoName = "pipe";
  // Opening a FIFO for reading normally blocks until a writer comes, so a send that did not refuse
  // it could hang here.
  ASSERT_EQ(::mkfifo(fifoName.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir("folder", 0700), 0);
  {
    const int fd = ::open("huge.bin", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // 2^31 bytes is one more than a signed 32-bit size, the type given to the header, can hold.
    // Being sparse, the file takes almost no disk space.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0) << "a sparse file of 2 GiB";
    ::close(fd);
  }
  WriteFile("ok.bin", Pattern(5));
  const struct {
    std::string edit;
    std::string filePath;
    std::string message;
  } cases[] = {
      {"ok.bin", "", std::string(msg::FileNotFound)},  // nothing clicked yet
      {"missing.bin", "missing.bin", std::string(msg::FileNotFound)},
      {"*.*", "*.*", std::string(msg::FileNotFound)},
      {"\u4E2D.txt", "\u4E2D.txt", msg::NameNotRepresentable("\u4E2D.txt")},
      {fifoName, fifoName, msg::NotARegularFile(fifoName)},
      {"folder", "folder", msg::NotARegularFile("folder")},
      {"huge.bin", "huge.bin", msg::FileTooLarge("huge.bin")},
  };
  for (const auto& c : cases) {
    // Resets the state but not the directory, since every case needs the files made above.
    ResetStateForTest();
    Display().Attach();
    ChoosePort(false);
    State.Edit1->SetText(c.edit);
    State.FilePath = c.filePath;
    FarReceiver far;
    Run(far);
    EXPECT_EQ(State.Label12->Text(), c.message) << c.edit;
    // No request means that the refusal came before the first handshake, yet the port is still
    // reset once.
    EXPECT_EQ(far.requests, 0) << c.edit;
    EXPECT_EQ(far.resets, 1) << c.edit << ": the port is reset";
    EXPECT_EQ(State.Label18->Text(), "") << c.edit;
    EXPECT_EQ(State.Label19->Text(), "") << c.edit;
    EXPECT_EQ(State.TransferFile, -1) << c.edit;
  }
}

// Stricter than the refusals above: with no port or no file chosen, not even the reset may happen.
// The first pass has a file but no port, the second a port but no file.
TEST_F(SendTest, NoPortOrNoFileTouchesNoRegister) {
  WriteFile("a.bin", Pattern(5));
  for (int which = 0; which < 2; ++which) {
    ResetStateForTest();
    Display().Attach();
    Select("a.bin");
    if (which == 0) {
      State.PortValid = 0;
    } else {
      ChoosePort(false);
      // Has to follow Select, which clears this flag.
      State.NoFileSelected = 1;
    }
    ScriptedPort port;
    Run(port);
    EXPECT_EQ(State.Label12->Text(), which == 0 ? msg::NoValidPort : msg::NoValidFile);
    EXPECT_TRUE(port.Ops().empty());
    EXPECT_EQ(State.TransferFile, -1);
  }
}

TEST_F(SendTest, ReadOnlyFileIsSent) {
  ChoosePort(false);
  Choose("ro.bin", Pattern(40));
  // The mode changes only after the file is written. For an ordinary user, an open that also asked
  // for write access would now fail.
  ASSERT_EQ(::chmod("ro.bin", 0400), 0);
  FarReceiver far;
  Run(far);
  EXPECT_EQ(State.Label12->Text(), msg::DataTransmitted);
}

// A source that is a whole file (the window's choice by its bytes on disk)
// is sized again after the wait for the receiver, as a chosen file is; a
// part of a file goes at the size it was given.
TEST_F(SendTest, AWholeFileSourceIsSizedAfterTheWait) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole file" : "part");
    ResetStateForTest();
    Display().Attach();
    ChoosePort(false);
    WriteFile("grown.bin", Pattern(40));
    const int fd = ::open("grown.bin", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FarReceiver far;
    ScopedPortAccess access(far);
    // The file holds 40 bytes but the source says 10, so the announced size shows which of the two
    // was used: 40 for a whole file, 10 for a part.
    const SendResult r =
        SendFromSource(SendSource{.wireName = "grown.bin", .shownName = "grown.bin", .fd = fd, .size = 10, .wholeFile = whole});
    ::close(fd);
    EXPECT_EQ(r.outcome, Outcome::Done);
    ASSERT_GE(far.transmissions.size(), 2u);
    ASSERT_GE(far.transmissions[1].size(), 4u);
    // The header starts with the size, low byte first: 40 arrives as 40, 0, 0, 0. The cast keeps
    // the top byte out of a signed int when it is shifted by 24.
    const std::uint32_t announced = far.transmissions[1][0] | far.transmissions[1][1] << 8 |
                                    far.transmissions[1][2] << 16 | static_cast<std::uint32_t>(far.transmissions[1][3]) << 24;
    EXPECT_EQ(announced, whole ? 40u : 10u);
  }
}

// ---- Failures during the transfer ------------------------------------------

// The file loses its second block while the first is acknowledged: the
// send stops instead of sending a block the receiver cannot match.
TEST_F(SendTest, FileThatShrinksEndsTheSend) {
  ChoosePort(false);
  Choose("shrinks.bin", Pattern(3 * kFullBlock, 3));
  FarReceiver far;
  far.onAck = [](int ack) {
    if (ack == 1) {
      // Leaves block 1 whole and 100 bytes of block 2, which was a full block when the header
      // announced the size.
      ASSERT_EQ(::truncate("shrinks.bin", kFullBlock + 100), 0);
    }
  };
  Run(far);
  EXPECT_EQ(State.Label12->Text(),
            msg::BlockReadShort("shrinks.bin", 2, kFullBlock, 100, msg::ReasonEndOfFile));
  EXPECT_EQ(far.resets, 1);
  EXPECT_EQ(State.TransferFile, -1);
  ASSERT_EQ(far.transmissions.size(), 4u);  // header, block 1, nothing of block 2
  EXPECT_TRUE(far.transmissions[3].empty());
  EXPECT_EQ(State.Label10->Text(), "");
}

TEST_F(SendTest, TimeoutsShowTheirNumberedMessage) {
  // answerRequests is how many requests get an answer, with 1 << 30 standing for no limit.
  // stuckFrom counts as the transmissions do: 1 is the header, 2 is block 1, and 0 leaves the FIFO
  // working. In the third case both turnarounds are answered and the acknowledgement is not, so
  // block 1 is out in full: 100 bytes and 2 more, padded to 112.
  const struct {
    const char* what;
    std::size_t size;
    int answerRequests;
    int stuckFrom;
    std::string_view message;
    std::size_t blockBytes;  // bytes of block 1 that went out
  } cases[] = {
      {"FIFO full during the name", 100, 1 << 30, 1, msg::SendTimeout02, 0},
      {"FIFO full during block 1", 100, 1 << 30, 2, msg::SendTimeout03, 16},
      {"acknowledgement never answered", 100, 2, 0, msg::SendTimeout04, 112},
      // The second turnaround is never answered: no data goes out, and an
      // empty file is not reported transmitted.
      {"second turnaround, empty file", 0, 1, 0, msg::SendTimeout03, 0},
  };
  for (const auto& c : cases) {
    Renew();
    ChoosePort(false);
    Choose("t.bin", Pattern(c.size));
    FarReceiver far;
    far.answerRequests = c.answerRequests;
    far.fifoStuckFromTransmission = c.stuckFrom;
    Run(far);
    EXPECT_EQ(State.Label12->Text(), c.message) << c.what;
    EXPECT_EQ(State.TimedOut, 1) << c.what;
    EXPECT_EQ(far.resets, 1) << c.what;
    EXPECT_EQ(State.TransferFile, -1) << c.what;
    EXPECT_EQ(State.Label10->Text(), "") << c.what;
    EXPECT_EQ(State.Label20->Text(), "") << c.what;
    EXPECT_EQ(Display().ProgressBar1.Position(), 0) << c.what;
    // Index 2 exists only once the second turnaround was requested. A send that ended in the
    // header counts as 0 bytes of block 1.
    const std::size_t sent = far.transmissions.size() > 2 ? far.transmissions[2].size() : 0;
    EXPECT_EQ(sent, c.blockBytes) << c.what;
  }
}

}  // namespace
}  // namespace morvane::test
