// morvane-bench-operations --bytes N --width 8|16: what the send and receive
// operations cost of their own, beside what the cable costs them, in one
// transfer of an N-byte file between two processes over a fresh
// shared-memory cable at access cost 0 (both ends report the given FIFO
// width).
//
// Each side is a child process running the real operations (SendOperation,
// ReceiveOperation, as morvane-cli runs them) on the simulated port, pinned
// to its own processor. Its register accesses pass through a thin meter that
// marks the time spent inside the port (the simulated cable, and the turns
// of the waits' loops while they go on). A timer samples 10,000 times a second whether the process
// is inside the port or in the operations' own code (checksums, file reads
// and writes, the loops around the accesses, the displays). Each side's
// processor time (user + system) is split by those samples, so that neither
// part is a difference of two noisy figures: both are counts, and positive.
//
// Prints, one line each, per side (sender, receiver):
//   operations-cpu-SIDE: ms/MB   processor time of the operations' own code
//   cable-cpu-SIDE: ms/MB        processor time inside the port accesses
//   samples-SIDE: n              the samples behind the split
// and transfer-throughput: MB/s of this (metered) run. MB = 10^6 bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_cable.h"
#include "bench/common/cable_chunks.h"
#include "bench/common/payload_file.h"
#include "bench/common/processor_pair.h"
#include "port/detection.h"
#include "port/display.h"
#include "port/port_access.h"
#include "port/state.h"
#include "sim/cable_control.h"
#include "sim/simulated_backend.h"
#include "transfer/messages.h"
#include "transfer/receive.h"
#include "transfer/send.h"

namespace {

namespace sim = morvane::sim;
using morvane::bench::kBase;

// ---- The meter -------------------------------------------------------------

// Where each sample found the process: inside a register access (the
// simulated cable), in the operations' own code, or just after a read of a
// status register, where it is not yet known which of the two it is: when
// the next access reads the same status register again, the wait went on
// and the time was spent waiting for the cable and the peer; otherwise it
// was the operations' own work (acting on what the read said).
volatile sig_atomic_t insidePort = 0;
volatile sig_atomic_t afterStatusRead = 0;
volatile sig_atomic_t samplesInside = 0;
volatile sig_atomic_t samplesOutside = 0;
volatile sig_atomic_t samplesPending = 0;

void Sample(int) {
  if (insidePort) samplesInside = samplesInside + 1;
  else if (afterStatusRead) samplesPending = samplesPending + 1;
  else samplesOutside = samplesOutside + 1;
}

class MeteredPort final : public morvane::PortAccess {
 public:
  explicit MeteredPort(morvane::PortAccess& inner) : inner_(inner) {}
  std::uint8_t ReadByte(std::uint16_t a) override {
    const bool status = a == morvane::bench::kDsr || a == morvane::bench::kEcr;
    Enter(status && a == lastStatus_);
    const std::uint8_t v = inner_.ReadByte(a);
    lastStatus_ = status ? a : 0;
    afterStatusRead = status;
    Drain();
    insidePort = 0;
    return v;
  }
  void WriteByte(std::uint16_t a, std::uint8_t v) override {
    Enter(false);
    inner_.WriteByte(a, v);
    Leave();
  }
  std::uint16_t ReadWord(std::uint16_t a) override {
    Enter(false);
    const std::uint16_t v = inner_.ReadWord(a);
    Leave();
    return v;
  }
  void WriteWord(std::uint16_t a, std::uint16_t v) override {
    Enter(false);
    inner_.WriteWord(a, v);
    Leave();
  }

 private:
  // From here on the samples count inside; those taken since the last
  // status read go where this access says they belong.
  void Enter(bool waitGoesOn) {
    insidePort = 1;
    if (waitGoesOn) samplesInside = samplesInside + samplesPending;
    else samplesOutside = samplesOutside + samplesPending;
    samplesPending = 0;
  }
  void Leave() {
    lastStatus_ = 0;
    afterStatusRead = 0;
    Drain();
    insidePort = 0;
  }
  // The cable's stores to the shared memory may still wait in the
  // processor's store buffer when an access returns; they would stall the
  // operations' next stores and be counted as theirs. The fence ends the
  // access only when they are done, so that their cost is the cable's.
  static void Drain() { std::atomic_thread_fence(std::memory_order_seq_cst); }

  morvane::PortAccess& inner_;
  std::uint16_t lastStatus_ = 0;
};

// Samples on the wall clock: processor-time timers fire only at the
// kernel's tick (a few hundred a second), too few for a short run. The
// process runs alone on its processor, so nearly every sample finds it
// running; the split is applied to its processor time, not to the wall.
bool StartSampling() {
  struct sigaction action {};
  action.sa_handler = Sample;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPROF, &action, nullptr) != 0) return false;
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGPROF;
  timer_t timer;
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return false;
  const itimerspec every100us{{0, 100000}, {0, 100000}};
  return ::timer_settime(timer, 0, &every100us, nullptr) == 0;
}

