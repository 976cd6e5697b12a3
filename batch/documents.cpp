/*
 * Writes and reads the text documents of a batch: manifest, answer and receipt. An encoder builds
 * the body line by line and hands it to Closed, which adds the digest line; a parser starts with
 * Lines::Open, which checks that digest before a line is looked at, then takes the lines in order
 * through Next. The answer and the receipt name entries by their position in the manifest, so
 * their parsers need the parsed manifest. The parsers return nothing on success or the problem as
 * text, and fill *out only when the whole document has passed.
 */
#include "batch/documents.h"

#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "batch/paths.h"
#include "text/utf8.h"

namespace morvane::batch {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";

// Capitals are refused, so a digest or an id has a single spelling. The exact length is what lets
// ParseDigest index the text without a check of its own.
bool IsLowerHex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (kHex.find(c) == std::string_view::npos) return false;
  return true;
}

bool ParseDigest(std::string_view text, Sha256Digest* out) {
  if (!IsLowerHex(text, 64)) return false;
  // Two digits make a byte, the first its high half: "a3" gives 10 << 4 | 3 = 163. IsLowerHex has
  // passed, so find cannot miss here.
  for (std::size_t i = 0; i < 32; ++i)
    (*out)[i] = static_cast<std::uint8_t>(kHex.find(text[2 * i]) << 4 | kHex.find(text[2 * i + 1]));
  return true;
}

// A decimal number: digits only, no leading zero but for "0" itself, at
// most `limit`.
bool ParseCount(std::string_view text, std::uint64_t limit, std::uint64_t* out) {
  // A 64-bit number has at most 20 digits. With leading zeros refused, "7" is the one way to write
  // 7, and "07" fails.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  std::uint64_t value = 0;
  // Twenty digits can still be too many for 64 bits: 99999999999999999999 passes the length check
  // and is caught here by from_chars's range error. *out is left alone on a failure.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > limit) return false;
  *out = value;
  return true;
}

// A modification time's seconds: a count with an optional "-" (not "-0").
bool ParseSeconds(std::string_view text, std::int64_t* out) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint64_t magnitude = 0;
  // The limit of 2^62 keeps the magnitude inside the signed type, so neither the cast nor the
  // negation can overflow. A lone "-" leaves an empty text, which ParseCount refuses.
  if (!ParseCount(negative ? text.substr(1) : text, std::uint64_t{1} << 62, &magnitude)) return false;
  if (negative && magnitude == 0) return false;
  *out = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// Permission bits: exactly four octal digits, at most 0777.
bool ParseMode(std::string_view text, std::uint32_t* out) {
  // The fixed length and the leading 0 together hold the value to 0777. "0644" runs through 0, 6,
  // 52 and 420.
  if (text.size() != 4 || text[0] != '0') return false;
  std::uint32_t mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return false;
    mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
  }
  *out = mode;
  return true;
}

std::string ModeText(std::uint32_t mode) {
  std::string text = "0000";
  // Filled from the right, three bits to a digit: 420 gives 4, 4, 6 and then 0. A mode above 0777
  // would get a first digit other than 0, which ParseMode refuses.
  for (int i = 3; i >= 0; --i, mode >>= 3) text[static_cast<std::size_t>(i)] = static_cast<char>('0' + (mode & 7));
  return text;
}

// 1 to `maxBytes` bytes of UTF-8 without control bytes.
bool ValidText(std::string_view text, std::size_t maxBytes) {
  return !text.empty() && text.size() <= maxBytes && IsValidUtf8(text) && !HasControlByte(text);
}

// A reason: 1 to kMaxReasonBytes of UTF-8 without control bytes.
bool ValidReason(std::string_view text) { return ValidText(text, kMaxReasonBytes); }

