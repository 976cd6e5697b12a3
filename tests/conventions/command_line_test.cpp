// The three programs answer --help and --version alike and report a usage
// error in one form: "PROGRAM: what", "Try 'PROGRAM --help'.", status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_run.h"

namespace {

using morvane::test::ProgramRun;

// No display and no inherited settings: nothing here may need either.
ProgramRun Start(const std::vector<std::string>& args) {
  return morvane::test::RunProgram(args, morvane::test::PlainEnvironment("conventions-"));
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
    const ProgramRun r = Start({p.path, "--help"});
    EXPECT_EQ(r.status, 0) << p.name << "\n" << r.err;
    EXPECT_EQ(r.out.rfind("Usage: " + p.name + " ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << p.name;
  }
}

TEST(CommandLine, VersionIsOneLineWithTheProjectVersion) {
  for (const Program& p : Programs()) {
    const ProgramRun r = Start({p.path, "--version"});
    EXPECT_EQ(r.status, 0) << p.name << "\n" << r.err;
    EXPECT_EQ(r.out, p.name + " " MORVANE_PROJECT_VERSION "\n");
    EXPECT_EQ(r.err, "") << p.name;
  }
}

TEST(CommandLine, UsageErrorsHaveOneForm) {
  for (const Program& p : Programs()) {
    std::vector<std::string> args{p.path};
    args.insert(args.end(), p.badUse.begin(), p.badUse.end());
    const ProgramRun r = Start(args);
    EXPECT_EQ(r.status, 2) << p.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << p.name;
    EXPECT_EQ(r.err, p.name + ": " + p.what + "\nTry '" + p.name + " --help'.\n");
  }
}

}  // namespace
