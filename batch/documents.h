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

inline constexpr int kFormatVersion = 1;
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
inline constexpr int kMaxRounds = 4;  // the first and 3 resends
// A transfer carries less than 2 GiB; a larger file goes in parts of
// kPartSize bytes (33288 full blocks), the last one shorter.
inline constexpr std::uint32_t kPartSize = 33288u * 64510u;
inline constexpr std::uint32_t kMaxPartSize = 0x7FFFFFFF;
// Files smaller than this travel together, several in one transfer, so that
// a tree of small files does not pay a transfer's fixed cost for each.
inline constexpr std::uint32_t kBundleSize = 1u << 20;
// At most so many files share one transfer: each is put in place as its
// last byte comes, before that block's verdict, which the sender waits for
// only PollLimit reads.
inline constexpr std::size_t kBundleFiles = 64;

struct Entry {
  enum class Kind { File, Directory };
  Kind kind = Kind::File;
  std::string path;            // relative, UTF-8, "/" between components
  std::uint64_t size = 0;      // files only
  Sha256Digest sha256{};       // files only
  std::uint32_t mode = 0;      // permission bits, 0 to 0777
  std::int64_t mtimeSeconds = 0;
  std::uint32_t mtimeNanoseconds = 0;  // 0 to 999999999
};

struct Manifest {
  std::string batchId;  // 32 lower-case hexadecimal digits
  std::uint32_t partSize = kPartSize;
  std::uint32_t bundleSize = kBundleSize;  // at most partSize; 0: every file alone
  std::vector<Entry> entries;
};

enum class Need { Have, Need, Fail };
struct AnswerLine {
  Need need = Need::Need;
  std::string reason;  // Fail only
};
struct Answer {
  std::string batchId;
  std::optional<std::string> refusal;  // the whole batch refused, with the reason
  std::vector<AnswerLine> lines;       // otherwise one for each entry, in manifest order
};

enum class Verdict { Ok, Damaged, Failed };
struct ReceiptLine {
  std::uint32_t index = 0;  // of the entry in the manifest
  Verdict verdict = Verdict::Ok;
  std::string reason;       // Failed only
};
struct Receipt {
  std::string batchId;
  int round = 1;                   // 1 to kMaxRounds
  std::vector<ReceiptLine> lines;  // the files sent in this round, in manifest order
};

// 32 hexadecimal digits from the system's random source.
std::string NewBatchId();

std::string EncodeManifest(const Manifest& manifest);
std::string EncodeAnswer(const Answer& answer);
std::string EncodeReceipt(const Receipt& receipt);

// True when `text` begins with a manifest's first line of this format (any
// version): the receiver's sign that a batch has begun.
bool LooksLikeManifest(std::string_view text);

// nullopt when `text` is exactly a valid document (the whole of it, with
// its closing digest), else what is wrong. The manifest's checks include
// every path (batch_path.h), every entry's directory listed before it, and
// no path twice. The answer and the receipt must carry `batchId` and fit
// `manifest` (and the receipt its round's files, `expected`).
std::optional<std::string> ParseManifest(std::string_view text, Manifest* out);
std::optional<std::string> ParseAnswer(std::string_view text, const Manifest& manifest, Answer* out);
std::optional<std::string> ParseReceipt(std::string_view text, const Manifest& manifest, int round,
                                        const std::vector<std::uint32_t>& expected, Receipt* out);

}  // namespace morvane::batch
