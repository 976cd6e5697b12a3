/*
 * Encodes and strictly parses the three line-based documents of a batch: manifest, answer and
 * receipt. Each Encode function builds its lines and passes them through Seal, which appends a
 * digest line; Pack then compresses what follows the first line for the wire. On the way back
 * Unpack must run first, and its output goes to the matching Parse function, which starts with
 * Unseal and then checks line by line, stopping at the first problem and describing it in `why`.
 * An answer or receipt can only be read against the manifest it belongs to, because its lines name
 * entries by their index there. The small field readers are shared by all the parsers, so a
 * number, digest or reason obeys one rule everywhere.
 */
#include "documents.h"

#include <zlib.h>

#include <climits>
#include <unordered_map>
#include <unordered_set>

#include "transfer/sha256.h"

namespace farend {
namespace {

constexpr std::string_view kPrefix = "morvane-batch";

// Splits `line` at single spaces into at most `fields` fields; the last
// one keeps the rest of the line, spaces included. Two spaces in a row
// give an empty field, which no rule accepts.
std::vector<std::string_view> Split(std::string_view line, std::size_t fields) {
  std::vector<std::string_view> out;
  // Stops one short of `fields`, so that the rest of the line lands in the last field. Splitting
  // "s 3 a b why" into three gives "s", "3" and "a b why". Callers that expect exactly n fields
  // ask for n + 1 and compare the count, which exposes anything extra at the end.
  while (out.size() + 1 < fields) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) break;
    out.push_back(line.substr(0, space));
    line.remove_prefix(space + 1);
  }
  out.push_back(line);
  return out;
}