// A reason as the encoder writes it: cut to the bound on a character's
// boundary, control bytes replaced by "?", never empty.
std::string CleanReason(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < kMaxReasonBytes;) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    std::size_t n = b < 0x80 ? 1 : Utf8SequenceLength(text, i);
    // A byte that starts no valid sequence is handled like a control byte: one "?" stands for that
    // single byte, and the scan goes on at the next one.
    if (n == 0 || b < 0x20 || b == 0x7F) {
      out += '?';
      ++i;
      continue;
    }
    // A character goes in whole or not at all. With two bytes left, a three-byte character ends
    // the text there, so the result stays valid UTF-8.
    if (out.size() + n > kMaxReasonBytes) break;
    out.append(text.substr(i, n));
    i += n;
  }
  // ValidReason refuses an empty text, so an empty reason sent as it is would make the reader
  // reject the whole document.
  return out.empty() ? "?" : out;
}

// The words of a line, split at single spaces; at most `count` of them, the
// last taking the rest of the line (spaces included).
std::vector<std::string_view> Words(std::string_view line, std::size_t count) {
  // With a count of 3, "a b c d" gives "a", "b" and "c d". Two spaces in a row give an empty word,
  // and an empty line gives one empty word, so the result is never empty. The words are views into
  // the caller's text.
  std::vector<std::string_view> words;
  while (words.size() + 1 < count) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) break;
    words.push_back(line.substr(0, space));
    line.remove_prefix(space + 1);
  }
  words.push_back(line);
  return words;
}

