// The programs' start-up path with the real privilege probe, in child
// processes. Forcing "hardware" never reads a port, so no port is touched.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "port/access_choice.h"

namespace morvane {
namespace {

class MarkerBackend final : public PortAccess {
 public:
  std::uint8_t ReadByte(std::uint16_t) override { return 0x42; }
  void WriteByte(std::uint16_t, std::uint8_t) override {}
  std::uint16_t ReadWord(std::uint16_t) override { return 0x4242; }
  void WriteWord(std::uint16_t, std::uint16_t) override {}
};

// Takes CAP_SYS_RAWIO out of this process's capability sets, so that iopl()
// is refused even to root.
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

struct ChildResult {
  int exitStatus;
  std::string stderrText;
};

// Runs StartPortAccess in a child with the variable set to `forced`; the
// child exits with the returned status, or 10 for the simulated backend and
// 11 for any other backend.
ChildResult RunStart(const char* forced, bool dropPrivilege) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    if (dropPrivilege && !DropRawIo()) _exit(99);
    setenv(kPortAccessVariable, forced, 1);
    int status = -1;
    auto backend = StartPortAccess([] { return std::make_unique<MarkerBackend>(); }, &status,
                                   "morvane-test");
    if (!backend) _exit(status);
    _exit(backend->ReadByte(0) == 0x42 ? 10 : 11);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, text};
}

TEST(StartPortAccess, ForcedHardwareWithoutPrivilegeStopsWithStatus2) {
  const ChildResult r = RunStart("hardware", /*dropPrivilege=*/true);
  ASSERT_NE(r.exitStatus, 99) << "could not drop CAP_SYS_RAWIO";
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_NE(r.stderrText.find("may not do port I/O"), std::string::npos) << r.stderrText;
  EXPECT_NE(r.stderrText.find("morvane-test: "), std::string::npos) << r.stderrText;
}

TEST(StartPortAccess, ForcedSimulatedUsesTheSimulatedBackendAndSaysSo) {
  const ChildResult r = RunStart("simulated", /*dropPrivilege=*/false);
  EXPECT_EQ(r.exitStatus, 10);
  EXPECT_NE(r.stderrText.find("port access: simulated"), std::string::npos) << r.stderrText;
}

TEST(StartPortAccess, NoPrivilegeFallsBackToSimulated) {
  const ChildResult r = RunStart("", /*dropPrivilege=*/true);
  EXPECT_EQ(r.exitStatus, 10);
  EXPECT_NE(r.stderrText.find("simulated"), std::string::npos) << r.stderrText;
}

}  // namespace
}  // namespace morvane
