// A machine as start-up's reach for the ports sees it: a fixture tree standing in
// for the kernel's /proc and /dev, and recording doubles of the system calls,
// the ppdev claims and the port instructions, all writing into one log so
// that the order of what start-up does can be checked.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/port_start.h"
#include "host/ppdev_claim.h"
#include "host/privilege.h"
#include "port/port_access.h"

namespace morvane::test {

// A temporary directory laid out like the root of a machine.
class FixtureTree {
 public:
  FixtureTree() {
    char pattern[] = "/tmp/morvane-kernel.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    root_ = made ? made : "";
  }
  ~FixtureTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  const std::string& Root() const { return root_; }

  void Write(const std::string& path, const std::string& text) {
    const std::filesystem::path full = root_ + "/" + path;
    std::filesystem::create_directories(full.parent_path());
    std::FILE* f = std::fopen(full.c_str(), "w");
    if (!f) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  // A port of the parallel-port driver: base-addr in decimal, as the kernel writes it.
  void Parport(int n, unsigned base, unsigned baseHi, const std::string& modes, bool deviceNode) {
    const std::string dir = "proc/sys/dev/parport/parport" + std::to_string(n);
    Write(dir + "/base-addr", std::to_string(base) + "\t" + std::to_string(baseHi) + "\n");
    Write(dir + "/modes", modes + "\n");
    if (deviceNode) Write("dev/parport" + std::to_string(n), "");
  }

 private:
  std::string root_;
};

using Log = std::vector<std::string>;

inline std::string Hex(unsigned v) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", v);
  return text;
}

// The system calls: ioperm answers `iopermError` (0: granted), the rest succeed.
class RecordingCalls final : public SystemCalls {
 public:
  // iopermError: the answer to a request; refusedAt: only the range that
  // starts there gets it (0: every range).
  explicit RecordingCalls(Log& log, int iopermError = 0, unsigned refusedAt = 0)
      : log_(log), iopermError_(iopermError), refusedAt_(refusedAt) {}
  int Ioperm(IoRange r, bool on) override {
    log_.push_back(std::string(on ? "ioperm " : "ioperm-off ") + Hex(r.first) + "+" + std::to_string(r.count));
    if (!on) return 0;
    return refusedAt_ == 0 || r.first == refusedAt_ ? iopermError_ : 0;
  }
  int DropBoundingCapability(int capability) override {
    if (capability == 0) log_.push_back("bounding");
    return capability > 40 ? EINVAL : 0;
  }
  int ClearAmbientCapabilities() override {
    log_.push_back("ambient");
    return 0;
  }
  int SetNoNewPrivileges() override {
    log_.push_back("no-new-privs");
    return 0;
  }
  int ClearCapabilitySets() override {
    log_.push_back("capset");
    cleared_ = true;
    return 0;
  }
  int CapabilitySetsClear(bool* clear) override {
    log_.push_back("capget");
    *clear = cleared_;
    return 0;
  }
 private:
  Log& log_;
  int iopermError_;
  unsigned refusedAt_;
  bool cleared_ = false;
};

// ppdev: a claim of N is granted unless N is in `refused`.
class RecordingClaimer final : public DeviceClaimer {
 public:
  RecordingClaimer(Log& log, std::set<int> refused) : log_(log), refused_(std::move(refused)) {}
  PortSelection Claim(int n) override {
    log_.push_back("claim " + std::to_string(n));
    held_ = -1;
    if (refused_.count(n)) return {PortRefusal::DeviceInUse, "held by lp"};
    held_ = n;
    return {};
  }
  void Release() override {
    log_.push_back("release");
    held_ = -1;
  }
  int Held() const override { return held_; }

 private:
  Log& log_;
  std::set<int> refused_;
  int held_ = -1;
};

// The port instructions of the machine: each read answers from `hardware`
// (FFh where nothing answers), and every access is logged.
class RecordingInstructions final : public PortAccess {
 public:
  RecordingInstructions(Log& log, std::map<std::uint16_t, std::uint8_t> hardware)
      : log_(log), hardware_(std::move(hardware)) {}
  std::uint8_t ReadByte(std::uint16_t a) override {
    log_.push_back("rb " + Hex(a));
    const auto it = hardware_.find(a);
    return it == hardware_.end() ? 0xFF : it->second;
  }
  void WriteByte(std::uint16_t a, std::uint8_t v) override { log_.push_back("wb " + Hex(a) + "=" + Hex(v)); }
  std::uint16_t ReadWord(std::uint16_t a) override {
    log_.push_back("rw " + Hex(a));
    return 0xFFFF;
  }
  void WriteWord(std::uint16_t a, std::uint16_t v) override { log_.push_back("ww " + Hex(a) + "=" + Hex(v)); }

 private:
  Log& log_;
  std::map<std::uint16_t, std::uint8_t> hardware_;
};

// Stands in for the simulated backend: it marks which one start-up chose.
class SimulatedMarker final : public PortAccess {
 public:
  std::uint8_t ReadByte(std::uint16_t) override { return 0x5A; }
  void WriteByte(std::uint16_t, std::uint8_t) override {}
  std::uint16_t ReadWord(std::uint16_t) override { return 0x5A5A; }
  void WriteWord(std::uint16_t, std::uint16_t) override {}
};

// Start-up's dependencies over a fixture and the doubles.
inline PortStartDeps FixtureDeps(const std::string& root, RecordingCalls& calls, Log& log,
                                 std::map<std::uint16_t, std::uint8_t> hardware,
                                 std::set<int> refusedClaims = {}) {
  PortStartDeps deps;
  deps.calls = &calls;
  deps.view = ReadKernelView(root);
  deps.makeClaimer = [&log, refusedClaims] { return std::make_unique<RecordingClaimer>(log, refusedClaims); };
  deps.makeInstructions = [&log, hardware] { return std::make_unique<RecordingInstructions>(log, hardware); };
  deps.makeSimulated = [] { return std::make_unique<SimulatedMarker>(); };
  return deps;
}

}  // namespace morvane::test
