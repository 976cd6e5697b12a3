#include "sim/cable_control.h"

#include <dirent.h>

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

// A cable exists for any base whose eight registers fit the I/O space.
bool KnownBase(std::uint16_t base) {
  return base != 0 && base <= 0xFFFF - (reg::kPortSpan - 1);
}

std::unique_ptr<SharedCable> Existing(const std::string& nameSpace, std::uint16_t base,
                                      std::string* error) {
  if (auto problem = CheckNamespaceName(nameSpace)) {
    *error = *problem;
    return nullptr;
  }
  if (!KnownBase(base)) {
    *error = kBadBase;
    return nullptr;
  }
  return SharedCable::Attach(nameSpace, base, SharedCable::Open::Existing, {}, error);
}

}  // namespace

std::string CableNamespace() {
  const char* v = std::getenv(kCableNamespaceVariable);
  return v && *v ? v : kDefaultCableNamespace;
}

std::optional<std::string> CheckNamespaceName(const std::string& name) {
  if (name.empty() || name.size() > 64) return kBadNamespace;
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
  if (!KnownBase(base)) {
    *error = kBadBase;
    return false;
  }
  if (auto problem = CheckSettings(settings)) {
    *error = *problem;
    return false;
  }
  return SharedCable::Attach(nameSpace, base, SharedCable::Open::CreateNew, settings, error) !=
         nullptr;
}

bool ChangeCable(const std::string& nameSpace, std::uint16_t base, const CableChange& change,
                 std::string* error) {
  // Check everything before changing anything.
  CableSettings probe;
  if (change.pwordBitsA) probe.pwordBitsA = *change.pwordBitsA;
  if (change.pwordBitsB) probe.pwordBitsB = *change.pwordBitsB;
  if (change.corruptRate) probe.corruptRate = *change.corruptRate;
  if (change.corruptOffsets) probe.corruptOffsets = *change.corruptOffsets;
  if (change.capturePath) probe.capturePath = *change.capturePath;
  if (auto problem = CheckSettings(probe)) {
    *error = *problem;
    return false;
  }
  auto cable = Existing(nameSpace, base, error);
  if (!cable) return false;
  CableMemory& m = cable->Memory();
  if (change.resetCounters) ResetCounters(m);
  if (change.accessCostNs) StoreAccessCost(m, *change.accessCostNs);
  if (change.pwordBitsA) StorePwordBits(m, End::A, *change.pwordBitsA);
  if (change.pwordBitsB) StorePwordBits(m, End::B, *change.pwordBitsB);
  if (change.corruptOffsets) StoreCorruptOffsets(m, *change.corruptOffsets);
  if (change.corruptRate || change.corruptSeed) {
    const CableSettings now = LoadSettings(m);
    StoreCorruptRate(m, change.corruptRate.value_or(now.corruptRate),
                     change.corruptSeed.value_or(now.corruptSeed));
  }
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
  info.settings = LoadSettings(m);
  info.cut = info.settings.cut;
  info.crossed = CrossedTotal(m);
  for (End end : {End::A, End::B}) {
    const int i = static_cast<int>(end);
    EndStatus& s = info.ends[i];
    const EndLines& lines = m.ends[i].lines;
    s.held = lines.plugged.load(std::memory_order_acquire) != 0 && cable->HeldElsewhere(end);
    s.pid = s.held ? lines.holderPid.load(std::memory_order_relaxed) : 0;
    s.dcr = lines.dcr.load(std::memory_order_relaxed);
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
  if (!KnownBase(base)) {
    *error = kBadBase;
    return false;
  }
  return SharedCable::Remove(nameSpace, base, error);
}

std::vector<std::uint16_t> ListCables(const std::string& nameSpace) {
  std::vector<std::uint16_t> out;
  if (CheckNamespaceName(nameSpace)) return out;
  // Shared-memory objects live in /dev/shm; the three bases are asked for
  // by name as well, should that directory not be where they are.
  const std::string prefix = SharedCable::ObjectName(nameSpace, 0).substr(1);
  const std::string stem = prefix.substr(0, prefix.size() - 1);  // without the "0"
  if (DIR* dir = ::opendir("/dev/shm")) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() <= stem.size() || name.size() > stem.size() + 4 ||
          name.compare(0, stem.size(), stem) != 0)
        continue;
      unsigned value = 0;
      bool hex = true;
      for (char c : name.substr(stem.size())) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (!digit) hex = false;
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
      }
      if (hex && KnownBase(static_cast<std::uint16_t>(value)) &&
          SharedCable::ObjectName(nameSpace, static_cast<std::uint16_t>(value)) == "/" + name)
        out.push_back(static_cast<std::uint16_t>(value));
    }
    ::closedir(dir);
  }
  for (std::uint16_t base : reg::kBases)
    if (std::find(out.begin(), out.end(), base) == out.end() && SharedCable::Exists(nameSpace, base))
      out.push_back(base);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace morvane::sim