// The digest covers each byte of the body, its last line end included, but not the "end" line
// itself. Whatever belongs to the document must be in the body before this call.
std::string Closed(std::string body) {
  Sha256 digest;
  digest.Update(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  body += "end " + HexDigest(digest.Finish()) + "\n";
  return body;
}

// Ends without a line end, because the receipt still adds its round to this line. The version can
// be given so that a refusal may carry another one than this program's own.
std::string FirstLine(std::string_view kind, const std::string& batchId, int version = kFormatVersion) {
  return std::string(kFormatWord) + " " + std::string(kind) + " " + std::to_string(version) + " " + batchId;
}

// A path as a terminal shows it: 1 to 4096 bytes of UTF-8 with no control
// byte (its own bad bytes and controls written as \xNN).
bool ValidShownPath(std::string_view text) { return ValidText(text, kMaxPathBytes); }

// The lines of a document, after its size and closing digest are checked.
class Lines {
 public:
  // Returns the problem, or nothing when the lines may be read. Only a view of the text is kept,
  // so the text must outlive this object and the words taken from it.
  std::optional<std::string> Open(std::string_view text) {
    if (text.size() > kMaxDocumentBytes) return "it is larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
    if (text.empty() || text.back() != '\n') return std::string("it does not end with a line end");
    // The search starts before the final line end, to find where the last line begins. For a text
    // that is one lone line end, size() - 2 wraps around, the search finds that same line end, and
    // the last line comes out empty and is refused below.
    const std::size_t lastStart = text.rfind('\n', text.size() - 2);
    const std::size_t bodyEnd = lastStart == std::string_view::npos ? 0 : lastStart + 1;
    const std::string_view last = text.substr(bodyEnd, text.size() - 1 - bodyEnd);
    Sha256Digest stated{};
    // 68 is the four bytes of "end " and the 64 digits of the digest.
    if (last.size() != 68 || last.substr(0, 4) != "end " || !ParseDigest(last.substr(4), &stated))
      return std::string("its last line is not \"end\" and a digest");
    Sha256 digest;
    digest.Update(reinterpret_cast<const std::uint8_t*>(text.data()), bodyEnd);
    if (digest.Finish() != stated) return std::string("its closing digest does not match: it arrived damaged");
    // The closing line is left out, so the parsers never meet it. What remains is empty or ends
    // with a line end, which Next relies on.
    rest_ = text.substr(0, bodyEnd);
    return std::nullopt;
  }
  bool Next(std::string_view* line) {
    if (rest_.empty()) return false;
    // A line end is always found, since the body that Open kept ends with one. The line is handed
    // out without it.
    const std::size_t end = rest_.find('\n');
    *line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    ++number_;
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }
  // Names the line read last, counted from 1. When a line is missing, that is the one before the
  // gap.
  std::string At(std::string_view problem) const {
    return "line " + std::to_string(number_) + ": " + std::string(problem);
  }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

// The first line: format word, kind, version, batch id (and for the receipt
// its round), `words` words. Checks the format word, the kind and the
// version, and that the id is 32 hexadecimal digits; writes the id to
// *batchId (the caller compares it) and the words to *all.
std::optional<std::string> ReadFirstLine(Lines& lines, std::string_view kind, std::size_t words,
                                         std::string* batchId, std::vector<std::string_view>* all) {
  std::string_view line;
  if (!lines.Next(&line)) return std::string("it is empty");
  *all = Words(line, words + 1);
  // Words was asked for one word more than wanted, so a surplus word changes the size and is
  // refused here instead of hiding in the last word.
  if (all->size() != words || (*all)[0] != kFormatWord || (*all)[1] != kind)
    return lines.At("not the first line of a batch " + std::string(kind));
  // Compared as text, so "01" does not pass for 1. This comes before the id is checked, so a
  // document of another version is reported as that.
  if ((*all)[2] != std::to_string(kFormatVersion)) return lines.At("a format version this program does not know");
  if (!IsLowerHex((*all)[3], 32)) return lines.At("the batch id is not 32 hexadecimal digits");
  *batchId = std::string((*all)[3]);
  return std::nullopt;
}

std::optional<std::string> ReadCountLine(Lines& lines, std::string_view word, std::uint64_t limit,
                                         std::uint64_t* count) {
  std::string_view line;
  if (!lines.Next(&line)) return lines.At("\"" + std::string(word) + "\" is missing");
  const auto w = Words(line, 2);
  // Anything after the number, even a trailing space, stays in the second word, and ParseCount
  // then refuses it.
  if (w.size() != 2 || w[0] != word || !ParseCount(w[1], limit, count))
    return lines.At("not \"" + std::string(word) + "\" and a number up to " + std::to_string(limit));
  return std::nullopt;
}

std::optional<std::string> ReadIndex(const Lines& lines, std::string_view text, std::uint64_t entries,
                                     std::uint32_t* index) {
  std::uint64_t value = 0;
  if (!ParseCount(text, entries == 0 ? 0 : entries - 1, &value)) return lines.At("not an entry's number");
  *index = static_cast<std::uint32_t>(value);
  return std::nullopt;
}



// ---- The manifest's entry lines ----------------------------------------------

// "f", "d": the fields of a file or directory line.
bool ParseFileOrDirectory(std::string_view line, bool checksums, Entry* e, std::string_view* path) {
  std::uint64_t nsec = 0;
  if (line.substr(0, 2) == "f ") {
    // The path comes last and takes the rest of the line, so it may hold spaces: "f 5 0644 100 0 -
    // a b" has the path "a b".
    const auto w = Words(line, 7);
    if (w.size() != 7) return false;
    e->kind = Entry::Kind::File;
    Sha256Digest digest{};
    // The digest field has to fit the manifest's checksums line: a digest on each file with "yes",
    // a bare "-" with "no". A mixture is refused.
    const bool digestOk = checksums ? ParseDigest(w[5], &digest) : w[5] == "-";
    if (checksums) e->sha256 = digest;
    *path = w[6];
    // On a failure *e may be partly filled. That does no harm in ParseEntries: ParseNote refuses a
    // line starting with "f" or "d" as well, and the entry is dropped with the error.
    const bool ok = ParseCount(w[1], kMaxFileSize, &e->size) && ParseMode(w[2], &e->mode) &&
                    ParseSeconds(w[3], &e->mtimeSeconds) && ParseCount(w[4], 999999999, &nsec) && digestOk;
    e->mtimeNanoseconds = static_cast<std::uint32_t>(nsec);
    return ok;
  }
  if (line.substr(0, 2) == "d ") {
    const auto w = Words(line, 5);
    if (w.size() != 5) return false;
    e->kind = Entry::Kind::Directory;
    *path = w[4];
    const bool ok = ParseMode(w[1], &e->mode) && ParseSeconds(w[2], &e->mtimeSeconds) &&
                    ParseCount(w[3], 999999999, &nsec);
    e->mtimeNanoseconds = static_cast<std::uint32_t>(nsec);
    return ok;
  }
  return false;
}

// "s", "x", "r": the byte count of a shown path, the path, and the rest of
// the line.
bool ParseNote(std::string_view line, Entry* e) {
  const char kind = line.empty() ? '\0' : line[0];
  if (line.size() < 2 || line[1] != ' ' || (kind != 's' && kind != 'x' && kind != 'r')) return false;
  e->kind = kind == 's' ? Entry::Kind::Skipped : kind == 'x' ? Entry::Kind::Failed : Entry::Kind::Renamed;
  // The byte count is needed because the shown path and the note may both hold spaces. "s 3 a b
  // why" leaves "a b why" after the count; its first 3 bytes are the path "a b", and the note is
  // "why".
  line.remove_prefix(2);
  const std::size_t space = line.find(' ');
  std::uint64_t bytes = 0;
  if (space == std::string_view::npos || !ParseCount(line.substr(0, space), kMaxPathBytes, &bytes)) return false;
  line.remove_prefix(space + 1);
  // The 2 stands for the space after the path and at least one byte of note. Checking the size
  // first keeps line[bytes] inside the line.
  if (line.size() < bytes + 2 || line[bytes] != ' ') return false;
  const std::string_view shown = line.substr(0, bytes), rest = line.substr(bytes + 1);
  if (!ValidShownPath(shown)) return false;
  // The note of a renamed entry is itself a path and is held to the rules for paths; the other two
  // kinds carry a reason.
  if (e->kind == Entry::Kind::Renamed ? PathProblem(rest).has_value() : !ValidReason(rest)) return false;
  e->path = std::string(shown);
  e->note = std::string(rest);
  return true;
}

// Every path seen, and the directories among them: an entry's directory
// must come before it, and no path may come twice.
class PathsSeen {
 public:
  explicit PathsSeen(std::size_t count) { paths_.reserve(count); }
  std::optional<std::string_view> Add(const Entry& e) {
    const std::string_view parent = ParentOf(e.path);
    // Only directories are looked up, so a path below a listed file is refused too. An entry
    // without a parent needs nothing before it.
    if (!parent.empty() && directories_.count(parent) == 0) return "the entry's directory is not listed before it";
    if (!paths_.insert(e.path).second) return "the path is listed twice";
    if (e.IsDirectory()) directories_.insert(e.path);
    return std::nullopt;
  }
  bool Has(std::string_view path) const { return paths_.count(path) != 0; }

 private:
  // Views of the entries' own strings, which stay where they are: the
  // entries were reserved in full and never grow past it.
  std::unordered_set<std::string_view> paths_, directories_;
};

std::optional<std::string> ParseEntries(Lines& lines, std::uint64_t count, Manifest* m) {
  // Reserving in full keeps the entries from moving while PathsSeen holds views of their strings.
  // ParseManifest has held the count to kMaxEntries by now, so a huge number in the document
  // cannot ask for the memory.
  m->entries.reserve(static_cast<std::size_t>(count));
  PathsSeen seen(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string_view line;
    if (!lines.Next(&line)) return lines.At("the entries end early");
    Entry e;
    std::string_view path;
    if (ParseFileOrDirectory(line, m->checksums, &e, &path)) {
      if (const auto problem = PathProblem(path)) return lines.At(*problem);
      e.path = std::string(path);
      // Stored first and added to the seen paths after, because the views must point into the
      // stored entry and not into e, which ends with this turn of the loop.
      m->entries.push_back(std::move(e));
      if (const auto problem = seen.Add(m->entries.back())) return lines.At(*problem);
    } else if (ParseNote(line, &e)) {
      // A renamed entry must point back to a path already listed. The shown paths of notes are not
      // put among the seen ones, so they may repeat and need no listed directory.
      if (e.kind == Entry::Kind::Renamed && !seen.Has(e.note))
        return lines.At("the renamed entry is not listed before it");
      m->entries.push_back(std::move(e));
    } else {
      return lines.At("not an entry (\"f\", \"d\", \"s\", \"x\" or \"r\" and its fields)");
    }
  }
  return std::nullopt;
}

std::string EntryLine(const Entry& e) {
  const std::string time = std::to_string(e.mtimeSeconds) + " " + std::to_string(e.mtimeNanoseconds);
  switch (e.kind) {
    case Entry::Kind::File:
      return "f " + std::to_string(e.size) + " " + ModeText(e.mode) + " " + time + " " +
             (e.sha256 ? HexDigest(*e.sha256) : std::string("-")) + " " + e.path + "\n";
    case Entry::Kind::Directory: return "d " + ModeText(e.mode) + " " + time + " " + e.path + "\n";
    case Entry::Kind::Skipped:
    case Entry::Kind::Failed:
    // The three kinds of note share one form, written below the switch.
    case Entry::Kind::Renamed: break;
  }
  const char* kind = e.kind == Entry::Kind::Skipped ? "s " : e.kind == Entry::Kind::Failed ? "x " : "r ";
  // The note of a renamed entry goes out unchanged: it must match a listed path byte for byte, and
  // CleanReason could cut or alter it.
  const std::string rest = e.kind == Entry::Kind::Renamed ? e.note : CleanReason(e.note);
  return kind + std::to_string(e.path.size()) + " " + e.path + " " + rest + "\n";
}

// ---- The answer's and the receipt's lines -------------------------------------

// The number at the start of a line and the rest: an entry's index, in
// increasing order after `after` (-1 before the first), within `limit`.
std::optional<std::string> ReadIndexedLine(const Lines& lines, std::string_view line, std::int64_t after,
                                           std::uint64_t limit, std::uint32_t* index, std::string_view* rest) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return lines.At("not an entry's number and its word");
  if (auto problem = ReadIndex(lines, line.substr(0, space), limit, index)) return problem;
  // Compared as signed 64-bit numbers so that -1 can stand before entry 0. After entry 4, both 4
  // and 3 are refused, which also rules out two lines for one entry.
  if (static_cast<std::int64_t>(*index) <= after) return lines.At("the entries are not in increasing order");
  *rest = line.substr(space + 1);
  return std::nullopt;
}

// "<bytes> <digest>" of a part: 1 to the file's size.
bool ParsePart(std::string_view text, std::uint64_t size, std::uint64_t* bytes, Sha256Digest* digest) {
  const auto w = Words(text, 2);
  // A part may be as long as the file itself, but not empty: no held bytes is said by leaving the
  // part out.
  return w.size() == 2 && ParseCount(w[0], size, bytes) && *bytes >= 1 && ParseDigest(w[1], digest);
}

// May the receiver hold a part of this entry? A file of at least a byte.
bool KeepsParts(const Entry& e) { return e.IsFile() && e.size > 0; }

std::optional<std::string> ParseAnswerLine(const Lines& lines, std::string_view rest, const Entry& e,
                                           AnswerLine* l) {
  // The split stops after the first word, so a reason keeps its spaces: "fail disk is full" gives
  // "fail" and "disk is full". There is no word for a needed file, which is told by having no
  // line.
  const auto w = Words(rest, 2);
  if (w.size() == 1 && w[0] == "have" && e.IsFile()) {
    l->need = Need::Have;
  } else if (w.size() == 2 && w[0] == "part" && KeepsParts(e) && ParsePart(w[1], e.size, &l->partBytes, &l->partDigest)) {
    l->need = Need::Part;
  } else if (w.size() == 2 && w[0] == "fail" && (e.IsFile() || e.IsDirectory()) && ValidReason(w[1])) {
    l->need = Need::Fail;
    l->reason = std::string(w[1]);
  } else {
    return lines.At("not \"have\", \"part\" (files of a byte or more) or \"fail\" and a reason, for this entry");
  }
  return std::nullopt;
}

std::optional<std::string> ParseReceiptLine(const Lines& lines, std::string_view rest, const Entry& e,
                                            ReceiptLine* l) {
  const auto w = Words(rest, 2);
  // The bare word means that nothing of the file was kept. EncodeReceipt adds the byte count and
  // digest only when keptBytes is above 0.
  if (w.size() == 1 && w[0] == "damaged") {
    l->verdict = Verdict::Damaged;
  } else if (w.size() == 2 && w[0] == "damaged" && KeepsParts(e) &&
             ParsePart(w[1], e.size, &l->keptBytes, &l->keptDigest)) {
    l->verdict = Verdict::Damaged;
  } else if (w.size() == 2 && (w[0] == "failed" || w[0] == "withdrawn") && ValidReason(w[1])) {
    l->verdict = w[0] == "failed" ? Verdict::Failed : Verdict::Withdrawn;
    l->reason = std::string(w[1]);
  } else {
    return lines.At("not \"damaged\" (and a part), \"failed\" or \"withdrawn\" and a reason");
  }
  return std::nullopt;
}

}  // namespace

