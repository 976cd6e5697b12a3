#include "detection.h"

#include <cstdint>

#include "port_access.h"
#include "registers.h"
#include "state.h"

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

}  // namespace

void ComboBox2Change(int itemIndex) {
  if (itemIndex == -1) {
    State.PortValid = 0;
    return;
  }
  if (itemIndex < 0 || itemIndex >= static_cast<int>(std::size(reg::kBases))) return;
  State.PortBase = reg::kBases[itemIndex];
  InitialisePort();
}

void InitialisePort() {
  const std::uint16_t base = State.PortBase;
  State.DsrPort = static_cast<std::uint16_t>(base + reg::kDsrOffset);
  State.DcrPort = static_cast<std::uint16_t>(base + reg::kDcrOffset);
  State.FifoPort = static_cast<std::uint16_t>(base + reg::kFifoOffset);
  State.CnfgAPort = static_cast<std::uint16_t>(base + reg::kCnfgAOffset);
  State.EcrPort = static_cast<std::uint16_t>(base + reg::kEcrOffset);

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
