// What the window shows of a batch, as texts for its readings, and the
// observer that gathers them while the batch runs. No window here: the
// window puts the texts into its labels and its progress bar.
//
// While a batch runs the single transfers it is made of show nothing of
// their own (their display targets here keep their texts unseen; their
// progress bar's steps count the blocks of the transfer under way), and the
// readings show the batch instead:
//   Status:     "3/20 files, 1.2/4.5 MiB, 0:12 left" (or, short, "3/20 files, 0:12 left"),
//               its tool tip the rate and the whole path of the file under way
//   File name:  the name of the file under way (its folder in the tool tip)
//   File size:  the bytes of the transfer under way, Number of blocks: its blocks
//   File rate:  the batch's rate in KiB/s
//   the bar:    the batch's bytes
// and at its end the summary morvane-cli prints (batch/summary.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch/progress.h"
#include "batch/report.h"
#include "port/display.h"

namespace morvane::ui {

// The readings' texts; a text with a short form shows that form where the
// whole does not fit, and its detail in the tool tip.
struct BatchTexts {
  std::string status, statusShort, statusDetail;  // Label12
  std::string name, nameDetail;                   // Label18
  std::string size;                               // Label8
  std::string blocks;                             // Label6
  std::string rate;                               // Label10
  std::int32_t barMaximum = 0, barPosition = 0;   // ProgressBar1
  bool operator==(const BatchTexts&) const = default;
};

// How far a batch has come, and since when.
struct BatchFigures : batch::ProgressFigures {
  long long milliseconds = 0;  // since the first round was planned
};

// The bar's scale: a batch's bytes in thousandths.
inline constexpr std::int32_t kBatchBarMaximum = 1000;

BatchTexts BatchProgressTexts(const BatchFigures& figures);

// The texts at the end: "Data transmitted" (`sending`) or "Data received"
// in the status only when every entry is in place, otherwise how it ended
// ("Batch ended early: …", "Batch refused: …", "1 file failed"); the
// summary's first line in the file name; every line of the summary in both
// tool tips, at most `toolTipLines` of them (the rest counted).
BatchTexts BatchEndTexts(const batch::Report& report, bool sending, std::uint64_t milliseconds = 0,
                         std::size_t toolTipLines = 40);

// The observer of a batch in the window: keeps the figures and hands the
// texts to `show` as they change, at most every 100 ms but at once when a
// stage changes. Carries the display targets the single transfers write
// into while it is attached.
class BatchView final : public batch::Observer {
 public:
  using Show = std::function<void(const BatchTexts&)>;
  BatchView(Show show, std::function<long long()> milliseconds = nullptr);
  BatchView(const BatchView&) = delete;
  BatchView& operator=(const BatchView&) = delete;

  // Makes its quiet targets the ones the shared state writes into.
  void Attach();
  // Stages before the first round: the receiver's manifest arriving, then
  // come; the sender's listing done.
  void Begins();
  void ManifestCame();
  void Listed(std::uint64_t entries);

  void Listing(std::uint64_t entries) override;
  void Planned(std::uint64_t files, std::uint64_t bytes) override;
  void TransferBegins(const std::string& path, std::uint64_t bytes, int round) override;
  void TransferEnds(std::uint64_t files) override;
  void Said(const std::string& text) override;

  // Since the first round was planned (0 before).
  long long Milliseconds() const;
  // What was said once (the sender: files withdrawn or unread), in order.
  const std::vector<std::string>& SaidLines() const { return said_; }
  // Called once, when the first round is planned (the window stops telling
  // its waits then: the batch's own figures say how it goes).
  std::function<void()> whenPlanned;

 private:
  void Draw(bool now);
  void ShowStage(const std::string& status, const std::string& detail = {});

  Show show_;
  std::function<long long()> milliseconds_;
  long long start_ = 0;
  long long lastDrawn_ = -1;
  batch::Progress progress_;
  std::vector<std::string> said_;
  // The targets of the single transfers under the batch.
  HeadlessDisplay quiet_{false, [this] {
    progress_.BlockStep();
    Draw(false);
  }};
};

}  // namespace morvane::ui
