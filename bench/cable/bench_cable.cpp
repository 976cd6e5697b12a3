// morvane-bench-cable --bytes N --width 8|16: the data rate of the
// shared-memory cable between two processes at access cost 0, moving 16-byte
// chunks behind the FIFO flag waits as a transfer does (the sender waits for
// an empty FIFO and writes 16 bytes or 8 words, the receiver waits for a full
// FIFO and reads 16 bytes or 8 words). Prints "cable-throughput: N MB/s"
// (MB = 10^6 bytes) and the register accesses per payload byte. The two
// ends run on the pair of processors that hands a cache line over fastest
// (--no-pin leaves them where the system puts them).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/common/cable_chunks.h"
#include "bench/common/processor_pair.h"
#include "port/registers.h"
#include "sim/cable_control.h"
#include "sim/port_end.h"
#include "sim/shared_cable.h"
#include "sim/simulated_backend.h"

namespace {

using morvane::PortAccess;
namespace reg = morvane::reg;
namespace sim = morvane::sim;

using morvane::bench::kBase;
using morvane::bench::kDcr;
using morvane::bench::kDsr;
using morvane::bench::Wait;

std::uint8_t PatternByte(std::uint64_t i) { return static_cast<std::uint8_t>(i * 131 + (i >> 9)); }

int Usage(const char* why) {
  std::fprintf(stderr,
               "morvane-bench-cable: %s\n"
               "usage: morvane-bench-cable [--bytes N] [--width 8|16] [--no-pin]\n",
               why);
  return 2;
}

// The receiving process: end B. Exit status 0 when every byte was right.
int Receive(std::uint64_t chunks, int width) {
  auto port = sim::MakeSimulatedPortAccess();
  morvane::bench::TakeEnd(*port, reg::kDcrReceiverIdle);
  std::uint64_t at = 0;
  std::uint8_t wrong = 0;
  std::uint8_t chunk[16];
  for (std::uint64_t c = 0; c < chunks; ++c) {
    if (!morvane::bench::ReceiveChunk(*port, chunk, width)) return 3;
    for (int k = 0; k < 16; ++k, ++at) wrong |= static_cast<std::uint8_t>(chunk[k] ^ PatternByte(at));
  }
  port->WriteByte(kDcr, reg::kDcrRequest);  // tells the sender all has arrived
  // Stay until the sender has seen it and answered.
  if (!Wait(*port, kDsr, reg::DSR_nFAULT, reg::DSR_nFAULT)) return 5;
  return wrong == 0 ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t bytes = 64ull << 20;
  int width = 8;
  bool pin = true;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--no-pin") {
      pin = false;
    } else if ((opt == "--bytes" || opt == "--width") && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long long v = std::strtoull(argv[++i], &end, 10);
      if (*end != '\0' || argv[i][0] == '-') return Usage("a count is a whole number");
      if (opt == "--bytes") bytes = v;
      else width = static_cast<int>(v);
    } else {
      return Usage(("unknown argument " + opt).c_str());
    }
  }
  if (width != 8 && width != 16) return Usage("--width is 8 or 16");
  if (bytes == 0 || bytes % 16 != 0) return Usage("--bytes is a positive multiple of 16");
  const std::uint64_t chunks = bytes / 16;

  const morvane::bench::ProcessorPair pair =
      pin ? morvane::bench::FastestProcessorPair() : morvane::bench::ProcessorPair{};

  const std::string ns = "bench-" + std::to_string(::getpid());
  ::setenv(sim::kCableNamespaceVariable, ns.c_str(), 1);
  std::string error;
  if (!sim::CreateCable(ns, kBase, {.accessCostNs = 0}, &error)) {
    std::fprintf(stderr, "morvane-bench-cable: %s\n", error.c_str());
    return 1;
  }
  // A view of the cable of our own, for the counters: it stays usable after
  // the cable's name is removed below.
  auto view = sim::SharedCable::Attach(ns, kBase, sim::SharedCable::Open::Existing, {}, &error);
  if (!view) {
    std::fprintf(stderr, "morvane-bench-cable: %s\n", error.c_str());
    return 1;
  }
  auto port = sim::MakeSimulatedPortAccess();
  morvane::bench::TakeEnd(*port, reg::kDcrSenderIdle);  // takes end A before the child starts

  morvane::bench::PinThisThread(pair.first);
  const pid_t child = ::fork();
  if (child == 0) {
    morvane::bench::PinThisThread(pair.second);
    ::_exit(Receive(chunks, width));
  }
  if (child < 0) {
    std::perror("morvane-bench-cable: fork");
    return 1;
  }

  // Once the receiver holds end B the name can go: nothing is left behind
  // even if this benchmark is killed.
  const auto& endB = view->Memory().ends[static_cast<int>(sim::End::B)].lines;
  for (int i = 0; i < 10000 && endB.plugged.load() == 0; ++i) ::usleep(1000);
  sim::RemoveCable(ns, kBase, &error);

  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  std::uint64_t at = 0;
  std::uint8_t chunk[16];
  for (std::uint64_t c = 0; c < chunks && ok; ++c) {
    for (int k = 0; k < 16; ++k) chunk[k] = PatternByte(at + k);
    at += 16;
    ok = morvane::bench::SendChunk(*port, chunk, width);
  }
  ok = ok && Wait(*port, kDsr, reg::DSR_nFAULT, reg::DSR_nFAULT);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const sim::EndCounters a = sim::CountersOf(view->Memory(), sim::End::A);
  const sim::EndCounters b = sim::CountersOf(view->Memory(), sim::End::B);
  port->WriteByte(kDcr, reg::kDcrRequest);  // the answer: the receiver may go
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "morvane-bench-cable: the transfer failed (receiver status %d)\n",
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 1;
  }
  const double accesses =
      static_cast<double>(a.registerReads + a.registerWrites + b.registerReads + b.registerWrites);
  std::printf("cable-throughput: %.1f MB/s\n", static_cast<double>(bytes) / seconds / 1e6);
  std::printf("cable-accesses-per-byte: %.3f accesses\n", accesses / static_cast<double>(bytes));
  if (pair.first >= 0)
    std::printf("cable-handover: %.0f ns (processors %d and %d)\n", pair.oneWayNs, pair.first,
                pair.second);
  return 0;
}
