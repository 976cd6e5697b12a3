#include "sim/simulated_backend.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "port/registers.h"
#include "sim/cable_control.h"
#include "sim/made_cables.h"
#include "sim/messages.h"
#include "sim/port_end.h"
#include "sim/shared_cable.h"
#include "text/command_line.h"
#include "text/terminal_text.h"

namespace morvane::sim {
namespace {

// Reads of a port without an end between two attempts to take one (a write
// always tries at once).
constexpr std::uint32_t kReadsBetweenTakeAttempts = 4096;
// Least time between two attempts to open a cable that could not be had.
constexpr std::chrono::seconds kAttachRetryPause{10};

// The base whose registers `address` belongs to, or 0.
std::uint16_t PortOf(std::uint16_t address) {
  for (std::uint16_t base : reg::kBases) {
    if (static_cast<std::uint16_t>(address - base) < reg::kPortSpan) return base;
    if (static_cast<std::uint16_t>(address - base - reg::kFifoOffset) < reg::kPortSpan) return base;
  }
  return 0;
}

class SharedPorts final : public PortAccess, public PeerWatch {
 public:
  explicit SharedPorts(std::string nameSpace) : nameSpace_(std::move(nameSpace)) {}
  ~SharedPorts() override { Release(); }

  std::uint8_t ReadByte(std::uint16_t address) override {
    PortEnd* port = Route(address, false);
    return port ? port->ReadByte(address) : reg::kSimNothing;
  }
  void WriteByte(std::uint16_t address, std::uint8_t value) override {
    if (PortEnd* port = Route(address, true)) port->WriteByte(address, value);
  }
  std::uint16_t ReadWord(std::uint16_t address) override {
    PortEnd* port = Route(address, false);
    return port ? port->ReadWord(address)
                : static_cast<std::uint16_t>(reg::kSimNothing | (reg::kSimNothing << 8));
  }
  void WriteWord(std::uint16_t address, std::uint16_t value) override {
    if (PortEnd* port = Route(address, true)) port->WriteWord(address, value);
  }

  // Any base and ECP block: the cable is the base's. A port at one of the
  // three bases is also reached by touching its addresses alone.
  PortSelection SelectPort(std::uint16_t base, std::uint16_t ecpBlock) override {
    const std::uint16_t block = ecpBlock != 0 ? ecpBlock : IsaBlock(base);
    if (base != base_ || block != ecpBlock_) {
      Switch(base, block);
    } else if (!end_) {
      // Chosen anew: another attempt at once.
      retryAttachAt_ = {};
      TryTakeEnd();
    }
    // Said as for a port another program holds, with who holds its ends.
    if (cable_ && !end_)
      return {PortRefusal::DeviceInUse, "both ends of the simulated cable are taken: " + Holders()};
    if (!cable_ && !lastError_.empty())
      return {PortRefusal::DeviceFailed, "the simulated cable cannot be had: " + lastError_};
    return {};
  }

  std::string Description() const override { return "simulated cable, namespace " + nameSpace_; }

 private:
  static std::uint16_t IsaBlock(std::uint16_t base) {
    return static_cast<std::uint16_t>(base + reg::kEcpBlockOffset);
  }
  bool InUse(std::uint16_t address) const {
    return base_ != 0 && (static_cast<std::uint16_t>(address - base_) < reg::kPortSpan ||
                          static_cast<std::uint16_t>(address - ecpBlock_) < reg::kPortSpan);
  }

  bool PeerHeld() override {
    return cable_ && end_ && cable_->HeldElsewhere(*end_ == End::A ? End::B : End::A);
  }

  PortEnd* Route(std::uint16_t address, bool write) {
    // The port in use first: its registers and its ECP block.
    if (!InUse(address)) {
      const std::uint16_t base = PortOf(address);
      if (base == 0) return nullptr;
      Switch(base, IsaBlock(base));
    }
    if (port_) return port_.get();
    if (write || ++readsWithoutEnd_ >= kReadsBetweenTakeAttempts) {
      readsWithoutEnd_ = 0;
      TryTakeEnd();
    }
    return port_.get();
  }

