// morvane-cable as a user runs it: usage errors exit 2 without touching any
// cable, and a create / show / set / remove round trip.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/cable_control.h"
#include "sim/cable_memory.h"

namespace {

// Runs the built morvane-cable through a shell and judges it by its exit status and its merged
// output: 0 for a command carried out, 1 for a well-formed one that fails on an existing or absent
// cable, 2 for a usage error. The fixture points the tool at a namespace through the environment,
// which each child process inherits, and clears that namespace after each test. Where a refused
// command must have changed nothing, the tests ask ListCables directly instead of trusting the
// tool's own answer.
struct Outcome {
  int status;
  std::string output;  // standard output and standard error together
};

// The shell splits and expands args, so a value with blanks, an empty value or a control character
// needs shell quoting in the caller's string.
Outcome RunTool(const std::string& args) {
  const std::string command = std::string(MORVANE_CABLE_TOOL) + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  // No test expects -1, so a tool that could not be started fails the status check.
  if (!pipe) return {-1, "popen failed"};
  std::string out;
  // Bytes are appended by count, not as a C string, so control characters in the output reach the
  // checks unchanged.
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // Comes after the pipe is read to its end: closing earlier could end a tool that is still
  // writing with SIGPIPE.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Each command line exits 2 and says what it names.
struct UsageCase {
  const char* args;
  // A fragment looked for anywhere in the output, so it need not be the whole message.
  const char* says;
};
// Uses EXPECT throughout, so one wrong row does not hide the rows after it.
void ExpectUsageErrors(const std::vector<UsageCase>& cases) {
  for (const auto& c : cases) {
    const Outcome o = RunTool(c.args);
    EXPECT_EQ(o.status, 2) << c.args << "\n" << o.output;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << c.args << "\n" << o.output;
  }
}

// The process id keeps test programs that run at the same time apart. Tests within one process
// share the namespace, so each relies on the one before having left it empty.
class CableTool : public ::testing::Test {
 protected:
  void SetUp() override {
    nameSpace_ = "tooltest-" + std::to_string(::getpid());
    ::setenv(morvane::sim::kCableNamespaceVariable, nameSpace_.c_str(), 1);
  }
  // Finds the cables through the environment variable, so a test that changes the variable must
  // put it back before it ends.
  void TearDown() override { RunTool("remove --all"); }
  std::string nameSpace_;
};

TEST_F(CableTool, UsageErrorsExitTwoAndSayWhy) {
  // Single quotes inside a row are for the shell: ' 5' arrives as one argument with its blank. 1e1
  // is a well-formed number but means 10, so it is refused for its range.
  const std::vector<UsageCase> cases = {
      {"", "no command"},
      {"frobnicate", "unknown command"},
      {"create --port parport0", "a base such as 278h"},
      {"create --port", "needs a value"},
      {"set", "at least one setting"},
      {"create --access-ns -5", "--access-ns"},
      {"create --access-ns 12x", "--access-ns"},
      {"create --impl-a 12", "8, 16 or 32"},
      {"create --corrupt-rate 2", "from 0 to 1"},
      {"create --corrupt-at 1,,2", "--corrupt-at"},
      {"create --mend", "unknown option"},
      {"show --cut", "unknown option"},
      {"create --namespace bad/name", "letters, digits"},
      // Numbers are decimal digits only.
      {"create --access-ns ' 5'", "--access-ns"},
      {"create --access-ns '5 '", "--access-ns"},
      {"create --access-ns +5", "--access-ns"},
      {"create --access-ns 0x10", "--access-ns"},
      {"create --seed 1e3", "--seed"},
      {"create --cut-after ''", "--cut-after"},
      {"create --corrupt-rate 0x1p-3", "--corrupt-rate"},
      {"create --corrupt-rate ' 0.5'", "--corrupt-rate"},
      {"create --corrupt-rate 1e1", "from 0 to 1"},
      {"create --corrupt-rate .5", "--corrupt-rate"},
      {"create --port ' 378'", "the port is a base"},
      {"create --port +378", "the port is a base"},
      {"show --unused", "unknown option"},
  };
  ExpectUsageErrors(cases);
  EXPECT_TRUE(morvane::sim::ListCables(nameSpace_).empty()) << "no usage error made a cable";
  // Shows that the tool can also succeed; one that exits 2 on everything would pass the table
  // above.
  const Outcome help = RunTool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--access-ns N"), std::string::npos);
}

// --corrupt-rate takes every form show prints a rate in, decimal or with an
// exponent, and nothing looser.
TEST_F(CableTool, CorruptRateTakesTheFormsShowPrints) {
  // The last three are well-formed but too large: 1.000001, 1E+1 = 10 and 0.2e1 = 2. The others
  // are incomplete or in a form the option does not take.
  for (const char* refused : {"1e", "1e+", "e-5", "1.e-5", "1.5e", "-1e-5", "+1e-5", "1e--5", "1e-5 ", "1 e-5",
                               "1e-5x", "0,5", "inf", "nan", "0x1p-3", "0x0.1", "1.000001", "1E+1", "0.2e1"}) {
    // The quotes keep a blank inside the value; without them "1 e-5" would arrive as two arguments
    // and "1e-5 " would lose its blank.
    const Outcome o = RunTool(std::string("create --corrupt-rate '") + refused + "'");
    EXPECT_EQ(o.status, 2) << refused << "\n" << o.output;
    EXPECT_NE(o.output.find(std::string("bad value \"") + refused + "\" for --corrupt-rate: a number from 0 to 1"),
              std::string::npos)
        << o.output;
  }
  EXPECT_TRUE(morvane::sim::ListCables(nameSpace_).empty()) << "no refused rate made a cable";

  // All the rates below are set on this one cable, each replacing the last.
  ASSERT_EQ(RunTool("create --port 378h").status, 0);
  // Sets a rate and returns the text show prints for it. Without a corrupt-rate line it returns
  // the whole output behind a note, so the failed comparison displays it.
  auto setAndShow = [](const std::string& rate) {
    const Outcome set = RunTool("set --port 378h --corrupt-rate " + rate);
    EXPECT_EQ(set.status, 0) << rate << "\n" << set.output;
    const std::string shown = RunTool("show --port 378h").output;
    const std::size_t at = shown.find("corrupt-rate: ");
    if (at == std::string::npos) return "no corrupt-rate line in:\n" + shown;
    // 14 is the length of "corrupt-rate: ". With the label at 10 and the line's end at 30, the
    // value starts at 24 and is 30 - 10 - 14 = 6 characters long, as "0.0025" is.
    return shown.substr(at + 14, shown.find('\n', at) - at - 14);
  };
  // What show prints is taken back as the same rate.
  for (const char* rate : {"0", "1", "0.5", "1e-5", "3e-05", "1e-9", "0.001", "0.123456789", "2.5E-3",
                           "0.9999999999", "4e-10", "7.77e-7"}) {
    // show may spell a rate differently from how it was given, so the comparison is between two
    // shown texts: feeding the first one back must not change it.
    const std::string shown = setAndShow(rate);
    EXPECT_EQ(setAndShow(shown), shown) << rate;
  }
  // An exponent means what it says.
  const struct {
    // The limit applies to the value, not to the digits before the exponent: 10e-1 is 1 and 125e-3
    // is 0.125, both accepted. Leading zeros in an exponent, as in 1E-005, change nothing.
    const char* form;
    const char* decimal;
  } alike[] = {{"2.5E-3", "0.0025"}, {"1e0", "1"}, {"3e-05", "0.00003"}, {"10e-1", "1"},
               {"0.25e+0", "0.25"},  {"0e0", "0"}, {"1E-005", "0.00001"}, {"125e-3", "0.125"}};
  // Compares shown text with shown text, so the test does not fix which notation show picks.
  for (const auto& a : alike) EXPECT_EQ(setAndShow(a.form), setAndShow(a.decimal)) << a.form;
}

// Options that contradict each other, or one given twice (the second would
// silently overrule the first), are usage errors; nothing is done, so the
// cable made first is still there with its settings.
TEST_F(CableTool, ContradictionsAndRepeatsAreUsageErrors) {
  // The witness for the refusals below: 3 differs from the 5 and 7 that refused rows try to set.
  ASSERT_EQ(RunTool("create --port 378h --access-ns 3").status, 0);
  // The message names a contradicting pair in the same order whichever option came first, and two
  // spellings of one option count as a repeat. 4611686018427387904 is 2^62, one past the bound;
  // the row with "1," before it shows that later entries of a list are checked too.
  const std::vector<UsageCase> cases = {
      {"set --cut --mend", "--cut and --mend contradict each other"},
      {"set --capture /tmp/x --no-capture", "--capture and --no-capture contradict each other"},
      {"set --no-capture --capture /tmp/x", "--capture and --no-capture contradict each other"},
      {"set --cut --cut-after 10", "--cut and --cut-after contradict each other"},
      {"remove --all --unused", "--all and --unused contradict each other"},
      {"remove --all --port 378h", "--all and --port contradict each other"},
      {"show --port 378h --all", "--all and --port contradict each other"},
      {"set --access-ns 5 --access-ns 7", "--access-ns given twice"},
      {"set --impl-a 8 --pword-a 16", "--impl-a and --pword-a are the same option, given twice"},
      {"show --port 378h --port 278h", "--port given twice"},
      {"remove --unused --unused", "--unused given twice"},
      {"set --cut --cut", "--cut given twice"},
      {"create --namespace a --namespace b", "--namespace given twice"},
      // Byte counts have one bound, 2^62 - 1, for both options.
      {"set --corrupt-at 4611686018427387904", "bad value \"4611686018427387904\" for --corrupt-at"},
      {"set --corrupt-at 1,4611686018427387904", "for --corrupt-at"},
      {"set --cut-after 4611686018427387904", "bad value \"4611686018427387904\" for --cut-after"},
  };
  ExpectUsageErrors(cases);
  // The rows with remove --all and remove --unused must not have taken the cable away before their
  // error was found.
  EXPECT_EQ(morvane::sim::ListCables(nameSpace_), std::vector<std::uint16_t>{0x378});
  const Outcome shown = RunTool("show --port 378h");
  // The line break in each text ends the value, so "access-ns: 3" cannot match 30. A set row that
  // had been carried out in part would show up here.
  for (const char* line : {"access-ns: 3\n", "cut: no\n", "cut-after: none\n", "corrupt-at: none\n"})
    EXPECT_NE(shown.output.find(line), std::string::npos) << line << "\n" << shown.output;
  // The bound itself is taken.
  ASSERT_EQ(RunTool("set --port 378h --corrupt-at 4611686018427387903 --cut-after 4611686018427387903").status, 0);
}

// --help and --version are answered wherever they stand, whatever else is
// on the line; the first of them wins.
TEST_F(CableTool, HelpAndVersionWinWhereverTheyStand) {
  const struct {
    const char* args;
    // What the output must begin with; the usage text and the version line start differently,
    // which tells which of the two answered.
    const char* starts;
  } cases[] = {
      {"--version", "morvane-cable "},
      {"--version extra", "morvane-cable "},
      {"--help --version", "Usage: morvane-cable"},
      {"--version --help", "morvane-cable "},
      {"create --bogus --help", "Usage: morvane-cable"},
      {"frobnicate --version", "morvane-cable "},
      {"help", "Usage: morvane-cable"},
  };
  for (const auto& c : cases) {
    const Outcome o = RunTool(c.args);
    // Status 0 holds even beside an unknown option or command, which alone would give 2.
    EXPECT_EQ(o.status, 0) << c.args << "\n" << o.output;
    // rfind from position 0 can match just at the start, so an error message printed ahead of the
    // answer fails the check.
    EXPECT_EQ(o.output.rfind(c.starts, 0), 0u) << c.args << "\n" << o.output;
  }
  EXPECT_TRUE(morvane::sim::ListCables(nameSpace_).empty());
}

// An empty MORVANE_CABLE_NAMESPACE is a bad name like any other, never the
// default namespace.
TEST_F(CableTool, AnEmptyNamespaceVariableIsRefused) {
  ::setenv(morvane::sim::kCableNamespaceVariable, "", 1);
  // Runs between the two setenv calls. The variable is restored before any check, so TearDown
  // clears this test's namespace whatever the outcome.
  const Outcome o = RunTool("create --port 378h");
  ::setenv(morvane::sim::kCableNamespaceVariable, nameSpace_.c_str(), 1);
  EXPECT_EQ(o.status, 2) << o.output;
  EXPECT_NE(o.output.find("MORVANE_CABLE_NAMESPACE=\"\": a cable namespace is 1 to 64"), std::string::npos)
      << o.output;
}

// Whatever is echoed back reaches the terminal escaped.
TEST_F(CableTool, EchoedInputIsEscaped) {
  // The shell's printf turns \033, \007 and \r into the real control bytes, and the double quotes
  // keep the result one argument. The rows place them in an option's value, in the command word,
  // in a stray argument and in a number.
  for (const char* args : {"create --port \"$(printf '\\033[31m')\"", "\"$(printf 'x\\033]0;t\\007')\"",
                           "show \"$(printf '\\033[2J')\"", "create --seed \"$(printf '1\\r2')\""}) {
    const Outcome o = RunTool(args);
    EXPECT_EQ(o.status, 2) << args;
    EXPECT_EQ(o.output.find('\033'), std::string::npos) << args << "\n" << o.output;
    EXPECT_EQ(o.output.find('\r'), std::string::npos) << args << "\n" << o.output;
    // A backslash and an x must appear, so dropping the control bytes without showing them would
    // not pass.
    EXPECT_NE(o.output.find("\\x"), std::string::npos) << args << "\n" << o.output;
  }
}

// show --all and remove --unused: no cable is an answer (exit 0); a cable
// some process holds is said to be in use and kept.
TEST_F(CableTool, ShowAllAndRemoveUnused) {
  // Run before this test makes any cable, so both commands meet an empty namespace.
  Outcome o = RunTool("show --all");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("no cables in namespace " + nameSpace_), std::string::npos) << o.output;
  o = RunTool("remove --unused");
  EXPECT_EQ(o.status, 0) << o.output;

  // This process holds one end of 378h (the lock on byte 1 of its file for
  // end A, byte 2 for end B): either keeps the cable.
  const std::string path = "/dev/shm/morvane-cable." + std::to_string(::geteuid()) + "." + nameSpace_ + ".378";
  // Each turn needs an empty namespace, since create exits 1 for a cable that exists; the remove
  // at the end of the turn provides it.
  for (const long endByte : {morvane::sim::kEndLockByte[0], morvane::sim::kEndLockByte[1]}) {
    SCOPED_TRACE(endByte == 1 ? "end A held" : "end B held");
    ASSERT_EQ(RunTool("create --port 278h").status, 0);
    ASSERT_EQ(RunTool("create --port 378h").status, 0);
    // Opened for writing as well, because a write lock needs a writable descriptor.
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << path;
    // Zeroed as a whole because F_OFD_SETLK requires l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = endByte;
    // One byte, so that the other end stays unlocked; a length of 0 would lock everything from
    // endByte onwards.
    lock.l_len = 1;
    // An open file description lock lasts until fd is closed and is seen by the tool's own
    // process. F_OFD_SETLK fails at once instead of waiting if the byte is taken.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);

    o = RunTool("show --all");
    EXPECT_EQ(o.status, 0) << o.output;
    // Cables are listed by base, so the text before this point belongs to 278h and the text from
    // it on to 378h. Without the split, either cable's in-use line could satisfy either check.
    const std::size_t second = o.output.find("port: 378h");
    ASSERT_NE(second, std::string::npos) << o.output;
    EXPECT_NE(o.output.substr(0, second).find("in-use: no"), std::string::npos) << o.output;
    EXPECT_NE(o.output.substr(second).find("in-use: yes"), std::string::npos) << o.output;

    o = RunTool("remove --unused");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("278h: removed"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("378h: kept (in use)"), std::string::npos) << o.output;
    EXPECT_EQ(morvane::sim::ListCables(nameSpace_), std::vector<std::uint16_t>{0x378});
    ::close(fd);
    // Closing fd released the lock, so the cable that was kept a moment ago now goes.
    o = RunTool("remove --unused --port 378h");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(morvane::sim::ListCables(nameSpace_).empty()) << o.output;
  }
}

TEST_F(CableTool, CreateShowSetRemoveRoundTrip) {
  // Sets the width of end B alone, so the 8-bit end A checked below is the default. An access-ns
  // of 0 is a value, not an absent setting.
  Outcome o = RunTool("create --port 3BCh --access-ns 0 --impl-b 16 --seed 7");
  ASSERT_EQ(o.status, 0) << o.output;
  o = RunTool("create --port 3bch");
  // 3bch and 3BCh are one port. The command line is well-formed, so the status is 1 and not 2.
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.output.find("exists already"), std::string::npos) << o.output;

