/*
 * Turns the text of a port name into either a kernel port number or a checked base with an
 * optional ECP block. ParsePortName tries the "parport" prefix first and otherwise reads one or
 * two hexadecimal numbers separated by a comma. Range and overlap are checked on 32-bit values,
 * before anything is narrowed to 16 bits. A refusal carries an error code that PortNameErrorText
 * puts into words.
 */
#include "host/port_name.h"


#include "port/registers.h"

namespace morvane {
namespace {

constexpr std::string_view kKernelPrefix = "parport";
// The highest first address of eight registers in the 16-bit I/O space.
constexpr std::uint32_t kHighestBlock = 0x10000 - reg::kPortSpan;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Only the text is folded to lower case, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

// One to four hexadecimal digits, written "378h", "378" or "0x378".
std::optional<std::uint32_t> HexNumber(std::string_view text) {
  // The prefix and the suffix exclude each other: in "0x378h" the h stays behind and fails as a
  // digit.
  if (text.size() > 2 && text[0] == '0' && Lower(text[1]) == 'x') {
    text.remove_prefix(2);
  } else if (!text.empty() && Lower(text.back()) == 'h') {
    text.remove_suffix(1);
  }
  // A bare "h" is empty by now. Four digits at most keep the value within FFFFh.
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    // For "378" the value runs 3, 37h, 378h.
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

PortNameResult Refused(PortNameError error) { return PortNameResult{std::nullopt, error}; }

PortNameResult KernelName(std::string_view digits) {
  // Three digits at most keep the number below 1000, so it cannot overflow; leading zeros pass,
  // and "parport007" means 7.
  if (digits.empty() || digits.size() > 3) return Refused(PortNameError::BadKernelName);
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Refused(PortNameError::BadKernelName);
    number = number * 10 + (c - '0');
  }
  if (number > kMaxKernelPortNumber) return Refused(PortNameError::BadKernelName);
  PortName name;
  name.form = PortName::Form::Kernel;
  name.kernelNumber = number;
  return PortNameResult{name, PortNameError::Empty};
}

}  // namespace

PortNameResult ParsePortName(std::string_view text) {
  if (text.empty()) return Refused(PortNameError::Empty);
  if (StartsWithNoCase(text, kKernelPrefix)) return KernelName(text.substr(kKernelPrefix.size()));

  const std::size_t comma = text.find(',');
  // Without a comma, find returns npos and substr takes the whole text.
  const auto base = HexNumber(text.substr(0, comma));
  if (!base) return Refused(PortNameError::NotANumber);
  PortName name;
  // A lone base may be at most FFF8h - 400h = FBF8h, whereas a base with its own block may go up
  // to FFF8h.
  if (comma == std::string_view::npos) {
    // The ECP block at base + 400h must fit as well.
    if (*base == 0 || *base + reg::kFifoOffset > kHighestBlock) return Refused(PortNameError::OutOfRange);
  } else {
    // A second comma ends up in this part and makes it fail as a number.
    const auto block = HexNumber(text.substr(comma + 1));
    if (!block) return Refused(PortNameError::NotANumber);
    if (*base == 0 || *base > kHighestBlock || *block == 0 || *block > kHighestBlock)
      return Refused(PortNameError::OutOfRange);
    // The values are unsigned, so the smaller is taken from the larger. D010h,D000h are 10h apart
    // and pass; 378h,37Ch are 4 apart and overlap.
    const std::uint32_t gap = *base > *block ? *base - *block : *block - *base;
    if (gap < reg::kPortSpan) return Refused(PortNameError::Overlapping);
    name.ecpBlock = static_cast<std::uint16_t>(*block);
  }
  name.base = static_cast<std::uint16_t>(*base);
  return PortNameResult{name, PortNameError::Empty};
}

// The phrases are string literals, so the returned view stays valid.
std::string_view PortNameErrorText(PortNameError error) {
  switch (error) {
    case PortNameError::Empty: return "is empty";
    case PortNameError::NotANumber: return "is not a hexadecimal base such as 378h or 0x378";
    case PortNameError::OutOfRange: return "has registers outside the I/O space (0 is no base)";
    case PortNameError::Overlapping: return "has its ECP block over its own registers";
    case PortNameError::BadKernelName: return "is not parport0 to parport255";
  }
  return "is not a port name";
}

}  // namespace morvane
