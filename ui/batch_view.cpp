/*
 * Turns the figures of a batch into display texts and hands them to a callback. Observer calls
 * feed progress_, and Draw passes its figures with the elapsed time through BatchProgressTexts;
 * until a round is planned, ShowStage puts up one-line stage texts instead. Both ways of drawing
 * stamp lastDrawn_, which limits how soon the next unforced drawing may follow. BatchEndTexts
 * stands apart: it needs only the final report and the duration, not a BatchView.
 */
#include "ui/batch_view.h"

#include <algorithm>
#include <utility>

#include "batch/paths.h"
#include "batch/summary.h"
#include "port/state.h"
#include "text/figures.h"
#include "text/terminal_text.h"
#include "transfer/clock.h"
#include "transfer/messages.h"
#include "transfer/rate_text.h"

namespace morvane::ui {
namespace {

constexpr long long kRedrawMilliseconds = 100;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// At most `room` lines: the rest counted in the last.
std::vector<std::string> Bounded(std::vector<std::string> lines, std::size_t room) {
  if (room == 0 || lines.size() <= room) return lines;
  // The count takes one of the lines itself: 42 lines in a room of 40 keep 39 and end with "3 more
  // lines". A room of 0 has already returned above and means no limit, so room - 1 can't wrap
  // around here.
  const std::size_t more = lines.size() - (room - 1);
  lines.resize(room - 1);
  lines.push_back("… and " + CountText(more, "more line", "more lines") + " on the program's standard error");
  return lines;
}

std::string RateOf(std::uint64_t bytes, long long milliseconds) {
  // Without bytes or elapsed time there is no rate to give. The empty text lets BatchProgressTexts
  // put "--" in its place.
  if (bytes == 0 || milliseconds <= 0) return {};
  return RateText(RatePerSecondKiB(static_cast<double>(bytes), milliseconds), FileRatePrecision);
}

}  // namespace

BatchTexts BatchProgressTexts(const BatchFigures& f) {
  BatchTexts t;
  const std::uint64_t total = f.bytesTotal;
  // Capped at the total, so the bar can't run past its end and the file count below can't read
  // 21/20.
  const std::uint64_t done = std::min(f.bytesDone, total);
  const std::string files = std::to_string(std::min(f.filesDone, f.files)) + "/" + std::to_string(f.files) + " files";
  const std::string left = TimeLeftText(done, total, f.milliseconds);
  t.status = files + ", " + BytesText(done, total) + ", " + left;
  t.statusShort = files + ", " + left;
  t.rate = RateOf(done, f.milliseconds);
  std::string detail = "Rate: " + (t.rate.empty() ? std::string("--") : t.rate) + " KiB/s";
  if (!f.path.empty()) detail += "\nFile under way: \"" + EscapeForTerminal(f.path) + "\"";
  t.statusDetail = detail;
  t.name = EscapeForTerminal(batch::LastComponent(f.path));
  if (const std::string_view folder = batch::ParentOf(f.path); !folder.empty())
    t.nameDetail = "In \"" + EscapeForTerminal(std::string(folder)) + "\"";
  // Between transfers there is no path, and both readings stay empty rather than showing 0.
  if (!f.path.empty()) {
    t.size = std::to_string(f.transferBytes);
    // Rounded up: a single byte beyond a full block counts as one more block, and an empty file
    // has 0 blocks.
    t.blocks = std::to_string((f.transferBytes + BlockDataSize - 1) / BlockDataSize);
  }
  t.barMaximum = kBatchBarMaximum;
  // Multiplied before dividing to keep the thousandths: 1500 of 4000 bytes gives 375. A total of 0
  // must not reach the division.
  t.barPosition = total > 0 ? static_cast<std::int32_t>(done * kBatchBarMaximum / total) : 0;
  return t;
}

BatchTexts BatchEndTexts(const batch::Report& report, bool sending, std::uint64_t milliseconds,
                         std::size_t toolTipLines) {
  using End = batch::Report::End;
  BatchTexts t;
  // Needs at least one summary line, because front() and back() are taken below without a check.
  const std::vector<std::string> lines = batch::SummaryLines(report);
  if (report.AllInPlace()) {
    t.status = std::string(sending ? msg::DataTransmitted : msg::DataReceived);
  } else if (report.end != End::Done) {
    // The summary's last line says how it ended.
    t.status = lines.back();
    t.statusShort = report.end == End::Refused ? "Batch refused" : "Batch ended early";
  } else {
    // Reached when the batch ran to its end with something not in place. The last choice names
    // folders without testing their count.
    const std::uint64_t files = report.FailedFiles(), folders = report.FailedFolders();
    t.status = files > 0 && folders > 0 ? CountText(files, "file", "files") + " and " + CountText(folders, "folder", "folders") + " failed"
               : files > 0             ? CountText(files, "file", "files") + " failed"
                                       : CountText(folders, "folder", "folders") + " failed";
  }
  t.statusDetail = Joined(Bounded(lines, toolTipLines));
  t.name = lines.front();
  // The first summary line is already the name itself, so its tool tip starts at the second.
  t.nameDetail = Joined(Bounded(std::vector<std::string>(lines.begin() + 1, lines.end()), toolTipLines));
  t.size = std::to_string(report.bytesSent);
  t.rate = RateOf(report.bytesSent, static_cast<long long>(milliseconds));
  return t;
}

BatchView::BatchView(Show show, std::function<long long()> milliseconds)
    : show_(std::move(show)), milliseconds_(milliseconds ? std::move(milliseconds) : MonotonicMilliseconds) {}

// From here the block steps of single transfers reach quiet_, whose callback advances progress_
// and asks for an unforced Draw.
void BatchView::Attach() { AttachDisplayTargets(quiet_); }

void BatchView::ShowStage(const std::string& status, const std::string& detail) {
  // Starts from empty texts, so readings left by an earlier stage are blanked.
  BatchTexts t;
  t.status = status;
  t.statusDetail = detail;
  lastDrawn_ = milliseconds_();
  show_(t);
}

void BatchView::Begins() { ShowStage("Receiving a batch: its list is arriving"); }

void BatchView::ManifestCame() { ShowStage("Receiving a batch: its list is compared with what is here"); }

void BatchView::Listed(std::uint64_t entries) { ShowStage("Batch of " + CountText(entries, "entry", "entries") + " listed"); }

void BatchView::Listing(std::uint64_t entries) {
  const long long now = milliseconds_();
  // A negative lastDrawn_ means nothing was drawn yet, so the first count is shown at once.
  if (lastDrawn_ >= 0 && now - lastDrawn_ < kRedrawMilliseconds) return;
  ShowStage("Listing: " + CountText(entries, "entry", "entries") + " so far");
}

void BatchView::Planned(std::uint64_t files, std::uint64_t bytes) {
  if (progress_.Planned(files, bytes)) {
    // Set before Draw, which subtracts start_ from the current time.
    start_ = milliseconds_();
    // The callback is taken out before it runs, so it can't run a second time, even if it leads
    // back here.
    if (whenPlanned) std::exchange(whenPlanned, nullptr)();
  }
  Draw(true);
}

void BatchView::TransferBegins(const std::string& path, std::uint64_t bytes, int round) {
  progress_.TransferBegins(path, bytes, round);
  Draw(true);
}

void BatchView::TransferEnds(std::uint64_t files) {
  progress_.TransferEnds(files);
  // Unforced, so this drawing may be skipped; progress_ keeps the figures and a later one shows
  // them.
  Draw(false);
}

void BatchView::Said(const std::string& text) { said_.push_back(text); }

long long BatchView::Milliseconds() const { return progress_.IsPlanned() ? milliseconds_() - start_ : 0; }

void BatchView::Draw(bool now) {
  // Keeps block steps that come before the first plan from overwriting the stage text.
  if (!progress_.IsPlanned()) return;
  const long long at = milliseconds_();
  if (!now && lastDrawn_ >= 0 && at - lastDrawn_ < kRedrawMilliseconds) return;
  lastDrawn_ = at;
  BatchFigures f;
  // Assigns only the base part of f; the elapsed time is the one field added here.
  static_cast<batch::ProgressFigures&>(f) = progress_.Figures();
  f.milliseconds = at - start_;
  show_(BatchProgressTexts(f));
}

}  // namespace morvane::ui
