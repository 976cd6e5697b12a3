/*
 * Keeps running totals of a batch, holding the transfer under way apart from those that ended so
 * that its block count can be replaced by its exact size when it ends.
 */
#include "batch/progress.h"

#include <algorithm>
#include <utility>

#include "port/state.h"

namespace morvane::batch {

bool Progress::Planned(std::uint64_t files, std::uint64_t bytes) {
  ended_.files = files;
  ended_.bytesTotal = bytes;
  return !std::exchange(planned_, true);
}

void Progress::TransferBegins(const std::string& path, std::uint64_t bytes, int round) {
  // The first round's bytes are already in the total given to Planned.
  if (round > 1) ended_.bytesTotal += bytes;
  ended_.path = path;
  ended_.transferBytes = bytes;
  transferDone_ = 0;
  underWay_ = true;
}

void Progress::TransferEnds(std::uint64_t files) {
  ended_.bytesDone += ended_.transferBytes;
  ended_.filesDone = std::min(ended_.filesDone + files, ended_.files);
  transferDone_ = 0;
  underWay_ = false;
}

void Progress::BlockStep() {
  // Capped, because the last block may be only partly filled with file data.
  if (underWay_) transferDone_ = std::min<std::uint64_t>(transferDone_ + BlockDataSize, ended_.transferBytes);
}

ProgressFigures Progress::Figures() const {
  ProgressFigures f = ended_;
  f.bytesDone += transferDone_;
  return f;
}

}  // namespace morvane::batch
