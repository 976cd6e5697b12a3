/*
 * Joins two register models over one shared memory block inside a single process. The constructor
 * fills the block and then connects both ends to it; later setting changes and observations go
 * through that same block, not through copies kept here.
 */
#include "sim/cable.h"

#include <unistd.h>

#include "port/registers.h"
#include "sim/capture.h"
#include "sim/port_end.h"
#include "sim/settings_store.h"

namespace morvane::sim {

// The memory must exist and be initialised before the ends, which are built on a reference to it.
// Members are destroyed in reverse order, so the ends go first.
Cable::Cable(std::uint16_t base, CableSettings settings)
    : base_(base), memory_(std::make_unique<CableMemory>()) {
  InitialiseCable(*memory_, base, settings);
  for (End end : {End::A, End::B}) {
    auto& slot = ends_[static_cast<int>(end)];
    slot = std::make_unique<PortEnd>(*memory_, end, base);
    slot->TakeOver(static_cast<std::uint32_t>(::getpid()));
  }
}

// Defined here because the header only declares CableMemory and PortEnd, and unique_ptr needs the
// complete types to delete them.
Cable::~Cable() = default;

PortAccess& Cable::EndA() { return *ends_[0]; }
PortAccess& Cable::EndB() { return *ends_[1]; }
PortAccess& Cable::EndOf(End end) { return *ends_[static_cast<int>(end)]; }

void Cable::SetAccessCostNs(std::uint32_t ns) { StoreAccessCost(*memory_, ns); }
void Cable::SetPwordBits(End end, int bits) { StorePwordBits(*memory_, end, bits); }
void Cable::CorruptAt(const std::vector<std::uint64_t>& offsets) {
  StoreCorruptOffsets(*memory_, offsets);
}
void Cable::CorruptRate(double rate, std::uint64_t seed) { StoreCorruptRate(*memory_, rate, seed); }
void Cable::CutAfter(std::uint64_t bytes) { StoreCutAfter(*memory_, bytes); }
void Cable::Cut() { StoreCut(*memory_); }
// Qualified, since the member's name hides the free function.
void Cable::Mend() { morvane::sim::Mend(*memory_); }
void Cable::ClearFaults() {
  morvane::sim::Mend(*memory_);
  StoreCorruptOffsets(*memory_, {});
  StoreCorruptRate(*memory_, 0.0, 0);
}
void Cable::SetCapture(const std::string& path) { StoreCapturePath(memory_->settings, path); }

// The PortEnd object stays in place either way, so references from EndA and EndB remain valid.
void Cable::SetPlugged(End end, bool plugged) {
  PortEnd& e = *ends_[static_cast<int>(end)];
  if (plugged)
    e.TakeOver(static_cast<std::uint32_t>(::getpid()));
  else
    e.LetGo();
}

CableSettings Cable::Settings() const { return LoadSettings(*memory_); }

EndCounters Cable::Counters(End end) const { return CountersOf(*memory_, end); }
std::uint8_t Cable::Dcr(End end) const {
  return memory_->ends[static_cast<int>(end)].lines.dcr.load(std::memory_order_acquire);
}
std::uint8_t Cable::EcrMode(End end) const {
  // Drops the control and FIFO flag bits: 74h gives 60h, ECP mode.
  return memory_->ends[static_cast<int>(end)].lines.ecr.load(std::memory_order_acquire) &
         reg::ECR_MODE_MASK;
}
int Cable::FifoFill(End end) const { return morvane::sim::FifoFill(*memory_, end); }
bool Cable::IsCut() const { return memory_->settings.cut.load(std::memory_order_acquire) != 0; }

}  // namespace morvane::sim
