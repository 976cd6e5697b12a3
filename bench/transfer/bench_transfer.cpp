// morvane-bench-transfer --bytes N --width 8|16 --access-ns C: one transfer
// of an N-byte file between two morvane-cli processes over a fresh
// shared-memory cable whose ends both report the given FIFO width and cost
// C ns per register access. The receiver starts first and waits; the time
// runs from the sender's start to the end of both. Prints, one line each:
//   transfer-throughput: MB/s (MB = 10^6 bytes)
//   transfer-seconds: s
//   accesses-per-byte-sender: / accesses-per-byte-receiver: (register
//     accesses counted by the simulated port, per payload byte)
//   peak-rss-sender: / peak-rss-receiver: KiB
// The receiving process runs on one processor and the sending one on
// another (the two highest-numbered ones this process may use), the same in
// both kinds of run, so that the figures do not hang on where the
// scheduler happens to put two busy-polling processes.
// With --cable-only the same bytes cross the same cable without the
// operations: two processes move 16-byte chunks behind the FIFO flag waits
// (sender: FIFO empty, then 16 byte or 8 word writes; receiver: FIFO full,
// then 16 byte or 8 word reads), so the two figures differ only by what
// the operations add. Prints "cable-throughput: MB/s".
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/common/bench_cable.h"
#include "bench/common/cable_chunks.h"
#include "bench/common/payload_file.h"
#include "bench/common/processor_pair.h"
#include "port/port_access.h"
#include "port/registers.h"
#include "sim/cable_control.h"
#include "sim/simulated_backend.h"

extern char** environ;

