// morvane-cli's argument parsing and its terminal display.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "port/state.h"
#include "tools/cli/batch_display.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/closing_lines.h"
#include "tools/cli/terminal_display.h"
#include "tools/cli/terminal_lines.h"

namespace morvane::cli {
namespace {

// Feeds fixed inputs to the command-line client's parser, text builders and two displays, and
// compares the results with literal expectations. The parser, the line builders and the exit
// status are checked through tables of cases, each calling a function directly. The display tests
// instead attach a display to the global State, drive its labels and progress bar as a transfer
// would, and read back what reached two temporary files. Those tests end the display's scope
// first, then reset State, then compare, so the output includes what the display writes as it goes
// away and the next test starts afresh.
struct ArgsCase {
  std::vector<std::string> args;
  bool ok;
  Command command;
  // Written in normalized form, not as typed: 3bch, 0x3BC and 3BCh are one port and come back as
  // 3BCh, and without --port the expected value is 378h.
  std::string port;  // as PortNameText writes it
  std::string file;
  std::string dir;
};

// In rows with ok false, just the failure and a non-empty error are checked; their command, port,
// file and dir columns are never compared. A row with two files and ok true checks that file holds
// the first one, while the same two files after --single are refused.
TEST(CliArguments, Table) {
  const ArgsCase cases[] = {
      {{"send", "a.txt"}, true, Command::Send, "378h", "a.txt", ""},
      {{"send", "--port", "278h", "a.txt"}, true, Command::Send, "278h", "a.txt", ""},
      {{"send", "a.txt", "--port=3bch"}, true, Command::Send, "3BCh", "a.txt", ""},
      {{"send", "--port", "378", "--", "--odd name"}, true, Command::Send, "378h", "--odd name", ""},
      {{"send", "-"}, true, Command::Send, "378h", "-", ""},
      {{"send", "--port", "0x3BC", "a"}, true, Command::Send, "3BCh", "a", ""},
      {{"receive"}, true, Command::Receive, "378h", "", ""},
      {{"receive", "--dir", "/tmp/x", "--port", "3BCh"}, true, Command::Receive, "3BCh", "", "/tmp/x"},
      {{"receive", "--dir=in"}, true, Command::Receive, "378h", "", "in"},
      {{"--help"}, true, Command::Help, "378h", "", ""},
      {{"send", "-h"}, true, Command::Help, "378h", "", ""},
      {{}, false, Command::Help, "378h", "", ""},
      {{"copy", "a"}, false, Command::Help, "378h", "", ""},
      {{"send"}, false, Command::Send, "378h", "", ""},
      {{"send", "a", "b"}, true, Command::Send, "378h", "a", ""},
      {{"send", "--single", "a", "b"}, false, Command::Send, "378h", "", ""},
      {{"send", "--single=yes", "a"}, false, Command::Send, "378h", "", ""},
      {{"send", "--port", "2F8h", "a"}, true, Command::Send, "2F8h", "a", ""},
      {{"send", "--port", "d010h,d000h", "a"}, true, Command::Send, "D010h,D000h", "a", ""},
      {{"receive", "--port=parport1"}, true, Command::Receive, "parport1", "", ""},
      {{"ports"}, true, Command::Ports, "378h", "", ""},
      {{"ports", "--port", "0xD010"}, true, Command::Ports, "D010h", "", ""},
      {{"ports", "x"}, false, Command::Ports, "378h", "", ""},
      {{"ports", "--dir", "x"}, false, Command::Ports, "378h", "", ""},
      {{"send", "--port", "parport", "a"}, false, Command::Send, "378h", "", ""},
      {{"send", "--port", "D010h,D012h", "a"}, false, Command::Send, "378h", "", ""},
      {{"send", "--port", "378h,", "a"}, false, Command::Send, "378h", "", ""},
      {{"send", "--port"}, false, Command::Send, "378h", "", ""},
      {{"send", "--port", " 378", "a"}, false, Command::Send, "378h", "", ""},
      {{"send", "--port", "278h", "--port", "378h", "a"}, false, Command::Send, "378h", "", ""},
      {{"send", "--dir", "x", "a"}, false, Command::Send, "378h", "", ""},
      {{"send", "--verbose", "a"}, false, Command::Send, "378h", "", ""},
      {{"receive", "file"}, false, Command::Receive, "378h", "", ""},
      {{"receive", "--dir="}, false, Command::Receive, "378h", "", ""},
  };
  for (const auto& c : cases) {
    // Joins the arguments into one string, so that a failing row can be told from the others in
    // the message.
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const ParseResult r = ParseArguments(c.args);
    // A fatal check, unlike those below: when ok itself is wrong, the fields of the result say
    // nothing useful, so the test stops at that row and prints the parser's error.
    ASSERT_EQ(r.ok, c.ok) << shown << r.error;
    if (!c.ok) {
      EXPECT_FALSE(r.error.empty()) << shown;
      continue;
    }
    EXPECT_EQ(r.arguments.command, c.command) << shown;
    EXPECT_EQ(PortNameText(r.arguments.port), c.port) << shown;
    EXPECT_EQ(r.arguments.file, c.file) << shown;
    EXPECT_EQ(r.arguments.directory, c.dir) << shown;
  }
}

// Escaping works byte by byte, as \x and two uppercase hex digits, so one refused character of two
// bytes gives two escapes. Being valid UTF-8 is not enough to pass: C2 9B is well formed but
// encodes a control character, while the umlaut and the euro sign go through unchanged.
TEST(CliTerminal, EscapesWhatWouldActOnATerminal) {
  const struct {
    // Held as std::string and not as a C string because the last case contains a NUL byte; its
    // explicit length of 4 keeps that byte in the input.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"Gr\u00FC\u00DFe \u20AC", "Gr\u00FC\u00DFe \u20AC"},
      {"\x1B[2Jx", "\\x1B[2Jx"},
      {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {"del\x7F", "del\\x7F"},
      {"c1\xC2\x9B", "c1\\xC2\\x9B"},        // U+009B, the 8-bit CSI
      {"bad\xFF\xC3", "bad\\xFF\\xC3"},      // not UTF-8
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},   // surrogate
      {std::string("nul\0", 4), "nul\\x00"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForTerminal(c.in), c.out) << c.out;
}

// Captures what a display writes to its two streams.
struct Streams {
  // The object owns both files, and tmpfile has the system delete them when they are closed. A
  // copy would close them a second time, so hand out the pointers and don't copy the struct.
  Streams() : out(std::tmpfile()), err(std::tmpfile()) {}
  ~Streams() {
    std::fclose(out);
    std::fclose(err);
  }
  // Returns the whole content from the start, whatever the current position. The flush has to come
  // before the rewind and the reading, since C requires a flush or a reposition between writing
  // and reading one stream.
  static std::string Read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    // c is an int so that a byte of FF stays distinct from EOF; with a char the loop could end
    // early at such a byte.
    for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
  }
  std::FILE* out;
  std::FILE* err;
};

TEST(CliTerminal, EachTextOnItsOwnLineAndTheWaitAndBarOnlyWhenAsked) {
  for (bool bar : {false, true}) {
    Streams s;
    // Captured by reference below, so the test moves time by adding to it and the rates and times
    // left come out the same on each run.
    long long now = 5000;  // the display's clock, in milliseconds
    {
      TerminalDisplay display(s.out, s.err, bar, [&now] { return now; });
      display.Attach();
      // Gives the peer and the cost of one read, which the wait line needs: 536870911 reads at
      // 1e-6 s are about 537 s, shown as at most 9 min.
      display.ExpectPeer(Peer::Sender, 1e-6);
      State.Label12->SetText("");  // cleared labels print nothing
      display.ShowPeerWait(PhasePollLimit);
      // The literal is split because b is a hex digit: written in one piece, the compiler would
      // read \x1Bb as a single escape.
      State.Label18->SetText("a\x1B" "b");
      State.Edit1->SetText("typed");  // the file-name box is not shown
      // Four blocks, the last one short; one second for the first block,
      // then one more for the second.
      State.FileLen = 3 * BlockDataSize + 1000;
      // The bar at 0.0 KiB is expected before the first step and already shows the total, so
      // FileLen must be set by now: 3 * 64510 + 1000 = 194530 bytes, or 190.0 KiB.
      State.ProgressBar1->SetMaximum(4);
      State.ProgressBar1->SetStep(1);
      now += 1000;
      // One block of 64510 bytes in one second gives 63 KiB/s. Of the 20 places 6.6 are due and 6
      // are filled, while the 130020 bytes left need 2.02 s and are shown as 3 s: the bar rounds
      // down, the time up.
      State.ProgressBar1->StepIt();
      // A status line in mid-transfer rubs out the bar first, and the bar is not drawn again until
      // the next step.
      State.Label12->SetText("Checksum error on block 2");
      now += 1000;
      State.ProgressBar1->StepIt();
      // Going back to 0 must not draw an empty bar: after the bar for two blocks, the expected
      // text holds nothing but the rub-out.
      State.ProgressBar1->SetPosition(0);
      State.Label10->SetText("12.50");
      State.Label12->SetText("Data transmitted");
      // The display must also store what it is given, even text it does not print, because the
      // value can be read back through State.
      EXPECT_EQ(State.Edit1->Text(), "typed");
      EXPECT_EQ(State.ProgressBar1->Maximum(), 4);
    }
    // State is global and outlives the display, so what this pass put there, such as FileLen, must
    // not reach the next pass.
    ResetStateForTest();
    EXPECT_EQ(Streams::Read(s.out),
              "File name: a\\x1Bb\n"
              "Status: Checksum error on block 2\n"
              "File transfered at rate: 12.50 KiB/s\n"
              "Status: Data transmitted\n");
    const std::string err = Streams::Read(s.err);
    if (!bar) {
      EXPECT_EQ(err, "");
    } else {
      // The wait, rubbed out by the next line; the bar before any block,
      // after one and after two, each over the one before.
      EXPECT_EQ(err,
                "\rwaiting for the sender (at most 9 min)\033[K\r\033[K"
                "\r[                    ] 0.0/190.0 KiB  -- KiB/s  --:-- left\033[K"
                "\r[######              ] 63.0/190.0 KiB  63 KiB/s  0:03 left\033[K\r\033[K"
                "\r[#############       ] 126.0/190.0 KiB  63 KiB/s  0:02 left\033[K\r\033[K");
    }
  }
}

// The bar counts the data of the blocks done (64510 bytes each), not what
// crossed the cable for them (64512, with the checksum): after 99 of 100
// whole blocks 2 bytes a block add up to 0.2 KiB.
TEST(CliTerminal, TheBarCountsDataBytes) {
  Streams s;
  {
    // The clock stands still, so no rate can be worked out; this test looks at the byte counts
    // alone.
    TerminalDisplay display(s.out, s.err, true, [] { return 0LL; });
    display.Attach();
    State.FileLen = 100 * BlockDataSize;
    State.ProgressBar1->SetMaximum(100);
    State.ProgressBar1->SetStep(1);
    for (int block = 1; block <= 99; ++block) State.ProgressBar1->StepIt();
  }
  ResetStateForTest();
  const std::string err = Streams::Read(s.err);
  // Finds the last bar drawn. A rub-out is a carriage return followed by an escape character, not
  // by a bracket, so it does not match.
  const std::size_t last = err.rfind("\r[");
  ASSERT_NE(last, std::string::npos) << err;
  EXPECT_NE(err.find("] 6236.8/6299.8 KiB ", last), std::string::npos) << err.substr(last);
}

// The unit changes once the number would pass 99: 99 s stays in seconds, 100 s becomes 1.67 and so
// 2 min, 5940 s is exactly 99 min, and 5941 s becomes 1.65 and so 2 h. Rounding up keeps the
// promise of "at most".
TEST(CliTerminal, WaitBoundsRoundUp) {
  const struct {
    Peer peer;
    std::uint32_t reads;
    double secondsPerRead;
    std::string line;
  } cases[] = {
      // The phase wait at the ISA bus's 1 us a read, and at the demonstration's 100 ns.
      {Peer::Sender, PhasePollLimit, 1e-6, "waiting for the sender (at most 9 min)"},
      {Peer::Receiver, PhasePollLimit, 100e-9, "waiting for the receiver (at most 54 s)"},
      {Peer::Sender, 1, 1e-9, "waiting for the sender (at most 1 s)"},
      {Peer::Sender, 99, 1.0, "waiting for the sender (at most 99 s)"},
      {Peer::Sender, 100, 1.0, "waiting for the sender (at most 2 min)"},
      {Peer::Sender, 5940, 1.0, "waiting for the sender (at most 99 min)"},
      {Peer::Sender, 5941, 1.0, "waiting for the sender (at most 2 h)"},
      {Peer::Sender, PhasePollLimit, 1.0, "waiting for the sender (at most 149131 h)"},
      // No cost known: the bound in reads, never a made-up time.
      {Peer::Receiver, PhasePollLimit, 0, "waiting for the receiver (at most 536870911 reads of the port)"},
  };
  for (const auto& c : cases) EXPECT_EQ(WaitingLine(c.peer, c.reads, c.secondsPerRead), c.line);
}

TEST(CliTerminal, ProgressLineShowsBytesRateAndTimeLeft) {
  const struct {
    // Bytes done, bytes in total and elapsed milliseconds. For {150000, 300000, 500} the rate is
    // 300000 bytes a second, or 293 KiB/s, and the remaining half second is shown as 0:01. With
    // nothing done or no time elapsed, the rate and the time left are dashes. In {500, 100, 10}
    // the count is cut to 100 before the rate is taken, hence 10 KiB/s and not 49.
    ProgressFigures figures;
    std::string line;
  } cases[] = {
      {{0, 300000, 0}, "[                    ] 0.0/293.0 KiB  -- KiB/s  --:-- left"},
      {{64510, 300000, 0}, "[####                ] 63.0/293.0 KiB  -- KiB/s  --:-- left"},
      {{150000, 300000, 500}, "[##########          ] 146.5/293.0 KiB  293 KiB/s  0:01 left"},
      {{300000, 300000, 1000}, "[####################] 293.0/293.0 KiB  293 KiB/s  0:00 left"},
      // Small files in bytes, large ones in MiB; an hour and more as h:mm:ss.
      {{5000, 9000, 1000}, "[###########         ] 5000/9000 B  5 KiB/s  0:01 left"},
      {{1 << 20, 1 << 30, 1000}, "[                    ] 1.0/1024.0 MiB  1024 KiB/s  17:03 left"},
      {{1 << 20, 1 << 30, 4000}, "[                    ] 1.0/1024.0 MiB  256 KiB/s  1:08:12 left"},
      // Counts out of range are held to the file.
      {{500, 100, 10}, "[####################] 100/100 B  10 KiB/s  0:00 left"},
      {{0, 0, 10}, "[####################] 0/0 B  -- KiB/s  --:-- left"},
  };
  for (const auto& c : cases) {
    const std::string line = ProgressLine(c.figures);
    EXPECT_EQ(line, c.line);
    // Longer lines would wrap on an 80-column terminal, and a carriage return goes back to the
    // start of the last row only, leaving the earlier part on screen.
    EXPECT_LE(line.size(), 80u) << line;
  }
  // The widest a 2 GiB file with a slow cable can make it.
  EXPECT_LE(ProgressLine({1, 0x7FFFFFFF, 100000000}).size(), 80u);
}

// A batch prints nothing of its single transfers; its one line counts the
// files and all their bytes, names the file under way, and is drawn only
// on a terminal.
TEST(CliTerminal, TheBatchLineShowsFilesBytesRateAndTheFileUnderWay) {
  for (bool bar : {false, true}) {
    Streams s;
    long long now = 1000;
    {
      // The last argument reports the terminal's width; the line drawn stays below it, at 79
      // columns or fewer here.
      BatchDisplay display(s.out, s.err, bar, [&now] { return now; }, [] { return std::size_t{80}; });
      display.Attach();
      display.Planned(3, 2 * BlockDataSize + 10);
      display.TransferBegins("dir/first", 2 * BlockDataSize, 1);
      State.Label12->SetText("Data transmitted");
      State.ProgressBar1->SetMaximum(2);
      now += 1000;
      // 64510 of 129030 bytes are just short of half, so 9 of 20 places are filled, and the 64520
      // bytes left take slightly over a second, shown as 0:02.
      State.ProgressBar1->StepIt();
      // Draws nothing itself, but counts the file as done with its full size: the next line shows
      // 1/3 files and 126.0 KiB although the bar was stepped for one block of two.
      display.TransferEnds(1);
      now += 1000;
      // Up to "left" the line takes 69 columns. Two spaces and the escaped name, second\x1B with
      // its 10 characters, would make 81, so the name is cut, and the four-character escape goes
      // as a whole rather than being split.
      display.TransferBegins("second\x1b", 10, 1);
      EXPECT_EQ(State.Label12->Text(), "Data transmitted");
    }
    ResetStateForTest();
    EXPECT_EQ(Streams::Read(s.out), "");
    const std::string err = Streams::Read(s.err);
    if (!bar) {
      EXPECT_EQ(err, "");
      continue;
    }
    // No display call draws after the second file begins, so the closing rub-out comes from the
    // display's end.
    EXPECT_EQ(err,
              "\r0/3 files [                    ] 0.0/126.0 KiB  -- KiB/s  --:-- left\033[K"
              "\r0/3 files [                    ] 0.0/126.0 KiB  -- KiB/s  --:-- left  first\033[K"
              "\r0/3 files [#########           ] 63.0/126.0 KiB  63 KiB/s  0:02 left  first\033[K"
              "\r1/3 files [################### ] 126.0/126.0 KiB  63 KiB/s  0:01 left  second\033[K"
              "\r\033[K");
  }
  EXPECT_LE(BatchProgressLine(1, 2, 1, 0x7FFFFFFF, 1000, std::string(300, 'n')).size(), 79u);
}

// The line names the file under way first and then, as far as the
// terminal's width allows, the end of its directory's path.
TEST(CliTerminal, TheBatchLineNamesTheFileFirstAndItsDirectoryAsRoomAllows) {
  // An empty path gives the line without a name; the widths below are measured from its length.
  const std::string bar = BatchProgressLine(1, 2, 10, 100, 1000, "");
  // The line must stay shorter than the width, so bar.size() + 30 leaves 29 columns: 2 spaces, 12
  // for the name, 4 for " in ", 3 dots and the last 8 characters of the directory. With 16 the one
  // column left over is too few for a directory, and with 8 the name itself is cut.
  const struct {
    std::size_t columns;
    std::string path, tail;
  } cases[] = {
      {160, "photos/2001/trip/img_0042.jpg", "  img_0042.jpg in photos/2001/trip"},
      {bar.size() + 30, "photos/2001/trip/img_0042.jpg", "  img_0042.jpg in ...001/trip"},
      {bar.size() + 16, "photos/2001/trip/img_0042.jpg", "  img_0042.jpg"},
      {bar.size() + 8, "photos/2001/trip/img_0042.jpg", "  img_0"},
      {bar.size() + 30, "caf\xc3\xa9/d\x1b.txt", "  d\\x1B.txt in caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    const std::string line = BatchProgressLine(1, 2, 10, 100, 1000, c.path, c.columns);
    EXPECT_EQ(line, bar + c.tail) << c.columns;
    EXPECT_LT(line.size(), c.columns);
  }
}

TEST(CliClosing, LinesAfterAReceive) {
  Sha256Digest digest{};
  digest[0] = 0xAB;
  digest[31] = 0x01;
  // 32 bytes make 64 lowercase digits; the marked first and last bytes show that the order is kept
  // and leading zeros are written.
  const std::string hex = "ab" + std::string(60, '0') + "01";
  // Leaves stalePart at its default, which must produce no line about an earlier part; cases that
  // want one set it afterwards.
  auto result = [](Outcome outcome, bool made, bool placed, KeptPart kept) {
    ReceiveResult r;
    r.outcome = outcome;
    // The escape character checks that names are escaped in these lines too. No split literal is
    // needed, since y is not a hex digit.
    r.fileName = "ke\x1By.txt";
    r.storageMade = made;
    r.placed = placed;
    r.kept = std::move(kept);
    return r;
  };
  ReceiveResult done = result(Outcome::Done, true, true, {});
  done.sha256 = digest;
  ReceiveResult doneOverAPart = done;
  // The fields are the part's name, whether it was removed, and the error text that is shown in
  // brackets if it was not.
  doneOverAPart.stalePart = {"ke\x1By.txt.part", true, ""};
  ReceiveResult donePartStays = done;
  donePartStays.stalePart = {"k.part", false, "Permission denied"};
  // The file is in place although the outcome is a failure, so the lines say Kept instead of
  // giving a sha256.
  ReceiveResult placedOverAPart = result(Outcome::TimedOut, true, true, {});
  placedOverAPart.stalePart = {"k.part", true, ""};
  // A kept part holds its name, whole blocks, bytes and error text; 129020 bytes are 2 blocks of
  // 64510. The line about an earlier part comes after the sha256 or Kept line.
  const struct {
    const char* what;
    ReceiveResult result;
    std::vector<std::string> lines;
  } cases[] = {
      {"done", done, {"sha256: " + hex}},
      {"done, an earlier part removed", doneOverAPart,
       {"sha256: " + hex,
        "Removed: \"/in/ke\\x1By.txt.part\", left by an earlier failed transfer of this name"}},
      {"done, an earlier part not removed", donePartStays,
       {"sha256: " + hex,
        "Not removed: \"/in/k.part\", left by an earlier failed transfer of this name (Permission denied)"}},
      {"in place before the failure, an earlier part removed", placedOverAPart,
       {"Kept: the whole file, in place as \"/in/ke\\x1By.txt\" before the failure",
        "Removed: \"/in/k.part\", left by an earlier failed transfer of this name"}},
      {"refused before the file was made", result(Outcome::Refused, false, false, {}), {}},
      {"two blocks kept", result(Outcome::TimedOut, true, false, {"ke\x1By.txt.part", 2, 129020, ""}),
       {"Kept: 2 whole blocks (129020 bytes) in \"/in/ke\\x1By.txt.part\""}},
      {"one block kept", result(Outcome::Interrupted, true, false, {"k.part", 1, 64510, ""}),
       {"Kept: 1 whole block (64510 bytes) in \"/in/k.part\""}},
      {"nothing arrived", result(Outcome::TimedOut, true, false, {"k.part", 0, 0, ""}),
       {"Kept: nothing, no whole block arrived"}},
      {"cannot keep", result(Outcome::FileFailed, true, false, {"k.part", 0, 0, "File name too long"}),
       {"Kept: nothing, the blocks that arrived cannot be kept in \"/in/k.part\" (File name too long)"}},
      {"in place before the failure", result(Outcome::TimedOut, true, true, {}),
       {"Kept: the whole file, in place as \"/in/ke\\x1By.txt\" before the failure"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReceiveClosingLines(c.result, "/in"), c.lines) << c.what;

  // Sets the digest for a failed outcome as well, so the empty result below shows that the outcome
  // decides, not a blank digest.
  const auto sent = [&](Outcome outcome) {
    SendResult r;
    r.outcome = outcome;
    r.sha256 = digest;
    return r;
  };
  EXPECT_EQ(SendClosingLines(sent(Outcome::Done)), std::vector<std::string>{"sha256: " + hex});
  EXPECT_TRUE(SendClosingLines(sent(Outcome::TimedOut)).empty());
}

// An interrupted run gives 128 plus the signal number, as shells do: SIGHUP 1 gives 129, SIGINT 2
// gives 130, SIGTERM 15 gives 143. Done gives 0 even if a signal came, and the failures without a
// signal give 1.
TEST(CliClosing, ExitStatus) {
  const struct {
    Outcome outcome;
    int signal;
    int status;
  } cases[] = {
      {Outcome::Done, 0, 0},         {Outcome::Done, SIGINT, 0},  // done before the signal mattered
      {Outcome::TimedOut, 0, 1},     {Outcome::Refused, 0, 1},    {Outcome::TooManyAttempts, 0, 1},
      {Outcome::Interrupted, SIGINT, 130}, {Outcome::Interrupted, SIGTERM, 143},
      {Outcome::Interrupted, SIGHUP, 129}, {Outcome::NotStarted, SIGINT, 130},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExitStatusOf(c.outcome, c.signal), c.status) << static_cast<int>(c.outcome) << " " << c.signal;
}

}  // namespace
}  // namespace morvane::cli
