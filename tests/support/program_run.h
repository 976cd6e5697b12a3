// Runs one of the built programs as a user would start it from a shell, with
// exactly the environment given (nothing inherited, so that no display or
// setting of the machine running the tests leaks in), standard input from
// /dev/null, and returns its exit status and what it wrote.
#pragma once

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

namespace morvane::test {

struct ProgramRun {
  int status = -1;  // the exit status; 128 + signal when killed; -1 when it could not start
  std::string out, err;
};

inline std::string SlurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// args[0] is the program's path.
inline ProgramRun RunProgram(std::vector<std::string> args, std::vector<std::string> env) {
  char dirTemplate[] = "/tmp/morvane-program-run-XXXXXX";
  const char* made = ::mkdtemp(dirTemplate);
  if (made == nullptr) return {};
  const std::string dir = made;
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir + "/out").c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir + "/err").c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t pid = -1;
  ProgramRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = SlurpFile(dir + "/out");
  run.err = SlurpFile(dir + "/err");
  std::filesystem::remove_all(dir);
  return run;
}

// A plain environment with no display: the simulated port on a cable
// namespace of the calling test's own, and a sanitized build's options
// (leak suppressions) passed on.
inline std::vector<std::string> PlainEnvironment(const std::string& namespacePrefix) {
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=/tmp", "MORVANE_PORT_ACCESS=simulated",
                               "MORVANE_CABLE_NAMESPACE=" + namespacePrefix + std::to_string(::getpid())};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

}  // namespace morvane::test