// The value of a line `KEY VALUE`.
std::optional<std::string_view> Keyed(std::string_view line, std::string_view key) {
  // The value must hold at least one byte: "entries " with nothing after the space is refused
  // here, before its value is looked at.
  if (line.size() <= key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ') return {};
  return line.substr(key.size() + 1);
}

// Length of the valid UTF-8 sequence starting at `at`, 0 when none does.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t at) {
  // The caller must pass an `at` inside `s`. The lead byte fixes the length and the first bits of
  // the code point; C0, C1 and F5 to FF can start no valid sequence and give 0.
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) return 1;
  std::size_t length;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, and the loop below relies on this
  // to stay inside `s`.
  if (at + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto d = static_cast<unsigned char>(s[at + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3Fu);
  }
  // Refuses code points written in more bytes than they need, and surrogates. E0 80 80 decodes to
  // 0, below 0x800, and ED A0 80 decodes to 0xD800; both have well-formed continuation bytes and
  // are caught only here.
  if (length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  // The four-byte counterpart: F4 90 80 80 decodes to 0x110000, one past the last code point,
  // although F4 itself is an accepted lead byte.
  if (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return length;
}

bool HasControlByte(std::string_view s) {
  for (const char ch : s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would all
    // count as control bytes.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::optional<unsigned> Mode(std::string_view text) {
  // The leading 0 is required, which keeps the value within 0777. "0755" goes 7, then 7 * 8 + 5 =
  // 61, then 61 * 8 + 5 = 493, which is octal 755.
  if (text.size() != 4 || text[0] != '0') return {};
  unsigned mode = 0;
  for (std::size_t i = 1; i < 4; ++i) {
    if (text[i] < '0' || text[i] > '7') return {};
    mode = mode * 8 + static_cast<unsigned>(text[i] - '0');
  }
  return mode;
}

std::optional<std::int64_t> Seconds(std::string_view text) {
  if (!text.empty() && text[0] == '-') {
    const auto n = Number(text.substr(1), static_cast<std::uint64_t>(INT64_MAX));
    // "-0" is refused so that zero has a single spelling. Number already refuses a second sign and
    // leading zeros after the minus.
    if (!n || *n == 0) return {};
    return -static_cast<std::int64_t>(*n);
  }
  const auto n = Number(text, static_cast<std::uint64_t>(INT64_MAX));
  if (!n) return {};
  return static_cast<std::int64_t>(*n);
}

std::string ModeText(unsigned mode) {
  char text[8];
  // The mask drops all but the permission bits, so the text is always four digits, the form Mode
  // reads.
  std::snprintf(text, sizeof text, "%04o", mode & 0777u);
  return text;
}

std::string SecondsText(std::int64_t seconds) {
  if (seconds >= 0) return std::to_string(seconds);
  // The negation is done on the unsigned value, where it is defined for every input: -5 becomes
  // 2^64 - 5, and negating that gives 5. Negating the signed value would overflow for the smallest
  // int64_t.
  return "-" + std::to_string(-static_cast<std::uint64_t>(seconds));
}

// The lines of text, without their LF (for documents of another version,
// which are read only as far as their lines go).
std::vector<std::string_view> PlainLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    // A last line without an LF is still returned, since these documents are not held to this
    // version's framing.
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  morvane::Sha256 hash;
  hash.Update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return morvane::HexDigest(hash.Finish());
}

// ---- Framing and packing ----------------------------------------------------

std::string Seal(std::string body) {
  // The digest covers the whole body, including its last LF. The body has to end with an LF
  // already, or "end " would be glued to its last line and Unseal would not find it.
  const std::string digest = Sha256Hex(body);
  body += "end ";
  body += digest;
  body += '\n';
  return body;
}

// Checks the frame that Seal writes and returns the lines before the end line. The lines are views
// into `document`, so the caller must keep it alive and unchanged while using them. On failure
// `lines` may be untouched or partly filled.
bool Unseal(std::string_view document, std::vector<std::string_view>* lines, std::string* why) {
  if (document.size() > kDocumentLimit) {
    *why = "the document is larger than 64 MiB";
    return false;
  }
  if (document.substr(0, 3) == "\xEF\xBB\xBF") {
    *why = "the document begins with a byte-order mark";
    return false;
  }
  if (document.find('\r') != std::string_view::npos) {
    *why = "the document holds a CR byte";
    return false;
  }
  if (document.empty() || document.back() != '\n') {
    *why = "the document does not end with an LF";
    return false;
  }
  // Looks for the LF before the final one, so `start` is where the last line begins. For "a\n"
  // followed by a 69-byte end line, the document has 71 bytes, the search starts at 69 and finds
  // 1, `start` is 2 and the last line has 71 - 1 - 2 = 68 bytes.
  const std::size_t previous = document.size() >= 2 ? document.rfind('\n', document.size() - 2) : std::string_view::npos;
  const std::size_t start = previous == std::string_view::npos ? 0 : previous + 1;
  const std::string_view last = document.substr(start, document.size() - 1 - start);
  // 68 is the 4 bytes of "end " plus 64 hexadecimal digits.
  if (last.size() != 68 || last.substr(0, 4) != "end " || !ValidDigest(last.substr(4))) {
    *why = "the document does not end with its end line";
    return false;
  }
  if (Sha256Hex(document.substr(0, start)) != last.substr(4)) {
    *why = "the document's digest differs (it arrived damaged)";
    return false;
  }
  lines->clear();
  std::string_view body = document.substr(0, start);
  while (!body.empty()) {
    // The body is either empty or ends with an LF, because `start` is 0 or just after one. The
    // search therefore always succeeds, and `lf + 1` never passes the end.
    const std::size_t lf = body.find('\n');
    lines->push_back(body.substr(0, lf));
    body.remove_prefix(lf + 1);
    if (!ValidUtf8(lines->back())) {
      *why = "line " + std::to_string(lines->size()) + ": not valid UTF-8";
      return false;
    }
  }
  return true;
}

// Leaves the first line readable on the wire, so that FirstLineOf and ReadFirstLine can tell kind
// and version without unpacking. An empty result means that zlib failed. A document without an LF
// is kept whole and followed by an empty stream.
std::string Pack(std::string_view document) {
  const std::size_t lf = document.find('\n');
  const std::size_t split = lf == std::string_view::npos ? document.size() : lf + 1;
  const std::string_view rest = document.substr(split);
  // compressBound gives the worst case, so the buffer cannot be too small; compress2 then
  // overwrites `packedSize` with the real length, to which the string is cut below.
  uLongf packedSize = compressBound(static_cast<uLong>(rest.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rest.data()),
                static_cast<uLong>(rest.size()), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  packed.resize(packedSize);
  return std::string(document.substr(0, split)) + packed;
}

std::optional<std::string_view> FirstLineOf(std::string_view wire) {
  const std::size_t lf = wire.find('\n');
  if (lf == std::string_view::npos) return {};
  return wire.substr(0, lf);
}

// Reverses Pack and demands exactly one complete zlib stream after the first line. On failure
// `document` may hold the first line and part of the unpacked text, so it must not be used. The
// content is not judged here; that is left to Unseal.
bool Unpack(std::string_view wire, std::string* document, std::string* why) {
  if (wire.size() > kDocumentLimit) {
    *why = "the transfer is larger than 64 MiB";
    return false;
  }
  const std::size_t lf = wire.find('\n');
  if (lf == std::string_view::npos) {
    *why = "the first line has no LF";
    return false;
  }
  document->assign(wire.substr(0, lf + 1));
  const std::string_view stream = wire.substr(lf + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    *why = "zlib cannot start";
    return false;
  }
  z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string chunk(65536, '\0');
  int result = Z_OK;
  for (;;) {
    // Each round offers a fresh, empty 64 KiB chunk, so the output is never what stops inflate. A
    // Z_BUF_ERROR can then only mean that the input ran out before the end of the stream.
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    result = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = chunk.size() - z.avail_out;
    // Checked before appending, and with the first line counted in. A small transfer that unpacks
    // to something huge is thus stopped after at most one chunk beyond the limit, and that chunk
    // never reaches `document`.
    if (document->size() + made > kDocumentLimit) {
      inflateEnd(&z);
      *why = "the document unpacks to more than 64 MiB";
      return false;
    }
    document->append(chunk.data(), made);
    if (result == Z_STREAM_END) break;
    if (result == Z_OK) continue;
    inflateEnd(&z);
    *why = result == Z_BUF_ERROR ? "the zlib stream is cut short" : "the zlib stream is damaged";
    return false;
  }
  // inflate stops at the end of its stream and leaves later bytes unread. Their presence has to be
  // noted before they can be reported as an error.
  const bool trailing = z.avail_in != 0;
  inflateEnd(&z);
  if (trailing) {
    *why = "bytes follow the zlib stream";
    return false;
  }
  return true;
}

// ---- Fields -------------------------------------------------------------------

std::optional<std::uint64_t> Number(std::string_view text, std::uint64_t max) {
  // Each value has one spelling: "0" passes, while "" and "007" do not. Twenty digits are enough
  // for the largest uint64_t.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return {};
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return {};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for `value * 10 + digit > max` without computing it, so nothing can wrap around. With
    // max 5, "12" gives value 1, then (5 - 2) / 10 = 0, and 1 > 0 refuses it. The test `digit >
    // max` comes first because `max - digit` would wrap otherwise.
    if (digit > max || value > (max - digit) / 10) return {};
    value = value * 10 + digit;
  }
  return value;
}

// Empty text is valid, so callers that need content test for that themselves.
bool ValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// Accepts only relative paths made of plain components. `why` is set only on failure. No separate
// test for a leading slash is needed: "/a" starts with an empty component, just as "a/" ends with
// one and "a//b" has one in the middle.
bool ValidPath(std::string_view path, std::string* why) {
  if (path.empty() || path.size() > kMaxPathBytes) {
    *why = "the path is not 1 to 4096 bytes";
    return false;
  }
  if (!ValidUtf8(path)) {
    *why = "the path is not valid UTF-8";
    return false;
  }
  if (HasControlByte(path)) {
    *why = "the path holds a control byte";
    return false;
  }
  std::string_view rest = path;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (component.empty() || component == "." || component == "..") {
      *why = "the path has an empty, . or .. component";
      return false;
    }
    if (component.size() > kMaxComponentBytes) {
      *why = "a component of the path is longer than 255 bytes";
      return false;
    }
    // Without a slash the component just checked was the last one. A trailing slash does not end
    // the loop here: it leaves an empty rest, which the next pass refuses.
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// Looser than ValidPath: the text is only for display, so slashes, dots and component lengths are
// not examined.
bool ValidShownPath(std::string_view shown) {
  return !shown.empty() && shown.size() <= kMaxPathBytes && ValidUtf8(shown) && !HasControlByte(shown);
}

bool ValidReason(std::string_view reason) {
  return !reason.empty() && reason.size() <= kMaxReasonBytes && ValidUtf8(reason) && !HasControlByte(reason);
}

// Upper-case digits are refused, so a digest has one spelling and can be compared as text, as
// Unseal does.
bool ValidDigest(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (const char c : digest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool ValidBatchId(std::string_view id) {
  if (id.size() != 32) return false;
  for (const char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Makes text that can stand on one line of a document. Control bytes and bytes that start no valid
// UTF-8 sequence become four characters, such as \xFF; the rest is copied. After a bad byte it
// moves on by one only, so C3 followed by "(" gives \xC3 and then "(".
std::string ShownPath(std::string_view raw) {
  std::string shown;
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t length = Utf8SequenceAt(raw, at);
    const auto c = static_cast<unsigned char>(raw[at]);
    if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7F))) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
      ++at;
    } else {
      shown.append(raw.substr(at, length));
      at += length;
    }
  }
  return shown;
}

// Turns arbitrary text into something ValidReason accepts: "a\nb" becomes "a?b", and empty text
// becomes "unknown". RefusalOfOtherVersion relies on the result never being empty.
std::string AsReason(std::string_view text) {
  std::string reason;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceAt(text, at);
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t step = length == 0 ? 1 : length;
    // Stops before a sequence that would pass the limit, so a long text is never cut in the middle
    // of a character.
    if (reason.size() + step > kMaxReasonBytes) break;
    if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7F)))
      reason += '?';
    else
      reason.append(text.substr(at, length));
    at += step;
  }
  return reason.empty() ? "unknown" : reason;
}

