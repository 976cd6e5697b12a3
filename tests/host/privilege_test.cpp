// The privilege steps: the capability drop with a recording stand-in for the
// system calls, and real runs in child processes that read their own
// /proc/self/status after start-up.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/port_start.h"
#include "host/privilege.h"
#include "machine_fixture.h"

namespace morvane {
namespace {

using test::Log;

// Scripted answers for the drop.
class ScriptedCalls final : public SystemCalls {
 public:
  int boundingError = 0;  // of the first drop; later ones follow it
  int ambientError = 0;
  int capsetError = 0;
  bool clearAfter = true;
  Log log;
  int Ioperm(IoRange, bool) override { return 0; }
  int DropBoundingCapability(int cap) override {
    log.push_back("bounding " + std::to_string(cap));
    return cap >= 3 ? EINVAL : boundingError;
  }
  int ClearAmbientCapabilities() override {
    log.push_back("ambient");
    return ambientError;
  }
  int SetNoNewPrivileges() override {
    log.push_back("no-new-privs");
    return 0;
  }
  int ClearCapabilitySets() override {
    log.push_back("capset");
    return capsetError;
  }
  int CapabilitySetsClear(bool* clear) override {
    log.push_back("capget");
    *clear = clearAfter;
    return 0;
  }
};

TEST(CapabilityDrop, StepsInOrderAndEveryFailureStops) {
  {
    ScriptedCalls calls;
    const DropOutcome d = DropAllCapabilities(calls);
    EXPECT_TRUE(d.ok);
    EXPECT_TRUE(d.boundingCleared);
    EXPECT_EQ(calls.log, (Log{"bounding 0", "bounding 1", "bounding 2", "bounding 3", "ambient",
                              "no-new-privs", "capset", "capget"}));
  }
  {
    // Without CAP_SETPCAP the bounding set stays; the rest goes on.
    ScriptedCalls calls;
    calls.boundingError = EPERM;
    const DropOutcome d = DropAllCapabilities(calls);
    EXPECT_TRUE(d.ok);
    EXPECT_FALSE(d.boundingCleared);
    EXPECT_EQ(calls.log, (Log{"bounding 0", "ambient", "no-new-privs", "capset", "capget"}));
  }
  {
    ScriptedCalls calls;
    calls.ambientError = EINVAL;  // a kernel before ambient capabilities
    EXPECT_TRUE(DropAllCapabilities(calls).ok);
  }
  const struct {
    const char* name;
    void (*set)(ScriptedCalls&);
    const char* says;
  } failures[] = {
      {"ambient", [](ScriptedCalls& c) { c.ambientError = EPERM; }, "ambient"},
      {"capset", [](ScriptedCalls& c) { c.capsetError = EPERM; }, "capset gives EPERM"},
      {"still held", [](ScriptedCalls& c) { c.clearAfter = false; }, "still held"},
  };
  for (const auto& f : failures) {
    ScriptedCalls calls;
    f.set(calls);
    const DropOutcome d = DropAllCapabilities(calls);
    EXPECT_FALSE(d.ok) << f.name;
    EXPECT_NE(d.message.find(f.says), std::string::npos) << d.message;
  }
}

// A failed drop stops start-up before any port is read.
TEST(CapabilityDrop, StartUpStopsWhenTheDropFails) {
  test::FixtureTree tree;
  tree.Write("proc/ioports", "0000-001f : dma1\n");
  Log log;
  class FailingCapset final : public SystemCalls {
   public:
    explicit FailingCapset(Log& log) : log_(log) {}
    int Ioperm(IoRange, bool) override { return 0; }
    int DropBoundingCapability(int) override { return EINVAL; }
    int ClearAmbientCapabilities() override { return 0; }
    int SetNoNewPrivileges() override { return 0; }
    int ClearCapabilitySets() override { return EPERM; }
    int CapabilitySetsClear(bool*) override { return 0; }
    Log& log_;
  } calls(log);
  test::RecordingCalls unused(log);
  PortStartDeps deps = test::FixtureDeps(tree.Root(), unused, log, {{0x77A, 0x15}});
  deps.calls = &calls;
  const PortStart s = StartPorts(nullptr, std::nullopt, deps);
  EXPECT_FALSE(s.access);
  EXPECT_EQ(s.exitStatus, 2);
  EXPECT_NE(s.failure.find("capset"), std::string::npos) << s.failure;
  EXPECT_TRUE(log.empty()) << log.front();
}

// The Cap* lines of /proc/self/status, as "CapEff:\t0000000000000000".
std::map<std::string, std::string> StatusLines() {
  std::map<std::string, std::string> lines;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    lines[line.substr(0, colon)] = value;
  }
  return lines;
}

struct ChildResult {
  int exitStatus;
  std::string output;
};

// Runs `body` in a child; its standard error and standard output come back.
template <class Body>
ChildResult InChild(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    const int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, text};
}

