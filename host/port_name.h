// Port names as a user writes them on a command line, and the one way a
// port's base is written back ("378h", "D010h"). Both command-line tools
// read their --port through ParsePortName, so they accept the same forms.
//
//   378h, 378H, 378, 0x378     a base in hexadecimal, one to four digits
//   D010h,D000h                a base and its ECP register block
//   parport0                   a port the kernel knows by that name
//
// Nothing else is taken: no sign, no space, no empty part, no other prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

struct PortName {
  enum class Form { Address, Kernel };
  Form form = Form::Address;
  // Form::Address: the base, and the ECP block when the name gives one
  // (otherwise it lies at base + 400h).
  std::uint16_t base = 0;
  std::optional<std::uint16_t> ecpBlock;
  // Form::Kernel: N of "parportN".
  int kernelNumber = -1;
  bool operator==(const PortName&) const = default;
};

// What is wrong with a port name that ParsePortName refuses.
enum class PortNameError {
  Empty,
  NotANumber,      // not hexadecimal digits in one of the forms above
  OutOfRange,      // a base or block whose eight registers do not fit the I/O space
  Overlapping,     // the ECP block overlaps the base's own registers
  BadKernelName,   // "parport" without a number, or with a number out of range
};

struct PortNameResult {
  std::optional<PortName> name;
  PortNameError error = PortNameError::Empty;  // meaningful only without a name
};

// The highest N of "parportN" that is taken.
inline constexpr int kMaxKernelPortNumber = 255;

PortNameResult ParsePortName(std::string_view text);

// Why a name was refused, as a phrase that completes "the port ..." in a
// message (the tool that shows it adds the name itself, escaped).
std::string_view PortNameErrorText(PortNameError error);

// The forms a user may write, for usage texts.
inline constexpr std::string_view kPortNameForms = "278h, 378h, 3BCh, another base such as D010h, "
                                                    "a base with its ECP block (D010h,D000h) or parportN";

}  // namespace morvane
