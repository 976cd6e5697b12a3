// What both sides work out from the manifest and the documents alone: the
// files of each round, how a round's files are split into transfers, what
// became of every entry, and the summary line both sides print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "documents.h"

namespace farend {

// A file of a round: its manifest index and the first byte to send (the
// receiver's part, 0 when it holds none).
struct RoundFile {
  std::size_t entry = 0;
  std::uint64_t start = 0;
};

// One piece of a transfer: bytes [offset, offset + length) of a file.
struct Piece {
  std::size_t entry = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool last = true;  // the file's last piece
};

struct PlannedTransfer {
  std::vector<Piece> pieces;
  bool bundle = false;  // files below the round's bundle size, whole, one after another
  std::uint64_t DataBytes() const;
  std::uint64_t Bytes() const;  // with the trailer
};

// The bundle size of round `round` (from 1): the manifest's bundle-size in
// round 1, half the round before's (rounded down) in each round after it.
std::uint64_t RoundBundleSize(std::uint64_t bundleSize, std::uint64_t round);

// Whether the file goes alone in round `round`: it is not below the round's
// bundle size, or the receiver holds a part of it.
bool GoesAlone(const Manifest& manifest, std::uint64_t round, const RoundFile& file);

// The round's transfers, in order: a file below the round's bundle size of
// which the receiver holds no part shares a transfer with such files just
// before it while their sizes add up to at most the round's bundle size;
// any other file goes alone from its start, in transfers of the part-size
// (one transfer of no data bytes when nothing is left to send).
std::vector<PlannedTransfer> PlanRound(const Manifest& manifest, std::uint64_t round,
                                       const std::vector<RoundFile>& files);

// The round's files as its receipt may name them (which went alone).
std::vector<RoundEntry> RoundEntries(const Manifest& manifest, std::uint64_t round,
                                     const std::vector<RoundFile>& files);

enum class Fate { Pending, Have, Ok, Failed, Withdrawn, Damaged, NotSent };

// The reason of the files still damaged after 3 rounds in a row that moved
// nothing, on both sides.
inline constexpr const char* kDamagedRoundAfterRound =
    "it arrived damaged in 3 rounds in a row that moved nothing forward";

// What the documents said of every entry, and the round rule.
class Ledger {
 public:
  explicit Ledger(const Manifest& manifest);

  // The answer: returns the first round's files (empty: nothing to send).
  std::vector<RoundFile> TakeAnswer(const Answer& answer);
  // The receipt of `round`: returns the next round's files (empty: the
  // batch ends). After 3 rounds in a row that move nothing (no file of the
  // round ends and no damaged file's part grows) the files still damaged
  // fail. A closing receipt ends the batch.
  std::vector<RoundFile> TakeReceipt(const Receipt& receipt, const std::vector<RoundFile>& round, bool closing);
  // A side's own knowledge overriding the documents (a sender that knows
  // it did not send a file whole).
  void Set(std::size_t entry, Fate fate, std::string reason);

  Fate FateOf(std::size_t entry) const { return fate_[entry]; }
  const std::string& ReasonOf(std::size_t entry) const { return reason_[entry]; }
  std::uint64_t Rounds() const { return rounds_; }

  // Withdrawn files count among the failed (and apart, in `withdrawn`), so
  // that copied, have and failed add up to the files.
  struct Counts {
    std::uint64_t files = 0, folders = 0, copied = 0, have = 0, failed = 0, withdrawn = 0, damaged = 0,
                  foldersFailed = 0;
  };
  Counts Count() const;
  // Lines for people: what failed (withdrawn files among them) or was
  // skipped, with reasons.
  std::vector<std::string> Details() const;

 private:
  const Manifest* manifest_;
  std::vector<Fate> fate_;
  std::vector<std::string> reason_;
  std::uint64_t rounds_ = 0;
  std::uint64_t damaged_ = 0;
  int still_ = 0;
};

// How a side's batch ended, as its summary says it.
enum class Ending { Done, Refused, Stopped, PeerStopped, NoAnswer, Broken };
const char* EndingWord(Ending ending);

// The one line a far end prints on standard output at its end:
//
//   far: files F folders D copied C have H failed X withdrawn W damaged N
//        folders-failed K rounds R bytes B end E       (one line)
//
// F the manifest's files (f entries and x entries), D its folders (d
// entries); C the files the receipts called in place, H those the answer
// called have, X files that failed (answer fail, receipt failed, an x
// entry, damaged in the last of 3 rounds that moved nothing, or withdrawn),
// W those of them withdrawn; N the receipts' damaged lines over all rounds; K folders that
// failed; R the rounds that got a receipt; B the file bytes in the pieces
// of the data transfers that went across whole (as this side saw them end),
// trailers not counted;
// E one of done, refused, stopped (this side stopped the batch),
// peer-stopped, no-answer, broken (a step failed otherwise).
std::string SummaryLine(const Ledger::Counts& counts, std::uint64_t rounds, std::uint64_t bytes, Ending ending);

// The exit status that goes with it: 0 exactly when the batch ran to its
// end (done) and every file and folder is in place (C + H = F, K = 0);
// skipped entries do not count. 1 otherwise.
int ExitStatus(const Ledger::Counts& counts, Ending ending);

}  // namespace farend
