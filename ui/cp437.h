// Code page 437, the OEM character set of the file-name box: the round trip
// of a character through it. No window here.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The character code page 437 holds for `c`, taken back to Unicode: `c`
// itself when the code page holds it, otherwise "?", the code page's
// default character.
char32_t Cp437RoundTrip(char32_t c);

// The same for every character of a text.
std::u32string Cp437RoundTrip(std::u32string_view text);

}  // namespace morvane