std::string NewBatchId() {
  std::uint8_t raw[16] = {};
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return HexText(raw, sizeof raw);
}

// The lines go out in the order in which ParseManifest asks for them, so a change here needs the
// same change there. The entries keep their order as well, since their positions serve as their
// numbers in the other documents.
std::string EncodeManifest(const Manifest& m) {
  std::string body = FirstLine("manifest", m.batchId) + "\n";
  body += "part-size " + std::to_string(m.partSize) + "\n";
  body += "bundle-size " + std::to_string(m.bundleSize) + "\n";
  body += std::string("checksums ") + (m.checksums ? "yes" : "no") + "\n";
  body += "entries " + std::to_string(m.entries.size()) + "\n";
  for (const Entry& e : m.entries) body += EntryLine(e);
  return Closed(std::move(body));
}

std::string EncodeAnswer(const Answer& a, const Manifest& manifest) {
  // A refusal takes the place of the entry lines altogether.
  if (a.refusal) return EncodeRefusal(kFormatVersion, a.batchId, *a.refusal);
  std::string body = FirstLine("answer", a.batchId) + "\n";
  // Counts the lines in memory, also those that are not written below. ParseAnswer compares this
  // number with the manifest's entries, not with the lines that follow.
  body += "entries " + std::to_string(a.lines.size()) + "\n";
  for (std::size_t i = 0; i < a.lines.size() && i < manifest.entries.size(); ++i) {
    const AnswerLine& l = a.lines[i];
    const Entry& e = manifest.entries[i];
    if (!e.IsFile() && !e.IsDirectory()) continue;
    const std::string index = std::to_string(i);
    // A needed file and a directory that is in place get no line. ParseAnswer fills in both cases
    // by the kind of the entry.
    if (l.need == Need::Have && e.IsFile()) body += index + " have\n";
    if (l.need == Need::Part)
      body += index + " part " + std::to_string(l.partBytes) + " " + HexDigest(l.partDigest) + "\n";
    if (l.need == Need::Fail) body += index + " fail " + CleanReason(l.reason) + "\n";
  }
  return Closed(std::move(body));
}

