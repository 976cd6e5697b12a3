// Port selection and ECP detection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port/port_access.h"

namespace morvane {

// Item index of the port combo box -> the port of that item; -1 means no
// item is selected. Any other index does nothing.
void ComboBox2Change(int itemIndex);

// The port choice behind every item: the backend takes the port (a claim,
// a cable); when it refuses, PortValid becomes 0, Label15 names the reason
// and no register is touched. Otherwise PortBase and EcpBlock are set and
// the port is detected.
PortSelection ChoosePort(std::uint16_t base, std::uint16_t ecpBlock);

// Derives the register addresses from State.PortBase and State.EcpBlock,
// reads configuration register A and decides the access width. Leaves the
// port in ECP mode.
void InitialisePort();

// The port combo box's first items, in order; they are always there.
inline constexpr const char* kPortItemTexts[] = {"278h", "378h", "3BCh"};

// One item of the port combo box: its text and the port it chooses.
struct PortItem {
  std::string text;
  std::uint16_t base = 0;
  std::uint16_t ecpBlock = 0;
  bool operator==(const PortItem&) const = default;
};

// The items: the three above (ECP block at base + 400h unless the kernel
// knows another), then the ports the kernel knows with an ECP block at other
// bases. Set once at start-up; until then the three.
const std::vector<PortItem>& PortItems();
void SetPortItems(std::vector<PortItem> items);
std::vector<std::string> PortItemTextList();

}  // namespace morvane
