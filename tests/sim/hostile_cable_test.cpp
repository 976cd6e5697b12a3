// Cable files and capture paths that another account (or a careless or
// hostile process of the same account) has put in place: each is refused, or
// capture stays off, with its reason; nothing outside is written; nothing
// waits without end. And the bounded waits on another process's locks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "port/registers.h"
#include "sim/cable_control.h"
#include "sim/cable_memory.h"
#include "sim/port_end.h"
#include "sim/shared_cable.h"
#include "sim/simulated_backend.h"
#include "sim_test_util.h"

namespace morvane::sim::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uid_t kNobody = 65534;
// Far beyond any wait of the program (kCableLockWait, kMakingGrace), far below a hang.
constexpr auto kNoHang = kCableLockWait + std::chrono::seconds(10);

// Runs `body` in a child process, as user and group 65534 when `asOther`;
// the child's exit status is body's result.
int InChild(bool asOther, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (asOther && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                    ::setresuid(kNobody, kNobody, kNobody) != 0))
      ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the standard error of this process received while `body` ran.
std::string StandardErrorOf(const std::function<void()>& body) {
  std::fflush(stderr);
  char name[] = "/tmp/morvane-stderr-XXXXXX";
  const int file = ::mkstemp(name);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  body();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  const std::string text = Contents(name);
  ::unlink(name);
  return text;
}

