#include "port/detection.h"

#include <cstdint>

#include "port/port_access.h"
#include "port/port_messages.h"
#include "port/registers.h"
#include "port/state.h"

namespace morvane {
namespace {

struct Implementation {
  const char* label;   // text put into Label15
  std::uint8_t use16Bit;
};

// By implementation id 0..2; ids 3..7 are reserved and not a valid ECP port.
constexpr Implementation kImplementations[] = {
    {"16-bit implementation", 1},
    {"8-bit implementation", 0},
    {"32-bit implementation, 16-bit used", 1},  // a 32-bit port is driven by 16-bit words
};
constexpr const char* kNotValidText = "Not a valid ECP port";

std::vector<PortItem> LegacyItems() {
  std::vector<PortItem> items;
  for (std::size_t i = 0; i < std::size(reg::kBases); ++i)
    items.push_back(PortItem{kPortItemTexts[i], reg::kBases[i],
                             static_cast<std::uint16_t>(reg::kBases[i] + reg::kFifoOffset)});
  return items;
}

std::vector<PortItem>& Items() {
  static std::vector<PortItem> items = LegacyItems();
  return items;
}

}  // namespace

const std::vector<PortItem>& PortItems() { return Items(); }

void SetPortItems(std::vector<PortItem> items) { Items() = std::move(items); }

std::vector<std::string> PortItemTextList() {
  std::vector<std::string> texts;
  for (const PortItem& item : Items()) texts.push_back(item.text);
  return texts;
}

void ComboBox2Change(int itemIndex) {
  if (itemIndex == -1) {
    State.PortValid = 0;
    return;
  }
  if (itemIndex < 0 || itemIndex >= static_cast<int>(Items().size())) return;
  const PortItem item = Items()[static_cast<std::size_t>(itemIndex)];
  ChoosePort(item.base, item.ecpBlock);
}

PortSelection ChoosePort(std::uint16_t base, std::uint16_t ecpBlock) {
  PortSelection taken = PortSelect(base, ecpBlock);
  if (!taken.Usable()) {
    State.PortValid = 0;
    State.Label15->SetTextNoted(RefusalLabel(taken.refusal), {.detail = taken.reason});
    return taken;
  }
  State.PortBase = base;
  State.EcpBlock = ecpBlock;
  InitialisePort();
  return taken;
}

void InitialisePort() {
  // The ECP registers sit at base + 400h on the ISA layout; a card has them
  // in a block of their own (the kernel's base_hi).
  const std::uint16_t base = State.PortBase;
  const std::uint16_t ecp =
      State.EcpBlock != 0 ? State.EcpBlock : static_cast<std::uint16_t>(base + reg::kFifoOffset);
  State.DsrPort = static_cast<std::uint16_t>(base + reg::kDsrOffset);
  State.DcrPort = static_cast<std::uint16_t>(base + reg::kDcrOffset);
  State.FifoPort = static_cast<std::uint16_t>(ecp + reg::kFifoOffset - reg::kEcpBlockOffset);
  State.CnfgAPort = static_cast<std::uint16_t>(ecp + reg::kCnfgAOffset - reg::kEcpBlockOffset);
  State.EcrPort = static_cast<std::uint16_t>(ecp + reg::kEcrOffset - reg::kEcpBlockOffset);

  PortWriteByte(State.EcrPort, reg::kEcrStandardReset);  // standard mode empties the FIFO
  PortWriteByte(State.EcrPort, reg::kEcrConfig);
  const std::uint8_t cnfgA = PortReadByte(State.CnfgAPort);
  State.ImplementationId =
      static_cast<std::uint8_t>((cnfgA & reg::CNFGA_IMPID_MASK) >> reg::CNFGA_IMPID_SHIFT);
  // Straight from configuration mode to ECP mode, nothing in between.
  PortWriteByte(State.EcrPort, reg::kEcrEcp);

  if (State.ImplementationId < std::size(kImplementations)) {
    const Implementation& found = kImplementations[State.ImplementationId];
    State.Use16Bit = found.use16Bit;
    State.Label15->SetText(found.label);
    State.PortValid = 1;
  } else {
    State.Label15->SetText(kNotValidText);
    State.PortValid = 0;
  }
}

}  // namespace morvane
