// Two morvane-cli processes joined by a shared-memory simulated cable: whole
// transfers in both orders and all width pairings, and faults on the cable.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <linux/capability.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "machine_fixture.h"
#include "port/registers.h"
#include "port/state.h"
#include "sim/cable_control.h"
#include "cli_fixture.h"

namespace morvane {
namespace {

using namespace clitest;

// ---- Whole transfers -------------------------------------------------------

struct TransferCase {
  std::size_t size;
  int senderBits;
  int receiverBits;
  bool senderFirst;
};

class CliSizes : public CliTransfer, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(CliSizes, ReceivedFileIsIdenticalAndBothSidesReport) {
  const TransferCase c = GetParam();
  const Bytes data = RandomBytes(c.size, static_cast<unsigned>(c.size) + 17);
  const std::string name = "data.bin";
  WriteFile(Src(name), data);
  if (c.senderFirst) MakeCable(c.senderBits, c.receiverBits);
  else MakeCable(c.receiverBits, c.senderBits);

  std::unique_ptr<Process> sender, receiver;
  if (c.senderFirst) {
    sender = std::make_unique<Process>(SendArgs(name), dir_ + "/send.out");
    ASSERT_TRUE(sender->Started());
    WaitUntilFirstIsWaiting(*sender);
    receiver = std::make_unique<Process>(ReceiveArgs(), dir_ + "/receive.out");
  } else {
    receiver = std::make_unique<Process>(ReceiveArgs(), dir_ + "/receive.out");
    ASSERT_TRUE(receiver->Started());
    WaitUntilFirstIsWaiting(*receiver);
    sender = std::make_unique<Process>(SendArgs(name), dir_ + "/send.out");
  }
  const int sent = sender->Wait();
  const int received = receiver->Wait();
  const std::string so = sender->Output(), ro = receiver->Output();
  ASSERT_EQ(sent, 0) << so << sender->Errors();
  ASSERT_EQ(received, 0) << ro << receiver->Errors();

  EXPECT_TRUE(ReadFile(Dst(name)) == data) << "the received file differs";
  const std::string blocks = std::to_string((c.size + kFullBlock - 1) / kFullBlock);
  for (const std::string* out : {&so, &ro}) {
    EXPECT_TRUE(HasLine(*out, "File name: " + name)) << *out;
    EXPECT_TRUE(HasLine(*out, "File size: " + std::to_string(c.size))) << *out;
    EXPECT_TRUE(HasLine(*out, "Number of blocks: " + blocks)) << *out;
    EXPECT_TRUE(HasLine(*out, "Size of block: 64512")) << *out;
  }
  const std::string implementation = c.senderBits == 8 ? "8-bit implementation"
                                     : c.senderBits == 16 ? "16-bit implementation"
                                                          : "32-bit implementation, 16-bit used";
  EXPECT_TRUE(HasLine(so, "Implementation: " + implementation)) << so;
  EXPECT_EQ(FinalStatus(so), "Data transmitted");
  EXPECT_EQ(FinalStatus(ro), "Data received");
  // The two sides' digests agree, and are those of the file.
  const std::string digest = Sha256sumOf(Src(name));
  ASSERT_EQ(digest.size(), 64u);
  EXPECT_EQ(Sha256Line(so), digest) << so;
  EXPECT_EQ(Sha256Line(ro), digest) << ro;
  EXPECT_NE(so.find("File transfered at rate: "), std::string::npos) << so;
  EXPECT_NE(so.find("Block transfered at rate: "), std::string::npos) << so;
  EXPECT_EQ(ro.find("rate:"), std::string::npos) << ro;
  // On pipes neither the wait nor the bar is drawn; every line on standard
  // error, the simulated port's too, is the tool's own.
  for (const std::string& err : {sender->Errors(), receiver->Errors()}) {
    EXPECT_EQ(err.find("waiting for"), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    EXPECT_FALSE(Lines(err).empty());
    for (const std::string& line : Lines(err)) EXPECT_EQ(line.rfind("morvane-cli: ", 0), 0u) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CliSizes,
    ::testing::Values(TransferCase{0, 8, 8, true}, TransferCase{1, 16, 16, false},
                      TransferCase{14, 8, 16, true}, TransferCase{15, 32, 8, false},
                      TransferCase{100, 8, 8, false}, TransferCase{64510, 16, 16, true},
                      TransferCase{64511, 8, 16, false}, TransferCase{2 * 64510, 32, 8, true},
                      TransferCase{3 * 1024 * 1024 + 12345, 16, 16, false},
                      TransferCase{2 * 1024 * 1024 + 1, 8, 16, true},
                      TransferCase{1024 * 1024 + 777, 32, 8, false},
                      TransferCase{2 * 1024 * 1024, 8, 8, true}),
    [](const auto& info) {
      const TransferCase& c = info.param;
      return std::to_string(c.size) + "_" + std::to_string(c.senderBits) + "to" +
             std::to_string(c.receiverBits) + (c.senderFirst ? "_senderFirst" : "_receiverFirst");
    });

// A card-style port, named with its ECP block: the cable is the base's, the
// transfer byte for byte; no cable of a legacy base comes into being.
TEST_F(CliTransfer, CardStylePortWithItsOwnEcpBlock) {
  for (const auto& [bitsA, bitsB] : {std::pair{16, 16}, std::pair{8, 16}}) {
    const Bytes data = RandomBytes(2 * kFullBlock + 99, static_cast<unsigned>(bitsA + bitsB));
    WriteFile(Src("card.bin"), data);
    std::string error;
    sim::RemoveCable(ns_, kCardBase, &error);
    MakeCable(bitsA, bitsB, 0, kCardBase);
    std::vector<std::string> receive = ReceiveArgs();
    receive.insert(receive.end(), {"--port", "D010h,D000h"});
    Process receiver(receive, dir_ + "/card-receive.out");
    ASSERT_TRUE(receiver.Started());
    WaitUntilFirstIsWaiting(receiver, kCardBase);
    Process sender({Cli(), "send", "--port=d010h,d000h", Src("card.bin")}, dir_ + "/card-send.out");
    ASSERT_EQ(sender.Wait(), 0) << sender.Output() << sender.Errors();
    ASSERT_EQ(receiver.Wait(), 0) << receiver.Output() << receiver.Errors();
    EXPECT_TRUE(ReadFile(Dst("card.bin")) == data) << "the received file differs";
    EXPECT_EQ(FinalStatus(sender.Output()), "Data transmitted");
    const auto info = sim::ShowCable(ns_, kCardBase, &error);
    ASSERT_TRUE(info.has_value()) << error;
    EXPECT_GT(info->ends[0].counters.registerReads, 0u);
    EXPECT_GT(info->ends[1].counters.registerReads, 0u);
    EXPECT_EQ(sim::ListCables(ns_), std::vector<std::uint16_t>{kCardBase});
  }
}

// ---- On a terminal ---------------------------------------------------------

// A process whose standard output and error are one pseudo-terminal, read
// by a thread of its own as the process writes, so that it never blocks on
// a full terminal.
class TerminalProcess {
 public:
  explicit TerminalProcess(const std::vector<std::string>& args) {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);  // dup2 clears it on 1 and 2
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    if (pid_ > 0) reader_ = std::thread([this] { Read(); });
  }
  ~TerminalProcess() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
  }
  bool Started() const { return pid_ > 0; }
  // Waits until the text holds `what` (true), or the terminal is closed or
  // the guard ran out (false).
  bool ReadUntil(const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return text_.find(what) != std::string::npos || closed_; }) &&
           text_.find(what) != std::string::npos;
  }
  // The exit status once the process has ended and its terminal is read to
  // the end (-1 when the guard ran out).
  int Wait() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait_for(lock, kHangGuard, [&] { return closed_; })) ::kill(pid_, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    done_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  // Until the last descriptor of the terminal's other side closes (EIO).
  void Read() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (n <= 0) {
        closed_ = true;
        changed_.notify_all();
        return;
      }
      text_.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  }
  int master_ = -1;
  pid_t pid_ = -1;
  bool done_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::string text_;
};