  o = RunTool("show --port 3BCh");
  ASSERT_EQ(o.status, 0) << o.output;
  // 05h is 0000 0101 in binary, and the mode is its top three bits, 000.
  for (const char* line : {"port: 3BCh\n", "access-ns: 0\n", "end-a-impl: 8-bit\n", "end-b-impl: 16-bit\n",
                           "end-a: free\n", "end-a-ecr: 05h\n", "end-a-mode: 000\n", "seed: 7\n", "cut: no\n"})
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;

  // Three settings in one command; the access time goes from 0 to 250, so a set that left the old
  // value would be noticed.
  ASSERT_EQ(RunTool("set --port 3BCh --cut-after 100 --corrupt-at 5,6 --access-ns 250").status, 0);
  o = RunTool("show --port 3BCh");
  for (const char* line : {"cut-after: 100\n", "corrupt-at: 5,6\n", "access-ns: 250\n"})
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  ASSERT_EQ(RunTool("set --port 3BCh --cut").status, 0);
  EXPECT_NE(RunTool("show --port 3BCh").output.find("cut: yes\n"), std::string::npos);
  // Must undo both kinds of cut: the immediate one just made and the cut-after of 100 set earlier,
  // which would otherwise remain.
  ASSERT_EQ(RunTool("set --port 3BCh --mend").status, 0);
  o = RunTool("show --port 3BCh");
  EXPECT_NE(o.output.find("cut: no\n"), std::string::npos);
  EXPECT_NE(o.output.find("cut-after: none\n"), std::string::npos);

