// What morvane-cli prints after an operation, below the status lines, and
// the exit status it ends with.
#pragma once

#include <string>
#include <vector>

#include "batch/report.h"
#include "transfer/outcome.h"

namespace morvane::cli {

// After a good transfer: "sha256: " and the digest of the bytes sent.
std::vector<std::string> SendClosingLines(const SendResult& result);

// After a good transfer: the digest of the bytes stored. After a failure
// that came once the file had been made: one "Kept: " line saying what was
// kept and where (`directory`: the receiving directory, absolute).
std::vector<std::string> ReceiveClosingLines(const ReceiveResult& result, const std::string& directory);

// 0 when the transfer was done; 128 + the signal when a stop signal
// (`stopSignal`, 0 for none) ended it; 1 for any other failure.
int ExitStatusOf(Outcome outcome, int stopSignal);

// The summary of a batch, the same on both sides:
//   Batch: 20 files, 3 folders: 18 copied, 2 already there, 0 failed
//   Sent again: 2 files that arrived damaged
//   Failed: "a/b.txt": the reason            (one line for each)
//   Skipped: not followed (a symbolic link): PATH   (sender; one for each)
//   Batch ended early: the reason            (when it did)
std::vector<std::string> BatchSummaryLines(const batch::Report& report);

// 0 when every entry of the batch is in place; 128 + the signal when a
// stop signal ended it; 1 otherwise.
int BatchExitStatus(const batch::Report& report, int stopSignal);

}  // namespace morvane::cli
