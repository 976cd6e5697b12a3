// The far receiver: takes the manifest, answers it (have by size and time,
// part for a kept part, fail where an entry cannot be placed), takes each
// round's transfers, checks each trailer, places the files under the
// receiving directory without following a link, flushes, and sends the
// round's receipt.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace farend {

struct ReceiverOptions {
  std::string dir = ".";
  // Manifest paths whose first BYTES this receiver claims to hold: the
  // first BYTES of the local file of that path become its kept part (when
  // the file is not already there), and the answer says `part`.
  std::vector<std::pair<std::string, std::uint64_t>> hold;
  // After this many data transfers the receiver stops as a stopping side
  // does and sends the closing receipt; -1 never.
  std::int64_t stopAfterTransfers = -1;
  // Once this many bytes of file data have come in the run, the receiver
  // stops as a signal asks, in the middle of the transfer; -1 never.
  std::int64_t stopAfterBytes = -1;
};

// Runs the batch; prints the summary line; returns the exit status.
int RunReceiver(const ReceiverOptions& options);

}  // namespace farend
