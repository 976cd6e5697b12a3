/*
 * Builds the list of parallel ports from the kernel's view and gives each entry a verdict on
 * whether it may be offered. ListPorts takes the kernel's ports first, adds the legacy bases still
 * absent and then a port named by address, and DecideReach turns ownership into a refusal.
 * Start-up later fills in permitted, claimAtProbe and ecr, which Reach and UsableEcp combine with
 * that verdict. The remaining functions look entries up or turn them into I/O ranges and window
 * items.
 */
#include "host/port_list.h"

#include "host/access_choice.h"
#include "port/base_text.h"
#include "port/registers.h"

namespace morvane {
namespace {

bool IsLegacy(std::uint16_t base) {
  for (std::uint16_t b : reg::kBases)
    if (b == base) return true;
  return false;
}

// The sum is cut to 16 bits: 378h gives 778h, but FC00h would wrap to 0000h, so the caller has to
// keep the base low enough.
std::uint16_t IsaEcpBlock(std::uint16_t base) {
  return static_cast<std::uint16_t>(base + reg::kEcpBlockOffset);
}

std::string Addresses(const PortEntry& e) {
  return PortBaseText(e.base) + " and " + PortBaseText(e.ecpBlock);
}

// The reasons that follow from the kernel's view alone.
void DecideReach(const KernelView& view, PortEntry& e) {
  // FromKernel may already have refused a port that has no ECP block; that more exact reason must
  // survive.
  if (!e.reach.Usable()) return;  // decided already
  if (e.owner.owner == Owner::OtherDriver) {
    e.reach = {PortRefusal::OwnedByOtherDriver,
               "its addresses (" + Addresses(e) + ") belong to the driver \"" + e.owner.name +
                   "\" (/proc/ioports); it is never touched"};
  } else if (e.kernelNumber >= 0 && !e.deviceNode) {
    const std::string n = "parport" + std::to_string(e.kernelNumber);
    e.reach = {PortRefusal::NoDeviceNode, "the parallel-port driver owns it and /dev/" + n +
                                              " is missing (the ppdev module is not loaded: "
                                              "modprobe ppdev)"};
  } else if (e.owner.owner == Owner::Unknown && e.kernelNumber < 0 &&
             (view.parportTree || !e.legacy)) {
    // A legacy base passes this test when the parport tree is absent, so it can still be probed
    // with its owner unknown.
    e.reach = {PortRefusal::OwnershipUnknown,
               "who owns " + Addresses(e) +
                   " cannot be checked (/proc/ioports shows no addresses to this process) and the "
                   "kernel lists no parallel port there; it is not probed"};
  }
}

PortEntry FromKernel(const KernelView& view, const KernelPort& k) {
  PortEntry e;
  e.name = "parport" + std::to_string(k.number);
  e.base = k.base;
  e.ecpBlock = k.baseHi != 0 ? k.baseHi : IsaEcpBlock(k.base);
  e.legacy = IsLegacy(k.base);
  e.kernelListed = true;
  e.kernelNumber = k.number;
  e.modes = k.modes;
  e.kernelBaseHi = k.baseHi;
  e.owner = OwnerOfBoth(view, e.base, e.ecpBlock);
  // The driver registered the port: its own even where /proc/ioports cannot tell.
  if (e.owner.owner != Owner::OtherDriver) e.owner = RangeOwner{Owner::ParportDriver, e.name, k.number};
  e.deviceNode = k.deviceNode;
  // The highest base that passes is FFFFh - 400h - 7 = FBF8h, whose block fills FFF8h to FFFFh.
  if (k.baseHi == 0 && k.base > 0xFFFF - reg::kEcpBlockOffset - (reg::kPortSpan - 1)) {
    // base + 400h would wrap around to some other port's addresses.
    e.ecpBlock = 0;
    e.reach = {PortRefusal::NotAmongPorts, "the kernel gives it no ECP block, and base + 400h lies "
                                           "beyond the I/O space"};
  }
  return e;
}

PortEntry AtAddresses(const KernelView& view, std::uint16_t base, std::uint16_t ecpBlock, std::string name) {
  PortEntry e;
  e.name = std::move(name);
  e.base = base;
  e.ecpBlock = ecpBlock;
  // A legacy base paired with an unusual block does not count as legacy, so it is refused when its
  // owner is unknown.
  e.legacy = IsLegacy(base) && ecpBlock == IsaEcpBlock(base);
  e.owner = OwnerOfBoth(view, base, ecpBlock);
  // Taking over the number makes start-up claim the port through its device node instead of
  // reading it directly.
  if (e.owner.owner == Owner::ParportDriver) {
    // Known to /proc/ioports as parportN but not in the parport tree.
    e.kernelNumber = e.owner.parportNumber;
    e.deviceNode = view.HasDeviceNode(e.kernelNumber);
  }
  return e;
}

// Compares the base alone and returns the first match, so a kernel entry wins over a later one
// added for a command line.
int FindByBase(const PortList& list, std::uint16_t base) {
  for (std::size_t i = 0; i < list.ports.size(); ++i)
    if (list.ports[i].base == base) return static_cast<int>(i);
  return -1;
}

}  // namespace

PortSelection PortEntry::Reach() const {
  if (!reach.Usable()) return reach;
  if (!permitted) return {PortRefusal::PortIoFailed, "port I/O was not asked for"};
  // Only ports with a kernel number are claimed; for a free port this keeps its default, which
  // lets it through.
  return claimAtProbe;
}

// The register must have been read before it is judged, so a list fresh from ListPorts has no
// usable ECP port.
bool PortEntry::UsableEcp() const { return Reach().Usable() && ecr && LooksLikeEcpPort(*ecr); }

std::string PortEntry::Title() const {
  return kernelNumber >= 0 ? PortBaseText(base) + " (parport" + std::to_string(kernelNumber) + ")" : name;
}

PortList ListPorts(const KernelView& view, const std::optional<PortName>& named) {
  PortList list;
  list.ownershipHidden = view.ioports != IoportsState::Readable;
  // Kernel entries go in first so that the base lookup below finds them and adds no second entry
  // for the same legacy port.
  for (const KernelPort& k : view.ports) list.ports.push_back(FromKernel(view, k));
  for (std::uint16_t base : reg::kBases)
    if (FindByBase(list, base) < 0)
      list.ports.push_back(AtAddresses(view, base, IsaEcpBlock(base), PortBaseText(base)));

  // Only ports from the kernel's tree match here. If none has the number, named stays -1 and the
  // last loop leaves no entry usable.
  if (named && named->form == PortName::Form::Kernel) {
    for (std::size_t i = 0; i < list.ports.size(); ++i)
      if (list.ports[i].kernelListed && list.ports[i].kernelNumber == named->kernelNumber)
        list.named = static_cast<int>(i);
  } else if (named) {
    // A base alone takes the block the kernel knows for it, else base + 400h.
    const int atBase = FindByBase(list, named->base);
    // With 378h listed at block 778h, "378h" and "378h,778h" select that entry, while "378h,D000h"
    // adds a second entry with the same base.
    if (atBase >= 0 && (!named->ecpBlock || *named->ecpBlock == list.ports[atBase].ecpBlock)) {
      list.named = atBase;
    } else {
      // Names from ParsePortName cannot wrap here, since it refuses a lone base whose block would
      // not fit.
      const std::uint16_t block = named->ecpBlock ? *named->ecpBlock : IsaEcpBlock(named->base);
      std::string name = PortBaseText(named->base);
      if (named->ecpBlock) name += "," + PortBaseText(block);
      list.ports.push_back(AtAddresses(view, named->base, block, std::move(name)));
      list.named = static_cast<int>(list.ports.size()) - 1;
    }
  }

  for (std::size_t i = 0; i < list.ports.size(); ++i) {
    PortEntry& e = list.ports[i];
    // Ownership is decided before the other ports are ruled out, so a port held by another driver
    // keeps that reason.
    DecideReach(view, e);
    if (named && static_cast<int>(i) != list.named && e.reach.Usable())
      e.reach = {PortRefusal::NotAmongPorts, "not the port asked for"};
  }
  return list;
}

// The base comes first: start-up requests the ranges in this order and stops at the first one
// refused.
std::vector<IoRange> RangesOf(const PortEntry& entry) {
  return {IoRange{entry.base, reg::kRegistersUsed}, IoRange{entry.ecpBlock, reg::kRegistersUsed}};
}

// Reach is not consulted, so an item may stand for a port that cannot be used.
std::vector<PortItem> WindowItems(const PortList& list) {
  std::vector<PortItem> items;
  // The index pairs each legacy base with its text in kPortItemTexts, so both tables must keep the
  // same order.
  for (std::size_t i = 0; i < std::size(reg::kBases); ++i) {
    const std::uint16_t base = reg::kBases[i];
    const int at = FindByBase(list, base);
    items.push_back(PortItem{kPortItemTexts[i], base,
                             at >= 0 ? list.ports[at].ecpBlock : IsaEcpBlock(base)});
  }
  for (const PortEntry& e : list.ports)
    if (e.kernelListed && !IsLegacy(e.base) && e.kernelBaseHi != 0)
      items.push_back(PortItem{PortBaseText(e.base), e.base, e.ecpBlock});
  return items;
}

// Both addresses must match because two entries can share a base. The pointer refers into
// list.ports and is invalid once that vector reallocates.
const PortEntry* FindPort(const PortList& list, std::uint16_t base, std::uint16_t ecpBlock) {
  for (const PortEntry& e : list.ports)
    if (e.base == base && e.ecpBlock == ecpBlock) return &e;
  return nullptr;
}

}  // namespace morvane