// ---- First line ---------------------------------------------------------------

bool ReadFirstLine(std::string_view line, FirstLine* first) {
  // Deliberately lenient, so that documents of other versions can be recognised too: only the
  // prefix and a numeric version are required. A missing or malformed batch id becomes empty and a
  // bad round becomes 0, and neither is an error. `first` is left untouched when the result is
  // false.
  const auto fields = Split(line, 6);
  if (fields.size() < 3 || fields[0] != kPrefix) return false;
  const auto version = Number(fields[2], 1000000000);
  if (!version) return false;
  first->kind = std::string(fields[1]);
  first->version = *version;
  first->batchId = fields.size() >= 4 && ValidBatchId(fields[3]) ? std::string(fields[3]) : std::string();
  first->round = 0;
  if (fields.size() >= 5)
    if (const auto round = Number(fields[4], kMaxRound)) first->round = *round;
  return true;
}

// ---- Manifest -------------------------------------------------------------------

std::string EncodeManifest(const Manifest& m) {
  // Writes the fields as given, without checking them; the rules are enforced by ParseManifest.
  // For a file without checksums the caller has to set the digest to "-" itself, since `checksums`
  // only decides the header line.
  std::string text = std::string(kPrefix) + " manifest " + std::to_string(m.version) + " " + m.batchId + "\n";
  text += "part-size " + std::to_string(m.partSize) + "\n";
  text += "bundle-size " + std::to_string(m.bundleSize) + "\n";
  text += std::string("checksums ") + (m.checksums ? "yes" : "no") + "\n";
  text += "entries " + std::to_string(m.entries.size()) + "\n";
  for (const Entry& e : m.entries) {
    switch (e.kind) {
      case 'f':
        text += "f " + std::to_string(e.size) + " " + ModeText(e.mode) + " " + SecondsText(e.seconds) + " " +
                std::to_string(e.nanoseconds) + " " + e.digest + " " + e.path;
        break;
      case 'd':
        text += "d " + ModeText(e.mode) + " " + SecondsText(e.seconds) + " " + std::to_string(e.nanoseconds) + " " + e.path;
        break;
      case 'r':
        // A shown path may hold spaces and is not the last field, so its byte length goes before
        // it to tell the reader where it ends.
        text += "r " + std::to_string(e.shown.size()) + " " + e.shown + " " + e.path;
        break;
      default:
        text += std::string(1, e.kind) + " " + std::to_string(e.shown.size()) + " " + e.shown + " " + e.reason;
        break;
    }
    text += '\n';
  }
  return Seal(std::move(text));
}

