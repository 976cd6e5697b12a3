// The one way a port's base, and a register's value, are written back to a
// person: in the port box, in the tools' lines and in the cable's advice.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// A base as the port box and the tools write it: upper-case hexadecimal
// digits and "h", no leading zeros ("278h", "3BCh", "D010h").
std::string PortBaseText(std::uint16_t base);

// A register's value as the tools write it: two digits and "h" ("FFh", "05h").
std::string RegisterValueText(std::uint8_t value);

}  // namespace morvane
