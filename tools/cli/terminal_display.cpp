/*
 * Prints each label's text as a line on one stream and keeps a single temporary line, a wait
 * notice or the progress bar, on another. The labels and the bar hold their own values and call
 * back into the owning display, which does the writing. Both kinds of temporary line go through
 * DrawTransient, and PrintLine rubs that line out first, so the two streams can share a screen. A
 * file-level pointer ties the port's plain-function hook to one display at a time.
 */
#include "terminal_display.h"

#include "port/state.h"
#include "port/wait.h"
#include "transfer/clock.h"

namespace morvane::cli {

void TerminalText::SetTextNoted(std::string_view text, const TextNotes& notes) {
  SetText(text);
  // Stored after SetText, which clears detail_; the other order would lose the notes.
  detail_ = std::string(notes.detail);
}

void TerminalText::SetText(std::string_view text) {
  text_ = std::string(text);
  detail_.clear();
  // An empty text empties the label silently, so no bare caption is printed.
  if (caption_.empty() || text_.empty()) return;
  std::string line = caption_ + " " + EscapeForTerminal(text_);
  if (!unit_.empty()) line += " " + unit_;
  owner_.PrintLine(line);
}

void TerminalProgress::SetMaximum(std::int32_t maximum) {
  maximum_ = maximum;
  owner_.StartProgress();
  owner_.DrawProgress(position_, maximum_);
}

void TerminalProgress::SetPosition(std::int32_t position) {
  position_ = position;
  if (position_ == 0) owner_.EraseTransient();
  else owner_.DrawProgress(position_, maximum_);
}

void TerminalProgress::StepIt() {
  position_ += step_;
  // From 9 of 10, a step of 3 stops at 10 rather than 12.
  if (position_ > maximum_) position_ = maximum_;
  owner_.DrawProgress(position_, maximum_);
}

TerminalDisplay::TerminalDisplay(std::FILE* out, std::FILE* err, bool drawProgress,
                                 std::function<long long()> milliseconds)
    : out_(out),
      err_(err),
      drawProgress_(drawProgress),
      milliseconds_(milliseconds ? std::move(milliseconds) : MonotonicMilliseconds) {}

namespace {
// The display the port's waits for the peer are told to; the port knows
// only a plain function.
TerminalDisplay* tellingPeerWaits = nullptr;
void TellPeerWait(std::uint32_t reads) {
  if (tellingPeerWaits) tellingPeerWaits->ShowPeerWait(reads);
}
}  // namespace

TerminalDisplay::~TerminalDisplay() {
  // The hook must not outlive the display it points to; another display's registration is left
  // alone.
  if (tellingPeerWaits == this) StopTellingPeerWaits();
  EraseTransient();
}

void TerminalDisplay::Attach() {
  AttachDisplayTargets(*this);
}

void TerminalDisplay::ExpectPeer(Peer peer, double secondsPerRead) {
  peer_ = peer;
  secondsPerRead_ = secondsPerRead;
}

void TerminalDisplay::ShowPeerWait(std::uint32_t reads) {
  if (drawProgress_) DrawTransient(WaitingLine(peer_, reads, secondsPerRead_));
}

void TerminalDisplay::TellPeerWaits() {
  tellingPeerWaits = this;
  PeerWaitBegins = TellPeerWait;
}

void TerminalDisplay::StopTellingPeerWaits() {
  PeerWaitBegins = nullptr;
  tellingPeerWaits = nullptr;
}

void TerminalDisplay::PrintLine(const std::string& line) {
  EraseTransient();
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

// The bar counts blocks; it shows the bytes of the blocks done, the file's
// size announced before it.
void TerminalDisplay::StartProgress() {
  progressStart_ = milliseconds_();
  progressBytes_ = State.FileLen;
}

void TerminalDisplay::DrawProgress(std::int32_t position, std::int32_t maximum) {
  if (!drawProgress_ || maximum <= 0) return;
  // DrawTransient resets drawnPosition_ to -1, so after a wait notice the bar is drawn again even
  // at an unchanged position.
  if (transientShown_ && position == drawnPosition_) return;  // nothing visible changed
  ProgressFigures figures;
  figures.bytesTotal = progressBytes_;
  // A partly filled last block can carry this past the file's size; ProgressLine clamps it.
  figures.bytesDone = static_cast<std::int64_t>(position) * BlockDataSize;
  figures.milliseconds = milliseconds_() - progressStart_;
  DrawTransient(ProgressLine(figures));
  // Set after DrawTransient, which has just reset it to -1.
  drawnPosition_ = position;
}

void TerminalDisplay::DrawTransient(const std::string& line) {
  // The carriage return goes back to the first column and ESC [K clears what a longer previous
  // line left behind.
  std::fputs(("\r" + line + "\033[K").c_str(), err_);
  std::fflush(err_);
  transientShown_ = true;
  drawnPosition_ = -1;
}

void TerminalDisplay::EraseTransient() {
  if (!transientShown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  transientShown_ = false;
  drawnPosition_ = -1;
}

}  // namespace morvane::cli
