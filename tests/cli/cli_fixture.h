// What the tests of two morvane-cli processes over the simulated cable share:
// a child process with its output in files, and a fixture with one cable
// namespace and one directory per test.
#pragma once

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <linux/capability.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "machine_fixture.h"
#include "port/registers.h"
#include "sim/cable_control.h"

extern char** environ;

namespace morvane::clitest {
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint16_t kPort = reg::kBase378;
// A PCIe card's port: its base, and its ECP block in a range of its own.
constexpr std::uint16_t kCardBase = 0xD010;
constexpr std::size_t kFullBlock = 64510;
// Only a guard against a hung child; no test depends on how long a run takes.
constexpr auto kHangGuard = std::chrono::minutes(5);

inline Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(gen());
  return b;
}

inline void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

inline bool HasLine(const std::string& text, const std::string& line) {
  for (const auto& l : Lines(text))
    if (l == line) return true;
  return false;
}

// The digest of a file as coreutils' sha256sum gives it.
inline std::string Sha256sumOf(const std::string& path) {
  FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  char line[256] = {};
  const bool got = p && std::fgets(line, sizeof line, p);
  if (p) ::pclose(p);
  return got ? std::string(line).substr(0, 64) : std::string();
}

// The line "sha256: ..." a side printed.
inline std::string Sha256Line(const std::string& text) {
  for (const auto& l : Lines(text))
    if (l.rfind("sha256: ", 0) == 0) return l.substr(8);
  return {};
}

// The names in a directory, sorted.
inline std::vector<std::string> EntriesOf(const std::string& dir) {
  std::vector<std::string> names;
  FILE* p = ::popen(("ls -A '" + dir + "'").c_str(), "r");
  char line[4096];
  while (p && std::fgets(line, sizeof line, p)) {
    std::string n = line;
    if (!n.empty() && n.back() == '\n') n.pop_back();
    names.push_back(n);
  }
  if (p) ::pclose(p);
  std::sort(names.begin(), names.end());
  return names;
}

// The last "Status:" line.
inline std::string FinalStatus(const std::string& text) {
  std::string last;
  for (const auto& l : Lines(text))
    if (l.rfind("Status: ", 0) == 0) last = l.substr(8);
  return last;
}