// The pieces of terminal output between carriage returns and newlines.
std::vector<std::string> TerminalPieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::string piece;
  auto keep = [&] {
    // A line that follows the rubbing out of a drawn one starts with its "erase to the end".
    if (piece.rfind("\x1B[K", 0) == 0) piece.erase(0, 3);
    if (!piece.empty()) pieces.push_back(piece);
    piece.clear();
  };
  for (const char c : text) {
    if (c == '\r' || c == '\n') keep();
    else piece += c;
  }
  keep();
  return pieces;
}

// Reads `text` from `at` on: a run of decimal digits (at least one).
bool TakeDigits(const std::string& text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at > start;
}
// Reads `literal` at `at`.
bool Take(const std::string& text, std::size_t& at, const std::string& literal) {
  if (text.compare(at, literal.size(), literal) != 0) return false;
  at += literal.size();
  return true;
}

// "WAITING (at most N UNIT)\x1B[K": N and UNIT (s, min or h), or nullopt.
std::optional<std::pair<long long, std::string>> ParseWaitBound(const std::string& piece, const std::string& waiting) {
  std::size_t at = 0;
  if (!Take(piece, at, waiting + " (at most ")) return std::nullopt;
  const std::size_t digits = at;
  if (!TakeDigits(piece, at) || !Take(piece, at, " ")) return std::nullopt;
  const long long n = std::stoll(piece.substr(digits, at - 1 - digits));
  for (const char* unit : {"min", "s", "h"}) {
    std::size_t end = at;
    if (Take(piece, end, unit) && Take(piece, end, ")\x1B[K") && end == piece.size())
      return std::make_pair(n, std::string(unit));
  }
  return std::nullopt;
}

// "[####      ] D.D/TOTAL  (--|N) KiB/s  (--:--|M:SS) left\x1B[K", a bar of 20:
// whether its rate is a number (nullopt: no bar).
std::optional<bool> ParseBar(const std::string& piece, const std::string& total) {
  std::size_t at = 0;
  if (!Take(piece, at, "[") || piece.size() < 22 ||
      piece.find_first_not_of("# ", 1) != 21 || piece[21] != ']')
    return std::nullopt;
  at = 22;
  if (!Take(piece, at, " ") || !TakeDigits(piece, at) || !Take(piece, at, ".") || at >= piece.size() ||
      !std::isdigit(static_cast<unsigned char>(piece[at++])) || !Take(piece, at, "/" + total + "  "))
    return std::nullopt;
  const bool timed = !Take(piece, at, "--");
  if (timed && !TakeDigits(piece, at)) return std::nullopt;
  if (!Take(piece, at, " KiB/s  ")) return std::nullopt;
  if (!Take(piece, at, "--:--")) {
    const std::size_t seconds = piece.find(':', at) + 1;
    if (!TakeDigits(piece, at) || !Take(piece, at, ":") || !TakeDigits(piece, at) || at - seconds != 2)
      return std::nullopt;
  }
  if (!Take(piece, at, " left\x1B[K") || at != piece.size()) return std::nullopt;
  return timed;
}

