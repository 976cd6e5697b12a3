// Names travel as 8-bit bytes in Windows-1252; names on this system are
// UTF-8. These convert between the two, so that a peer on an 8-bit system
// sees the same name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// False for the five bytes Windows-1252 leaves undefined: 81h, 8Dh, 8Fh,
// 90h and 9Dh.
bool IsDefinedInWindows1252(std::uint8_t byte);
// True when every byte is defined there: the bytes read as Windows-1252.
bool ReadsAsWindows1252(std::string_view bytes);

// The Windows-1252 bytes of a UTF-8 text; nullopt when the text is not valid
// UTF-8 or holds a character that Windows-1252 cannot represent.
std::optional<std::string> Utf8ToWindows1252(std::string_view utf8);

// The UTF-8 text of Windows-1252 bytes. An undefined byte becomes U+FFFD
// (callers that must not accept one test IsDefinedInWindows1252 first).
std::string Windows1252ToUtf8(std::string_view bytes);

}  // namespace morvane
