// What morvane-cli prints after an operation, below the status lines, and
// the exit status it ends with.
#pragma once

#include <string>
#include <vector>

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

}  // namespace morvane::cli
