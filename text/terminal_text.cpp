/*
 * Walks the text once from left to right, copying printable ASCII and whole valid sequences and
 * writing hex escapes for the rest, with the UTF-8 helper deciding how long each multi-byte step
 * is.
 */
#include "text/terminal_text.h"

#include "text/utf8.h"

namespace morvane {
namespace {

void AppendEscape(std::string& out, unsigned char byte) {
  static const char* hex = "0123456789ABCDEF";
  out += "\\x";
  out += hex[byte >> 4];
  out += hex[byte & 0xF];
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      AppendEscape(out, byte);
      ++i;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++i;
    } else if (const std::size_t n = Utf8SequenceLength(text, i); n == 0) {
      // Only this byte is given up, so E2h followed by "A" becomes \xE2 and then a plain A.
      AppendEscape(out, byte);
      ++i;
    } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // C1 control characters U+0080..U+009F.
      AppendEscape(out, byte);
      // A nonzero n guarantees that this second byte exists. U+009B comes out as \xC2\x9B.
      AppendEscape(out, static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace morvane
