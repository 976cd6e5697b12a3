#include "terminal_display.h"

#include "port/state.h"

namespace morvane::cli {
namespace {

constexpr int kBarWidth = 40;

}  // namespace

void TerminalText::SetText(std::string_view text) {
  text_ = std::string(text);
  if (caption_.empty() || text_.empty()) return;
  std::string line = caption_ + " " + EscapeForTerminal(text_);
  if (!unit_.empty()) line += " " + unit_;
  owner_.PrintLine(line);
}

void TerminalProgress::SetMaximum(std::int32_t maximum) {
  maximum_ = maximum;
  owner_.DrawProgress(position_, maximum_);
}

void TerminalProgress::SetPosition(std::int32_t position) {
  position_ = position;
  if (position_ == 0) owner_.EraseProgress();
  else owner_.DrawProgress(position_, maximum_);
}

void TerminalProgress::StepIt() {
  position_ += step_;
  if (position_ > maximum_) position_ = maximum_;
  owner_.DrawProgress(position_, maximum_);
}

TerminalDisplay::TerminalDisplay(std::FILE* out, std::FILE* err, bool drawProgress)
    : out_(out), err_(err), drawProgress_(drawProgress) {}

TerminalDisplay::~TerminalDisplay() { EraseProgress(); }

void TerminalDisplay::Attach() {
  AttachDisplayTargets(*this);
}

void TerminalDisplay::PrintLine(const std::string& line) {
  EraseProgress();
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void TerminalDisplay::DrawProgress(std::int32_t position, std::int32_t maximum) {
  if (!drawProgress_ || maximum <= 0) return;
  const int permille = static_cast<int>(static_cast<long long>(position) * 1000 / maximum);
  if (progressShown_ && permille == lastPermille_) return;  // nothing visible changed
  lastPermille_ = permille;
  const int filled = permille * kBarWidth / 1000;
  std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] ";
  bar += std::to_string(position) + "/" + std::to_string(maximum) + " blocks\033[K";
  std::fputs(bar.c_str(), err_);
  std::fflush(err_);
  progressShown_ = true;
}

void TerminalDisplay::EraseProgress() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  progressShown_ = false;
  lastPermille_ = -1;
}

}  // namespace morvane::cli
