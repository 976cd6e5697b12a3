// The far sender: lists its operands (reading no file), sends the manifest,
// reads the answer, sends each round's transfers with their trailers,
// reads the receipts, and goes on for the damaged files by the round rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "documents.h"

namespace farend {

struct SenderOptions {
  std::vector<std::string> operands;
  // Files (by their last component) sent with status 1, as if they changed
  // while they were read.
  std::vector<std::string> withdraw;
  // Files (by their last component) whose comparison with the receiver's
  // part is made against a corrupted digest: status 6 though it matches.
  std::vector<std::string> liePrefix;
  std::uint64_t manifestVersion = kVersion;
  // After this many data transfers the sender stops as a stopping side
  // does; -1 never.
  std::int64_t stopAfterTransfers = -1;
  std::uint64_t bundleSize = kDefaultBundleSize;
  std::uint64_t partSize = kDefaultPartSize;
};

// Runs the batch; prints the summary line; returns the exit status.
int RunSender(const SenderOptions& options);

}  // namespace farend