  void Switch(std::uint16_t base, std::uint16_t ecpBlock) {
    Release();
    base_ = base;
    ecpBlock_ = ecpBlock;
    toldNoEnd_ = false;
    retryAttachAt_ = {};
    TryTakeEnd();
  }

  void TryTakeEnd() {
    if (!cable_) {
      // A cable that could not be had (its file refused, or still being made
      // after the whole wait) is tried again only after a pause or when the
      // port is chosen anew: each attempt may wait, and a port is touched
      // again and again.
      if (std::chrono::steady_clock::now() < retryAttachAt_) return;
      std::string error;
      CableSettings defaults;
      cable_ = SharedCable::Attach(nameSpace_, base_, SharedCable::Open::CreateIfMissing, defaults,
                                   &error);
      if (!cable_) {
        if (error != lastError_)
          std::fprintf(stderr, kBackendCableFailed, ProgramName(), base_, error.c_str());
        lastError_ = error;
        retryAttachAt_ = std::chrono::steady_clock::now() + kAttachRetryPause;
        return;
      }
      lastError_.clear();
    }
    const SharedCable::Taking taking = cable_->TakeFreeEnd();
    end_ = taking.end;
    if (!end_) {
      if (!toldNoEnd_ && taking.bothHeld)
        std::fprintf(stderr, kBackendNoFreeEnd, ProgramName(), base_, nameSpace_.c_str(),
                     Holders().c_str());
      else if (!toldNoEnd_)
        std::fprintf(stderr, kBackendCableFailed, ProgramName(), base_, taking.problem.c_str());
      toldNoEnd_ = true;
      if (!taking.bothHeld) {
        // Its take waited: like a cable that could not be had, the name is
        // tried anew only after the pause, and the port says why.
        cable_.reset();
        lastError_ = taking.problem;
        retryAttachAt_ = std::chrono::steady_clock::now() + kAttachRetryPause;
      }
      return;
    }
    port_ = std::make_unique<PortEnd>(cable_->Memory(), *end_, base_, this, ecpBlock_);
    port_->TakeOver(static_cast<std::uint32_t>(::getpid()));
    std::fprintf(stderr, kBackendTookEnd, ProgramName(), base_, *end_ == End::A ? 'A' : 'B',
                 nameSpace_.c_str());
  }

  std::string Holders() const {
    return cable_->HolderText(End::A) + ", " + cable_->HolderText(End::B);
  }

  void Release() {
    if (port_) port_->LetGo();
    port_.reset();
    if (cable_ && end_) cable_->ReleaseEnd(*end_);
    end_.reset();
    cable_.reset();
    base_ = 0;
    ecpBlock_ = 0;
  }

  std::string nameSpace_;
  std::uint16_t base_ = 0;
  std::uint16_t ecpBlock_ = 0;
  std::unique_ptr<SharedCable> cable_;
  std::optional<End> end_;
  std::unique_ptr<PortEnd> port_;
  std::uint32_t readsWithoutEnd_ = 0;
  bool toldNoEnd_ = false;
  std::chrono::steady_clock::time_point retryAttachAt_{};
  std::string lastError_;
};

// Stands in when the namespace's name cannot be used: every port reads FFh.
class NoPorts final : public PortAccess {
 public:
  std::uint8_t ReadByte(std::uint16_t) override { return reg::kSimNothing; }
  void WriteByte(std::uint16_t, std::uint8_t) override {}
  std::uint16_t ReadWord(std::uint16_t) override {
    return static_cast<std::uint16_t>(reg::kSimNothing | (reg::kSimNothing << 8));
  }
  void WriteWord(std::uint16_t, std::uint16_t) override {}
  std::string Description() const override { return "simulated cable: none (the namespace's name cannot be used)"; }
};

}  // namespace

std::unique_ptr<PortAccess> MakeSimulatedPortAccess() {
  const std::string nameSpace = CableNamespace();
  if (auto problem = CheckNamespaceName(nameSpace)) {
    std::fprintf(stderr, kBackendBadNamespace, ProgramName(), kCableNamespaceVariable,
                 EscapeForTerminal(nameSpace).c_str(), problem->c_str());
    return std::make_unique<NoPorts>();
  }
  RemoveMadeCablesOnSignals();
  return std::make_unique<SharedPorts>(nameSpace);
}

}  // namespace morvane::sim
