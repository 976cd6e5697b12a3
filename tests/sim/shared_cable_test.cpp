// Cables in shared memory: which process gets which end, what a peer sees
// when the other process ends or is killed, and data between two processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "sim/cable_control.h"
#include "sim/simulated_backend.h"
#include "sim_test_util.h"

namespace morvane::sim::test {
namespace {

class SharedCableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nameSpace_ = "simtest-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ::setenv(kCableNamespaceVariable, nameSpace_.c_str(), 1);
    std::string error;
    ASSERT_TRUE(CreateCable(nameSpace_, kBase, {.accessCostNs = 0}, &error)) << error;
  }
  void TearDown() override {
    std::string error;
    for (std::uint16_t base : ListCables(nameSpace_)) RemoveCable(nameSpace_, base, &error);
  }
  CableInfo Show(std::uint16_t base = kBase) {
    std::string error;
    auto info = ShowCable(nameSpace_, base, &error);
    EXPECT_TRUE(info) << error;
    return info.value_or(CableInfo{});
  }
  // Runs `body` in a child process; its result is the child's exit status.
  static pid_t Child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
  }
  static int ExitStatus(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string nameSpace_;
};

TEST_F(SharedCableTest, EndsGoToTheFirstTwoAndATheThirdReadsNothing) {
  auto first = MakeSimulatedPortAccess();
  auto second = MakeSimulatedPortAccess();
  auto third = MakeSimulatedPortAccess();
  EXPECT_EQ(first->ReadByte(kEcr), 0x05);
  EXPECT_EQ(second->ReadByte(kEcr), 0x05);
  EXPECT_EQ(third->ReadByte(kEcr), 0xFF);
  third->WriteByte(kDcr, 0x00);
  EXPECT_EQ(third->ReadByte(kDcr), 0xFF);
  CableInfo info = Show();
  EXPECT_TRUE(info.ends[0].held);
  EXPECT_TRUE(info.ends[1].held);
  EXPECT_EQ(info.ends[0].pid, ::getpid());

  // The same port again keeps the end: the two still see each other's lines.
  first->WriteByte(kDcr, 0x00);
  EXPECT_EQ(second->ReadByte(kDsr), 0x08);
  second->WriteByte(kDcr, 0x04);
  EXPECT_EQ(first->ReadByte(kDsr), 0x28);

  // Another port lets go of the end, which the third then takes.
  EXPECT_EQ(first->ReadByte(reg::kBase278 + reg::kEcrOffset), 0x05);
  EXPECT_EQ(second->ReadByte(kDsr), 0x00) << "lines at rest once end A is let go";
  third->WriteByte(kDcr, 0x00);
  EXPECT_EQ(third->ReadByte(kEcr), 0x05);
  EXPECT_EQ(second->ReadByte(kDsr), 0x08);
  info = Show();
  EXPECT_TRUE(info.ends[0].held && info.ends[1].held);
  EXPECT_TRUE(Show(reg::kBase278).ends[0].held) << "the other port's cable was made on first touch";

  // Destroying a backend lets go of its end.
  second.reset();
  EXPECT_EQ(third->ReadByte(kDsr), 0x00);
  EXPECT_FALSE(Show().ends[1].held);
  auto fourth = MakeSimulatedPortAccess();
  EXPECT_EQ(fourth->ReadByte(kEcr), 0x05);
  EXPECT_TRUE(Show().ends[1].held);
}

TEST_F(SharedCableTest, AddressesOutsideThePortsReadNothing) {
  auto ports = MakeSimulatedPortAccess();
  for (std::uint16_t address : {0x000, 0x377, 0x380, 0x777, 0x780, 0x3C4, 0xFFFF})
    EXPECT_EQ(ports->ReadByte(static_cast<std::uint16_t>(address)), 0xFF) << std::hex << address;
  EXPECT_TRUE(Show().ends[0].held == false) << "no end taken by those reads";
}

TEST_F(SharedCableTest, AnEndIsFreedWhenItsProcessExits) {
  const pid_t child = Child([] {
    auto ports = MakeSimulatedPortAccess();
    ports->WriteByte(kDcr, 0x00);
    return ports->ReadByte(kEcr) == 0x05 ? 0 : 1;  // exits holding end A
  });
  ASSERT_EQ(ExitStatus(child), 0);
  auto ports = MakeSimulatedPortAccess();
  EXPECT_EQ(ports->ReadByte(kEcr), 0x05);
  EXPECT_TRUE(Show().ends[0].held) << "end A is free again and goes to the next process";
  EXPECT_FALSE(Show().ends[1].held);
}