// Accepts a version-2 manifest only if every line is right, with its five header lines in fixed
// order. Strings are copied into `m`, so the result does not depend on `document` afterwards. On
// failure `m` may be partly filled.
bool ParseManifest(std::string_view document, Manifest* m, std::string* why) {
  std::vector<std::string_view> lines;
  if (!Unseal(document, &lines, why)) return false;
  auto fail = [why](std::size_t number, const std::string& what) {
    *why = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  // All five header lines are read by position below, so they must exist first. The number
  // reported is that of the first line that is absent.
  if (lines.size() < 5) return fail(lines.size() + 1, "the manifest ends before its entries");

  const auto first = Split(lines[0], 5);
  if (first.size() != 4 || first[0] != kPrefix || first[1] != "manifest")
    return fail(1, "not the first line of a manifest");
  if (first[2] != "2") return fail(1, "not a manifest of version 2");
  if (!ValidBatchId(first[3])) return fail(1, "the batch id is not 32 lower-case hexadecimal digits");
  *m = Manifest{};
  m->batchId = std::string(first[3]);

  const auto part = Keyed(lines[1], "part-size");
  const auto partSize = part ? Number(*part, kMaxPartSize) : std::nullopt;
  if (!partSize || *partSize == 0) return fail(2, "not a part-size of 1 to 2147483614");
  m->partSize = *partSize;
  const auto bundle = Keyed(lines[2], "bundle-size");
  // The part-size just read is the upper bound here, so the two lines cannot be checked in the
  // other order. A bundle-size of 0 is allowed, unlike a part-size of 0.
  const auto bundleSize = bundle ? Number(*bundle, m->partSize) : std::nullopt;
  if (!bundleSize) return fail(3, "not a bundle-size of 0 to the part-size");
  if (*bundleSize > kReceiverBundleLimit) return fail(3, "the bundle-size is above 16777216, the most this receiver holds in memory");
  m->bundleSize = *bundleSize;
  const auto checksums = Keyed(lines[3], "checksums");
  if (!checksums || (*checksums != "yes" && *checksums != "no")) return fail(4, "not checksums yes or no");
  m->checksums = *checksums == "yes";
  const auto entriesText = Keyed(lines[4], "entries");
  const auto count = entriesText ? Number(*entriesText, UINT64_MAX) : std::nullopt;
  if (!count) return fail(5, "not an entries line");
  // The count is bounded before it is used in `5 + *count` and in `reserve`; an enormous number
  // could otherwise wrap the sum or ask for far too much memory.
  if (*count > kMaxEntries) return fail(5, "more than 200000 entries");
  if (lines.size() != 5 + *count) return fail(5, "the entry lines that follow do not match the count");

  // The sets hold views into `document` and live only for this call. `listed` has the paths of
  // both files and directories, `directories` only the latter, and `renamed` those that already
  // have an r entry.
  std::unordered_set<std::string_view> directories, listed, renamed;
  m->entries.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t number = 6 + i;
    const std::string_view line = lines[5 + i];
    Entry e;
    std::string pathWhy;
    if (line.size() < 2 || line[1] != ' ') return fail(number, "not an entry line");
    e.kind = line[0];
    if (e.kind == 'f' || e.kind == 'd') {
      const auto fields = Split(line, e.kind == 'f' ? 7 : 5);
      if (fields.size() != (e.kind == 'f' ? 7u : 5u)) return fail(number, "an entry line with too few fields");
      // `at` walks the fields after the kind letter. A file has a size before the mode and a
      // digest before the path, so the same steps serve both kinds and `at` ends on the path.
      std::size_t at = 1;
      if (e.kind == 'f') {
        const auto size = Number(fields[at++], kMaxFileSize);
        if (!size) return fail(number, "not a size of 0 to 1099511627776");
        e.size = *size;
      }
      const auto mode = Mode(fields[at++]);
      if (!mode) return fail(number, "not a mode of four octal digits 0000 to 0777");
      e.mode = *mode;
      const auto seconds = Seconds(fields[at++]);
      if (!seconds) return fail(number, "not a time in seconds");
      e.seconds = *seconds;
      const auto nanoseconds = Number(fields[at++], 999999999);
      if (!nanoseconds) return fail(number, "not nanoseconds of 0 to 999999999");
      e.nanoseconds = static_cast<std::uint32_t>(*nanoseconds);
      if (e.kind == 'f') {
        const std::string_view digest = fields[at++];
        if (m->checksums ? !ValidDigest(digest) : digest != "-")
          return fail(number, m->checksums ? "not a digest of 64 lower-case hexadecimal digits" : "not - for the digest with checksums no");
        e.digest = std::string(digest);
      }
      const std::string_view path = fields[at];
      if (!ValidPath(path, &pathWhy)) return fail(number, pathWhy);
      const std::size_t slash = path.rfind('/');
      // Only the direct parent is looked up, which is enough: "d/e" could itself be listed only
      // after "d". A file is never added to `directories`, so nothing can be placed beneath one.
      if (slash != std::string_view::npos && !directories.count(path.substr(0, slash)))
        return fail(number, "its directory is not a d entry listed before it");
      if (!listed.insert(path).second) return fail(number, "the path is listed twice");
      if (e.kind == 'd') directories.insert(path);
      e.path = std::string(path);
    } else if (e.kind == 's' || e.kind == 'x' || e.kind == 'r') {
      const auto fields = Split(line, 3);
      if (fields.size() != 3) return fail(number, "an entry line with too few fields");
      const auto length = Number(fields[1], kMaxPathBytes);
      const std::string_view rest = fields[2];
      // Needs the shown path, a space and at least one byte after it. For "s 3 a b why" the rest
      // is "a b why", byte 3 is the space, the shown path is "a b" and the tail is "why". The size
      // test also keeps `rest[*length]` in range.
      if (!length || *length == 0 || rest.size() < *length + 2 || rest[*length] != ' ')
        return fail(number, "the shown path's length does not match the line");
      const std::string_view shown = rest.substr(0, *length);
      const std::string_view tail = rest.substr(*length + 1);
      if (!ValidShownPath(shown)) return fail(number, "not a shown path");
      e.shown = std::string(shown);
      if (e.kind == 'r') {
        if (!ValidPath(tail, &pathWhy)) return fail(number, pathWhy);
        // An r entry adds no path of its own; it only attaches a shown path to an f or d entry
        // that came earlier, at most once for each.
        if (!listed.count(tail)) return fail(number, "the renamed entry's path is no f or d entry listed before it");
        if (!renamed.insert(tail).second) return fail(number, "the path is renamed twice");
        e.path = std::string(tail);
      } else {
        if (!ValidReason(tail)) return fail(number, "not a reason of 1 to 300 bytes of text");
        e.reason = std::string(tail);
      }
    } else {
      return fail(number, "not an entry line");
    }
    m->entries.push_back(std::move(e));
  }
  return true;
}

