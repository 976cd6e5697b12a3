// How both sides read the documents into their report, with the same code:
// the manifest's counts, the answer's first round, a receipt's verdicts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "batch/documents.h"
#include "batch/report.h"

namespace morvane::batch {

// Counts the manifest's files and directories into `report`.
void CountEntries(const Manifest& manifest, Report* report);

// The files an answer asks for (the first round, in manifest order) and
// their bytes.
struct FirstRound {
  std::vector<std::uint32_t> files;
  std::uint64_t bytes = 0;
};

// Reads the answer's lines, one for each manifest entry: what is needed,
// what is already there and what failed (the last two into `report`).
FirstRound TallyAnswer(const Manifest& manifest, const std::vector<AnswerLine>& lines, Report* report);

// Reads the receipt of round `round` into `report`: files copied, failed
// and damaged on arrival. Returns the files to send again in the next
// round (the caller counts them as sent again once the receipt has gone
// across); after the last round a damaged file is failed. `unread` holds the
// files the sender could not read as listed, with its reasons (the
// receiver, which has none, passes nothing): their "damaged" is no damage
// on the way, and they fail with that reason in the end.
std::vector<std::uint32_t> TallyReceipt(const Manifest& manifest, const Receipt& receipt, int round, Report* report,
                                        const std::map<std::uint32_t, std::string>& unread = {});

}  // namespace morvane::batch