std::string EncodeReceipt(const Receipt& r) {
  std::string body = FirstLine("receipt", r.batchId) + " " + std::to_string(r.round) + "\n";
  body += "files " + std::to_string(r.files) + "\n";
  body += "reached " + std::to_string(r.reached) + "\n";
  for (const ReceiptLine& l : r.lines) {
    const std::string index = std::to_string(l.index);
    switch (l.verdict) {
      // A reached file without a line is in place. With "files 5", "reached 3" and one "damaged"
      // line, two files are ok, one is damaged, and the last two were not reached.
      case Verdict::Ok: break;
      case Verdict::Damaged:
        body += index + " damaged" +
                (l.keptBytes > 0 ? " " + std::to_string(l.keptBytes) + " " + HexDigest(l.keptDigest) : "") + "\n";
        break;
      case Verdict::Failed: body += index + " failed " + CleanReason(l.reason) + "\n"; break;
      case Verdict::Withdrawn: body += index + " withdrawn " + CleanReason(l.reason) + "\n"; break;
    }
  }
  return Closed(std::move(body));
}

// Two lines and the closing digest, in a form that RefusalOf can read whatever the version.
std::string EncodeRefusal(int version, const std::string& batchId, const std::string& reason) {
  return Closed(FirstLine("answer", batchId, version) + "\nrefused " + CleanReason(reason) + "\n");
}