// ---- Answer ---------------------------------------------------------------------

std::string EncodeAnswer(const Answer& a) {
  // A refusal replaces everything else: `entries` and `lines` are then not written, and
  // ParseAnswer in turn accepts nothing after the refusal line.
  std::string text = std::string(kPrefix) + " answer " + std::to_string(a.version) + " " + a.batchId + "\n";
  if (a.refused) {
    text += "refused " + a.reason + "\n";
    return Seal(std::move(text));
  }
  text += "entries " + std::to_string(a.entries) + "\n";
  for (const AnswerLine& l : a.lines) {
    text += std::to_string(l.index);
    switch (l.kind) {
      case AnswerLine::Have: text += " have"; break;
      case AnswerLine::Part: text += " part " + std::to_string(l.bytes) + " " + l.digest; break;
      case AnswerLine::Fail: text += " fail " + l.reason; break;
    }
    text += '\n';
  }
  return Seal(std::move(text));
}

// `m` must be the manifest being answered, as the batch id, entry count, kinds and sizes are
// checked against it. Entries without a line are accepted, so the caller has to treat silence
// about an entry as a case of its own.
bool ParseAnswer(std::string_view document, const Manifest& m, Answer* a, std::string* why) {
  std::vector<std::string_view> lines;
  if (!Unseal(document, &lines, why)) return false;
  auto fail = [why](std::size_t number, const std::string& what) {
    *why = "line " + std::to_string(number) + " of the answer: " + what;
    return false;
  };
  if (lines.size() < 2) return fail(lines.size() + 1, "the answer ends early");
  const auto first = Split(lines[0], 5);
  if (first.size() != 4 || first[0] != kPrefix || first[1] != "answer" || first[2] != "2")
    return fail(1, "not the first line of a version-2 answer");
  if (first[3] != m.batchId) return fail(1, "it answers another batch");
  *a = Answer{};
  a->batchId = std::string(first[3]);
  if (const auto refused = Keyed(lines[1], "refused")) {
    if (!ValidReason(*refused)) return fail(2, "not a reason of 1 to 300 bytes of text");
    if (lines.size() != 2) return fail(3, "lines after the refusal");
    a->refused = true;
    a->reason = std::string(*refused);
    return true;
  }
  const auto entriesText = Keyed(lines[1], "entries");
  const auto count = entriesText ? Number(*entriesText, kMaxEntries) : std::nullopt;
  if (!count || *count != m.entries.size()) return fail(2, "not the manifest's count of entries");
  a->entries = *count;
  bool any = false;
  std::uint64_t last = 0;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    const auto fields = Split(lines[i], 3);
    if (fields.size() < 2) return fail(number, "not an answer line");
    // With no entries `size() - 1` would wrap to the largest value, so 0 is used as the bound and
    // the next line refuses any index.
    const auto index = Number(fields[0], m.entries.size() == 0 ? 0 : m.entries.size() - 1);
    if (!index || m.entries.empty()) return fail(number, "not the index of an entry");
    // `any` is needed because `last` starts at 0: without it a first line about entry 0 would be
    // refused. Strict increase also rules out two lines for one entry.
    if (any && *index <= last) return fail(number, "the indices are not in increasing order");
    any = true;
    last = *index;
    const Entry& e = m.entries[*index];
    AnswerLine l;
    l.index = *index;
    if (fields[1] == "have" && fields.size() == 2) {
      if (e.kind != 'f') return fail(number, "have names no file");
      l.kind = AnswerLine::Have;
    } else if (fields[1] == "part" && fields.size() == 3) {
      if (e.kind != 'f') return fail(number, "part names no file");
      const auto more = Split(fields[2], 2);
      // The byte count may equal the file's size, meaning that all of it is held, but not 0.
      // `more[1]` is read only after this has succeeded, when both fields are known to exist.
      const auto bytes = more.size() == 2 ? Number(more[0], e.size) : std::nullopt;
      if (!bytes || *bytes == 0) return fail(number, "not a part of 1 to the file's size");
      if (!ValidDigest(more[1])) return fail(number, "not a digest");
      l.kind = AnswerLine::Part;
      l.bytes = *bytes;
      l.digest = std::string(more[1]);
    } else if (fields[1] == "fail" && fields.size() == 3) {
      if (e.kind != 'f' && e.kind != 'd') return fail(number, "fail names no file or directory");
      if (!ValidReason(fields[2])) return fail(number, "not a reason of 1 to 300 bytes of text");
      l.kind = AnswerLine::Fail;
      l.reason = std::string(fields[2]);
    } else {
      return fail(number, "not have, part or fail");
    }
    a->lines.push_back(std::move(l));
  }
  return true;
}

