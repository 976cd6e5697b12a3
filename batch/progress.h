// How far a batch has come, as its observer is told: the files and bytes
// of the whole and the transfer under way. The terminal's line and the
// window's readings both count with it, so that they agree.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::batch {

struct ProgressFigures {
  std::uint64_t filesDone = 0, files = 0;
  // Done: the transfers that ended and the blocks of the one under way.
  std::uint64_t bytesDone = 0, bytesTotal = 0;
  std::string path;                 // the file under way (the first of its transfer)
  std::uint64_t transferBytes = 0;  // the data bytes of the transfer under way
};

class Progress {
 public:
  // What the first round moves; true the first time it is told.
  bool Planned(std::uint64_t files, std::uint64_t bytes);
  // What is sent again in a later round adds its bytes to the whole.
  void TransferBegins(const std::string& path, std::uint64_t bytes, int round);
  void TransferEnds(std::uint64_t files);
  // One block of the transfer under way has crossed.
  void BlockStep();

  bool IsPlanned() const { return planned_; }
  ProgressFigures Figures() const;

 private:
  bool planned_ = false;
  bool underWay_ = false;
  ProgressFigures ended_;  // bytesDone: the transfers that ended
  std::uint64_t transferDone_ = 0;
};

}  // namespace morvane::batch
