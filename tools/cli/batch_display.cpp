/*
 * Keeps one live progress line on the error stream while a batch runs. The batch's events change
 * progress_ or listed_, and most of them then call Draw, which writes the new line over the one
 * before. lastDrawn_ limits how often that happens; events that must show at once set it to -1
 * first. shown_ records that a line stands on the terminal, so Erase writes only when there is
 * something to rub out.
 */
#include "batch_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/paths.h"
#include "port/state.h"
#include "terminal_lines.h"
#include "text/terminal_text.h"
#include "text/utf8.h"
#include "transfer/clock.h"

namespace morvane::cli {
namespace {

// A terminal that does not say how wide it is.
constexpr std::size_t kDefaultColumns = 80;

std::size_t TerminalColumns(std::FILE* stream) {
  struct winsize size {};
  // A width under 20 columns, 0 among them, counts as unknown and gives the default.
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return kDefaultColumns;
}
constexpr long long kRedrawMilliseconds = 100;

// The characters of `text`, escaped for the terminal, that fit in `room`
// columns (bytes): from its start, or the last ones (`fromEnd`).
std::string Fit(const std::string& text, std::size_t room, bool fromEnd) {
  std::vector<std::string> chars;
  for (std::size_t at = 0; at < text.size();) {
    const auto b = static_cast<unsigned char>(text[at]);
    // A length of 0 still moves on by one byte, so the loop always ends. Each character is escaped
    // by itself and kept or dropped whole, so no escape is cut in half.
    const std::size_t n = b < 0x80 ? 1 : std::max<std::size_t>(1, Utf8SequenceLength(text, at));
    chars.push_back(EscapeForTerminal(text.substr(at, n)));
    at += n;
  }
  std::string out;
  if (!fromEnd) {
    for (const std::string& c : chars) {
      if (out.size() + c.size() > room) break;
      out += c;
    }
    return out;
  }
  for (auto c = chars.rbegin(); c != chars.rend() && out.size() + c->size() <= room; ++c) out.insert(0, *c);
  return out;
}

}  // namespace

std::string BatchProgressLine(std::uint64_t filesDone, std::uint64_t files, std::int64_t bytesDone,
                              std::int64_t bytesTotal, long long milliseconds, const std::string& path,
                              std::size_t columns) {
  // One column stays free: a line that wrapped could not be overwritten from its start with \r.
  // The subtraction is unsigned, so columns must be at least 1.
  const std::size_t width = columns - 1;
  ProgressFigures figures;
  figures.bytesDone = bytesDone;
  figures.bytesTotal = bytesTotal;
  figures.milliseconds = milliseconds;
  std::string line = std::to_string(filesDone) + "/" + std::to_string(files) + " files " + ProgressLine(figures);
  if (line.size() + 2 >= width || path.empty()) return line;
  const std::string name = batch::LastComponent(path);
  const std::string kept = Fit(name, width - line.size() - 2, false);
  if (kept.empty()) return line;
  line += "  " + kept;
  const std::string directory(batch::ParentOf(path));
  // The directory follows only a name that is shown whole.
  if (directory.empty() || kept != EscapeForTerminal(name)) return line;
  // The directory after the name, its end kept where it must be cut.
  constexpr std::string_view in = " in ", cut = "...";
  if (line.size() + in.size() + cut.size() + 1 >= width) return line;
  // With 80 columns and 61 bytes so far, the room is 79 - 61 - 4 = 14; a directory of 22 ASCII
  // characters then becomes "..." and its last 11. The test above leaves a room of at least 5, so
  // room - cut.size() cannot wrap.
  const std::size_t room = width - line.size() - in.size();
  std::string end = Fit(directory, room, true);
  if (end.size() < EscapeForTerminal(directory).size()) end = std::string(cut) + Fit(directory, room - cut.size(), true);
  return line + std::string(in) + end;
}

BatchDisplay::BatchDisplay(std::FILE* out, std::FILE* err, bool draw, std::function<long long()> milliseconds,
                           std::function<std::size_t()> columns)
    : out_(out),
      err_(err),
      draw_(draw),
      milliseconds_(milliseconds ? std::move(milliseconds) : MonotonicMilliseconds),
      columns_(columns ? std::move(columns) : [err] { return TerminalColumns(err); }) {
  // The progress counts from the command's start, the listing included.
  start_ = milliseconds_();
}

BatchDisplay::~BatchDisplay() { Erase(); }

void BatchDisplay::Attach() { AttachDisplayTargets(quiet_); }

void BatchDisplay::Listing(std::uint64_t entries) {
  listed_ = entries;
  Draw();
}

void BatchDisplay::Planned(std::uint64_t files, std::uint64_t bytes) {
  // Emptied before it is called, so a later plan cannot call it again.
  if (progress_.Planned(files, bytes) && whenPlanned) std::exchange(whenPlanned, nullptr)();
  lastDrawn_ = -1;
  Draw();
}

void BatchDisplay::Said(const std::string& text) {
  // out_ and err_ may be the same terminal: the line goes first, and the text is flushed before
  // Draw puts the line back below it.
  Erase();
  std::fputs((EscapeForTerminal(text) + "\n").c_str(), out_);
  std::fflush(out_);
  lastDrawn_ = -1;
  Draw();
}

void BatchDisplay::TransferBegins(const std::string& path, std::uint64_t bytes, int round) {
  progress_.TransferBegins(path, bytes, round);
  // Lets the new file's name show at once, even within 100 ms of the last draw.
  lastDrawn_ = -1;
  Draw();
}

void BatchDisplay::TransferEnds(std::uint64_t files) { progress_.TransferEnds(files); }

void BatchDisplay::Draw() {
  const bool planned = progress_.IsPlanned();
  if (!draw_ || (!planned && listed_ == 0)) return;
  const long long now = milliseconds_();
  // After a draw at 1000, a call at 1099 is passed over and one at 1100 draws.
  if (lastDrawn_ >= 0 && now - lastDrawn_ < kRedrawMilliseconds) return;
  lastDrawn_ = now;
  const batch::ProgressFigures f = progress_.Figures();
  const std::string line =
      planned ? BatchProgressLine(f.filesDone, f.files, static_cast<std::int64_t>(f.bytesDone),
                                  static_cast<std::int64_t>(f.bytesTotal), now - start_, f.path, columns_())
              : "listing: " + std::to_string(listed_) + " entries so far";
  // No newline: \r goes back to the start of the line, and \033[K clears what a longer line left
  // behind.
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
