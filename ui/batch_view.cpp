#include "ui/batch_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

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

std::string Count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// At most `room` lines: the rest counted in the last.
std::vector<std::string> Bounded(std::vector<std::string> lines, std::size_t room) {
  if (room == 0 || lines.size() <= room) return lines;
  const std::size_t more = lines.size() - (room - 1);
  lines.resize(room - 1);
  lines.push_back("… and " + Count(more, "more line", "more lines") + " on the program's standard error");
  return lines;
}

std::string RateOf(std::uint64_t bytes, long long milliseconds) {
  if (bytes == 0 || milliseconds <= 0) return {};
  return RateText(RatePerSecondKiB(static_cast<double>(bytes), milliseconds), FileRatePrecision);
}

}  // namespace

BatchTexts BatchProgressTexts(const BatchFigures& f) {
  BatchTexts t;
  const std::uint64_t total = f.bytesTotal;
  const std::uint64_t done = std::min(f.bytesDone, total);
  const std::string files = std::to_string(std::min(f.filesDone, f.files)) + "/" + std::to_string(f.files) + " files";
  const std::string left = TimeLeftText(done, total, f.milliseconds);
  t.status = files + ", " + BytesText(done, total) + ", " + left;
  t.statusShort = files + ", " + left;
  t.rate = RateOf(done, f.milliseconds);
  std::string detail = "Rate: " + (t.rate.empty() ? std::string("--") : t.rate) + " KiB/s";
  if (!f.path.empty()) detail += "\nFile under way: \"" + EscapeForTerminal(f.path) + "\"";
  t.statusDetail = detail;
  t.name = EscapeForTerminal(LastComponent(f.path));
  if (const std::size_t slash = f.path.rfind('/'); slash != std::string::npos)
    t.nameDetail = "In \"" + EscapeForTerminal(f.path.substr(0, slash)) + "\"";
  if (!f.path.empty()) {
    t.size = std::to_string(f.transferBytes);
    t.blocks = std::to_string((f.transferBytes + BlockDataSize - 1) / BlockDataSize);
  }
  t.barMaximum = kBatchBarMaximum;
  t.barPosition = total > 0 ? static_cast<std::int32_t>(done * kBatchBarMaximum / total) : 0;
  return t;
}

BatchTexts BatchEndTexts(const batch::Report& report, bool sending, std::uint64_t milliseconds,
                         std::size_t toolTipLines) {
  using End = batch::Report::End;
  BatchTexts t;
  const std::vector<std::string> lines = batch::SummaryLines(report);
  if (report.AllInPlace()) {
    t.status = std::string(sending ? msg::DataTransmitted : msg::DataReceived);
  } else if (report.end == End::Refused) {
    t.status = "Batch refused: " + report.problem;
    t.statusShort = "Batch refused";
  } else if (report.end != End::Done) {
    t.status = "Batch ended early: " + report.problem;
    t.statusShort = "Batch ended early";
  } else {
    const std::uint64_t files = report.FailedFiles(), folders = report.FailedFolders();
    t.status = files > 0 && folders > 0 ? Count(files, "file", "files") + " and " + Count(folders, "folder", "folders") + " failed"
               : files > 0             ? Count(files, "file", "files") + " failed"
                                       : Count(folders, "folder", "folders") + " failed";
  }
  t.statusDetail = Joined(Bounded(lines, toolTipLines));
  t.name = batch::SummaryLine(report);
  t.nameDetail = Joined(Bounded(std::vector<std::string>(lines.begin() + 1, lines.end()), toolTipLines));
  t.size = std::to_string(report.bytesSent);
  t.rate = RateOf(report.bytesSent, static_cast<long long>(milliseconds));
  return t;
}

BatchView::BatchView(Show show, std::function<long long()> milliseconds)
    : show_(std::move(show)), milliseconds_(milliseconds ? std::move(milliseconds) : MonotonicMilliseconds) {}

void BatchView::Attach() { AttachDisplayTargets(quiet_); }

void BatchView::ShowStage(const std::string& status, const std::string& detail) {
  BatchTexts t;
  t.status = status;
  t.statusDetail = detail;
  lastDrawn_ = milliseconds_();
  show_(t);
}

void BatchView::Begins() { ShowStage("Receiving a batch: its list is arriving"); }

void BatchView::ManifestCame() { ShowStage("Receiving a batch: its list is compared with what is here"); }

void BatchView::Listed(std::uint64_t entries) { ShowStage("Batch of " + Count(entries, "entry", "entries") + " listed"); }

void BatchView::Listing(std::uint64_t entries) {
  const long long now = milliseconds_();
  if (lastDrawn_ >= 0 && now - lastDrawn_ < kRedrawMilliseconds) return;
  ShowStage("Listing: " + Count(entries, "entry", "entries") + " so far");
}

void BatchView::Planned(std::uint64_t files, std::uint64_t bytes) {
  figures_.files = files;
  figures_.bytesTotal = bytes;
  if (!planned_) {
    planned_ = true;
    start_ = milliseconds_();
    if (whenPlanned) std::exchange(whenPlanned, nullptr)();
  }
  Draw(true);
}

void BatchView::TransferBegins(const std::string& path, std::uint64_t bytes, int round) {
  // What is sent again adds its bytes to what is left.
  if (round > 1) figures_.bytesTotal += bytes;
  figures_.path = path;
  figures_.transferBytes = bytes;
  transferDone_ = 0;
  Draw(true);
}

void BatchView::TransferEnds(std::uint64_t files) {
  figures_.bytesDone += figures_.transferBytes;
  figures_.filesDone = std::min(figures_.filesDone + files, figures_.files);
  transferDone_ = 0;
  Draw(false);
}

void BatchView::Said(const std::string& text) { said_.push_back(text); }

void BatchView::BlockStep() {
  transferDone_ = std::min<std::uint64_t>(transferDone_ + BlockDataSize, figures_.transferBytes);
  Draw(false);
}

long long BatchView::Milliseconds() const { return planned_ ? milliseconds_() - start_ : 0; }

void BatchView::Draw(bool now) {
  if (!planned_) return;
  const long long at = milliseconds_();
  if (!now && lastDrawn_ >= 0 && at - lastDrawn_ < kRedrawMilliseconds) return;
  lastDrawn_ = at;
  BatchFigures f = figures_;
  f.bytesDone += transferDone_;
  f.milliseconds = at - start_;
  show_(BatchProgressTexts(f));
}

}  // namespace morvane::ui
