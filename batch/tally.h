// How both sides read the documents into their report, with the same code:
// the manifest's counts and notes, the answer's first round, each receipt's
// verdicts and the next round, and the rule that ends the rounds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "batch/documents.h"
#include "batch/plan.h"
#include "batch/report.h"

namespace morvane::batch {

// Counts the manifest's files and directories into `report`, with what the
// sender skipped, renamed and could not list.
void CountManifest(const Manifest& manifest, Report* report);

// The files a document asks for next, in manifest order, with the part of
// each that the receiver holds, and their bytes still to move.
struct NextRound {
  std::vector<RoundFile> files;
  // The digests of the parts the receiver holds, for the files whose
  // `from` is not 0 (few: apart, so that a round of many files stays small).
  std::map<std::uint32_t, Sha256Digest> partDigests;
  std::uint64_t bytes = 0;
  // The round moved the batch forward: a file of it ended (ok, failed,
  // withdrawn), or a damaged file's kept part grew. (The answer's round:
  // always.)
  bool moved = true;
};

// Reads the answer's lines: what is needed (the first round), what is
// already there and what failed (the last two into `report`).
NextRound TallyAnswer(const Manifest& manifest, const Answer& answer, Report* report);

// What the sender knows of its own files that no receipt can overrule:
// those it did not send whole, with the receipt line they stand for.
using SenderKnows = std::map<std::uint32_t, ReceiptLine>;

// Reads the receipt of a round that carried `round` into `report`: files
// copied, failed, withdrawn and damaged on arrival; returns the files to
// send again. `known` (the sender's) wins over the receipt's line. A round
// the batch ended in (`ranThrough` false: a stop, a cut) counts no damage:
// its files were cut off, not damaged on the way.
NextRound TallyReceipt(const Manifest& manifest, const std::vector<RoundFile>& round, const Receipt& receipt,
                       Report* report, const SenderKnows& known = {}, bool ranThrough = true);

// Rounds in a row that move nothing before the files still damaged fail.
inline constexpr int kRoundsWithoutProgress = 3;

// Keeps count of the rounds that moved nothing. True when the rounds must
// end: the files of `next` then fail into `report`, with the reason.
class RoundRule {
 public:
  bool Ends(const NextRound& next, const Manifest& manifest, Report* report);

 private:
  int still_ = 0;
};

}  // namespace morvane::batch
