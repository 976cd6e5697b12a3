/*
 * Carries out requests on cables named by a namespace and a port base. Both parts of the name are
 * checked before SharedCable is asked for anything; ListCables, which takes no base, filters its
 * result instead. ChangeCable and ShowCable attach through Existing and work on the cable's
 * memory, while the other requests go straight to a SharedCable function. An attachment lasts no
 * longer than the call that made it.
 */
#include "sim/cable_control.h"

#include <algorithm>
#include <cstdlib>

#include "port/registers.h"
#include "sim/capture.h"
#include "sim/messages.h"
#include "sim/port_end.h"
#include "sim/settings_store.h"
#include "sim/shared_cable.h"

namespace morvane::sim {
namespace {

std::unique_ptr<SharedCable> Existing(const std::string& nameSpace, std::uint16_t base,
                                      std::string* error) {
  // The reason is written without a null check, so callers must pass a real string in error.
  if (auto problem = CheckNamespaceName(nameSpace)) {
    *error = *problem;
    return nullptr;
  }
  if (!ValidCableBase(base)) {
    *error = kBadBase;
    return nullptr;
  }
  return SharedCable::Attach(nameSpace, base, SharedCable::Open::Existing, {}, error);
}

}  // namespace

bool ValidCableBase(std::uint16_t base) {
  // The subtraction is done in int, so 0x10000 does not wrap. With eight registers the highest
  // base is 0xFFF8, whose last register is 0xFFFF.
  return base != 0 && base <= 0x10000 - reg::kPortSpan;
}

std::string CableNamespace() {
  const char* v = std::getenv(kCableNamespaceVariable);
  return v ? v : kDefaultCableNamespace;
}

std::optional<std::string> CheckNamespaceName(const std::string& name) {
  if (name.empty() || name.size() > 64) return kBadNamespace;
  // The ranges are spelled out, so the locale has no say. A slash is refused, so the name cannot
  // add a directory level.
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '-' || c == '_' || c == '.'))
      return kBadNamespace;
  return std::nullopt;
}

bool CreateCable(const std::string& nameSpace, std::uint16_t base, const CableSettings& settings,
                 std::string* error) {
  if (auto problem = CheckNamespaceName(nameSpace)) {
    *error = *problem;
    return false;
  }
  if (!ValidCableBase(base)) {
    *error = kBadBase;
    return false;
  }
  if (auto problem = CheckSettings(settings)) {
    *error = *problem;
    return false;
  }
  // Only success matters here: the returned attachment is dropped at the end of this statement.
  return SharedCable::Attach(nameSpace, base, SharedCable::Open::CreateNew, settings, error) !=
         nullptr;
}

bool ChangeCable(const std::string& nameSpace, std::uint16_t base, const CableChange& change,
                 std::string* error) {
  // Check everything before changing anything.
  CableSettings probe;
  // The probe starts from default settings and takes just the requested values, so CheckSettings
  // judges the request and not what the cable holds now.
  if (change.accessCostNs) probe.accessCostNs = *change.accessCostNs;
  // The count is unsigned and the setting signed: a plain cast would turn 2^64 - 1 into -1. Capped
  // at kMaxCount + 1 it stays positive and still lies above kMaxCount when CheckSettings sees it.
  if (change.cutAfterBytes)
    probe.cutAfterBytes = static_cast<std::int64_t>(std::min(*change.cutAfterBytes, kMaxCount + 1));
  if (change.pwordBitsA) probe.pwordBitsA = *change.pwordBitsA;
  if (change.pwordBitsB) probe.pwordBitsB = *change.pwordBitsB;
  if (change.corruptRate) probe.corruptRate = *change.corruptRate;
  if (change.corruptOffsets) probe.corruptOffsets = *change.corruptOffsets;
  if (change.capturePath) probe.capturePath = *change.capturePath;
  if (auto problem = CheckSettings(probe)) {
    *error = *problem;
    return false;
  }
  // From here on the stores take effect one by one. Ends in use may see some of them before the
  // others, and nothing is rolled back.
  auto cable = Existing(nameSpace, base, error);
  if (!cable) return false;
  CableMemory& m = cable->Memory();
  // Counters go first: corruption offsets and a planned cut count from now on, so they must be
  // placed after the reset and not before it.
  if (change.resetCounters) ResetCounters(m);
  if (change.accessCostNs) StoreAccessCost(m, *change.accessCostNs);
  if (change.pwordBitsA) StorePwordBits(m, End::A, *change.pwordBitsA);
  if (change.pwordBitsB) StorePwordBits(m, End::B, *change.pwordBitsB);
  if (change.corruptOffsets) StoreCorruptOffsets(m, *change.corruptOffsets);
  // Rate and seed are stored together, so the one not given is read back from the cable. A change
  // of the seed alone keeps the present rate.
  if (change.corruptRate || change.corruptSeed) {
    const CableSettings now = LoadSettings(m);
    StoreCorruptRate(m, change.corruptRate.value_or(now.corruptRate),
                     change.corruptSeed.value_or(now.corruptSeed));
  }
  // Mending comes before both cuts, as it would otherwise undo the ones given in the same change.
  // Mend with cutAfterBytes 100 joins the cable again and plans a cut 100 bytes ahead.
  if (change.mend) Mend(m);
  if (change.cutAfterBytes) StoreCutAfter(m, *change.cutAfterBytes);
  if (change.cut) StoreCut(m);
  if (change.capturePath) StoreCapturePath(m.settings, *change.capturePath);
  return true;
}

