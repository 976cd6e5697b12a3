// `morvane` before its window: --help and --version answer on standard
// output, anything else is a usage error, and without a display the program
// says so in one line instead of letting the platform abort.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "morvane/version.h"
#include "program_run.h"
#include "ui/startup_args.h"

namespace morvane::ui {
namespace {

using Env = std::map<std::string, std::string>;

// Runs the decision against a map instead of the process's own environment. As with getenv, a name
// that is absent gives nullptr, while one set to nothing gives "", so the table can tell the two
// apart. The pointers lead into the strings of `env`, which must stay alive and unchanged while
// they are used.
StartupDecision Decide(const std::vector<std::string>& args, const Env& env) {
  return DecideStartup(args, [&env](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(StartupDecision, ArgumentsAndDisplayTable) {
  const Env none;
  const Env x11{{"DISPLAY", ":0"}};
  // Set but empty must count as no display, with the same status 1 and message as `none`.
  const Env emptyBoth{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  struct Case {
    std::vector<std::string> args;
    Env env;
    bool openWindow;
    int status;
    std::string outStart;  // what standard output begins with
    std::string err;       // standard error, exactly
  };
  const std::string noDisplay =
      "morvane: no display: neither DISPLAY nor WAYLAND_DISPLAY is set "
      "(run it in a desktop session, or under xvfb-run from the package xvfb)\n";
  // Among the platform rows, "xcb" and "wayland;xcb" still need a display, while "offscreen" and
  // "vnc" open without one, even with options after the colon. In the last row the literal is
  // split because a hex escape takes in every hex digit that follows: "\x9b2J" would be read as
  // the escape 9b2.
  const std::vector<Case> cases = {
      {{}, x11, true, 0, "", ""},
      {{}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true, 0, "", ""},
      {{}, none, false, 1, "", noDisplay},
      {{}, emptyBoth, false, 1, "", noDisplay},
      {{}, {{"QT_QPA_PLATFORM", "xcb"}}, false, 1, "", noDisplay},
      {{}, {{"QT_QPA_PLATFORM", "wayland;xcb"}}, false, 1, "", noDisplay},
      {{}, {{"QT_QPA_PLATFORM", "offscreen"}}, true, 0, "", ""},
      {{}, {{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true, 0, "", ""},
      // --help and --version need no display and win over each other in this order.
      {{"--help"}, none, false, 0, "Usage: morvane [--help | --version]\n", ""},
      {{"--version", "--help"}, none, false, 0, "Usage: morvane", ""},
      {{"--version"}, none, false, 0, std::string("morvane ") + kVersion + "\n", ""},
      // Anything else is refused, before the display is looked at.
      {{"-platform", "offscreen"}, x11, false, 2, "", "morvane: unknown option '-platform'\nTry 'morvane --help'.\n"},
      {{"file.txt"}, none, false, 2, "", "morvane: unexpected argument 'file.txt'\nTry 'morvane --help'.\n"},
      {{"--help", "--x"}, x11, false, 2, "", "morvane: unknown option '--x'\nTry 'morvane --help'.\n"},
      {{""}, x11, false, 2, "", "morvane: unexpected argument ''\nTry 'morvane --help'.\n"},
      {{"\x1b[31m"}, x11, false, 2, "", "morvane: unexpected argument '\\x1B[31m'\nTry 'morvane --help'.\n"},
      // Not UTF-8, and a C1 control: each byte escaped.
      {{"\xff\x01"}, x11, false, 2, "", "morvane: unexpected argument '\\xFF\\x01'\nTry 'morvane --help'.\n"},
      {{"\xc2\x9b" "2J"}, x11, false, 2, "", "morvane: unexpected argument '\\xC2\\x9B2J'\nTry 'morvane --help'.\n"},
  };
  for (const Case& c : cases) {
    // The brackets keep an empty argument visible: {""} gives "[]", no arguments give nothing.
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    for (const auto& [k, v] : c.env) label += " " + k + "=" + v;
    SCOPED_TRACE(label);
    const StartupDecision d = Decide(c.args, c.env);
    EXPECT_EQ(d.openWindow, c.openWindow);
    EXPECT_EQ(d.exitStatus, c.status);
    EXPECT_EQ(d.out.substr(0, c.outStart.size()), c.outStart);
    // An empty prefix matches any output, so rows that expect silence need this exact check.
    if (c.outStart.empty()) {
      EXPECT_EQ(d.out, "");
    }
    EXPECT_EQ(d.err, c.err);
  }
}

// ---- The real program ------------------------------------------------------

using test::ProgramRun;

// `env` is the child's whole environment. The call waits for the program to end, with no time
// limit, so use it only for runs that exit by themselves.
ProgramRun RunMorvane(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv{MORVANE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::RunProgram(argv, env);
}

// Sets no display variable. The test's process id ends the cable namespace, so test processes
// running side by side do not share a cable.
std::vector<std::string> BaseEnvironment() { return test::PlainEnvironment("startup-test-"); }

TEST(MorvaneProgram, WithoutADisplaySaysSoInOneLineAndExits1) {
  const ProgramRun r = RunMorvane({}, BaseEnvironment());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  // One line, naming both variables and the way out; nothing of Qt's and
  // no port access before it.
  ASSERT_FALSE(r.err.empty());
  // The first newline must be the last character, which means exactly one finished line. On empty
  // text both sides would be npos and compare equal, hence the assertion before it.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  for (const char* word : {"DISPLAY", "WAYLAND_DISPLAY", "xvfb-run"})
    EXPECT_NE(r.err.find(word), std::string::npos) << word << " missing in: " << r.err;
}

// DISPLAY is set here, so the check for missing variables passes and the failure comes only when
// the window is opened. An abort would show as 128 + 6 = 134 instead of 1.
TEST(MorvaneProgram, UnreachableDisplayEndsWithItsOwnLineNotAnAbort) {
  std::vector<std::string> env = BaseEnvironment();
  env.push_back("DISPLAY=:65000");  // no server listens there
  // Wayland sockets are looked up in this directory, so none can be found either.
  env.push_back("XDG_RUNTIME_DIR=/nonexistent");
  const ProgramRun r = RunMorvane({}, env);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("morvane: cannot open the window on the display (DISPLAY=':65000'"), std::string::npos)
      << r.err;
  // This word comes from Qt's own message about a platform plugin that fails to start.
  EXPECT_EQ(r.err.find("Reinstalling"), std::string::npos) << r.err;
}

TEST(MorvaneProgram, HelpAndVersionAnswerOnStandardOutputWithoutADisplay) {
  const ProgramRun help = RunMorvane({"--help"}, BaseEnvironment());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Searching backwards from position 0 can match only there, so this tests how the text begins.
  EXPECT_EQ(help.out.rfind("Usage: morvane", 0), 0u) << help.out;
  for (const char* word : {"--help", "--version", "MORVANE_PORT_ACCESS", "morvane(1)"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;

  const ProgramRun version = RunMorvane({"--version"}, BaseEnvironment());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  // Compares with the version the build passes in, where the table above uses kVersion.
  EXPECT_EQ(version.out, std::string("morvane ") + MORVANE_PROJECT_VERSION + "\n");

  // No display is set here either, so status 2 rather than 1 shows that the arguments are judged
  // first.
  const ProgramRun bad = RunMorvane({"--bogus"}, BaseEnvironment());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "morvane: unknown option '--bogus'\nTry 'morvane --help'.\n");
}

}  // namespace
}  // namespace morvane::ui
