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

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

bool IsLowerHex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (kHex.find(c) == std::string_view::npos) return false;
  return true;
}

bool ParseDigest(std::string_view text, Sha256Digest* out) {
  if (!IsLowerHex(text, 64)) return false;
  for (std::size_t i = 0; i < 32; ++i)
    (*out)[i] = static_cast<std::uint8_t>(kHex.find(text[2 * i]) << 4 | kHex.find(text[2 * i + 1]));
  return true;
}

// A decimal number: digits only, no leading zero but for "0" itself, at
// most `limit`.
bool ParseCount(std::string_view text, std::uint64_t limit, std::uint64_t* out) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > limit) return false;
  *out = value;
  return true;
}

// A modification time's seconds: a count with an optional "-" (not "-0").
bool ParseSeconds(std::string_view text, std::int64_t* out) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint64_t magnitude = 0;
  if (!ParseCount(negative ? text.substr(1) : text, std::uint64_t{1} << 62, &magnitude)) return false;
  if (negative && magnitude == 0) return false;
  *out = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// Permission bits: exactly four octal digits, at most 0777.
bool ParseMode(std::string_view text, std::uint32_t* out) {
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
  for (int i = 3; i >= 0; --i, mode >>= 3) text[static_cast<std::size_t>(i)] = static_cast<char>('0' + (mode & 7));
  return text;
}

// A reason: 1 to kMaxReasonBytes of UTF-8 without control bytes.
bool ValidReason(std::string_view text) {
  if (text.empty() || text.size() > kMaxReasonBytes || !IsValidUtf8(text)) return false;
  for (char c : text)
    if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// A reason as the encoder writes it: cut to the bound on a character's
// boundary, control bytes replaced by "?", never empty.
std::string CleanReason(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < kMaxReasonBytes;) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    std::size_t n = b < 0x80 ? 1 : Utf8SequenceLength(text, i);
    if (n == 0 || b < 0x20 || b == 0x7F) {
      out += '?';
      ++i;
      continue;
    }
    if (out.size() + n > kMaxReasonBytes) break;
    out.append(text.substr(i, n));
    i += n;
  }
  return out.empty() ? "?" : out;
}