class Process {
 public:
  Process(const std::vector<std::string>& args, const std::string& outPath) : out_(outPath) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (outPath + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Lets a stopped process go on (nothing when it runs).
  void Continue() {
    if (pid_ > 0 && !done_) ::kill(pid_, SIGCONT);
  }
  // The exit status; 128 + signal when killed; -1 when the guard ran out.
  int Wait() {
    if (done_) return status_;
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        done_ = true;
        return status_ = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  std::string Output() const { return ReadText(out_); }
  std::string Errors() const { return ReadText(out_ + ".err"); }

 private:
  std::string out_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = 0;
};

// Variables a child's environment gets on top of the test's.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs `run` with `added` on top of the test's environment; the test has
// its own values back afterwards, also those `added` replaced.
template <class Run>
auto WithEnvironment(const Environment& added, Run run) -> decltype(run()) {
  struct Restore {
    std::vector<std::pair<std::string, std::optional<std::string>>> before;
    ~Restore() {
      for (const auto& [name, value] : before) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
      }
    }
  } restore;
  for (const auto& [name, value] : added) {
    const char* old = ::getenv(name.c_str());
    restore.before.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  return run();
}

// Starts a child whose environment is the test's with `added` on top.
inline std::unique_ptr<Process> StartWith(const Environment& added, const std::vector<std::string>& args,
                                          const std::string& out) {
  return WithEnvironment(added, [&] { return std::make_unique<Process>(args, out); });
}

#ifdef MORVANE_FAILING_FLUSH_PATH
// A receiver's environment in which its flush of every file in `dir` fails
// with EIO.
inline Environment FailingFlushIn(const std::string& dir) {
  std::string asan = ::getenv("ASAN_OPTIONS") ? ::getenv("ASAN_OPTIONS") : "";
  // The shim is loaded ahead of a sanitizer's runtime.
  asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  return {{"LD_PRELOAD", MORVANE_FAILING_FLUSH_PATH}, {"MORVANE_TEST_FAILING_FLUSH_DIR", dir}, {"ASAN_OPTIONS", asan}};
}
#endif

// Runs `start` (which starts a child) with the soft file-size limit at
// `sizeLimit`: the child takes the limit with it; this process has its
// own back afterwards.
template <class Start>
void WithFileSizeLimit(rlim_t sizeLimit, Start start) {
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  if (sizeLimit != RLIM_INFINITY) limit.rlim_cur = sizeLimit;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  start();
  ::setrlimit(RLIMIT_FSIZE, &saved);
}

// One cable namespace and one directory per test.
class CliTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ns_ = "cli-e2e-" + std::to_string(::getpid());
    ASSERT_FALSE(sim::CheckNamespaceName(ns_).has_value()) << ns_ << " " << info->name();
    ::setenv(sim::kCableNamespaceVariable, ns_.c_str(), 1);
    // In memory where there is a tmpfs: the receiver flushes the file to
    // disk before the last verdict, and the sender waits for that verdict
    // only PollLimit reads, well under a second at no access cost; a busy
    // disk must not decide a test.
    struct stat shm;
    const bool inMemory = ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && ::access("/dev/shm", W_OK) == 0;
    std::string dir = std::string(inMemory ? "/dev/shm" : "/tmp") + "/morvane-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    ASSERT_EQ(::mkdir((dir_ + "/src").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ + "/dst").c_str(), 0755), 0);
  }
  void TearDown() override {
    std::string error;
    sim::RemoveCable(ns_, kPort, &error);
    sim::RemoveCable(ns_, kCardBase, &error);
    if (!::testing::Test::HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // The cable, at no access cost unless told; end A goes to the process
  // that starts first.
  void MakeCable(int bitsA, int bitsB, std::uint32_t accessCostNs = 0, std::uint16_t base = kPort) {
    sim::CableSettings settings;
    settings.accessCostNs = accessCostNs;
    settings.pwordBitsA = bitsA;
    settings.pwordBitsB = bitsB;
    std::string error;
    ASSERT_TRUE(sim::CreateCable(ns_, base, settings, &error)) << error;
  }

  // Waits until the process holding end A polls in its first handshake:
  // it holds the end and has read far more registers than detection does.
  void WaitUntilFirstIsWaiting(Process& first, std::uint16_t base = kPort) {
    for (;;) {
      std::string error;
      const auto info = sim::ShowCable(ns_, base, &error);
      ASSERT_TRUE(info.has_value()) << error;
      if (info->ends[0].held && info->ends[0].counters.registerReads > 10000) return;
      int status;
      ASSERT_EQ(::waitpid(first.Pid(), &status, WNOHANG), 0) << "the first process ended early:\n"
                                                             << first.Output() << first.Errors();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void Change(const sim::CableChange& change) {
    std::string error;
    ASSERT_TRUE(sim::ChangeCable(ns_, kPort, change, &error)) << error;
  }
  // Waits until at least `bytes` data bytes have reached end A (the receiver).
  void WaitForBytesIn(std::uint64_t bytes) {
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    for (;;) {
      std::string error;
      const auto info = sim::ShowCable(ns_, kPort, &error);
      ASSERT_TRUE(info.has_value()) << error;
      if (info->ends[0].counters.bytesIn >= bytes) return;
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the transfer never got so far";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::string Cli() const { return MORVANE_CLI_PATH; }
  std::string Src(const std::string& name) const { return dir_ + "/src/" + name; }
  std::string Dst(const std::string& name) const { return dir_ + "/dst/" + name; }
  std::vector<std::string> SendArgs(const std::string& name) const { return {Cli(), "send", Src(name)}; }
  std::vector<std::string> ReceiveArgs() const { return {Cli(), "receive", "--dir", dir_ + "/dst"}; }

  std::string ns_;
  std::string dir_;
};

}  // namespace morvane::clitest
