// The lines morvane-cli draws on a terminal's standard error and rubs out
// again: what it waits for and how long at most, then the progress bar.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/peer_wait.h"

namespace morvane::cli {

// Whom a wait is for and how long it lasts at most: shared with the window.
using morvane::DurationBound;
using morvane::Peer;
using morvane::WaitingLine;

struct ProgressFigures {
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = 0;
  long long milliseconds = 0;  // since the first block began
};

// "[#####               ] 126.0/293.0 KiB  6219 KiB/s  0:01 left"; the
// rate and the time left show "--" until a byte has arrived in measurable
// time. At most 80 columns.
std::string ProgressLine(const ProgressFigures& figures);

}  // namespace morvane::cli
