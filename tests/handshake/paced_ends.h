// Two ends of an in-process simulated cable for the handshake tests: the
// routine under test drives end A through RoutineEnd on the test thread, and
// an independent register-level script written in the test drives end B
// through FarEnd on its own thread.
//
// At access cost 0 a wait of PollLimit reads lasts a fraction of a second,
// less than a loaded machine may keep the far end's thread off the
// processor. So the two ends are paced: the routine may read only while it
// holds credit, and credit comes from the far end's own reads (a bounded
// store of it, kCreditCap). However long the far end is held up, the
// routine makes at most a few thousand reads meanwhile, and a wait only runs
// out when the far end truly never answers. Once the far end's script has
// ended, the routine reads freely, so a wait with nobody answering runs its
// full count at full speed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "port/port_access.h"
#include "sim/cable.h"

namespace morvane::test {

class Pacer {
 public:
  static constexpr std::int64_t kCreditCap = 4096;
  static constexpr std::int64_t kCreditPerFarRead = 4;

  void BeforeRoutineRead() {
    for (;;) {
      if (free_.load(std::memory_order_acquire)) return;
      std::int64_t c = credit_.load(std::memory_order_relaxed);
      if (c > 0) {
        if (credit_.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) return;
        continue;
      }
      std::this_thread::yield();
    }
  }
  void AfterFarRead() {
    std::int64_t c = credit_.load(std::memory_order_relaxed);
    while (c < kCreditCap &&
           !credit_.compare_exchange_weak(c, std::min(kCreditCap, c + kCreditPerFarRead),
                                          std::memory_order_relaxed)) {
    }
  }
  void SetFree() { free_.store(true, std::memory_order_release); }

 private:
  std::atomic<std::int64_t> credit_{kCreditCap};
  std::atomic<bool> free_{false};
};

// The routine's end: forwards to the cable, paces and counts the reads, and
// keeps every write (written and read on the test thread only).
class RoutineEnd final : public PortAccess {
 public:
  struct Write {
    std::uint16_t address;
    std::uint16_t value;
    bool operator==(const Write&) const = default;
  };

  RoutineEnd(PortAccess& inner, Pacer& pacer, std::uint16_t base)
      : inner_(inner), pacer_(pacer), dsr_(base + 1), ecr_(base + 0x402) {}

  std::uint8_t ReadByte(std::uint16_t address) override {
    pacer_.BeforeRoutineRead();
    const std::uint8_t v = inner_.ReadByte(address);
    Count(address);
    return v;
  }
  std::uint16_t ReadWord(std::uint16_t address) override {
    pacer_.BeforeRoutineRead();
    const std::uint16_t v = inner_.ReadWord(address);
    Count(address);
    return v;
  }
  void WriteByte(std::uint16_t address, std::uint8_t value) override {
    inner_.WriteByte(address, value);
    writes.push_back({address, value});
  }
  void WriteWord(std::uint16_t address, std::uint16_t value) override {
    inner_.WriteWord(address, value);
    writes.push_back({address, value});
  }

  std::uint64_t StatusReads() const { return dsrReads_.load(std::memory_order_acquire); }
  std::uint64_t EcrReads() const { return ecrReads_.load(std::memory_order_acquire); }
  void ClearLog() {
    writes.clear();
    dsrReads_ = 0;
    ecrReads_ = 0;
  }

  std::vector<Write> writes;

 private:
  void Count(std::uint16_t address) {
    if (address == dsr_) dsrReads_.fetch_add(1, std::memory_order_release);
    if (address == ecr_) ecrReads_.fetch_add(1, std::memory_order_release);
  }
  PortAccess& inner_;
  Pacer& pacer_;
  std::uint16_t dsr_, ecr_;
  std::atomic<std::uint64_t> dsrReads_{0}, ecrReads_{0};
};

// The far end as the test drives it, register by register. Its waits are
// bounded: once the routine has returned, a wait gives up after kGrace more
// reads and records a problem instead of hanging the test.
class FarEnd {
 public:
  static constexpr std::uint64_t kGrace = 1u << 20;

  FarEnd(PortAccess& port, std::uint16_t base, Pacer& pacer)
      : port_(port), dsr_(base + 1), dcr_(base + 2), ecr_(base + 0x402), fifo_(base + 0x400), pacer_(pacer) {}

  std::uint8_t Status() {
    const std::uint8_t v = port_.ReadByte(dsr_);
    pacer_.AfterFarRead();
    if (!started_.exchange(true)) started_.notify_all();
    return v;
  }
  // Reads the status until its nFault bit (3) is `level`; the status of the
  // read that ended the wait goes to *seen.
  bool AwaitNFault(bool level, const char* what, std::uint8_t* seen = nullptr) {
    std::uint64_t grace = 0;
    for (;;) {
      const std::uint8_t v = Status();
      if (((v & 0x08) != 0) == level) {
        if (seen) *seen = v;
        return true;
      }
      if (routineReturned.load(std::memory_order_acquire) && ++grace > kGrace) {
        problems.push_back(std::string("far end gave up waiting: ") + what);
        return false;
      }
    }
  }
  std::uint8_t Ecr() {
    const std::uint8_t v = port_.ReadByte(ecr_);
    pacer_.AfterFarRead();
    return v;
  }
  std::uint8_t ReadFifo() { return port_.ReadByte(fifo_); }
  void Control(std::uint8_t value) { port_.WriteByte(dcr_, value); }
  void ExtendedControl(std::uint8_t value) { port_.WriteByte(ecr_, value); }

  // Blocks the caller (the test thread) until the far end's first status read.
  void WaitUntilStarted() { started_.wait(false); }

  std::atomic<bool> routineReturned{false};
  std::vector<std::string> problems;  // read after the thread has joined

 private:
  PortAccess& port_;
  std::uint16_t dsr_, dcr_, ecr_, fifo_;
  Pacer& pacer_;
  std::atomic<bool> started_{false};
};

}  // namespace morvane::test