// A complete, ready cable image for kBase, to be changed by a case.
void WriteCableImage(int fd, const std::function<void(CableMemory&)>& change) {
  if (::ftruncate(fd, sizeof(CableMemory)) != 0) return;
  void* at = ::mmap(nullptr, sizeof(CableMemory), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return;
  auto* memory = new (at) CableMemory();
  InitialiseCable(*memory, kBase, {.accessCostNs = 0});
  if (change) change(*memory);
  ::munmap(at, sizeof(CableMemory));
}

class HostileCable : public ::testing::Test {
 protected:
  void SetUp() override {
    nameSpace_ = "hostile-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ::setenv(kCableNamespaceVariable, nameSpace_.c_str(), 1);
    ::unsetenv(kCableGroupVariable);
    std::string error;
    auto owner = CableOwnerFromEnvironment(&error);
    ASSERT_TRUE(owner) << error;
    name_ = SharedCable::ObjectName(*owner, nameSpace_, kBase);
    path_ = std::string(kSharedMemoryDirectory) + name_;
    // A directory both accounts may write in, for victims and link targets.
    char dir[] = "/tmp/morvane-hostile-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    ::chmod(dir, 01777);
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(path_.c_str());
    std::string error;
    for (std::uint16_t base : ListCables(nameSpace_)) RemoveCable(nameSpace_, base, &error);
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  static bool CanBeAnother() { return ::geteuid() == 0; }

  std::string nameSpace_, name_, path_, dir_;
};

// The cable's own file, put in place by the other account or by this one.
TEST_F(HostileCable, FilesInTheCablesPlaceAreRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    bool asOther;
    std::function<int(const std::string& path, const std::string& dir)> make;
    const char* reason;
  };
  auto file = [](mode_t mode, std::function<void(CableMemory&)> change) {
    return [mode, change](const std::string& path, const std::string&) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
      if (fd < 0) return 1;
      ::fchmod(fd, mode);
      WriteCableImage(fd, change);
      ::close(fd);
      return 0;
    };
  };
  auto sized = [](off_t size) {
    return [size](const std::string& path, const std::string&) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      const bool ok = fd >= 0 && ::ftruncate(fd, size) == 0;
      ::close(fd);
      return ok ? 0 : 1;
    };
  };
  auto link = [](const std::string& path, const std::string& dir) {
    const std::string target = dir + "/target";
    const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    WriteCableImage(fd, nullptr);
    ::close(fd);
    return ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : 1;
  };
  const Case cases[] = {
      {"foreign owner", true, file(0600, nullptr), "belongs to another user"},
      {"foreign owner, mode 0666", true, file(0666, nullptr), "belongs to another user"},
      {"a link by the other account", true, link, "is a symbolic link, not a cable"},
      {"a directory by the other account", true,
       [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0777); },
       "is a directory, not a cable"},
      {"mode 0666", false, file(0666, nullptr), "has mode 0666, not 0600"},
      {"mode 0640", false, file(0640, nullptr), "has mode 0640, not 0600"},
      {"a link", false, link, "is a symbolic link, not a cable"},
      {"a directory", false,
       [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0700); },
       "is a directory, not a cable"},
      {"a FIFO", false,
       [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0600); },
       "is a FIFO, not a cable"},
      {"wrong size", false, sized(100), "has the wrong size for a cable (100 bytes, not 1664)"},
      {"empty, its maker gone", false, sized(0), "was left half-made"},
      {"not ready", false, file(0600, [](CableMemory& m) { m.header.ready.store(0); }),
       "was left half-made"},
      {"no mark", false, file(0600, [](CableMemory& m) { m.header.magic[0] = 'X'; }), "is not a cable"},
      {"another version", false, file(0600, [](CableMemory& m) { m.header.version = 7; }),
       "is not a cable of this layout version (version 7)"},
      {"another base", false, file(0600, [](CableMemory& m) { m.header.base = 0x278; }),
       "is the cable of another port base: 278h"},
      {"bytes-in near 2^63", false,
       file(0600, [](CableMemory& m) { m.ends[0].counters.bytesIn.store(0x7FFFFFFFFFFFFFF0ull); }),
       "holds an out-of-range bytes in of end A (9223372036854775792)"},
      {"register reads at 2^64 - 1", false,
       file(0600, [](CableMemory& m) { m.ends[1].counters.registerReads.store(~0ull); }),
       "holds an out-of-range register reads of end B"},
      {"incoming tail past head", false,
       file(0600, [](CableMemory& m) { m.ends[0].in.tail.store(5); }), "incoming tail of end A (5)"},
      {"FIFO width 12", false, file(0600, [](CableMemory& m) { m.settings.pwordBits[1].store(12); }),
       "FIFO width of end B (12)"},
      {"capture path without its end", false,
       file(0600, [](CableMemory& m) {
         for (auto& c : m.settings.capturePath) c.store('a');
       }),
       "capture path (no end within 256 bytes)"},
      {"holder pid out of range", false,
       file(0600, [](CableMemory& m) { m.ends[0].lines.holderPid.store(0xFFFFFFFFu); }),
       "holder's process id of end A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asOther && !CanBeAnother()) {
      std::printf("skipped \"%s\": making a file as another user needs root\n", c.what);
      continue;
    }
    ::unlink(path_.c_str());
    ::rmdir(path_.c_str());
    std::system(("rm -f '" + dir_ + "'/*").c_str());
    const std::string path = path_;
    const std::string dir = dir_;
    ASSERT_EQ(InChild(c.asOther, [&] { return c.make(path, dir); }), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(path_.c_str(), &before), 0);
    const std::string bytesBefore = S_ISREG(before.st_mode) ? Contents(path_) : "";
    const std::string targetBefore = Contents(dir_ + "/target");

    const auto start = Clock::now();
    std::string error;
    EXPECT_FALSE(ShowCable(nameSpace_, kBase, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(path_), std::string::npos) << "names the file: " << error;
    EXPECT_NE(error.find("morvane-cable remove --port 378h --namespace " + nameSpace_),
              std::string::npos)
        << "says how to remove it: " << error;
    // The program's own port: it reads nothing, and says why once.
    const std::string said = StandardErrorOf([] {
      auto ports = MakeSimulatedPortAccess();
      EXPECT_EQ(ports->ReadByte(kEcr), 0xFF);
      ports->WriteByte(kDcr, 0x00);
    });
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_LT(Clock::now() - start, kNoHang);
    std::printf("%s: %s", c.what, said.c_str());

    struct stat after {};
    ASSERT_EQ(::lstat(path_.c_str(), &after), 0) << "the file is left in place";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(Contents(path_), bytesBefore) << "never overwritten";
    }
    EXPECT_EQ(Contents(dir_ + "/target"), targetBefore) << "nothing written through the link";

    // What is not even a file, remove --unused leaves with the same advice;
    // the advised remove takes it away, whatever it is, and nothing it
    // points to.
    if (!S_ISREG(before.st_mode)) {
      EXPECT_EQ(RemoveUnusedCable(nameSpace_, kBase, &error), UnusedRemoval::Failed);
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      EXPECT_NE(error.find("morvane-cable remove --port 378h"), std::string::npos) << error;
    }
    EXPECT_TRUE(RemoveCable(nameSpace_, kBase, &error)) << "the advised remove: " << error;
    EXPECT_NE(::lstat(path_.c_str(), &after), 0) << "the name is gone";
    EXPECT_EQ(Contents(dir_ + "/target"), targetBefore) << "nothing removed through the link";
  }
}

