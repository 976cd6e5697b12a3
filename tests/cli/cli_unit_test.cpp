// morvane-cli's argument parsing and its terminal display.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "port/state.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/closing_lines.h"
#include "tools/cli/terminal_display.h"

namespace morvane::cli {
namespace {

struct ArgsCase {
  std::vector<std::string> args;
  bool ok;
  Command command;
  std::string port;  // as PortNameText writes it
  std::string file;
  std::string dir;
};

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
      {{"send", "a", "b"}, false, Command::Send, "378h", "", ""},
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
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const ParseResult r = ParseArguments(c.args);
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

TEST(CliTerminal, EscapesWhatWouldActOnATerminal) {
  const struct {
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
  Streams() : out(std::tmpfile()), err(std::tmpfile()) {}
  ~Streams() {
    std::fclose(out);
    std::fclose(err);
  }
  static std::string Read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
  }
  std::FILE* out;
  std::FILE* err;
};

TEST(CliTerminal, EachTextOnItsOwnLineAndTheBarOnlyWhenAsked) {
  for (bool bar : {false, true}) {
    Streams s;
    {
      TerminalDisplay display(s.out, s.err, bar);
      display.Attach();
      State.Label12->SetText("");  // cleared labels print nothing
      State.Label18->SetText("a\x1B" "b");
      State.Edit1->SetText("typed");  // the file-name box is not shown
      State.ProgressBar1->SetMaximum(4);
      State.ProgressBar1->SetStep(1);
      State.ProgressBar1->StepIt();
      State.Label12->SetText("Checksum error on block 2");
      State.ProgressBar1->StepIt();
      State.ProgressBar1->SetPosition(0);
      State.Label10->SetText("12.50");
      State.Label12->SetText("Data transmitted");
      EXPECT_EQ(State.Edit1->Text(), "typed");
      EXPECT_EQ(State.ProgressBar1->Maximum(), 4);
    }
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
      EXPECT_NE(err.find("1/4 blocks"), std::string::npos) << err;
      EXPECT_NE(err.find("2/4 blocks"), std::string::npos) << err;
      // Erased at the end, so the terminal is left clean.
      EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K");
    }
  }
}

TEST(CliClosing, LinesAfterAReceive) {
  Sha256Digest digest{};
  digest[0] = 0xAB;
  digest[31] = 0x01;
  const std::string hex = "ab" + std::string(60, '0') + "01";
  auto result = [](Outcome outcome, bool made, bool placed, KeptPart kept) {
    ReceiveResult r;
    r.outcome = outcome;
    r.fileName = "ke\x1By.txt";
    r.storageMade = made;
    r.placed = placed;
    r.kept = std::move(kept);
    return r;
  };
  ReceiveResult done = result(Outcome::Done, true, true, {});
  done.sha256 = digest;
  const struct {
    const char* what;
    ReceiveResult result;
    std::vector<std::string> lines;
  } cases[] = {
      {"done", done, {"sha256: " + hex}},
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

  EXPECT_EQ(SendClosingLines(SendResult{Outcome::Done, digest}), std::vector<std::string>{"sha256: " + hex});
  EXPECT_TRUE(SendClosingLines(SendResult{Outcome::TimedOut, digest}).empty());
}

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