// The words of a line, split at single spaces; at most `count` of them, the
// last taking the rest of the line (spaces included).
std::vector<std::string_view> Words(std::string_view line, std::size_t count) {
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

std::string Closed(std::string body) {
  Sha256 digest;
  digest.Update(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  body += "end " + HexDigest(digest.Finish()) + "\n";
  return body;
}

std::string FirstLine(std::string_view kind, const std::string& batchId) {
  return std::string(kFormatWord) + " " + std::string(kind) + " " + std::to_string(kFormatVersion) + " " + batchId;
}

// The lines of a document, after its size and closing digest are checked.
class Lines {
 public:
  std::optional<std::string> Open(std::string_view text) {
    if (text.size() > kMaxDocumentBytes) return "it is larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
    if (text.empty() || text.back() != '\n') return std::string("it does not end with a line end");
    const std::size_t lastStart = text.rfind('\n', text.size() - 2);
    const std::size_t bodyEnd = lastStart == std::string_view::npos ? 0 : lastStart + 1;
    const std::string_view last = text.substr(bodyEnd, text.size() - 1 - bodyEnd);
    Sha256Digest stated{};
    if (last.size() != 68 || last.substr(0, 4) != "end " || !ParseDigest(last.substr(4), &stated))
      return std::string("its last line is not \"end\" and a digest");
    Sha256 digest;
    digest.Update(reinterpret_cast<const std::uint8_t*>(text.data()), bodyEnd);
    if (digest.Finish() != stated) return std::string("its closing digest does not match: it arrived damaged");
    rest_ = text.substr(0, bodyEnd);
    return std::nullopt;
  }
  bool Next(std::string_view* line) {
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find('\n');
    *line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    ++number_;
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }
  std::string At(std::string_view problem) const {
    return "line " + std::to_string(number_) + ": " + std::string(problem);
  }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

// The first line: format word, kind, version, batch id (and for the receipt
// its round). Checks all but the id against `batchId` (empty: any).
std::optional<std::string> ReadFirstLine(Lines& lines, std::string_view kind, std::size_t words,
                                         std::string* batchId, std::vector<std::string_view>* all) {
  std::string_view line;
  if (!lines.Next(&line)) return std::string("it is empty");
  *all = Words(line, words + 1);
  if (all->size() != words || (*all)[0] != kFormatWord || (*all)[1] != kind)
    return lines.At("not the first line of a batch " + std::string(kind));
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

}  // namespace

std::string NewBatchId() {
  std::uint8_t raw[16] = {};
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return Hex(raw, sizeof raw);
}

std::string EncodeManifest(const Manifest& m) {
  std::string body = FirstLine("manifest", m.batchId) + "\n";
  body += "part-size " + std::to_string(m.partSize) + "\n";
  body += "bundle-size " + std::to_string(m.bundleSize) + "\n";
  body += "entries " + std::to_string(m.entries.size()) + "\n";
  for (const Entry& e : m.entries) {
    const std::string time = std::to_string(e.mtimeSeconds) + " " + std::to_string(e.mtimeNanoseconds);
    if (e.kind == Entry::Kind::File)
      body += "f " + std::to_string(e.size) + " " + HexDigest(e.sha256) + " " + ModeText(e.mode) + " " + time + " " +
              e.path + "\n";
    else
      body += "d " + ModeText(e.mode) + " " + time + " " + e.path + "\n";
  }
  return Closed(std::move(body));
}

std::string EncodeAnswer(const Answer& a) {
  std::string body = FirstLine("answer", a.batchId) + "\n";
  if (a.refusal) {
    body += "refused " + CleanReason(*a.refusal) + "\n";
    return Closed(std::move(body));
  }
  body += "entries " + std::to_string(a.lines.size()) + "\n";
  for (std::size_t i = 0; i < a.lines.size(); ++i) {
    const AnswerLine& l = a.lines[i];
    body += std::to_string(i);
    body += l.need == Need::Have ? " have\n" : l.need == Need::Need ? " need\n" : " fail " + CleanReason(l.reason) + "\n";
  }
  return Closed(std::move(body));
}

std::string EncodeReceipt(const Receipt& r) {
  std::string body = FirstLine("receipt", r.batchId) + " " + std::to_string(r.round) + "\n";
  body += "entries " + std::to_string(r.lines.size()) + "\n";
  for (const ReceiptLine& l : r.lines) {
    body += std::to_string(l.index);
    body += l.verdict == Verdict::Ok        ? " ok\n"
            : l.verdict == Verdict::Damaged ? " damaged\n"
                                            : " failed " + CleanReason(l.reason) + "\n";
  }
  return Closed(std::move(body));
}

bool LooksLikeManifest(std::string_view text) {
  const std::string start = std::string(kFormatWord) + " manifest ";
  return text.substr(0, start.size()) == start;
}

std::optional<std::string> ParseManifest(std::string_view text, Manifest* out) {
  Lines lines;
  if (auto problem = lines.Open(text)) return problem;
  std::vector<std::string_view> first;
  Manifest m;
  if (auto problem = ReadFirstLine(lines, "manifest", 4, &m.batchId, &first)) return problem;
  std::uint64_t partSize = 0, count = 0;
  if (auto problem = ReadCountLine(lines, "part-size", kMaxPartSize, &partSize)) return problem;
  if (partSize == 0) return lines.At("the part size is 0");
  m.partSize = static_cast<std::uint32_t>(partSize);
  std::uint64_t bundleSize = 0;
  if (auto problem = ReadCountLine(lines, "bundle-size", partSize, &bundleSize)) return problem;
  m.bundleSize = static_cast<std::uint32_t>(bundleSize);
  if (auto problem = ReadCountLine(lines, "entries", UINT64_MAX >> 1, &count)) return problem;
  if (count > kMaxEntries)
    return lines.At(std::to_string(count) + " entries, more than the " + std::to_string(kMaxEntries) + " a batch may have");
  m.entries.reserve(static_cast<std::size_t>(count));
  // Every path seen, and the directories among them: an entry's directory
  // must come before it, and no path may come twice.
  std::unordered_set<std::string_view> paths, directories;
  paths.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string_view line;
    if (!lines.Next(&line)) return lines.At("the entries end early");
    Entry e;
    std::string_view path;
    const bool isFile = line.substr(0, 2) == "f ";
    const auto w = Words(line, isFile ? 7 : 5);
    bool ok = false;
    if (isFile && w.size() == 7) {
      std::uint64_t nsec = 0;
      e.kind = Entry::Kind::File;
      ok = ParseCount(w[1], kMaxFileSize, &e.size) && ParseDigest(w[2], &e.sha256) && ParseMode(w[3], &e.mode) &&
           ParseSeconds(w[4], &e.mtimeSeconds) && ParseCount(w[5], 999999999, &nsec);
      e.mtimeNanoseconds = static_cast<std::uint32_t>(nsec);
      path = w[6];
    } else if (line.substr(0, 2) == "d " && w.size() == 5) {
      std::uint64_t nsec = 0;
      e.kind = Entry::Kind::Directory;
      ok = ParseMode(w[1], &e.mode) && ParseSeconds(w[2], &e.mtimeSeconds) && ParseCount(w[3], 999999999, &nsec);
      e.mtimeNanoseconds = static_cast<std::uint32_t>(nsec);
      path = w[4];
    }
    if (!ok) return lines.At("not an entry (\"f\" or \"d\" and its fields)");
    if (const auto problem = PathProblem(path)) return lines.At(*problem);
    const std::string_view parent = ParentOf(path);
    if (!parent.empty() && directories.count(parent) == 0)
      return lines.At("the entry's directory is not listed before it");
    e.path = std::string(path);
    m.entries.push_back(std::move(e));
    // A view of the entry's own string, which stays where it is: the
    // vector was reserved for every entry and never grows past it.
    const std::string_view stored = m.entries.back().path;
    if (!paths.insert(stored).second) return lines.At("the path is listed twice");
    if (m.entries.back().kind == Entry::Kind::Directory) directories.insert(stored);
  }
  std::string_view line;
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
  if (a.batchId != manifest.batchId) return std::string("it belongs to another batch");
  std::string_view line;
  if (!lines.Next(&line)) return lines.At("neither \"refused\" nor \"entries\"");
  if (line.substr(0, 8) == "refused ") {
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
  a.lines.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!lines.Next(&line)) return lines.At("the entries end early");
    const auto v = Words(line, 3);
    std::uint32_t index = 0;
    if (auto problem = ReadIndex(lines, v[0], count, &index)) return problem;
    if (index != i) return lines.At("the entries are not in the manifest's order");
    AnswerLine l;
    const bool isFile = manifest.entries[index].kind == Entry::Kind::File;
    if (v.size() == 2 && v[1] == "have") l.need = Need::Have;
    else if (v.size() == 2 && v[1] == "need" && isFile) l.need = Need::Need;
    else if (v.size() == 3 && v[1] == "fail" && ValidReason(v[2])) {
      l.need = Need::Fail;
      l.reason = std::string(v[2]);
    } else {
      return lines.At("not \"have\", \"need\" (files only) or \"fail\" and a reason");
    }
    a.lines.push_back(std::move(l));
  }
  if (lines.Next(&line)) return lines.At("more lines than the entries");
  *out = std::move(a);
  return std::nullopt;
}

std::optional<std::string> ParseReceipt(std::string_view text, const Manifest& manifest, int round,
                                        const std::vector<std::uint32_t>& expected, Receipt* out) {
  Lines lines;
  if (auto problem = lines.Open(text)) return problem;
  std::vector<std::string_view> first;
  Receipt r;
  if (auto problem = ReadFirstLine(lines, "receipt", 5, &r.batchId, &first)) return problem;
  if (r.batchId != manifest.batchId) return std::string("it belongs to another batch");
  if (first[4] != std::to_string(round)) return lines.At("it is not the receipt of round " + std::to_string(round));
  r.round = round;
  std::uint64_t count = 0;
  if (auto problem = ReadCountLine(lines, "entries", kMaxEntries, &count)) return problem;
  if (count != expected.size()) return lines.At("its entries are not the files of this round");
  r.lines.reserve(expected.size());
  std::string_view line;
  for (const std::uint32_t want : expected) {
    if (!lines.Next(&line)) return lines.At("the entries end early");
    const auto v = Words(line, 3);
    ReceiptLine l;
    if (auto problem = ReadIndex(lines, v[0], manifest.entries.size(), &l.index)) return problem;
    if (l.index != want) return lines.At("not the file sent in this place of the round");
    if (v.size() == 2 && v[1] == "ok") l.verdict = Verdict::Ok;
    else if (v.size() == 2 && v[1] == "damaged") l.verdict = Verdict::Damaged;
    else if (v.size() == 3 && v[1] == "failed" && ValidReason(v[2])) {
      l.verdict = Verdict::Failed;
      l.reason = std::string(v[2]);
    } else {
      return lines.At("not \"ok\", \"damaged\" or \"failed\" and a reason");
    }
    r.lines.push_back(std::move(l));
  }
  if (lines.Next(&line)) return lines.At("more lines than the entries");
  *out = std::move(r);
  return std::nullopt;
}

}  // namespace morvane::batch