// The side on a terminal says whom it waits for, bounded by the wait's reads
// at what a read costs (the cable's 1 us at least, so 9 minutes or more),
// then draws a bar with bytes, rate and time left; it ends with the same
// lines a pipe gets. The other side, on pipes, draws nothing.
TEST_F(CliTransfer, OnATerminalTheWaitAndTheBarAreShown) {
  const Bytes data = RandomBytes(3 * kFullBlock + 1000, 99);  // 190.0 KiB
  WriteFile(Src("tty.bin"), data);
  for (const bool senderOnTerminal : {false, true}) {
    SCOPED_TRACE(senderOnTerminal ? "sender on the terminal" : "receiver on the terminal");
    std::string error;
    sim::RemoveCable(ns_, kPort, &error);
    ::unlink(Dst("tty.bin").c_str());
    MakeCable(8, 8, 1000);
    TerminalProcess first(senderOnTerminal ? SendArgs("tty.bin") : ReceiveArgs());
    ASSERT_TRUE(first.Started());
    const std::string waiting = senderOnTerminal ? "waiting for the receiver" : "waiting for the sender";
    ASSERT_TRUE(first.ReadUntil(waiting + " (at most ")) << first.Text();
    Process second(senderOnTerminal ? ReceiveArgs() : SendArgs("tty.bin"), dir_ + "/tty-second.out");
    ASSERT_EQ(second.Wait(), 0) << second.Output() << second.Errors();
    ASSERT_EQ(first.Wait(), 0) << first.Text();
    EXPECT_TRUE(ReadFile(Dst("tty.bin")) == data) << "the received file differs";

    const std::vector<std::string> pieces = TerminalPieces(first.Text());
    int bounds = 0, bars = 0, timedBars = 0;
    for (const std::string& piece : pieces) {
      if (const auto bound = ParseWaitBound(piece, waiting)) {
        ++bounds;
        EXPECT_TRUE((bound->second == "min" && bound->first >= 9) || bound->second == "h") << piece;
      } else if (const auto timed = ParseBar(piece, "190.0 KiB")) {
        ++bars;
        if (*timed) ++timedBars;
      }
    }
    EXPECT_GE(bounds, 1) << first.Text();
    // One bar before any block and one after each of the four.
    EXPECT_GE(bars, 5) << first.Text();
    EXPECT_GE(timedBars, 4) << first.Text();
    EXPECT_NE(std::find(pieces.begin(), pieces.end(),
                        senderOnTerminal ? "Status: Data transmitted" : "Status: Data received"),
              pieces.end())
        << first.Text();
    EXPECT_EQ(second.Errors().find("waiting for"), std::string::npos) << second.Errors();
    EXPECT_EQ(second.Errors().find('\r'), std::string::npos) << second.Errors();
  }
}

// After start-up the tool holds no capability, also when started by root:
// read from its /proc/PID/status while it waits for a sender.
TEST_F(CliTransfer, NoCapabilityIsLeftAfterStartUp) {
  MakeCable(8, 8);
  Process receiver(ReceiveArgs(), dir_ + "/caps.out");
  ASSERT_TRUE(receiver.Started());
  WaitUntilFirstIsWaiting(receiver);
  const std::string status = ReadText("/proc/" + std::to_string(receiver.Pid()) + "/status");
  for (const char* line : {"CapInh:\t0000000000000000", "CapPrm:\t0000000000000000",
                           "CapEff:\t0000000000000000", "CapAmb:\t0000000000000000", "NoNewPrivs:\t1"})
    EXPECT_TRUE(HasLine(status, line)) << line << "\n" << status;
  ::kill(receiver.Pid(), SIGTERM);
  receiver.Wait();
}

// `ports` on fixture machines, read through MORVANE_KERNEL_ROOT. The tool
// runs without CAP_SYS_RAWIO (gone from its bounding set before exec), so no
// real port is ever touched: each port is listed as unreachable, with the
// kernel's reason.
TEST_F(CliTransfer, PortsListsAFixtureMachine) {
  test::FixtureTree tree;
  tree.Write("proc/ioports", "0000-0cf7 : PCI Bus 0000:00\n  0378-037f : gpio_it87\n"
                             "d000-dfff : PCI Bus 0000:03\n  d000-d002 : parport0\n  d010-d012 : parport0\n");
  tree.Parport(0, 0xD010, 0xD000, "PCSPP,TRISTATE,COMPAT,ECP", true);
  const std::string out = dir_ + "/ports.out";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0);  // as root: gone after exec
    ::setenv("MORVANE_KERNEL_ROOT", tree.Root().c_str(), 1);
    const std::string cli = Cli();
    ::execl(cli.c_str(), cli.c_str(), "ports", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::vector<std::string> lines = Lines(ReadText(out));
  EXPECT_EQ(WEXITSTATUS(status), 1) << ReadText(out);
  ASSERT_EQ(lines.size(), 4u) << ReadText(out);
  EXPECT_EQ(lines[0].rfind("parport0  base D010h  ECP block D000h  I/O D010h-D012h,D000h-D002h  modes "
                           "PCSPP,TRISTATE,COMPAT,ECP  owner the kernel's parallel-port driver (parport0)  "
                           "unreachable: ", 0), 0u)
      << lines[0];
  for (const std::string& line : {lines[0], lines[1], lines[3]}) {
    const bool reason = line.find("(ioperm gives ENOSYS)") != std::string::npos ||
                        line.find("(ioperm gives EPERM") != std::string::npos;
    EXPECT_TRUE(reason) << line;
    EXPECT_NE(line.find("ECR not read"), std::string::npos) << line;
  }
  EXPECT_EQ(lines[2].rfind("378h  base 378h  ECP block 778h  I/O 378h-37Ah,778h-77Ah  modes (not listed by the "
                           "kernel)  owner another driver: \"gpio_it87\"  unreachable: its addresses", 0), 0u)
      << lines[2];
}

// ---- Faults on the cable ---------------------------------------------------

// Runs a transfer of `data`, receiver first; `duringTransfer` is called once
// both processes run.
struct Outcome {
  int sent, received;
  std::string senderOut, receiverOut;
};

