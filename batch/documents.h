// The three documents of a batch, each one ordinary transfer: the manifest
// (sender to receiver), the answer (receiver to sender) and the receipt of
// each round (receiver to sender). Their byte layout is defined in
// docs/batch.md; Encode* writes it and Parse* accepts exactly it, with
// every size and number bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/sha256.h"

namespace morvane::batch {

inline constexpr int kFormatVersion = 2;
// The header names the documents travel under, and the first word of their
// first line.
inline constexpr std::string_view kManifestName = "morvane-batch.manifest";
inline constexpr std::string_view kAnswerName = "morvane-batch.answer";
inline constexpr std::string_view kReceiptName = "morvane-batch.receipt";
inline constexpr std::string_view kFileName = "morvane-batch.file";
inline constexpr std::string_view kFormatWord = "morvane-batch";

// Bounds every reader holds to.
inline constexpr std::size_t kMaxDocumentBytes = 64u << 20;  // each of the three
inline constexpr std::uint32_t kMaxEntries = 200000;
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 40;  // 1 TiB
inline constexpr std::size_t kMaxReasonBytes = 300;
inline constexpr int kMaxRounds = 100000;
// A transfer carries less than 2 GiB: a file goes in parts of at most so
// many bytes, so that a part and its trailer stay below it. Morvane's own
// part size is 33288 full blocks.
inline constexpr std::uint32_t kMaxPartSize = 2147483614;
inline constexpr std::uint32_t kPartSize = 33288u * 64510u;
// Files smaller than this travel together, several in one transfer, so that
// a tree of small files does not pay a transfer's fixed cost for each. A
// receiver holds one such transfer in memory: it refuses a larger bound
// than kMaxBundleSize.
inline constexpr std::uint32_t kBundleSize = 1u << 20;
inline constexpr std::uint32_t kMaxBundleSize = 16u << 20;

struct Entry {
  enum class Kind {
    File,       // "f"
    Directory,  // "d"
    Skipped,    // "s": left out by the sender, with its reason; no failure
    Failed,     // "x": failed on the sender before anything was sent
    Renamed,    // "r": the entry listed under `note` came from `path`
  };
  Kind kind = Kind::File;
  // "f", "d": relative, UTF-8, "/" between components. "s", "x", "r": the
  // sender's path as shown (terminal_text.h's escaping).
  std::string path;
  std::string note;              // "s", "x": the reason; "r": the path it is listed under
  std::uint64_t size = 0;        // files only
  std::optional<Sha256Digest> sha256;  // files, when the manifest carries checksums
  std::uint32_t mode = 0;        // permission bits, 0 to 0777
  std::int64_t mtimeSeconds = 0;
  std::uint32_t mtimeNanoseconds = 0;  // 0 to 999999999

  bool IsFile() const { return kind == Kind::File; }
  bool IsDirectory() const { return kind == Kind::Directory; }
};

struct Manifest {
  std::string batchId;  // 32 lower-case hexadecimal digits
  std::uint32_t partSize = kPartSize;
  std::uint32_t bundleSize = kBundleSize;  // at most partSize; 0: every file alone
  bool checksums = false;                  // every file's SHA-256 listed
  std::vector<Entry> entries;
};

enum class Need { Need, Have, Part, Fail };
struct AnswerLine {
  Need need = Need::Need;  // a directory's default: Have
  std::string reason;      // Fail only
  std::uint64_t partBytes = 0;  // Part only: the bytes the receiver holds
  Sha256Digest partDigest{};    // Part only: their SHA-256
};
struct Answer {
  std::string batchId;
  std::optional<std::string> refusal;  // the whole batch refused, with the reason
  std::vector<AnswerLine> lines;       // otherwise one for each entry, in manifest order
};

enum class Verdict { Ok, Damaged, Failed, Withdrawn };
struct ReceiptLine {
  std::uint32_t index = 0;  // of the entry in the manifest
  Verdict verdict = Verdict::Ok;
  std::string reason;       // Failed and Withdrawn
  std::uint64_t keptBytes = 0;  // Damaged: the bytes the receiver holds (0: none)
  Sha256Digest keptDigest{};
};
struct Receipt {
  std::string batchId;
  int round = 1;                   // 1 to kMaxRounds
  std::uint64_t files = 0;         // the round's files
  std::uint64_t reached = 0;       // the first so many of them were dealt with
  std::vector<ReceiptLine> lines;  // the reached files that are not ok, in the round's order
};

// 32 hexadecimal digits from the system's random source.
std::string NewBatchId();

std::string EncodeManifest(const Manifest& manifest);
// Only the lines that differ from an entry's default (a file needed, a
// directory there) are written.
std::string EncodeAnswer(const Answer& answer, const Manifest& manifest);
std::string EncodeReceipt(const Receipt& receipt);
// The refusal a receiver sends for a manifest of another version it can
// still answer (versions 1 and 2 write a refusal alike but for the number).
std::string EncodeRefusal(int version, const std::string& batchId, const std::string& reason);

// True when `text` begins with a manifest's first line of this format (any
// version): the receiver's sign that a batch has begun.
bool LooksLikeManifest(std::string_view text);
// The version number of a document's first line ("morvane-batch KIND N
// ..."), when it has one.
std::optional<int> VersionOf(std::string_view text);
// The batch id of a manifest's first line, of any version; 32 zeros when it
// cannot be read.
std::string IdOfFirstLine(std::string_view text);

// nullopt when `text` is exactly a valid document (the whole of it, with
// its closing digest), else what is wrong. The manifest's checks include
// every path (paths.h), every entry's directory listed before it, and no
// path twice. The answer and the receipt must carry `batchId` and fit
// `manifest` (and the receipt its round's files, `round`).
std::optional<std::string> ParseManifest(std::string_view text, Manifest* out);
std::optional<std::string> ParseAnswer(std::string_view text, const Manifest& manifest, Answer* out);
std::optional<std::string> ParseReceipt(std::string_view text, const Manifest& manifest, int round,
                                        const std::vector<std::uint32_t>& roundFiles, Receipt* out);
// A refusal of another version's answer: its reason, when it is one.
std::optional<std::string> RefusalOf(std::string_view text);

}  // namespace morvane::batch