// A directory with entries at the cable's name: the remove leaves it, and
// says how to look and remove it.
TEST_F(HostileCable, ADirectoryWithEntriesAtTheNameIsLeftWithAdvice) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  std::ofstream(path_ + "/inside") << "x";
  std::string error;
  EXPECT_FALSE(RemoveCable(nameSpace_, kBase, &error));
  EXPECT_EQ(error, "cannot remove " + path_ +
                       ": it is a directory with entries in it, not a cable; look inside, then remove it with: "
                       "rm -r " + path_);
  EXPECT_EQ(Contents(path_ + "/inside"), "x");
  ::unlink((path_ + "/inside").c_str());
}

// A capture path in this user's own cable naming something that must never
// be written: capture stays off with its reason, and the target is untouched.
TEST_F(HostileCable, CapturePathsOtherThanTheUsersOwnFileStayOff) {
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<std::string(const std::string& dir)> make;  // the capture path
    const char* reason;
  };
  const Case cases[] = {
      {"a link to the user's file", false,
       [](const std::string& dir) {
         std::ofstream(dir + "/victim") << "precious\n";
         ::symlink((dir + "/victim").c_str(), (dir + "/capture").c_str());
         return dir + "/capture";
       },
       "is a symbolic link, not a regular file"},
      {"a FIFO no one reads", false,
       [](const std::string& dir) {
         ::mkfifo((dir + "/capture").c_str(), 0600);
         return dir + "/capture";
       },
       "is a FIFO, not a regular file"},
      {"a device", false, [](const std::string&) { return std::string("/dev/null"); },
       "is a character device, not a regular file"},
      {"a second name of the user's file", false,
       [](const std::string& dir) {
         std::ofstream(dir + "/victim") << "precious\n";
         ::link((dir + "/victim").c_str(), (dir + "/capture").c_str());
         return dir + "/capture";
       },
       "has 2 names (hard links)"},
      {"another user's file, mode 0666", true,
       [](const std::string& dir) {
         const std::string path = dir + "/capture";
         InChild(true, [&] {
           const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
           ::fchmod(fd, 0666);
           return ::write(fd, "precious\n", 9) == 9 ? 0 : 1;
         });
         return path;
       },
       "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !CanBeAnother()) {
      std::printf("skipped \"%s\": making a file as another user needs root\n", c.what);
      continue;
    }
    std::system(("rm -f '" + dir_ + "'/*").c_str());
    const std::string capture = c.make(dir_);
    std::string error;
    RemoveCable(nameSpace_, kBase, &error);
    ASSERT_TRUE(CreateCable(nameSpace_, kBase, {.accessCostNs = 0, .capturePath = capture}, &error))
        << error;
    const std::string victimBefore = Contents(dir_ + "/victim");
    // Read only what is a regular file (a FIFO would wait for a writer).
    auto regularContents = [](const std::string& path) {
      struct stat st {};
      return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? Contents(path) : std::string("-");
    };
    const std::string captureBefore = regularContents(capture);

    const auto start = Clock::now();
    const std::string said = StandardErrorOf([] {
      auto ports = MakeSimulatedPortAccess();
      MakeSender(*ports);
      for (int k = 0; k < 32; ++k) ports->WriteByte(kFifo, static_cast<std::uint8_t>(k));
      ports->ReadByte(kFifo);
    });
    EXPECT_LT(Clock::now() - start, kNoHang);
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_NE(said.find("capture stays off"), std::string::npos) << said;
    EXPECT_EQ(said.find("capture stays off"), said.rfind("capture stays off")) << "said once: " << said;
    std::printf("%s: %s", c.what, said.c_str());
    EXPECT_EQ(Contents(dir_ + "/victim"), victimBefore);
    EXPECT_EQ(regularContents(capture), captureBefore);
  }
}

