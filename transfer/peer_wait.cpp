/*
 * Turns a count of port reads into the upper bound shown while waiting for the peer.
 */
#include "peer_wait.h"

#include <algorithm>
#include <cmath>

namespace morvane {

std::string DurationBound(double seconds) {
  // The unit is chosen after rounding up: 99.2 becomes 100, so it is told as "2 min". Zero gives
  // "1 s".
  const double s = std::max(1.0, std::ceil(seconds));
  if (s < 100) return std::to_string(static_cast<long long>(s)) + " s";
  const double minutes = std::ceil(seconds / 60);
  if (minutes < 100) return std::to_string(static_cast<long long>(minutes)) + " min";
  return std::to_string(static_cast<long long>(std::ceil(seconds / 3600))) + " h";
}

std::string WaitingLine(Peer peer, std::uint32_t reads, double secondsPerRead) {
  // The product is formed in double, so a large count cannot wrap.
  const std::string bound = secondsPerRead > 0
                                ? DurationBound(reads * secondsPerRead)
                                : std::to_string(reads) + " reads of the port";
  return std::string("waiting for the ") + (peer == Peer::Sender ? "sender" : "receiver") +
         " (at most " + bound + ")";
}

}  // namespace morvane