bool LooksLikeManifest(std::string_view text) {
  const std::string start = std::string(kFormatWord) + " manifest ";
  // Looks at the opening words alone, so it also holds for a damaged manifest, one cut short or
  // one of another version.
  return text.substr(0, start.size()) == start;
}

std::optional<int> VersionOf(std::string_view text) {
  // Without a line end, find gives the largest value and min brings it down to 200, so a long text
  // that is no document is not searched for words to its end.
  const std::string_view line = text.substr(0, std::min(text.find('\n'), std::size_t{200}));
  const auto w = Words(line, 4);
  std::uint64_t version = 0;
  // The kind of document is not looked at. The limit of 1000000 makes the cast to int below
  // lossless.
  if (w.size() < 3 || w[0] != kFormatWord || !ParseCount(w[2], 1000000, &version)) return std::nullopt;
  return static_cast<int>(version);
}

std::string IdOfFirstLine(std::string_view text) {
  const std::string_view line = text.substr(0, std::min(text.find('\n'), std::size_t{200}));
  const auto w = Words(line, 5);
  // Works from the first line alone, with neither the closing digest nor the version checked, so
  // the id can be had from a manifest that ParseManifest turns down.
  if (w.size() >= 4 && w[0] == kFormatWord && w[1] == "manifest" && IsLowerHex(w[3].substr(0, 32), 32) &&
      (w[3].size() == 32 || w[3][32] == ' '))
    return std::string(w[3].substr(0, 32));
  // Still 32 hexadecimal digits, so a first line built with it has the form that ReadFirstLine
  // asks for.
  return std::string(32, '0');
}