class CliFaults : public CliTransfer {
 protected:
  // Sends `data` as `name`, receiver first; `duringTransfer` is called once
  // both processes run. A receiver with `sizeLimit` may write no file
  // beyond that many bytes.
  Outcome Transfer(const std::string& name, const Bytes& data,
                   const std::function<void(Process&, Process&)>& duringTransfer = {},
                   rlim_t sizeLimit = RLIM_INFINITY) {
    WriteFile(Src(name), data);
    std::unique_ptr<Process> receiver;
    WithFileSizeLimit(sizeLimit, [&] {
      receiver = StartWith(receiverEnvironment_, ReceiveArgs(), dir_ + "/receive.out");
    });
    WaitUntilFirstIsWaiting(*receiver);
    const auto started = StartWith(senderEnvironment_, SendArgs(name), dir_ + "/send.out");
    Process& sender = *started;
    if (duringTransfer) duringTransfer(sender, *receiver);
    Outcome o;
    o.received = receiver->Wait();
    std::string error;
    if (const auto info = sim::ShowCable(ns_, kPort, &error)) receiverBytesIn_ = info->ends[0].counters.bytesIn;
    sender.Continue();
    o.sent = sender.Wait();
    o.senderOut = sender.Output();
    o.receiverOut = receiver->Output();
    return o;
  }
  Outcome Transfer(const Bytes& data, const std::function<void(Process&, Process&)>& duringTransfer = {}) {
    return Transfer("f.bin", data, duringTransfer);
  }
  // Data bytes that had reached the receiver's end when it ended.
  std::uint64_t receiverBytesIn_ = 0;
  // Variables each side's environment gets on top of the test's.
  Environment receiverEnvironment_, senderEnvironment_;

  // The receiver's flush of every file in dst fails with EIO.
  void FailFlushesInDst() { receiverEnvironment_ = FailingFlushIn(dir_ + "/dst"); }

  void AccessCost(std::uint32_t ns) {
    sim::CableChange change;
    change.accessCostNs = ns;
    Change(change);
  }
};

TEST_F(CliFaults, CorruptedBytesAreRetriedAndTheFileArrivesWhole) {
  MakeCable(16, 8);
  const Bytes data = RandomBytes(3 * kFullBlock + 99, 5);
  // Offsets count every byte that crossed: the header's 16, block 1 twice
  // (its first attempt is damaged), then block 2.
  sim::CableChange change;
  change.corruptOffsets = std::vector<std::uint64_t>{16 + 1000, 16 + 2 * 64512 + 5};
  Change(change);
  const Outcome o = Transfer(data);
  ASSERT_EQ(o.sent, 0) << o.senderOut;
  ASSERT_EQ(o.received, 0) << o.receiverOut;
  EXPECT_TRUE(ReadFile(Dst("f.bin")) == data);
  EXPECT_TRUE(HasLine(o.senderOut, "Status: Checksum error on block1")) << o.senderOut;
  EXPECT_TRUE(HasLine(o.senderOut, "Status: Checksum error on block2")) << o.senderOut;
  EXPECT_TRUE(HasLine(o.receiverOut, "Status: Checksum error on block 1")) << o.receiverOut;
  EXPECT_TRUE(HasLine(o.receiverOut, "Status: Checksum error on block 2")) << o.receiverOut;
  EXPECT_EQ(FinalStatus(o.senderOut), "Data transmitted");
  EXPECT_EQ(FinalStatus(o.receiverOut), "Data received");
}

// The peer dies while the cable runs at the ISA access cost, so the transfer
// is still under way whatever the load of the machine; then the cost drops
// to 0 so that the survivor's wait runs out soon.
TEST_F(CliFaults, KilledReceiverEndsTheSendWithATimeout) {
  MakeCable(8, 8, sim::kDefaultAccessCostNs);
  const Bytes data = RandomBytes(40 * kFullBlock, 8);
  const Outcome o = Transfer(data, [&](Process&, Process& receiver) {
    WaitForBytesIn(3 * 64512);
    ::kill(receiver.Pid(), SIGKILL);
    sim::CableChange fast;
    fast.accessCostNs = 0;
    Change(fast);
  });
  EXPECT_EQ(o.received, 128 + SIGKILL);
  EXPECT_EQ(o.sent, 1) << o.senderOut;
  const std::string status = FinalStatus(o.senderOut);
  EXPECT_TRUE(status == "03 ECP timeout, data transfer aborted" ||
              status == "04 ECP timeout, data transfer is aborted")
      << o.senderOut;
}

// Ctrl-C while a side still waits for its peer, the port at rest: the wait
// ends at once with the first time-out, "interrupted", exit 130. At the ISA
// access cost the wait itself would last far longer than the test does.
TEST_F(CliFaults, AStopSignalEndsTheWaitForThePeer) {
  MakeCable(8, 8, sim::kDefaultAccessCostNs);
  WriteFile(Src("f.bin"), RandomBytes(1000, 3));
  for (const bool receive : {true, false}) {
    Process side(receive ? ReceiveArgs() : SendArgs("f.bin"), dir_ + "/side.out");
    WaitUntilFirstIsWaiting(side);
    ::kill(side.Pid(), SIGINT);
    EXPECT_EQ(side.Wait(), 128 + SIGINT) << side.Output() << side.Errors();
    const std::string status = FinalStatus(side.Output());
    EXPECT_TRUE(status.rfind("01 ECP timeout,", 0) == 0) << side.Output();
    EXPECT_TRUE(HasLine(side.Output(), "interrupted")) << side.Output();
    std::string error;
    const auto info = sim::ShowCable(ns_, kPort, &error);
    ASSERT_TRUE(info.has_value()) << error;
    EXPECT_EQ(info->ends[0].dcr, reg::kDcrSenderIdle) << (receive ? "receive" : "send");
  }
  EXPECT_EQ(EntriesOf(dir_ + "/dst"), std::vector<std::string>{});
}

