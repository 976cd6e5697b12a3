// `morvane` before its window: --help and --version answer on standard
// output, anything else is a usage error, and without a display the program
// says so in one line instead of letting the platform abort.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "morvane/version.h"
#include "ui/startup_args.h"

namespace morvane::ui {
namespace {

using Env = std::map<std::string, std::string>;

StartupDecision Decide(const std::vector<std::string>& args, const Env& env) {
  return DecideStartup(args, [&env](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(StartupDecision, ArgumentsAndDisplayTable) {
  const Env none;
  const Env x11{{"DISPLAY", ":0"}};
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
      "(run it in a desktop session, or under xvfb-run)\n";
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
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    for (const auto& [k, v] : c.env) label += " " + k + "=" + v;
    SCOPED_TRACE(label);
    const StartupDecision d = Decide(c.args, c.env);
    EXPECT_EQ(d.openWindow, c.openWindow);
    EXPECT_EQ(d.exitStatus, c.status);
    EXPECT_EQ(d.out.substr(0, c.outStart.size()), c.outStart);
    if (c.outStart.empty()) {
      EXPECT_EQ(d.out, "");
    }
    EXPECT_EQ(d.err, c.err);
  }
}

TEST(StartupDecision, VersionIsTheProjectVersion) {
  EXPECT_STREQ(kVersion, MORVANE_PROJECT_VERSION);
}

// ---- The real program ------------------------------------------------------

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs morvane with exactly the environment given (nothing inherited), so
// that no display of the machine running the tests can leak in.
Outcome RunMorvane(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  char dirTemplate[] = "/tmp/morvane-startup-XXXXXX";
  const std::string dir = ::mkdtemp(dirTemplate);
  std::vector<std::string> argStrings{MORVANE_PATH};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = env;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir + "/out").c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir + "/err").c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t pid = -1;
  Outcome run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = Slurp(dir + "/out");
  run.err = Slurp(dir + "/err");
  std::filesystem::remove_all(dir);
  return run;
}

std::vector<std::string> BaseEnvironment() {
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=/tmp", "MORVANE_PORT_ACCESS=simulated",
                               "MORVANE_CABLE_NAMESPACE=startup-test-" + std::to_string(::getpid())};
  // A sanitized build's options (leak suppressions) reach the child too.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

TEST(MorvaneProgram, WithoutADisplaySaysSoInOneLineAndExits1) {
  const Outcome r = RunMorvane({}, BaseEnvironment());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  // One line, naming both variables and the way out; nothing of Qt's and
  // no port access before it.
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  for (const char* word : {"DISPLAY", "WAYLAND_DISPLAY", "xvfb-run"})
    EXPECT_NE(r.err.find(word), std::string::npos) << word << " missing in: " << r.err;
}

TEST(MorvaneProgram, UnreachableDisplayEndsWithItsOwnLineNotAnAbort) {
  std::vector<std::string> env = BaseEnvironment();
  env.push_back("DISPLAY=:65000");  // no server listens there
  env.push_back("XDG_RUNTIME_DIR=/nonexistent");
  const Outcome r = RunMorvane({}, env);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("morvane: cannot open the window on the display (DISPLAY=':65000'"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Reinstalling"), std::string::npos) << r.err;
}

TEST(MorvaneProgram, HelpAndVersionAnswerOnStandardOutputWithoutADisplay) {
  const Outcome help = RunMorvane({"--help"}, BaseEnvironment());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: morvane", 0), 0u) << help.out;
  for (const char* word : {"--help", "--version", "MORVANE_PORT_ACCESS", "morvane(1)"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;

  const Outcome version = RunMorvane({"--version"}, BaseEnvironment());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, std::string("morvane ") + MORVANE_PROJECT_VERSION + "\n");

  const Outcome bad = RunMorvane({"--bogus"}, BaseEnvironment());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "morvane: unknown option '--bogus'\nTry 'morvane --help'.\n");
}

}  // namespace
}  // namespace morvane::ui