// A child process receives a stream in chunks, as the transfer does; it
// checks every byte itself and reports through its exit status.
TEST_F(SharedCableTest, DataBetweenTwoProcesses) {
  constexpr int kChunks = 4096;
  auto pattern = [](int i) { return static_cast<std::uint8_t>(i * 29 + i / 16); };
  auto ports = MakeSimulatedPortAccess();
  MakeSender(*ports);  // end A
  const pid_t child = Child([&] {
    auto far = MakeSimulatedPortAccess();
    MakeReceiver(*far);  // end B
    for (int c = 0; c < kChunks; ++c) {
      if (!WaitEcr(*far, reg::ECR_FULL, reg::ECR_FULL)) return 2;
      for (int k = 0; k < 8; ++k) {
        const std::uint16_t w = far->ReadWord(kFifo);
        if ((w & 0xFF) != pattern(c * 16 + 2 * k) || (w >> 8) != pattern(c * 16 + 2 * k + 1)) return 3;
      }
    }
    far->WriteByte(kDcr, 0x24);  // verdict line: all good
    return 0;
  });
  bool stuck = false;
  for (int c = 0; c < kChunks && !stuck; ++c) {
    stuck = !WaitEcr(*ports, reg::ECR_EMPTY, reg::ECR_EMPTY);
    for (int k = 0; k < 16; ++k) ports->WriteByte(kFifo, pattern(c * 16 + k));
  }
  EXPECT_FALSE(stuck);
  EXPECT_EQ(ExitStatus(child), 0);
  const CableInfo info = Show();
  EXPECT_EQ(info.ends[1].counters.bytesIn, kChunks * 16u);
  EXPECT_EQ(info.ends[0].counters.bytesOut, kChunks * 16u);
  EXPECT_EQ(info.crossed, kChunks * 16u);

  std::string error;
  ASSERT_TRUE(ChangeCable(nameSpace_, kBase, {.resetCounters = true}, &error)) << error;
  const CableInfo reset = Show();
  EXPECT_EQ(reset.ends[0].counters.registerWrites, 0u);
  EXPECT_EQ(reset.ends[1].counters.bytesIn, 0u);
  EXPECT_EQ(reset.crossed, 0u);
}

// A sender killed in the middle of a transfer: the survivor sees the lines
// at rest, its waits run out, and the freed end can be taken again.
TEST_F(SharedCableTest, PeerKilledMidTransferLeavesLinesAtRest) {
  auto ports = MakeSimulatedPortAccess();
  MakeReceiver(*ports);  // end A
  const pid_t child = Child([]() -> int {
    auto far = MakeSimulatedPortAccess();
    MakeSender(*far);          // end B
    far->WriteByte(kDcr, 0x04);  // request line active, nInit high
    for (std::uint32_t i = 0;; ++i) {
      if (WaitEcr(*far, reg::ECR_EMPTY, reg::ECR_EMPTY))
        for (int k = 0; k < 16; ++k) far->WriteByte(kFifo, static_cast<std::uint8_t>(i));
    }
  });
  int chunks = 0;
  for (; chunks < 64; ++chunks) {
    ASSERT_TRUE(WaitEcr(*ports, reg::ECR_FULL, reg::ECR_FULL));
    for (int k = 0; k < 16; ++k) ports->ReadByte(kFifo);
  }
  EXPECT_EQ(ports->ReadByte(kDsr), 0x28);
  ::kill(child, SIGKILL);
  EXPECT_EQ(ExitStatus(child), 128 + SIGKILL);

  // Within one peer check the lines fall to rest.
  int reads = 0;
  while (ports->ReadByte(kDsr) != 0x00 && reads < 100000) ++reads;
  EXPECT_LT(reads, 100000);
  // Whatever had crossed can still be read; then a wait for data runs out.
  while (!(ports->ReadByte(kEcr) & reg::ECR_EMPTY)) ports->ReadByte(kFifo);
  EXPECT_FALSE(WaitEcr(*ports, reg::ECR_FULL, reg::ECR_FULL, 200000));
  EXPECT_FALSE(Show().ends[1].held);

  auto next = MakeSimulatedPortAccess();
  EXPECT_EQ(next->ReadByte(kEcr), 0x05) << "the dead process's end is free";
  EXPECT_EQ(ports->ReadByte(kDsr), 0x20) << "the new holder's lines at power-on";
}

// A run ended by a signal (Ctrl-C, a hang-up, a kill) removes the cable it
// made on first touch, unless another process holds an end of it.
TEST_F(SharedCableTest, ARunEndedByASignalLeavesNoCableOfItsMaking) {
  std::string error;
  for (const bool peerThere : {false, true}) {
    SCOPED_TRACE(peerThere ? "a peer holds end B" : "no peer");
    RemoveCable(nameSpace_, kBase, &error);
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t child = Child([&] {
      auto ports = MakeSimulatedPortAccess();
      const char took = ports->ReadByte(kEcr) == 0x05 ? 'y' : 'n';
      (void)!::write(up[1], &took, 1);
      char go = 0;
      (void)!::read(down[0], &go, 1);
      ::raise(SIGTERM);
      return 0;
    });
    char took = 0;
    ASSERT_EQ(::read(up[0], &took, 1), 1);
    ASSERT_EQ(took, 'y');
    std::unique_ptr<PortAccess> peer;
    if (peerThere) {
      peer = MakeSimulatedPortAccess();
      EXPECT_EQ(peer->ReadByte(kEcr), 0x05) << "end B";
    }
    (void)!::write(down[1], "g", 1);
    EXPECT_EQ(ExitStatus(child), 128 + SIGTERM) << "it still ends by its signal";
    for (int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);
    EXPECT_EQ(ListCables(nameSpace_).size(), peerThere ? 1u : 0u);
    peer.reset();
  }
}

TEST_F(SharedCableTest, CableCreatedOnFirstTouchWithDefaults) {
  std::string error;
  ASSERT_TRUE(RemoveCable(nameSpace_, kBase, &error)) << error;
  auto ports = MakeSimulatedPortAccess();
  ports->ReadByte(kEcr);
  const CableInfo info = Show();
  EXPECT_EQ(info.settings.accessCostNs, kDefaultAccessCostNs);
  EXPECT_EQ(info.settings.pwordBitsA, 8);
  EXPECT_FALSE(CreateCable(nameSpace_, kBase, {}, &error));
  EXPECT_EQ(error, "the cable exists already");
}

}  // namespace
}  // namespace morvane::sim::test