std::optional<std::string> ParseManifest(std::string_view text, Manifest* out) {
  Lines lines;
  if (auto problem = lines.Open(text)) return problem;
  std::vector<std::string_view> first;
  Manifest m;
  if (auto problem = ReadFirstLine(lines, "manifest", 4, &m.batchId, &first)) return problem;
  std::uint64_t partSize = 0, bundleSize = 0, count = 0;
  if (auto problem = ReadCountLine(lines, "part-size", kMaxPartSize, &partSize)) return problem;
  if (partSize == 0) return lines.At("the part size is 0");
  // The part size read just before is the limit here, so a bundle is never larger than a part. A
  // bundle size of 0 is accepted, unlike a part size of 0.
  if (auto problem = ReadCountLine(lines, "bundle-size", partSize, &bundleSize)) return problem;
  if (bundleSize > kMaxBundleSize)
    return lines.At("a bundle size above the " + std::to_string(kMaxBundleSize) + " bytes this receiver holds");
  m.partSize = static_cast<std::uint32_t>(partSize);
  m.bundleSize = static_cast<std::uint32_t>(bundleSize);
  std::string_view line;
  if (!lines.Next(&line) || (line != "checksums yes" && line != "checksums no"))
    return lines.At("not \"checksums yes\" or \"checksums no\"");
  // Must be known before the entries are read, as it decides what their digest field has to hold.
  m.checksums = line == "checksums yes";
  // The wide limit lets a count that is merely too large through to the next check, which names
  // both the count and the bound.
  if (auto problem = ReadCountLine(lines, "entries", UINT64_MAX >> 1, &count)) return problem;
  if (count > kMaxEntries)
    return lines.At(std::to_string(count) + " entries, more than the " + std::to_string(kMaxEntries) + " a batch may have");
  if (auto problem = ParseEntries(lines, count, &m)) return problem;
  if (lines.Next(&line)) return lines.At("more lines than the entries");
  *out = std::move(m);
  return std::nullopt;
}