namespace {

namespace sim = morvane::sim;
namespace reg = morvane::reg;
using morvane::bench::kBase;
using morvane::bench::kDcr;
using morvane::bench::kDsr;

// The processors for the receiving and the sending end: the pair that hands
// a cache line over fastest, the same for the transfer and for the cable
// alone; -1 when fewer than two may be used (then nothing is pinned).
struct Processors {
  int receiver = -1;
  int sender = -1;
};

Processors ChooseProcessors() {
  const morvane::bench::ProcessorPair pair = morvane::bench::FastestProcessorPair();
  return {pair.second, pair.first};
}

void PinTo(int cpu) { morvane::bench::PinThisThread(cpu); }

// The far end of --cable-only: reads every chunk, then raises its request
// line to say all has come. Exit status 0 when it did.
int CableOnlyReceiver(std::uint64_t chunks, int width) {
  auto port = sim::MakeSimulatedPortAccess();
  morvane::bench::TakeEnd(*port, reg::kDcrReceiverIdle);
  std::uint8_t sink = 0;
  std::uint8_t chunk[16];
  for (std::uint64_t c = 0; c < chunks; ++c) {
    if (!morvane::bench::ReceiveChunk(*port, chunk, width)) return 3;
    sink ^= chunk[0];
  }
  port->WriteByte(kDcr, reg::kDcrRequest);
  ::usleep(100000);  // keeps the end until the sender has seen the request
  return sink == 0 && chunks == 0 ? 1 : 0;  // uses what was read
}

int CableOnly(const std::string& ns, std::uint64_t bytes, int width) {
  const std::uint64_t chunks = (bytes + 15) / 16;
  const Processors cpus = ChooseProcessors();
  PinTo(cpus.sender);
  auto port = sim::MakeSimulatedPortAccess();
  morvane::bench::TakeEnd(*port, reg::kDcrSenderIdle);  // takes end A before the child starts
  const pid_t child = ::fork();
  if (child == 0) {
    PinTo(cpus.receiver);
    ::_exit(CableOnlyReceiver(chunks, width));
  }
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  std::uint8_t chunk[16];
  for (std::uint64_t c = 0; c < chunks && ok; ++c) {
    for (int k = 0; k < 16; ++k) chunk[k] = static_cast<std::uint8_t>(c * 16 + k * 7);
    ok = morvane::bench::SendChunk(*port, chunk, width);
  }
  ok = ok && morvane::bench::Wait(*port, kDsr, reg::DSR_nFAULT, reg::DSR_nFAULT);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  port.reset();
  int status = 0;
  ::waitpid(child, &status, 0);
  std::string error;
  sim::RemoveCable(ns, kBase, &error);
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "morvane-bench-transfer: the cable-only run failed\n");
    return 1;
  }
  std::printf("cable-throughput: %.2f MB/s\n", static_cast<double>(chunks * 16) / seconds / 1e6);
  return 0;
}

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "morvane-bench-transfer: %s\n"
               "usage: morvane-bench-transfer --bytes N --width 8|16 [--access-ns C] [--cable-only]\n",
               why.c_str());
  return 2;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t bytes = 0;
  int width = 8;
  std::uint32_t accessNs = 0;
  bool cableOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--cable-only") {
      cableOnly = true;
      continue;
    }
    if (i + 1 >= argc) return Usage("option " + opt + " needs a value");
    char* end = nullptr;
    const unsigned long long v = std::strtoull(argv[++i], &end, 10);
    if (*end != '\0' || argv[i][0] == '-') return Usage("a value is a whole number");
    if (opt == "--bytes") bytes = v;
    else if (opt == "--width") width = static_cast<int>(v);
    else if (opt == "--access-ns") accessNs = static_cast<std::uint32_t>(v);
    else return Usage("unknown option " + opt);
  }
  if (bytes == 0 || bytes >= (1ull << 31)) return Usage("--bytes is 1 to 2^31 - 1");
  if (width != 8 && width != 16) return Usage("--width is 8 or 16");

  if (cableOnly) {
    std::string error;
    const std::string ns = morvane::bench::MakeBenchCable("bench-cable-only", accessNs, width, &error);
    if (ns.empty()) return Usage(error);
    return CableOnly(ns, bytes, width);
  }

  const char* binDir = std::getenv("MORVANE_BENCH_BIN");
  const std::string cli = std::string(binDir ? binDir : ".") + "/morvane-cli";
  // The files live in memory (tmpfs) where there is one, so that the disk's
  // write-back of hundreds of megabytes is not taken for the operations' cost.
  struct stat shm {};
  const char* place = std::getenv("MORVANE_BENCH_DIR");
  if (!place) place = ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
  std::string dirTemplate = std::string(place) + "/morvane-bench-transfer-XXXXXX";
  if (!::mkdtemp(dirTemplate.data())) return Usage("cannot make a temporary directory in " + std::string(place));
  const std::string dir = dirTemplate;
  const std::string src = dir + "/payload.bin";
  ::mkdir((dir + "/in").c_str(), 0755);
  if (!morvane::bench::MakePayloadFile(src, bytes)) return Usage("cannot write " + src);

  ::setenv("MORVANE_PORT_ACCESS", "simulated", 1);
  std::string error;
  const std::string ns = morvane::bench::MakeBenchCable("bench-transfer", accessNs, width, &error);
  if (ns.empty()) return Usage(error);

  int status = 1;
  const Processors cpus = ChooseProcessors();
  PinTo(cpus.receiver);
  const pid_t receiver = Spawn({cli, "receive", "--dir", dir + "/in"}, dir + "/receive.out");
  // The receiver holds end A and polls in its first handshake.
  for (;;) {
    const auto info = sim::ShowCable(ns, kBase, &error);
    if (info && info->ends[0].held && info->ends[0].counters.registerReads > 1000) break;
    int early = 0;
    if (receiver < 0 || ::waitpid(receiver, &early, WNOHANG) != 0) {
      std::fprintf(stderr, "morvane-bench-transfer: the receiver ended before the transfer; see %s\n",
                   dir.c_str());
      sim::RemoveCable(ns, kBase, &error);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  PinTo(cpus.sender);
  const auto start = std::chrono::steady_clock::now();
  const pid_t sender = Spawn({cli, "send", src}, dir + "/send.out");
  int sendStatus = 0, receiveStatus = 0;
  rusage sendUsage{}, receiveUsage{};
  ::wait4(sender, &sendStatus, 0, &sendUsage);
  ::wait4(receiver, &receiveStatus, 0, &receiveUsage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto info = sim::ShowCable(ns, kBase, &error);

  const bool ok = WIFEXITED(sendStatus) && WEXITSTATUS(sendStatus) == 0 && WIFEXITED(receiveStatus) &&
                  WEXITSTATUS(receiveStatus) == 0 && info && morvane::bench::SameFiles(src, dir + "/in/payload.bin");
  if (!ok) {
    std::fprintf(stderr, "morvane-bench-transfer: the transfer failed; see %s\n", dir.c_str());
  } else {
    const auto& r = info->ends[0].counters;  // end A: the receiver
    const auto& s = info->ends[1].counters;
    const double n = static_cast<double>(bytes);
    std::printf("transfer-throughput: %.2f MB/s\n", n / seconds / 1e6);
    std::printf("transfer-seconds: %.3f s\n", seconds);
    std::printf("accesses-per-byte-sender: %.4f accesses\n",
                static_cast<double>(s.registerReads + s.registerWrites) / n);
    std::printf("accesses-per-byte-receiver: %.4f accesses\n",
                static_cast<double>(r.registerReads + r.registerWrites) / n);
    std::printf("peak-rss-sender: %ld KiB\n", sendUsage.ru_maxrss);
    std::printf("peak-rss-receiver: %ld KiB\n", receiveUsage.ru_maxrss);
    status = 0;
    std::error_code ignored;  // a leftover scratch directory is no failure of the run
    std::filesystem::remove_all(dir, ignored);
  }
  sim::RemoveCable(ns, kBase, &error);
  return status;
}