// Finds the reason in a refusal whose format is otherwise unknown. If the text does not unpack,
// the wire bytes are searched as they came, in case that version does not compress. An empty
// result means no refusal line was found.
std::string RefusalOfOtherVersion(std::string_view wire) {
  std::string unpacked, ignored;
  const std::string_view text = Unpack(wire, &unpacked, &ignored) ? std::string_view(unpacked) : wire;
  for (const std::string_view line : PlainLines(text))
    if (const auto reason = Keyed(line, "refused")) return AsReason(*reason);
  return {};
}

// ---- Receipt --------------------------------------------------------------------

std::string EncodeReceipt(const Receipt& r) {
  // A damaged file's kept part is written only when `held` is set, so `bytes` and `digest` are
  // ignored otherwise.
  std::string text = std::string(kPrefix) + " receipt 2 " + r.batchId + " " + std::to_string(r.round) + "\n";
  text += "files " + std::to_string(r.files) + "\n";
  text += "reached " + std::to_string(r.reached) + "\n";
  for (const ReceiptLine& l : r.lines) {
    text += std::to_string(l.index);
    switch (l.kind) {
      case ReceiptLine::Damaged:
        text += " damaged";
        if (l.held) text += " " + std::to_string(l.bytes) + " " + l.digest;
        break;
      case ReceiptLine::Failed: text += " failed " + l.reason; break;
      case ReceiptLine::Withdrawn: text += " withdrawn " + l.reason; break;
    }
    text += '\n';
  }
  return Seal(std::move(text));
}

