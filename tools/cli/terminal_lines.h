// The lines morvane-cli draws on a terminal's standard error and rubs out
// again: what it waits for and how long at most, then the progress bar.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::cli {

enum class Peer { Sender, Receiver };

// "waiting for the sender (at most 9 min)": a wait of `reads` port reads at
// `secondsPerRead` each. Without a known cost of a read (0 or less) the
// bound is given in reads.
std::string WaitingLine(Peer peer, std::uint32_t reads, double secondsPerRead);

// A bound on a duration, rounded up to whole seconds below 100 s, to whole
// minutes below 100 min, then to whole hours: "54 s", "9 min", "3 h".
std::string DurationBound(double seconds);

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
