/*
 * Keeps one progress line for a whole batch on the given stream. The batch reports its plan and
 * the start and end of each transfer, while the progress bar's steps count blocks within the
 * running one. The bytes shown are bytesDone_ plus fileDone_, and the end of a transfer moves its
 * full size into bytesDone_. Planned has to come first, as it sets the totals and the start time.
 */
#include "batch_display.h"

#include <algorithm>

#include "port/state.h"
#include "terminal_lines.h"
#include "text/terminal_text.h"
#include "text/utf8.h"
#include "transfer/clock.h"

namespace morvane::cli {
namespace {

// The line must not wrap: "\r" returns only to the start of the current row, so the rows above
// would stay behind.
constexpr std::size_t kColumns = 79;
constexpr long long kRedrawMilliseconds = 100;

// The first characters of `text` that fit in `bytes` bytes.
std::string Cut(const std::string& text, std::size_t bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const auto b = static_cast<unsigned char>(text[end]);
    // At least one byte is taken, so a malformed sequence cannot stall the loop.
    const std::size_t n = b < 0x80 ? 1 : std::max<std::size_t>(1, Utf8SequenceLength(text, end));
    if (end + n > bytes) break;
    end += n;
  }
  return text.substr(0, end);
}

}  // namespace

std::string BatchProgressLine(std::uint64_t filesDone, std::uint64_t files, std::int64_t bytesDone,
                              std::int64_t bytesTotal, long long milliseconds, const std::string& name) {
  ProgressFigures figures;
  figures.bytesDone = bytesDone;
  figures.bytesTotal = bytesTotal;
  figures.milliseconds = milliseconds;
  std::string line = std::to_string(filesDone) + "/" + std::to_string(files) + " files " + ProgressLine(figures);
  if (line.size() + 2 >= kColumns || name.empty()) return line;
  // The name is cut before it is escaped, so that no escape is cut in two.
  const std::size_t room = kColumns - line.size() - 2;
  // Escaping can lengthen the name, so whole characters are dropped from its end until the escaped
  // form fits.
  std::string kept = Cut(name, room);
  while (!kept.empty() && EscapeForTerminal(kept).size() > room) kept = Cut(kept, kept.size() - 1);
  if (!kept.empty()) line += "  " + EscapeForTerminal(kept);
  return line;
}

BatchDisplay::BatchDisplay(std::FILE* err, bool draw, std::function<long long()> milliseconds)
    : err_(err), draw_(draw), milliseconds_(milliseconds ? std::move(milliseconds) : MonotonicMilliseconds) {}

BatchDisplay::~BatchDisplay() { Erase(); }

void BatchDisplay::Attach() { AttachDisplayTargets(*this); }

void BatchDisplay::Planned(std::uint64_t files, std::uint64_t bytes) {
  files_ = files;
  bytesTotal_ = bytes;
  start_ = milliseconds_();
  Draw();
}

void BatchDisplay::TransferBegins(const std::string& path, std::uint64_t bytes, int round) {
  // What is sent again adds its bytes to what is left.
  if (round > 1) bytesTotal_ += bytes;
  name_ = path;
  fileSize_ = bytes;
  fileDone_ = 0;
  // A negative value bypasses the redraw interval, so the new name shows at once.
  lastDrawn_ = -1;
  Draw();
}

void BatchDisplay::TransferEnds(std::uint64_t files) {
  bytesDone_ += fileSize_;
  // The limit keeps files that are sent again from pushing the count past the total.
  filesDone_ = std::min(filesDone_ + files, files_);
  fileSize_ = fileDone_ = 0;
}

void BatchDisplay::BlockSteps::StepIt() {
  position_ += step_;
  owner_.fileDone_ = std::min<std::uint64_t>(owner_.fileDone_ + BlockDataSize, owner_.fileSize_);
  owner_.Draw();
}

void BatchDisplay::Draw() {
  if (!draw_) return;
  const long long now = milliseconds_();
  // After a drawing at 250 ms, a call at 349 is skipped and one at 350 draws.
  if (lastDrawn_ >= 0 && now - lastDrawn_ < kRedrawMilliseconds) return;
  lastDrawn_ = now;
  const std::string line = BatchProgressLine(filesDone_, files_, static_cast<std::int64_t>(bytesDone_ + fileDone_),
                                             static_cast<std::int64_t>(bytesTotal_), now - start_, name_);
  std::fputs(("\r" + line + "\033[K").c_str(), err_);
  std::fflush(err_);
  shown_ = true;
}

void BatchDisplay::Erase() {
  if (!shown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  shown_ = false;
}

}  // namespace morvane::cli
