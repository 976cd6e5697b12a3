// Port selection and ECP detection.
#pragma once

namespace morvane {

// Item index of the port combo box -> base address; -1 means no item is
// selected. Any other index does nothing.
void ComboBox2Change(int itemIndex);

// Derives the register addresses from State.PortBase, reads configuration
// register A and decides the access width. Leaves the port in ECP mode.
void InitialisePort();

// The port combo box's items, in order.
inline constexpr const char* kPortItemTexts[] = {"278h", "378h", "3BCh"};

}  // namespace morvane
