// Picks the two processors between which a cache line travels fastest, so
// that a two-process benchmark measures the program and not the distance
// between two cores that happen to share nothing (on a virtual machine some
// pairs share a cache and others are several times farther apart).
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace morvane::bench {

struct ProcessorPair {
  int first = -1;   // -1: fewer than two processors may be used; nothing is pinned
  int second = -1;
  double oneWayNs = 0;  // measured time of one cache-line hand-over
};

inline void PinThisThread(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);  // this thread, and what it forks from now on
}

// Ping-pong of one cache line between the two processors: the time of one hand-over.
inline double HandOverNs(int a, int b, int rounds) {
  alignas(64) static std::atomic<int> ping{0};
  alignas(64) static std::atomic<int> pong{0};
  ping.store(0);
  pong.store(0);
  std::thread far([&] {
    PinThisThread(b);
    for (int i = 1; i <= rounds; ++i) {
      while (ping.load(std::memory_order_acquire) != i) {
      }
      pong.store(i, std::memory_order_release);
    }
  });
  PinThisThread(a);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= rounds; ++i) {
    ping.store(i, std::memory_order_release);
    while (pong.load(std::memory_order_acquire) != i) {
    }
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  far.join();
  return ns / rounds / 2;
}

// Tries every pair of the processors this process may use and returns the
// fastest; the calling thread's affinity is restored afterwards.
inline ProcessorPair FastestProcessorPair(int rounds = 4000) {
  ProcessorPair best;
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return best;
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  for (std::size_t i = 0; i < cpus.size(); ++i)
    for (std::size_t j = i + 1; j < cpus.size(); ++j) {
      const double ns = HandOverNs(cpus[i], cpus[j], rounds);
      if (best.first < 0 || ns < best.oneWayNs) best = {cpus[i], cpus[j], ns};
    }
  ::sched_setaffinity(0, sizeof allowed, &allowed);
  return best;
}

}  // namespace morvane::bench
