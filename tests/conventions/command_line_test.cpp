// The three programs answer --help and --version alike and report a usage
// error in one form: "PROGRAM: what", "Try 'PROGRAM --help'.", status 2.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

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

// No display and no inherited settings: nothing here may need either.
Outcome Start(const std::vector<std::string>& args) {
  char dirTemplate[] = "/tmp/morvane-conventions-XXXXXX";
  const std::string dir = ::mkdtemp(dirTemplate);
  std::vector<std::string> argStrings = args;
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=/tmp", "MORVANE_PORT_ACCESS=simulated",
                               "MORVANE_CABLE_NAMESPACE=conventions-" + std::to_string(::getpid())};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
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

struct Program {
  std::string name;
  std::string path;
  std::vector<std::string> badUse;  // arguments that are a usage error
  std::string what;                 // what its first line says after "NAME: "
};

const std::vector<Program>& Programs() {
  static const std::vector<Program> programs{
      {"morvane", MORVANE_PATH, {"--bogus"}, "unknown option '--bogus'"},
      {"morvane-cli", MORVANE_CLI_PATH, {"send", "--bogus", "x"}, "unknown option \"--bogus\""},
      {"morvane-cable", MORVANE_CABLE_PATH, {"show", "--bogus"}, "unknown option \"--bogus\" for show"},
  };
  return programs;
}

TEST(CommandLine, HelpOnStandardOutputStartsWithUsage) {
  for (const Program& p : Programs()) {
    const Outcome r = Start({p.path, "--help"});
    EXPECT_EQ(r.status, 0) << p.name << "\n" << r.err;
    EXPECT_EQ(r.out.rfind("Usage: " + p.name + " ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << p.name;
  }
}

TEST(CommandLine, VersionIsOneLineWithTheProjectVersion) {
  for (const Program& p : Programs()) {
    const Outcome r = Start({p.path, "--version"});
    EXPECT_EQ(r.status, 0) << p.name << "\n" << r.err;
    EXPECT_EQ(r.out, p.name + " " MORVANE_PROJECT_VERSION "\n");
    EXPECT_EQ(r.err, "") << p.name;
  }
}

TEST(CommandLine, UsageErrorsHaveOneForm) {
  for (const Program& p : Programs()) {
    std::vector<std::string> args{p.path};
    args.insert(args.end(), p.badUse.begin(), p.badUse.end());
    const Outcome r = Start(args);
    EXPECT_EQ(r.status, 2) << p.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << p.name;
    EXPECT_EQ(r.err, p.name + ": " + p.what + "\nTry '" + p.name + " --help'.\n");
  }
}

}  // namespace