std::optional<std::string> ParseAnswer(std::string_view text, const Manifest& manifest, Answer* out) {
  Lines lines;
  if (auto problem = lines.Open(text)) return problem;
  std::vector<std::string_view> first;
  Answer a;
  if (auto problem = ReadFirstLine(lines, "answer", 4, &a.batchId, &first)) return problem;
  // The digest shows only that the text is undamaged; an intact answer to another manifest is
  // caught here, before its numbers are applied to these entries.
  if (a.batchId != manifest.batchId) return std::string("it belongs to another batch");
  std::string_view line;
  if (!lines.Next(&line)) return lines.At("neither \"refused\" nor \"entries\"");
  if (line.substr(0, 8) == "refused ") {
    // The refusal keeps the whole rest of the line and must be the last line of the body. The
    // other fields of the answer stay as they were made.
    if (!ValidReason(line.substr(8))) return lines.At("the refusal's reason is not a reason");
    a.refusal = std::string(line.substr(8));
    if (lines.Next(&line)) return lines.At("more lines after the refusal");
    *out = std::move(a);
    return std::nullopt;
  }
  const auto w = Words(line, 2);
  std::uint64_t count = 0;
  if (w.size() != 2 || w[0] != "entries" || !ParseCount(w[1], kMaxEntries, &count))
    return lines.At("neither \"refused\" nor \"entries\" and a number");
  if (count != manifest.entries.size()) return lines.At("its entries are not the manifest's");
  a.lines.resize(static_cast<std::size_t>(count));
  // Sets what the encoder leaves unsaid: an entry that is no file asks for nothing unless a "fail"
  // line says otherwise. A file without a line keeps the state a new AnswerLine has.
  for (std::size_t i = 0; i < a.lines.size(); ++i)
    if (!manifest.entries[i].IsFile()) a.lines[i].need = Need::Have;
  for (std::int64_t after = -1; lines.Next(&line);) {
    std::uint32_t index = 0;
    std::string_view rest;
    if (auto problem = ReadIndexedLine(lines, line, after, count, &index, &rest)) return problem;
    if (auto problem = ParseAnswerLine(lines, rest, manifest.entries[index], &a.lines[index]))
      return problem;
    after = index;
  }
  *out = std::move(a);
  return std::nullopt;
}

std::optional<std::string> ParseReceipt(std::string_view text, const Manifest& manifest, int round,
                                        const std::vector<std::uint32_t>& roundFiles, Receipt* out) {
  Lines lines;
  if (auto problem = lines.Open(text)) return problem;
  std::vector<std::string_view> first;
  Receipt r;
  // Five words here, one more than in the other documents: the fifth is the round, compared below
  // as text.
  if (auto problem = ReadFirstLine(lines, "receipt", 5, &r.batchId, &first)) return problem;
  if (r.batchId != manifest.batchId) return std::string("it belongs to another batch");
  if (first[4] != std::to_string(round)) return lines.At("it is not the receipt of round " + std::to_string(round));
  r.round = round;
  std::uint64_t reached = 0;
  if (auto problem = ReadCountLine(lines, "files", kMaxEntries, &r.files)) return problem;
  // Checked before "reached" is read, because that number is bounded by this one. Together they
  // keep every position below reached inside roundFiles.
  if (r.files != roundFiles.size()) return lines.At("its files are not this round's");
  if (auto problem = ReadCountLine(lines, "reached", r.files, &reached)) return problem;
  r.reached = reached;
  std::string_view line;
  for (std::size_t at = 0; lines.Next(&line);) {
    std::uint32_t index = 0;
    std::string_view rest;
    // Passing -1 switches the check for increasing numbers off, as the round has an order of its
    // own. The position in roundFiles only moves forward instead: with round files 7, 2, 9, lines
    // for 7 and then 2 pass, while 2 and then 7 runs to the end and is refused, as is a repeated
    // file.
    if (auto problem = ReadIndexedLine(lines, line, -1, manifest.entries.size(), &index, &rest)) return problem;
    while (at < reached && roundFiles[at] != index) ++at;
    if (at == reached) return lines.At("not a reached file of this round, in the round's order");
    ReceiptLine l;
    l.index = index;
    if (auto problem = ParseReceiptLine(lines, rest, manifest.entries[index], &l)) return problem;
    r.lines.push_back(std::move(l));
    ++at;
  }
  *out = std::move(r);
  return std::nullopt;
}

std::optional<std::string> RefusalOf(std::string_view text) {
  Lines lines;
  // A returned problem means that the text cannot be trusted as a whole document, so it counts as
  // no refusal.
  if (lines.Open(text)) return std::nullopt;
  std::string_view line;
  // The first Next passes over the first line unread: kind, version and batch id are not checked,
  // which lets a refusal from another format version be understood.
  if (!lines.Next(&line) || !lines.Next(&line) || line.substr(0, 8) != "refused ") return std::nullopt;
  const std::string_view reason = line.substr(8);
  if (!ValidReason(reason) || lines.Next(&line)) return std::nullopt;
  return std::string(reason);
}

}  // namespace morvane::batch