// The real system calls, with whatever capabilities the test runs with (all
// of them as root): afterwards the process holds none and may gain none.
TEST(CapabilityDrop, RealStartUpLeavesNoCapability) {
  test::FixtureTree tree;
  tree.Write("proc/ioports", "0000-001f : dma1\n");
  const ChildResult r = InChild([&] {
    PortStartDeps deps = RealPortStartDeps([] { return std::make_unique<test::SimulatedMarker>(); });
    deps.view = ReadKernelView(tree.Root());
    // The real system calls, but never a real port or device: where ioperm
    // is granted, the registers read are a stand-in's.
    deps.makeInstructions = [] { return std::make_unique<test::SimulatedMarker>(); };
    static Log ignored;
    deps.makeClaimer = [] { return std::make_unique<test::RecordingClaimer>(ignored, std::set<int>{}); };
    const PortStart s = StartPorts(nullptr, std::nullopt, std::move(deps));
    if (!s.access) {
      std::printf("failed: %s\n", s.failure.c_str());
      return 3;
    }
    const auto lines = StatusLines();
    for (const char* key : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb", "NoNewPrivs"})
      std::printf("%s: %s\n", key, lines.count(key) ? lines.at(key).c_str() : "?");
    return 0;
  });
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_NE(r.output.find("CapInh: 0000000000000000"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("CapPrm: 0000000000000000"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("CapEff: 0000000000000000"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("CapAmb: 0000000000000000"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("NoNewPrivs: 1"), std::string::npos) << r.output;
  if (geteuid() == 0) {
    EXPECT_NE(r.output.find("CapBnd: 0000000000000000"), std::string::npos) << r.output;
  }
}

// Takes CAP_SYS_RAWIO out of this process's capability sets, so that
// ioperm() is refused even to root (or, on a kernel without port I/O, the
// kernel's own reason comes first).
bool DropRawIo() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bit = 1u << (CAP_SYS_RAWIO % 32);
  data[CAP_SYS_RAWIO / 32].effective &= ~bit;
  data[CAP_SYS_RAWIO / 32].permitted &= ~bit;
  data[CAP_SYS_RAWIO / 32].inheritable &= ~bit;
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(CapabilityDrop, ForcedHardwareWithoutPortIoStopsWithTheKernelsReason) {
  test::FixtureTree tree;
  tree.Write("proc/ioports", "0000-001f : dma1\n");
  const ChildResult r = InChild([&] {
    if (!DropRawIo()) return 99;
    PortStartDeps deps = RealPortStartDeps([] { return std::make_unique<test::SimulatedMarker>(); });
    deps.view = ReadKernelView(tree.Root());
    // The real system calls, but never a real port or device: where ioperm
    // is granted, the registers read are a stand-in's.
    deps.makeInstructions = [] { return std::make_unique<test::SimulatedMarker>(); };
    static Log ignored;
    deps.makeClaimer = [] { return std::make_unique<test::RecordingClaimer>(ignored, std::set<int>{}); };
    const PortStart s = StartPorts("hardware", std::nullopt, std::move(deps));
    std::printf("%s\n", s.failure.c_str());
    return s.access ? 10 : s.exitStatus;
  });
  ASSERT_NE(r.exitStatus, 99) << "could not drop CAP_SYS_RAWIO";
  EXPECT_EQ(r.exitStatus, 2) << r.output;
  const bool named = r.output.find("ioperm gives ENOSYS") != std::string::npos ||
                     r.output.find("ioperm gives EPERM") != std::string::npos;
  EXPECT_TRUE(named) << r.output;
}

}  // namespace
}  // namespace morvane