// What a side reports to the parent through a pipe.
struct SideReport {
  int ok = 0;
  double cpuSeconds = 0;
  long inside = 0;
  long outside = 0;
};

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The child's whole life: the port, the display, the operation, the report.
[[noreturn]] void RunSide(bool send, const std::string& dir, int cpu, int reportFd) {
  using namespace morvane;
  bench::PinThisThread(cpu);
  SideReport report;
  if (::chdir(dir.c_str()) != 0) ::_exit(1);
  auto backend = sim::MakeSimulatedPortAccess();
  MeteredPort metered(*backend);
  ScopedPortAccess access(metered);
  HeadlessDisplay display(false);
  display.Attach();
  const double cpuBefore = CpuSeconds();
  if (!StartSampling()) ::_exit(1);
  ComboBox2Change(1);  // 378h
  if (send) {
    State.Edit1->SetText("payload.bin");
    State.FilePath = "payload.bin";
    State.NoFileSelected = 0;
    report.ok = SendOperation().outcome == Outcome::Done;
  } else {
    report.ok = ReceiveOperation().outcome == Outcome::Done;
  }
  report.cpuSeconds = CpuSeconds() - cpuBefore;
  report.inside = samplesInside;
  report.outside = samplesOutside + samplesPending;
  const bool written = ::write(reportFd, &report, sizeof report) == static_cast<ssize_t>(sizeof report);
  ::_exit(written ? 0 : 1);
}

pid_t StartSide(bool send, const std::string& dir, int cpu, int* reportFd) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    RunSide(send, dir, cpu, fds[1]);
  }
  ::close(fds[1]);
  *reportFd = fds[0];
  return pid;
}

bool ReadReport(int fd, pid_t pid, SideReport* report) {
  const bool got = ::read(fd, report, sizeof *report) == static_cast<ssize_t>(sizeof *report);
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0 && report->ok;
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "morvane-bench-operations: %s\nusage: morvane-bench-operations --bytes N --width 8|16\n",
               why.c_str());
  return 2;
}

void PrintSide(const char* side, const SideReport& r, double megabytes) {
  const double samples = static_cast<double>(r.inside + r.outside);
  const double ownMs = r.cpuSeconds * 1e3 * (static_cast<double>(r.outside) / samples) / megabytes;
  const double cableMs = r.cpuSeconds * 1e3 * (static_cast<double>(r.inside) / samples) / megabytes;
  std::printf("operations-cpu-%s: %.3f ms/MB\n", side, ownMs);
  std::printf("cable-cpu-%s: %.3f ms/MB\n", side, cableMs);
  std::printf("samples-%s: %ld samples\n", side, r.inside + r.outside);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t bytes = 0;
  int width = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    char* end = nullptr;
    const unsigned long long v = std::strtoull(argv[i + 1], &end, 10);
    if (*end != '\0' || argv[i + 1][0] == '-') return Usage("a value is a whole number");
    if (opt == "--bytes") bytes = v;
    else if (opt == "--width") width = static_cast<int>(v);
    else return Usage("unknown option " + opt);
  }
  if (argc % 2 != 1) return Usage("every option takes a value");
  if (bytes == 0 || bytes >= (1ull << 31)) return Usage("--bytes is 1 to 2^31 - 1");
  if (width != 8 && width != 16) return Usage("--width is 8 or 16");

  // The files live in memory where there is a tmpfs, so that the disk's
  // write-back is not taken for the operations' cost.
  struct stat shm {};
  const std::string place = ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
  std::string dirTemplate = place + "/morvane-bench-operations-XXXXXX";
  if (!::mkdtemp(dirTemplate.data())) return Usage("cannot make a temporary directory in " + place);
  const std::string dir = dirTemplate;
  ::mkdir((dir + "/in").c_str(), 0755);
  if (!morvane::bench::MakePayloadFile(dir + "/payload.bin", bytes)) return Usage("cannot write the file to send in " + dir);

  std::string error;
  const std::string ns = morvane::bench::MakeBenchCable("bench-operations", 0, width, &error);
  if (ns.empty()) return Usage(error);

  const morvane::bench::ProcessorPair cpus = morvane::bench::FastestProcessorPair();
  int receiverFd = -1, senderFd = -1;
  const pid_t receiver = StartSide(false, dir + "/in", cpus.second, &receiverFd);
  // The receiver takes end A and polls in its first handshake.
  for (;;) {
    const auto info = sim::ShowCable(ns, kBase, &error);
    if (info && info->ends[0].held && info->ends[0].counters.registerReads > 1000) break;
    int early = 0;
    if (receiver < 0 || ::waitpid(receiver, &early, WNOHANG) != 0) {
      std::fprintf(stderr, "morvane-bench-operations: the receiver ended before the transfer\n");
      sim::RemoveCable(ns, kBase, &error);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t sender = StartSide(true, dir, cpus.first, &senderFd);
  SideReport sent, received;
  const bool senderOk = sender > 0 && ReadReport(senderFd, sender, &sent);
  const bool receiverOk = ReadReport(receiverFd, receiver, &received);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sim::RemoveCable(ns, kBase, &error);

  if (!senderOk || !receiverOk || !morvane::bench::SameFiles(dir + "/payload.bin", dir + "/in/payload.bin") ||
      sent.inside + sent.outside == 0 || received.inside + received.outside == 0) {
    std::fprintf(stderr, "morvane-bench-operations: the transfer failed; see %s\n", dir.c_str());
    return 1;
  }
  std::filesystem::remove_all(dir);
  const double megabytes = static_cast<double>(bytes) / 1e6;
  PrintSide("sender", sent, megabytes);
  PrintSide("receiver", received, megabytes);
  std::printf("transfer-throughput: %.2f MB/s\n", megabytes / seconds);
  return 0;
}