// `roundFiles` must list the round's files in the order they were sent, each naming an entry of
// `m`. `closing` says that the batch was stopped, the one case in which fewer files may be reached
// than were sent.
bool ParseReceipt(std::string_view document, const Manifest& m, std::uint64_t round,
                  const std::vector<RoundEntry>& roundFiles, bool closing, Receipt* r, std::string* why) {
  std::vector<std::string_view> lines;
  if (!Unseal(document, &lines, why)) return false;
  auto fail = [why](std::size_t number, const std::string& what) {
    *why = "line " + std::to_string(number) + " of the receipt: " + what;
    return false;
  };
  if (lines.size() < 3) return fail(lines.size() + 1, "the receipt ends early");
  const auto first = Split(lines[0], 6);
  if (first.size() != 5 || first[0] != kPrefix || first[1] != "receipt" || first[2] != "2")
    return fail(1, "not the first line of a version-2 receipt");
  if (first[3] != m.batchId) return fail(1, "it is the receipt of another batch");
  const auto roundNumber = Number(first[4], kMaxRound);
  if (!roundNumber || *roundNumber != round) return fail(1, "not the receipt of round " + std::to_string(round));
  *r = Receipt{};
  r->batchId = m.batchId;
  r->round = round;
  const auto filesText = Keyed(lines[1], "files");
  const auto files = filesText ? Number(*filesText, kMaxEntries) : std::nullopt;
  if (!files || *files != roundFiles.size()) return fail(2, "not the number of files sent in the round");
  r->files = *files;
  const auto reachedText = Keyed(lines[2], "reached");
  const auto reached = reachedText ? Number(*reachedText, *files) : std::nullopt;
  if (!reached) return fail(3, "not a number of files reached of 0 to the round's files");
  if (*reached != *files && !closing) return fail(3, "fewer files reached than sent, and the batch was not stopped");
  r->reached = *reached;
  std::unordered_map<std::uint64_t, std::size_t> position;
  // Maps an entry index to its place in the round, for the files reached only. If entries 7, 3 and
  // 5 were sent and 2 were reached, the map holds 7 at 0 and 3 at 1, and a line about 5 is
  // refused.
  for (std::size_t p = 0; p < r->reached; ++p) position.emplace(roundFiles[p].entry, p);
  bool any = false;
  std::size_t last = 0;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    const auto fields = Split(lines[i], 3);
    if (fields.size() < 2) return fail(number, "not a receipt line");
    const auto index = Number(fields[0], kMaxEntries);
    const auto found = index ? position.find(*index) : position.end();
    if (found == position.end()) return fail(number, "not a file the round reached");
    // Order is by place in the round, not by index: with 7 sent before 3, the line for 7 has to
    // come first. Equal places are refused too, so a file has at most one line.
    if (any && found->second <= last) return fail(number, "not in the round's order");
    any = true;
    last = found->second;
    const Entry& e = m.entries[*index];
    ReceiptLine l;
    l.index = *index;
    if (fields[1] == "damaged") {
      l.kind = ReceiptLine::Damaged;
      if (fields.size() == 3) {
        // Only a file that travelled alone can have a kept part. For one from a bundle the bare
        // word "damaged" is the only accepted form.
        if (!roundFiles[found->second].alone) return fail(number, "a kept part of a file that went in a bundle");
        const auto more = Split(fields[2], 2);
        const auto bytes = more.size() == 2 ? Number(more[0], e.size) : std::nullopt;
        if (!bytes || *bytes == 0) return fail(number, "not a part of 1 to the file's size");
        if (!ValidDigest(more[1])) return fail(number, "not a digest");
        l.held = true;
        l.bytes = *bytes;
        l.digest = std::string(more[1]);
      }
    } else if ((fields[1] == "failed" || fields[1] == "withdrawn") && fields.size() == 3) {
      l.kind = fields[1] == "failed" ? ReceiptLine::Failed : ReceiptLine::Withdrawn;
      if (!ValidReason(fields[2])) return fail(number, "not a reason of 1 to 300 bytes of text");
      l.reason = std::string(fields[2]);
    } else {
      return fail(number, "not damaged, failed or withdrawn");
    }
    r->lines.push_back(std::move(l));
  }
  return true;
}

}  // namespace farend
