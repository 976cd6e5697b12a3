// The far end's own reading and writing of the three batch documents
// (manifest, answer, receipt), version 2, from docs/batch.md alone: the
// framing (lines, the closing `end` line and its digest), the packing
// (first line as it stands, the rest one zlib stream) and every field rule.
// Readers trust nothing: each rule the document states is checked, and a
// document that breaks one is refused with the line it breaks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace farend {

inline constexpr int kVersion = 2;
inline constexpr std::uint64_t kDocumentLimit = 67108864;  // 64 MiB, packed and unpacked
inline constexpr std::uint64_t kMaxEntries = 200000;
inline constexpr std::uint64_t kMaxPartSize = 2147483614;
inline constexpr std::uint64_t kMaxFileSize = 1099511627776ull;  // 1 TiB
// The most a receiver holds in memory for one transfer of small files.
inline constexpr std::uint64_t kReceiverBundleLimit = 16777216;
inline constexpr std::uint64_t kMaxRound = 100000;
inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxComponentBytes = 255;
inline constexpr std::size_t kMaxReasonBytes = 300;
// The part size and bundle size Morvane itself uses.
inline constexpr std::uint64_t kDefaultPartSize = 2147408880;
inline constexpr std::uint64_t kDefaultBundleSize = 1048576;

std::string Sha256Hex(std::string_view bytes);

// ---- Framing and packing ----------------------------------------------------

// `body` (whole lines, each ending in LF) with its `end` line appended.
std::string Seal(std::string body);
// The lines of a document before its `end` line, without their LF. False
// with the reason for a document that is too large, holds a CR, a
// byte-order mark or invalid UTF-8, does not end in a right `end` line, or
// whose digest differs.
bool Unseal(std::string_view document, std::vector<std::string_view>* lines, std::string* why);

// The bytes of the transfer that carries `document`.
std::string Pack(std::string_view document);
// The document a transfer carries. False with the reason: no LF in the
// first line, a damaged or cut stream, bytes after it, more than the bound.
bool Unpack(std::string_view wire, std::string* document, std::string* why);
// The first line of a transfer's bytes (without its LF), or nothing.
std::optional<std::string_view> FirstLineOf(std::string_view wire);

// ---- Fields -------------------------------------------------------------------

// A number: digits only, no leading zero but "0" itself, at most `max`.
std::optional<std::uint64_t> Number(std::string_view text, std::uint64_t max);
bool ValidUtf8(std::string_view text);
// A manifest path; `why` says which rule it breaks.
bool ValidPath(std::string_view path, std::string* why);
bool ValidShownPath(std::string_view shown);
bool ValidReason(std::string_view reason);
bool ValidDigest(std::string_view digest);
bool ValidBatchId(std::string_view id);
// A name as a terminal shows it: bytes outside valid UTF-8 and control
// bytes as \xNN.
std::string ShownPath(std::string_view raw);
// A reason text made valid: control bytes and invalid UTF-8 replaced by
// '?', cut to 300 bytes on a character boundary, "unknown" when empty.
std::string AsReason(std::string_view text);

// ---- The documents' first line --------------------------------------------------

struct FirstLine {
  std::string kind;     // manifest, answer, receipt
  std::uint64_t version = 0;
  std::string batchId;  // empty when it cannot be read
  std::uint64_t round = 0;  // receipts
};
// `morvane-batch KIND VERSION ID [ROUND]`, read as far as it goes: false
// when it is no batch document's first line at all (no version).
bool ReadFirstLine(std::string_view line, FirstLine* first);

// ---- Manifest -------------------------------------------------------------------

struct Entry {
  char kind = 'f';           // f, d, s, x, r
  std::uint64_t size = 0;    // f
  unsigned mode = 0;         // f, d: permission bits 0000..0777
  std::int64_t seconds = 0;  // f, d
  std::uint32_t nanoseconds = 0;
  std::string digest = "-";  // f: 64 hex digits with checksums yes, "-" otherwise
  std::string path;          // f, d; r: the path the renamed entry crosses under
  std::string shown;         // s, x, r
  std::string reason;        // s, x
};

struct Manifest {
  std::uint64_t version = kVersion;
  std::string batchId;
  std::uint64_t partSize = kDefaultPartSize;
  std::uint64_t bundleSize = kDefaultBundleSize;
  bool checksums = false;
  std::vector<Entry> entries;
};

std::string EncodeManifest(const Manifest& manifest);
// A version-2 manifest document. False with the reason, naming the line.
bool ParseManifest(std::string_view document, Manifest* manifest, std::string* why);

// ---- Answer ---------------------------------------------------------------------

struct AnswerLine {
  enum Kind { Have, Part, Fail };
  std::uint64_t index = 0;
  Kind kind = Have;
  std::uint64_t bytes = 0;  // Part
  std::string digest;       // Part
  std::string reason;       // Fail
};

struct Answer {
  std::uint64_t version = kVersion;
  std::string batchId;
  bool refused = false;
  std::string reason;  // refused
  std::uint64_t entries = 0;
  std::vector<AnswerLine> lines;
};

std::string EncodeAnswer(const Answer& answer);
// A version-2 answer to `manifest`: every line held to the manifest.
bool ParseAnswer(std::string_view document, const Manifest& manifest, Answer* answer, std::string* why);
// The refusal's reason in an answer of another version, read as far as its
// lines go: empty when none can be found.
std::string RefusalOfOtherVersion(std::string_view wire);

// ---- Receipt --------------------------------------------------------------------

struct ReceiptLine {
  enum Kind { Damaged, Failed, Withdrawn };
  std::uint64_t index = 0;
  Kind kind = Damaged;
  bool held = false;        // Damaged with bytes and digest
  std::uint64_t bytes = 0;
  std::string digest;
  std::string reason;       // Failed, Withdrawn
};

// A file of a round as its receipt may name it: its manifest index, and
// whether it went alone (only such a file may be damaged with a kept part).
struct RoundEntry {
  std::size_t entry = 0;
  bool alone = false;
};

struct Receipt {
  std::string batchId;
  std::uint64_t round = 0;
  std::uint64_t files = 0;
  std::uint64_t reached = 0;
  std::vector<ReceiptLine> lines;
};

std::string EncodeReceipt(const Receipt& receipt);
// A version-2 receipt of round `round`, whose files are `roundFiles` (in
// order). A receipt that reaches fewer files than the round has is taken
// only when `closing` (a stop ended the round).
bool ParseReceipt(std::string_view document, const Manifest& manifest, std::uint64_t round,
                  const std::vector<RoundEntry>& roundFiles, bool closing, Receipt* receipt, std::string* why);

}  // namespace farend
