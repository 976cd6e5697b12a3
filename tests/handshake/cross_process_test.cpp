// The real halves against each other, one per process, across the
// shared-memory cable: this process runs one side, handshake_peer the other.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "phase_flow.h"
#include "port/detection.h"
#include "port/state.h"
#include "sim/cable_control.h"
#include "sim/simulated_backend.h"

// Pairs the local phase flow with a spawned peer and checks that the two reports fit together. The
// fixture makes a cable under a name of its own and puts that name into the environment before the
// spawn, so the child inherits it and meets this process on the same cable. The local flow runs to
// its end first; only then is the peer's pipe drained and its exit status collected. A verdict of
// 1 given by the receiver shows up at the sender as 2, and 0 stays 0.
extern char** environ;

namespace morvane {
namespace {

constexpr std::uint16_t kBase = 0x378;

// A child process whose standard output is read back whole.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // After a failed spawn the content of pid_ is not defined, so it is set to -1; Started and
    // Finish both rely on that.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must not keep a write end: while one is open, the read loop in Finish would never
    // see end of file.
    close(fds[1]);
    out_ = fds[0];
  }
  // Waits for the end; returns the exit status (-1 when it did not exit).
  int Finish(std::string* output) {
    // Drains the pipe before waiting: a child blocked on a full pipe would never exit.
    char buffer[512];
    ssize_t n;
    while (out_ >= 0 && (n = read(out_, buffer, sizeof buffer)) > 0) output->append(buffer, n);
    if (out_ >= 0) close(out_);
    out_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class CrossProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    nameSpace = std::string("hs-") + std::to_string(getpid()) + "-" + info->name();
    // Must come before the spawn, since the child is handed environ as it stands at that moment.
    setenv(sim::kCableNamespaceVariable, nameSpace.c_str(), 1);
    sim::CableSettings settings;
    settings.accessCostNs = 0;
    std::string error;
    ASSERT_TRUE(sim::CreateCable(nameSpace, kBase, settings, &error)) << error;
    ResetStateForTest();
  }
  void TearDown() override {
    std::string error;
    sim::RemoveCable(nameSpace, kBase, &error);
  }
  std::string nameSpace;
};

// This process receives; the peer sends three blocks, the second damaged.
TEST_F(CrossProcess, ReceiverHereSenderThere) {
  std::string output;
  int exitStatus = -1;
  test::FlowResult here;
  {
    auto backend = sim::MakeSimulatedPortAccess();
    ScopedPortAccess scoped(*backend);
    ComboBox2Change(1);
    ASSERT_EQ(State.PortValid, 1);
    Child peer({MORVANE_HANDSHAKE_PEER, "sender", "3"});
    ASSERT_TRUE(peer.Started());
    here = test::RunReceiverFlow({1, 0, 1});
    exitStatus = peer.Finish(&output);
  }
  EXPECT_EQ(here.stoppedAt, "ok");
  EXPECT_TRUE(here.headerIntact);
  // Block 1 gets verdict 0, yet its bytes arrive whole, so all three chunks count as intact.
  EXPECT_EQ(here.chunksIntact, 3);
  EXPECT_EQ(State.TimedOut, 0);
  EXPECT_EQ(exitStatus, 0) << output;
  EXPECT_EQ(output, "ok verdicts 2 0 2\n");
}

// This process sends; the peer receives and gives the verdicts 0, 1, 1.
TEST_F(CrossProcess, SenderHereReceiverThere) {
  std::string output;
  int exitStatus = -1;
  test::FlowResult here;
  {
    auto backend = sim::MakeSimulatedPortAccess();
    ScopedPortAccess scoped(*backend);
    ComboBox2Change(1);
    ASSERT_EQ(State.PortValid, 1);
    Child peer({MORVANE_HANDSHAKE_PEER, "receiver", "0", "1", "1"});
    ASSERT_TRUE(peer.Started());
    here = test::RunSenderFlow(3);
    exitStatus = peer.Finish(&output);
  }
  EXPECT_EQ(here.stoppedAt, "ok");
  EXPECT_EQ(here.verdicts, (std::vector<int>{0, 2, 2}));
  EXPECT_EQ(State.TimedOut, 0);
  EXPECT_EQ(exitStatus, 0) << output;
  EXPECT_EQ(output, "ok header 1 chunks 3\n");
}

}  // namespace
}  // namespace morvane