// The capture file made by an end is the user's own, with mode 0600, and
// capture goes on into it.
TEST_F(HostileCable, ACaptureFileMadeByAnEndIsTheUsersOnly) {
  const std::string capture = dir_ + "/capture";
  std::string error;
  ASSERT_TRUE(CreateCable(nameSpace_, kBase, {.accessCostNs = 0, .capturePath = capture}, &error)) << error;
  {
    auto ports = MakeSimulatedPortAccess();
    MakeSender(*ports);
    ports->WriteByte(kFifo, 0xE8);
  }
  struct stat st {};
  ASSERT_EQ(::stat(capture.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(Contents(capture), "A w 8 e8\n");
  struct stat cable {};
  ASSERT_EQ(::stat(path_.c_str(), &cable), 0);
  EXPECT_EQ(cable.st_mode & 07777, 0600u) << "the cable file too";
}

// Another process of this user holds the making lock of a file it never
// fills: every opener gives up within the bound, with its reason.
TEST_F(HostileCable, AHeldMakingLockEndsTheWaitWithItsMessage) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kInitLockByte;
    lock.l_len = 1;
    const char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  const std::string tool = std::string(MORVANE_CABLE_TOOL) + " show 2>&1";
  const auto start = Clock::now();
  FILE* pipe = ::popen(tool.c_str(), "r");
  std::string out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  const auto took = Clock::now() - start;
  std::printf("morvane-cable show: %s", out.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(out.find("is still being made by another process, which holds its making lock"),
            std::string::npos)
      << out;
  EXPECT_GE(took, kCableLockWait) << "it waited for the maker";
  EXPECT_LT(took, kNoHang);

  // The program's port: one bounded wait, not one per access.
  const auto portStart = Clock::now();
  const std::string said = StandardErrorOf([] {
    auto ports = MakeSimulatedPortAccess();
    for (int i = 0; i < 20000; ++i) ports->ReadByte(kEcr);
    ports->WriteByte(kDcr, 0);
  });
  EXPECT_LT(Clock::now() - portStart, kNoHang);
  EXPECT_NE(said.find("is still being made"), std::string::npos) << said;
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "never filled by anyone but its maker";
}

// Another program replaces the cable's name each time this one takes an end:
// it holds the making lock of each cable it made until an end of it is
// taken, then makes the next under the same name. The take ends within its
// one bound, and the port says what happened, not that the ends are taken.
TEST_F(HostileCable, ANameReplacedAtEveryTakeEndsWithinTheBound) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string path = path_, nameSpace = nameSpace_;
  const pid_t replacer = ::fork();
  if (replacer == 0) {
    auto lockByte = [](int fd, short type, long byte, int command) {
      struct flock lock {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      lock.l_start = byte;
      lock.l_len = 1;
      return ::fcntl(fd, command, &lock) == 0 ? lock.l_type : -1;
    };
    // The next cable under the name, its making lock held.
    auto next = [&]() {
      std::string error;
      ::unlink(path.c_str());
      if (!CreateCable(nameSpace, kBase, {.accessCostNs = 0}, &error)) ::_exit(2);
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 || lockByte(fd, F_WRLCK, kInitLockByte, F_OFD_SETLK) < 0) ::_exit(3);
      return fd;
    };
    int fd = next();
    (void)!::write(ready[1], "y", 1);
    for (int made = 0; made < 1000; ++made) {
      // Until an end of this one is taken.
      while (lockByte(fd, F_WRLCK, kEndLockByte[0], F_OFD_GETLK) == F_UNLCK &&
             lockByte(fd, F_WRLCK, kEndLockByte[1], F_OFD_GETLK) == F_UNLCK)
        ::usleep(200);
      const int old = fd;
      fd = next();
      ::close(old);  // its making lock goes with it
    }
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  const auto start = Clock::now();
  const std::string said = StandardErrorOf([] {
    auto ports = MakeSimulatedPortAccess();
    // Detection's reads and writes: one bounded take, not one per access.
    for (int i = 0; i < 20000; ++i) ports->ReadByte(kEcr);
    for (int i = 0; i < 20; ++i) ports->WriteByte(kDcr, 0);
    EXPECT_EQ(ports->ReadByte(kEcr), 0xFF);
  });
  const auto took = Clock::now() - start;
  ::kill(replacer, SIGKILL);
  ::waitpid(replacer, nullptr, 0);
  std::printf("%s", said.c_str());
  EXPECT_LT(took, kNoHang);
  EXPECT_NE(said.find("no end taken: the cable's name was removed and made anew each time an end was taken"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("are taken"), std::string::npos) << said;
}

// Another process holds both ends' bytes: the port says who.
TEST_F(HostileCable, EndsHeldElsewhereAreReportedWithTheirProcess) {
  std::string error;
  ASSERT_TRUE(CreateCable(nameSpace_, kBase, {.accessCostNs = 0}, &error)) << error;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(path_.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_RDLCK;  // a read lock is enough to keep a writer out
    lock.l_whence = SEEK_SET;
    lock.l_start = kEndLockByte[0];
    lock.l_len = 2;
    const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const std::string said = StandardErrorOf([] {
    auto ports = MakeSimulatedPortAccess();
    EXPECT_EQ(ports->ReadByte(kEcr), 0xFF);
  });
  const std::string pid = std::to_string(holder);
  EXPECT_NE(said.find("end A is held by process " + pid + ", end B is held by process " + pid),
            std::string::npos)
      << said;
  std::printf("%s", said.c_str());
  const auto info = ShowCable(nameSpace_, kBase, &error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->ends[0].pid, holder);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

}  // namespace
}  // namespace morvane::sim::test
