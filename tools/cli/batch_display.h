// What morvane-cli shows while a batch runs: the single transfers it is
// made of print nothing of their own; when the error stream is a terminal
// one line, rubbed out again at the end, says how far the sender's listing
// got, then gives the batch's files, bytes, rate and time left, and the
// name of the file under way (the first of a transfer that carries
// several), its directory after it.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "batch/progress.h"
#include "batch/report.h"
#include "port/display.h"

namespace morvane::cli {

class BatchDisplay final : public batch::Observer {
 public:
  // out: what is said once; err: the line, as wide as the terminal
  // (`columns`, when given, says how wide).
  BatchDisplay(std::FILE* out, std::FILE* err, bool draw, std::function<long long()> milliseconds = nullptr,
               std::function<std::size_t()> columns = nullptr);
  BatchDisplay(const BatchDisplay&) = delete;
  BatchDisplay& operator=(const BatchDisplay&) = delete;
  ~BatchDisplay() override;

  // Makes this display the one the shared state writes into.
  void Attach();
  // Rubs the line out.
  void Erase();

  void Listing(std::uint64_t entries) override;
  void Planned(std::uint64_t files, std::uint64_t bytes) override;
  void TransferBegins(const std::string& path, std::uint64_t bytes, int round) override;
  void TransferEnds(std::uint64_t files) override;
  // Said once, on a line of its own of the output (the line is rubbed out
  // and drawn again below it).
  void Said(const std::string& text) override;

  // Called once, when the first round is planned (from then on the
  // batch's own line says how it goes).
  std::function<void()> whenPlanned;

 private:
  void Draw();

  std::FILE* out_;
  std::FILE* err_;
  bool draw_;
  std::uint64_t listed_ = 0;
  std::function<long long()> milliseconds_;
  std::function<std::size_t()> columns_;
  long long start_ = 0;
  long long lastDrawn_ = -1;
  batch::Progress progress_;
  bool shown_ = false;
  // The targets of the single transfers under the batch.
  HeadlessDisplay quiet_{false, [this] {
    progress_.BlockStep();
    Draw();
  }};
};

// "3/20 files " and the progress line of the batch's bytes, then the file's
// name and, as room allows, the end of its directory's path ("photo.jpg
// in .../trip/day1"), so that the whole stays within `columns` - 1 columns.
std::string BatchProgressLine(std::uint64_t filesDone, std::uint64_t files, std::int64_t bytesDone,
                              std::int64_t bytesTotal, long long milliseconds, const std::string& path,
                              std::size_t columns = 80);

}  // namespace morvane::cli