// Whether the process sleeps in a write to its standard output, with no
// signal pending (/proc/PID/syscall: the call's number and its arguments).
bool BlockedWritingOutput(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string call = ReadText(proc + "/syscall");
  if (call.rfind(std::to_string(SYS_write) + " 0x1 ", 0) != 0) return false;
  for (const auto& line : Lines(ReadText(proc + "/status")))
    if ((line.rfind("SigPnd:\t", 0) == 0 || line.rfind("ShdPnd:\t", 0) == 0) &&
        std::stoull(line.substr(8), nullptr, 16) != 0)
      return false;
  return true;
}

// A second Ctrl-C ends the process at once, when the first could not end it
// soon: here its standard output is a full pipe that nobody reads, so after
// the first ends the wait for the peer the process blocks writing its last
// lines. The second ends it by the signal itself.
TEST_F(CliFaults, ASecondStopSignalEndsTheProcessAtOnce) {
  MakeCable(8, 8, sim::kDefaultAccessCostNs);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const std::vector<std::string> args = ReceiveArgs();
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ + "/second.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Filled, once the process waits, through a writer of its own that does
  // not block (the process's stays blocking).
  const int filler = ::open(("/proc/self/fd/" + std::to_string(out[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ::close(out[1]);
  ASSERT_GE(filler, 0);
  struct Reap {
    pid_t pid;
    bool done = false;
    ~Reap() {
      if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reap{pid};
  {
    // The receiver polls in its first handshake.
    for (;;) {
      std::string error;
      const auto info = sim::ShowCable(ns_, kPort, &error);
      ASSERT_TRUE(info.has_value()) << error;
      if (info->ends[0].held && info->ends[0].counters.registerReads > 10000) break;
      ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << ReadText(dir_ + "/second.err");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  static const char bytes[4096] = {};
  while (::write(filler, bytes, sizeof bytes) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ::close(filler);
  ::kill(pid, SIGINT);
  // The first ended the wait; the process now sleeps writing its last lines.
  const auto until = std::chrono::steady_clock::now() + kHangGuard;
  int status = 0;
  while (!BlockedWritingOutput(pid)) {
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the process ended although its output is full";
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the first SIGINT did not end the wait";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGINT);
  // Only a guard: a process that takes the second like the first blocks for good.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (pid_t ended = 0; ended == 0; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    ended = ::waitpid(pid, &status, WNOHANG);
    ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the second SIGINT did not end the process";
  }
  reap.done = true;
  ::close(out[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
}

// A file that cannot be sent is refused before any handshake, with no
// receiver: exit 1, its reason as the status line and on standard error,
// nothing of the name printed raw. A name the receiver would refuse (a
// control byte) is refused here too, instead of waiting for a receiver.
TEST_F(CliFaults, AFileThatCannotBeSentIsRefusedAtOnceOnBothStreams) {
  MakeCable(8, 8);
  const std::string bell = "bell\x07\x1B[2J.txt";
  WriteFile(Src(bell), RandomBytes(10, 1));
  WriteFile(Src("secret.txt"), RandomBytes(10, 2));
  ASSERT_EQ(::chmod(Src("secret.txt").c_str(), 0), 0);
  ASSERT_EQ(::mkfifo(Src("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(Src("folder").c_str(), 0755), 0);
  const struct {
    std::string file;
    std::string status;
    std::string why;  // what standard error adds to the status, if anything
    bool single = false;  // --single: a directory, which would go as a batch without it
  } cases[] = {
      {Src("missing.bin"), "File not found!", " (Cannot open \"missing.bin\": No such file or directory)"},
      {Src("secret.txt"), "File not found!", " (Cannot open \"secret.txt\": Permission denied)"},
      {Src("fifo"), "Cannot send \"fifo\": it is not a regular file, so its size is not known", ""},
      {Src("folder"), "Cannot send \"folder\": it is not a regular file, so its size is not known", "", true},
      {"/dev/zero", "Cannot send \"zero\": it is not a regular file, so its size is not known", ""},
      {Src(bell),
       "Cannot send \"bell\\x07\\x1B[2J.txt\": the receiver would refuse its name (it holds a control byte)", ""},
  };
  for (const auto& c : cases) {
    Process sender(c.single ? std::vector<std::string>{Cli(), "send", "--single", c.file}
                            : std::vector<std::string>{Cli(), "send", c.file},
                   dir_ + "/refused.out");
    EXPECT_EQ(sender.Wait(), 1) << c.file;
    const std::string out = sender.Output(), err = sender.Errors();
    EXPECT_EQ(FinalStatus(out), c.status) << out;
    EXPECT_TRUE(HasLine(err, "morvane-cli: " + c.status + c.why)) << err;
    for (const std::string* text : {&out, &err}) {
      EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
      EXPECT_EQ(text->find('\x1B'), std::string::npos) << *text;
    }
  }
  std::string error;
  const auto info = sim::ShowCable(ns_, kPort, &error);
  ASSERT_TRUE(info.has_value()) << error;
  EXPECT_EQ(info->ends[0].dcr, reg::kDcrSenderIdle) << "the port is at rest";
}

// ---- A failed transfer keeps the old file --------------------------------

enum class Fault { StopSender, Cut, KillSender, Signal, SizeLimit, InTheWay, FlushFails };

struct FailureCase {
  const char* name;
  Fault fault;
  std::uint64_t at = 0;        // bytes into the receiver before the fault; SizeLimit: the limit
  std::size_t size = 5 * kFullBlock;
  int signal = 0;              // Signal: which one, and to whom
  bool toReceiver = false;
  const char* sentName = "keep.txt";
  const char* inTheWay = "";   // "dir", "link": an entry of the sent name
  int keptBlocks = 0;          // in keep.txt.part; -1: every block that arrived whole (a kill or a signal lands anywhere)
  const char* partProblem = "";  // with keptBlocks 0: why the blocks that arrived could not be kept
  const char* receiverStatus = "";  // the receiver's last status; "": a numbered time-out
  const char* senderStatus = "";    // the sender's last status; "": a numbered time-out
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint64_t kHeader = 16;
constexpr std::uint64_t kWire = 64512;
// A refusal leaves the sender alone in the second turnaround; a block that
// cannot be stored gets no verdict.
constexpr const char* kRefused = "03 ECP timeout, data transfer aborted";
constexpr const char* kNoVerdict = "04 ECP timeout, data transfer is aborted";

class CliFailures : public CliFaults, public ::testing::WithParamInterface<FailureCase> {};

bool NumberedTimeout(const std::string& status) {
  return status.size() > 3 && status[0] == '0' && status[1] >= '1' && status[1] <= '4' &&
         status.compare(2, 13, " ECP timeout,") == 0;
}

// Each row against keep.txt with content of its own and a hard link to it:
// keep.txt and the link stay as they were byte for byte, keep.txt.part holds
// exactly the whole blocks that arrived (or is absent), nothing else
// appears, and the sender never reports success.
TEST_P(CliFailures, TheOldFileStaysAndOnlyWholeBlocksAreKept) {
  const FailureCase c = GetParam();
  const bool paced = c.fault == Fault::StopSender || c.fault == Fault::KillSender || c.fault == Fault::Signal;
  // Paced at the ISA cost while the fault is placed, so that it lands in
  // the middle of the transfer whatever the load; then no cost, so that
  // the far side's wait runs out soon.
  MakeCable(8, 16, paced ? sim::kDefaultAccessCostNs : 0);
  const Bytes old = RandomBytes(100000, 41);
  WriteFile(Dst("keep.txt"), old);
  ASSERT_EQ(::link(Dst("keep.txt").c_str(), Dst("keep-link.txt").c_str()), 0);
  std::vector<std::string> expected{"keep-link.txt", "keep.txt"};
  const std::string way = c.inTheWay;
  if (way == "dir") {
    ASSERT_EQ(::mkdir(Dst(c.sentName).c_str(), 0755), 0);
  } else if (way == "link") {
    ASSERT_EQ(::symlink("keep.txt", Dst(c.sentName).c_str()), 0);
  }
  if (!way.empty()) expected.push_back(c.sentName);
  if (c.keptBlocks != 0) expected.push_back(std::string(c.sentName) + ".part");
  std::sort(expected.begin(), expected.end());
  if (c.fault == Fault::FlushFails) FailFlushesInDst();
  // A refused sender waits alone for an answer that never comes: a whole
  // phase wait, as long as a slow build makes it. A shorter one (still
  // seconds beyond any answer the receiver gives) reaches the same end.
  if (std::string_view(c.senderStatus) == kRefused)
    senderEnvironment_ = {{"MORVANE_TEST_WAIT_READS", std::to_string(PollLimit) + "," + std::to_string(PollLimit * 4u)}};
  if (c.fault == Fault::Cut) {
    sim::CableChange change;
    change.cutAfterBytes = c.at;
    Change(change);
  }

  const Bytes data = RandomBytes(c.size, 42);
  const Outcome o = Transfer(
      c.sentName, data,
      [&](Process& sender, Process& receiver) {
        if (!paced) return;
        WaitForBytesIn(c.at);
        if (c.fault == Fault::StopSender) ::kill(sender.Pid(), SIGSTOP);
        if (c.fault == Fault::KillSender) ::kill(sender.Pid(), SIGKILL);
        if (c.fault == Fault::Signal) ::kill((c.toReceiver ? receiver : sender).Pid(), c.signal);
        AccessCost(0);
      },
      c.fault == Fault::SizeLimit ? static_cast<rlim_t>(c.at) : RLIM_INFINITY);
  const std::string context = o.senderOut + "----\n" + o.receiverOut;
  // For the record of a run (--gtest_output=xml): how each side ended, what was kept.
  RecordProperty("sender", FinalStatus(o.senderOut) + " (exit " + std::to_string(o.sent) + ")");
  RecordProperty("receiver", FinalStatus(o.receiverOut) + " (exit " + std::to_string(o.received) + ")");
  for (const auto& line : Lines(o.receiverOut))
    if (line.rfind("Kept: ", 0) == 0) RecordProperty("kept", line);

  EXPECT_NE(o.sent, 0) << context;
  EXPECT_EQ(o.sent, c.fault == Fault::KillSender                 ? 128 + SIGKILL
                    : c.fault == Fault::Signal && !c.toReceiver ? 128 + c.signal
                                                                : 1)
      << context;
  EXPECT_EQ(o.received, c.fault == Fault::Signal && c.toReceiver ? 128 + c.signal : 1) << context;
  if (*c.receiverStatus) {
    EXPECT_EQ(FinalStatus(o.receiverOut), c.receiverStatus) << context;
  } else {
    EXPECT_TRUE(NumberedTimeout(FinalStatus(o.receiverOut))) << context;
  }
  if (*c.senderStatus) {
    EXPECT_EQ(FinalStatus(o.senderOut), c.senderStatus) << context;
  } else if (c.fault != Fault::KillSender) {
    EXPECT_TRUE(NumberedTimeout(FinalStatus(o.senderOut))) << context;
  }
  if (c.fault == Fault::Signal) {
    // The signalled side says so; both ports are back at rest.
    const std::string& signalled = c.toReceiver ? o.receiverOut : o.senderOut;
    const std::string& other = c.toReceiver ? o.senderOut : o.receiverOut;
    EXPECT_TRUE(HasLine(signalled, "interrupted")) << context;
    EXPECT_FALSE(HasLine(other, "interrupted")) << context;
    // As the user would look: morvane-cable show, both ends free, the
    // control lines at rest (08h), ECP mode (011).
    Process show({MORVANE_CABLE_PATH, "show", "--port", "378h"}, dir_ + "/show.out");
    ASSERT_EQ(show.Wait(), 0) << show.Errors();
    const std::string shown = show.Output();
    for (const char* line : {"end-a: free", "end-b: free", "end-a-dcr: 08h", "end-b-dcr: 08h", "end-a-mode: 011",
                             "end-b-mode: 011"})
      EXPECT_TRUE(HasLine(shown, line)) << line << "\n" << shown;
  }

  EXPECT_TRUE(ReadFile(Dst("keep.txt")) == old) << "keep.txt changed";
  EXPECT_TRUE(ReadFile(Dst("keep-link.txt")) == old) << "the hard link changed";
  EXPECT_EQ(EntriesOf(dir_ + "/dst"), expected) << context;
  if (c.keptBlocks != 0) {
    const Bytes part = ReadFile(Dst(std::string(c.sentName) + ".part"));
    EXPECT_EQ(part.size() % kFullBlock, 0u) << "a block kept in part";
    EXPECT_TRUE(part == Bytes(data.begin(), data.begin() + static_cast<long>(std::min(part.size(), data.size()))));
    const std::size_t blocks = part.size() / kFullBlock;
    if (c.keptBlocks > 0) {
      EXPECT_EQ(blocks, static_cast<std::size_t>(c.keptBlocks));
    } else {
      // Every block that arrived whole was written before its verdict; only
      // a receiver stopped in the middle of reading one may miss the last.
      const std::size_t arrived = (receiverBytesIn_ - 16) / 64512;
      EXPECT_GE(arrived, 1u);
      EXPECT_LE(blocks, arrived);
      EXPECT_GE(blocks + (c.fault == Fault::Signal && c.toReceiver ? 1 : 0), arrived) << context;
    }
    EXPECT_TRUE(HasLine(o.receiverOut, "Kept: " + std::to_string(blocks) + (blocks == 1 ? " whole block (" : " whole blocks (") +
                                           std::to_string(part.size()) + " bytes) in \"" + Dst(c.sentName) + ".part\""))
        << context;
  } else if (*c.partProblem) {
    EXPECT_TRUE(HasLine(o.receiverOut, "Kept: nothing, the blocks that arrived cannot be kept in \"" +
                                           Dst(c.sentName) + ".part\" (" + c.partProblem + ")"))
        << context;
  } else if (way.empty()) {
    EXPECT_TRUE(HasLine(o.receiverOut, "Kept: nothing, no whole block arrived")) << context;
  }
}


INSTANTIATE_TEST_SUITE_P(
    Rows, CliFailures,
    ::testing::Values(
        FailureCase{.name = "PeerStopsInBlock2", .fault = Fault::StopSender, .at = kHeader + kWire + 3000,
                    .keptBlocks = -1},
        FailureCase{.name = "CableCutInBlock3", .fault = Fault::Cut, .at = kHeader + 2 * kWire + 3000,
                    .keptBlocks = 2, .receiverStatus = "03 ECP timeout, data transfer aborted"},
        FailureCase{.name = "SenderKilled", .fault = Fault::KillSender, .at = kHeader + 2 * kWire + 100,
                    .size = 40 * kFullBlock, .keptBlocks = -1},
        FailureCase{.name = "ReceiverGetsSigint", .fault = Fault::Signal, .at = kHeader + 2 * kWire + 100,
                    .size = 40 * kFullBlock, .signal = SIGINT, .toReceiver = true, .keptBlocks = -1},
        FailureCase{.name = "ReceiverGetsSigterm", .fault = Fault::Signal, .at = kHeader + 2 * kWire + 100,
                    .size = 40 * kFullBlock, .signal = SIGTERM, .toReceiver = true, .keptBlocks = -1},
        FailureCase{.name = "SenderGetsSigint", .fault = Fault::Signal, .at = kHeader + 2 * kWire + 100,
                    .size = 40 * kFullBlock, .signal = SIGINT, .keptBlocks = -1},
        FailureCase{.name = "SenderGetsSighup", .fault = Fault::Signal, .at = kHeader + 2 * kWire + 100,
                    .size = 40 * kFullBlock, .signal = SIGHUP, .keptBlocks = -1},
        FailureCase{.name = "DiskFullInBlock2", .fault = Fault::SizeLimit, .at = kFullBlock + 1000,
                    .keptBlocks = 1,
                    .receiverStatus = "Cannot write \"keep.txt\": File too large, data transfer aborted",
                    .senderStatus = kNoVerdict},
        FailureCase{.name = "LastBlockWriteFails", .fault = Fault::SizeLimit, .at = 2 * kFullBlock + 1000,
                    .size = 3 * kFullBlock - 500, .keptBlocks = 2,
                    .receiverStatus = "Cannot write \"keep.txt\": File too large, data transfer aborted",
                    .senderStatus = kNoVerdict},
        // The last good verdict says the file is on disk: when its flush
        // fails, none goes out, and the file is not put in place.
        FailureCase{.name = "FlushOfTheFileFails", .fault = Fault::FlushFails, .size = 3 * kFullBlock - 500,
                    .partProblem = "Input/output error",
                    .receiverStatus = "Cannot write \"keep.txt\": Input/output error, data transfer aborted",
                    .senderStatus = kNoVerdict},
        FailureCase{.name = "FlushOfAnEmptyFileFails", .fault = Fault::FlushFails, .size = 0,
                    .receiverStatus = "Cannot write \"keep.txt\": Input/output error, data transfer aborted",
                    .senderStatus = kRefused},
        FailureCase{.name = "NameIsADirectory", .fault = Fault::InTheWay, .sentName = "folder", .inTheWay = "dir",
                    .receiverStatus = "Cannot create \"folder\": an entry of that name is in the way and is "
                                      "not a regular file, data transfer aborted",
                    .senderStatus = kRefused},
        FailureCase{.name = "EmptyFileNameIsADirectory", .fault = Fault::InTheWay, .size = 0,
                    .sentName = "folder", .inTheWay = "dir",
                    .receiverStatus = "Cannot create \"folder\": an entry of that name is in the way and is "
                                      "not a regular file, data transfer aborted",
                    .senderStatus = kRefused},
        FailureCase{.name = "NameIsALink", .fault = Fault::InTheWay, .sentName = "link.txt", .inTheWay = "link",
                    .receiverStatus = "Cannot create \"link.txt\": a symbolic link of that name is in the way, "
                                      "data transfer aborted",
                    .senderStatus = kRefused}),
    [](const auto& info) { return std::string(info.param.name); });

// A transfer that succeeds replaces keep.txt in one step: a process that
// holds the old file open still reads the old content, and so does the hard
// link; the new file has the mode of any new file. The keep.txt.part an
// earlier failure left goes, and the receiver says so.
TEST_F(CliFaults, SuccessReplacesTheOldFileInOneStep) {
  MakeCable(16, 16);
  const Bytes old = RandomBytes(150000, 51), data = RandomBytes(2 * kFullBlock + 3, 52);
  WriteFile(Dst("keep.txt"), old);
  WriteFile(Dst("keep.txt.part"), RandomBytes(kFullBlock, 53));
  ASSERT_EQ(::link(Dst("keep.txt").c_str(), Dst("keep-link.txt").c_str()), 0);
  const int holder = ::open(Dst("keep.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  const mode_t mask = ::umask(027);  // the receiver's
  const Outcome o = Transfer("keep.txt", data);
  ::umask(mask);
  ASSERT_EQ(o.sent, 0) << o.senderOut;
  ASSERT_EQ(o.received, 0) << o.receiverOut;
  EXPECT_TRUE(ReadFile(Dst("keep.txt")) == data);
  Bytes seen(old.size());
  EXPECT_EQ(::pread(holder, seen.data(), seen.size(), 0), static_cast<ssize_t>(old.size()));
  ::close(holder);
  EXPECT_TRUE(seen == old) << "the old file changed under its holder";
  EXPECT_TRUE(ReadFile(Dst("keep-link.txt")) == old);
  struct stat st;
  ASSERT_EQ(::stat(Dst("keep.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(EntriesOf(dir_ + "/dst"), (std::vector<std::string>{"keep-link.txt", "keep.txt"}));
  EXPECT_TRUE(HasLine(o.receiverOut, "Removed: \"" + Dst("keep.txt.part") +
                                         "\", left by an earlier failed transfer of this name"))
      << o.receiverOut;
  EXPECT_EQ(Sha256Line(o.senderOut), Sha256sumOf(Src("keep.txt")));
  EXPECT_EQ(Sha256Line(o.receiverOut), Sha256Line(o.senderOut));
}

// The header's size arrives damaged so that the last real block has the
// chunk count of the block the receiver expects: the two never agree on
// that block. Both sides give up after the limit instead of for ever.
TEST_F(CliFaults, ABlockThatNeverArrivesIntactEndsBothSides) {
  MakeCable(8, 8);
  sim::CableChange change;
  change.corruptOffsets = std::vector<std::uint64_t>{2};  // size byte 2
  Change(change);
  const Bytes data = RandomBytes(1677258, 61);
  const Outcome o = Transfer("loop.bin", data);
  EXPECT_EQ(o.sent, 1) << o.senderOut;
  EXPECT_EQ(o.received, 1) << o.receiverOut;
  EXPECT_EQ(FinalStatus(o.senderOut), "Block 26 was reported damaged 16 times in a row, data transfer is aborted")
      << o.senderOut;
  EXPECT_EQ(FinalStatus(o.receiverOut), "Block 26 arrived damaged 16 times in a row, data transfer aborted")
      << o.receiverOut;
  EXPECT_TRUE(HasLine(o.receiverOut, "Status: Checksum error on block 26"));
  EXPECT_TRUE(ReadFile(Dst("loop.bin.part")) == Bytes(data.begin(), data.begin() + 25 * kFullBlock));
  EXPECT_EQ(EntriesOf(dir_ + "/dst"), std::vector<std::string>{"loop.bin.part"});
}

// ---- The command line itself ---------------------------------------------

TEST_F(CliTransfer, ExitStatusesOfTheCommandLine) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{Cli(), "--help"}, 0},
      {{Cli(), "--version"}, 0},
      {{Cli()}, 2},
      {{Cli(), "send"}, 2},
      {{Cli(), "send", "--port", "parport", "x"}, 2},
      {{Cli(), "send", "--port", "2F8h,2F9h", "x"}, 2},
      // A directory that cannot be made (a file is in the way): refused.
      {{Cli(), "receive", "--dir", Src("file-in-the-way") + "/dir"}, 1},
      {{Cli(), "send", Src("missing.bin")}, 1},  // "File not found!" before any handshake
      {{Cli(), "send", "--single", "a", "b"}, 2},
  };
  WriteFile(Src("file-in-the-way"), Bytes{'x'});
  int n = 0;
  for (const auto& c : cases) {
    Process p(c.args, dir_ + "/out" + std::to_string(n++));
    EXPECT_EQ(p.Wait(), c.status) << c.args.back() << "\n" << p.Output() << p.Errors();
  }
  Process help({Cli(), "--help"}, dir_ + "/help");
  help.Wait();
  EXPECT_NE(help.Output().find("morvane-cli send [--port PORT] [--single | --checksum] PATH..."), std::string::npos);
}

}  // namespace
}  // namespace morvane
