/*
 * Converts text between UTF-8 and Windows-1252 by taking each character through its Unicode code
 * point. One 32-entry table serves both directions, indexed by byte one way and searched by code
 * point the other. UTF-8 input is read strictly: one malformed sequence or unrepresentable
 * character voids the whole result. The opposite direction puts a replacement character for an
 * undefined byte and goes on.
 */
#include "codepage.h"

namespace morvane {
namespace {

// Byte 0 also has code point 0, so code that tests for this mark must make an exception for that
// byte.
constexpr char32_t kUndefined = 0;
constexpr char32_t kReplacement = 0xFFFD;

// Code points of bytes 80h..9Fh; the rest of the code page is Latin-1.
constexpr char32_t kHighControls[32] = {
    0x20AC, kUndefined, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80h
    0x02C6, 0x2030,     0x0160, 0x2039, 0x0152, kUndefined, 0x017D, kUndefined,
    kUndefined, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90h
    0x02DC, 0x2122,     0x0161, 0x203A, 0x0153, kUndefined, 0x017E, 0x0178,
};

char32_t CodePointOf(std::uint8_t byte) {
  // Byte 99h takes entry 19h, which is 2122h, the trade mark sign.
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

std::optional<std::uint8_t> ByteOf(char32_t cp) {
  // Code points 80h to 9Fh are left out because those byte values mean other characters here:
  // U+0080 is not byte 80h, and the table search refuses it.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint8_t>(cp);
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] != kUndefined && kHighControls[i] == cp)
      return static_cast<std::uint8_t>(0x80 + i);
  return std::nullopt;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Three bytes are enough, since no table entry nor the replacement character reaches 10000h.
    // 20ACh becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at text[i]; advances i. nullopt for a malformed,
// overlong or surrogate sequence.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  int extra;
  char32_t cp;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    // A continuation byte (80h to BFh) or F8h and above cannot start a sequence. No failure path
    // advances i, so the caller must stop there.
    return std::nullopt;
  }
  // The lead and all its continuation bytes must remain: E2 82 at the end of the text has 2 bytes
  // left where 3 are needed.
  if (text.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<std::uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  // C1 81 would decode to 41h, below the two-byte minimum of 80h, so it is refused as overlong.
  if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

}  // namespace

bool IsDefinedInWindows1252(std::uint8_t byte) { return CodePointOf(byte) != kUndefined || byte == 0; }

std::optional<std::string> Utf8ToWindows1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto cp = DecodeUtf8(utf8, i);
    if (!cp) return std::nullopt;
    const auto byte = ByteOf(*cp);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
  }
  return out;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    const char32_t cp = CodePointOf(byte);
    AppendUtf8(out, (cp == kUndefined && byte != 0) ? kReplacement : cp);
  }
  return out;
}

bool ReadsAsWindows1252(std::string_view bytes) {
  for (char c : bytes)
    if (!IsDefinedInWindows1252(static_cast<std::uint8_t>(c))) return false;
  return true;
}

}  // namespace morvane
