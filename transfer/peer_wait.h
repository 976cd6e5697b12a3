// How a wait for the other side is told: whom it waits for and how long it
// may last at most, from its count of reads and what one read costs.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

enum class Peer { Sender, Receiver };

// "waiting for the sender (at most 9 min)": a wait of `reads` port reads at
// `secondsPerRead` each. Without a known cost of a read (0 or less) the
// bound is given in reads.
std::string WaitingLine(Peer peer, std::uint32_t reads, double secondsPerRead);

// A bound on a duration, rounded up to whole seconds below 100 s, to whole
// minutes below 100 min, then to whole hours: "54 s", "9 min", "3 h".
std::string DurationBound(double seconds);

}  // namespace morvane