std::optional<CableInfo> ShowCable(const std::string& nameSpace, std::uint16_t base,
                                   std::string* error) {
  auto cable = Existing(nameSpace, base, error);
  if (!cable) return std::nullopt;
  const CableMemory& m = cable->Memory();
  CableInfo info;
  info.nameSpace = nameSpace;
  info.base = base;
  info.layoutVersion = m.header.version;
  // Each value is loaded on its own while the ends may be moving data, so the result is not a
  // picture of one instant.
  info.settings = LoadSettings(m);
  // Copied from the settings just loaded, so the two cut marks in the result agree.
  info.cut = info.settings.cut;
  info.crossed = CrossedTotal(m);
  for (End end : {End::A, End::B}) {
    const int i = static_cast<int>(end);
    EndStatus& s = info.ends[i];
    const EndLines& lines = m.ends[i].lines;
    const SharedCable::Holder holder = cable->HolderOf(end);
    s.held = holder.held;
    s.pid = holder.pid;
    // Relaxed is enough, as the byte is only shown and no other load depends on it.
    s.dcr = lines.dcr.load(std::memory_order_relaxed);
    // The stored field holds only bits 7..2 as written, so the value the end would read is asked
    // for instead.
    s.ecr = EcrAsRead(m, end);
    s.fifoFill = FifoFill(m, end);
    s.counters = CountersOf(m, end);
  }
  return info;
}

bool RemoveCable(const std::string& nameSpace, std::uint16_t base, std::string* error) {
  if (auto problem = CheckNamespaceName(nameSpace)) {
    *error = *problem;
    return false;
  }
  if (!ValidCableBase(base)) {
    *error = kBadBase;
    return false;
  }
  // Goes by the name without attaching, so a cable that Existing could not open does not stop
  // here.
  return SharedCable::Remove(nameSpace, base, error);
}

UnusedRemoval RemoveUnusedCable(const std::string& nameSpace, std::uint16_t base, std::string* error) {
  if (auto problem = CheckNamespaceName(nameSpace)) {
    *error = *problem;
    return UnusedRemoval::Failed;
  }
  if (!ValidCableBase(base)) {
    *error = kBadBase;
    return UnusedRemoval::Failed;
  }
  switch (SharedCable::RemoveUnused(nameSpace, base, error)) {
    case SharedCable::Unused::Removed: return UnusedRemoval::Removed;
    case SharedCable::Unused::Held: return UnusedRemoval::Held;
    // Leaves the switch for the final return, which thus also answers for a value not listed
    // above.
    case SharedCable::Unused::Failed: break;
  }
  return UnusedRemoval::Failed;
}

std::vector<std::uint16_t> ListCables(const std::string& nameSpace, std::string* error) {
  // Reasons are gathered here because error may be null in this function, unlike in the others.
  std::string reason;
  if (auto problem = CheckNamespaceName(nameSpace)) reason = *problem;
  // The owner is looked up only for a good name, so the reason for a bad one is not written over.
  auto owner = reason.empty() ? CableOwnerFromEnvironment(&reason) : std::nullopt;
  if (!owner) {
    if (error) *error = reason;
    return {};
  }
  std::vector<std::uint16_t> bases = SharedCable::List(*owner, nameSpace);
  // Keeps the list to bases the other functions accept (0, for one, is dropped), with the order
  // unchanged.
  std::erase_if(bases, [](std::uint16_t base) { return !ValidCableBase(base); });
  return bases;
}

std::optional<bool> CableInUse(const std::string& nameSpace, std::uint16_t base, std::string* error) {
  if (auto problem = CheckNamespaceName(nameSpace)) {
    *error = *problem;
    return std::nullopt;
  }
  if (!ValidCableBase(base)) {
    *error = kBadBase;
    return std::nullopt;
  }
  // Callers must look at the value and not just its presence: an optional holding false means not
  // in use, nullopt means not known.
  return SharedCable::InUse(nameSpace, base, error);
}

}  // namespace morvane::sim
