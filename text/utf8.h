// UTF-8 as this project reads it: the length of a valid sequence, whether
// a whole text is valid, and whether it holds a control byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace morvane {

// Length (2 to 4) of the valid multi-byte UTF-8 sequence at text[i], or 0
// when the byte there does not start one (an ASCII byte included): no
// overlong form, no surrogate, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

// True when every byte of `text` is ASCII or part of a valid sequence.
bool IsValidUtf8(std::string_view text);

// True when `text` holds a control byte (00h..1Fh or 7Fh).
bool HasControlByte(std::string_view text);

}  // namespace morvane