  // This test made no cable at 378h, and set must not create one.
  o = RunTool("set --port 378h --cut");
  EXPECT_EQ(o.status, 1) << "no such cable";
  EXPECT_NE(o.output.find("no such cable"), std::string::npos) << o.output;
  ASSERT_EQ(RunTool("remove --port 3BCh").status, 0);
  EXPECT_EQ(RunTool("show --port 3BCh").status, 1);
  // Removing a named cable twice is an error, unlike remove --unused, which exits 0 when there is
  // nothing to remove.
  EXPECT_EQ(RunTool("remove --port 3BCh").status, 1);
}

// A cable for a card's port: named by its base, the ECP block changes
// nothing; listed beside the legacy bases' cables.
TEST_F(CableTool, AnyBaseHasItsCable) {
  ASSERT_EQ(RunTool("create --port D010h,D000h").status, 0);
  ASSERT_EQ(RunTool("create --port 278h").status, 0);
  // Neither the spelling of the base nor the block D000h given at creation makes this a different
  // cable.
  EXPECT_EQ(RunTool("create --port 0xd010").status, 1) << "the same cable";
  Outcome o = RunTool("show --all");
  ASSERT_EQ(o.status, 0) << o.output;
  // find gives npos, the largest value, for absent text. An absent D010h would therefore pass the
  // order check below, which is why both positions are checked first.
  const auto at278 = o.output.find("port: 278h\n");
  const auto atD010 = o.output.find("port: D010h\n");
  EXPECT_NE(at278, std::string::npos) << o.output;
  EXPECT_NE(atD010, std::string::npos) << o.output;
  EXPECT_LT(at278, atD010) << "by base";
  // Has to reach the card's port as well as the legacy base.
  ASSERT_EQ(RunTool("remove --all").status, 0);
  EXPECT_TRUE(morvane::sim::ListCables(nameSpace_).empty());
}

}  // namespace
