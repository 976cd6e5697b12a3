// Display targets for a terminal: every text a label is given goes to the
// output stream on its own line, after the window's caption of that label.
// When the error stream is a terminal, it shows one more line that is
// rubbed out again: what the operation waits for, then the progress bar.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "port/display.h"
#include "terminal_lines.h"
#include "text/terminal_text.h"

namespace morvane::cli {

// Names echoed to the terminal are escaped (text/terminal_text.h).
using morvane::EscapeForTerminal;

class TerminalDisplay;

class TerminalText final : public TextTarget {
 public:
  // caption empty: the text is kept but never printed (the file-name box).
  TerminalText(TerminalDisplay& owner, std::string caption, std::string unit = {})
      : owner_(owner), caption_(std::move(caption)), unit_(std::move(unit)) {}
  void SetText(std::string_view text) override;
  // The text is printed alone; its detail is kept for Detail().
  void SetTextNoted(std::string_view text, const TextNotes& notes) override;
  std::string Text() const override { return text_; }
  // The fuller account that came with the text, empty when none did.
  std::string Detail() const { return detail_; }
  void Refresh() override {}

 private:
  TerminalDisplay& owner_;
  std::string caption_;
  std::string unit_;
  std::string text_;
  std::string detail_;
};

class TerminalProgress final : public ProgressTarget {
 public:
  explicit TerminalProgress(TerminalDisplay& owner) : owner_(owner) {}
  void SetMaximum(std::int32_t maximum) override;
  void SetStep(std::int32_t step) override { step_ = step; }
  void SetPosition(std::int32_t position) override;
  void StepIt() override;
  std::int32_t Maximum() const override { return maximum_; }
  std::int32_t Step() const override { return step_; }
  std::int32_t Position() const override { return position_; }

 private:
  TerminalDisplay& owner_;
  std::int32_t maximum_ = 100;
  std::int32_t step_ = 1;
  std::int32_t position_ = 0;
};

class TerminalDisplay {
 public:
  // out: the lines; err: the line of the wait and the progress bar, drawn
  // only when drawProgress. milliseconds: the clock of the bar's rate.
  TerminalDisplay(std::FILE* out, std::FILE* err, bool drawProgress,
                  std::function<long long()> milliseconds = nullptr);
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;
  ~TerminalDisplay();

  // Makes this display the one the shared state writes into.
  void Attach();

  // Whom the operation's long waits wait for, and what one port read costs
  // (seconds; 0 when unknown).
  void ExpectPeer(Peer peer, double secondsPerRead);
  // A wait for the peer of `reads` reads begins: says so until the next line.
  void ShowPeerWait(std::uint32_t reads);
  // From now on every wait for the peer is told by this display (the
  // port's PeerWaitBegins), until StopTellingPeerWaits or its end.
  void TellPeerWaits();
  static void StopTellingPeerWaits();
  // Rubs out the line of the wait or the bar, if one is shown.
  void Erase() { EraseTransient(); }

  TerminalText Label6{*this, "Number of blocks:"}, Label8{*this, "File size:"},
      Label10{*this, "File transfered at rate:", "KiB/s"}, Label12{*this, "Status:"},
      Label15{*this, "Implementation:"}, Label18{*this, "File name:"},
      Label19{*this, "Size of block:"}, Label20{*this, "Block transfered at rate:", "KiB/s"},
      Edit1{*this, ""};
  TerminalProgress ProgressBar1{*this};

 private:
  friend class TerminalText;
  friend class TerminalProgress;
  void PrintLine(const std::string& line);
  void StartProgress();
  void DrawProgress(std::int32_t position, std::int32_t maximum);
  void DrawTransient(const std::string& line);
  void EraseTransient();

  std::FILE* out_;
  std::FILE* err_;
  bool drawProgress_;
  std::function<long long()> milliseconds_;
  Peer peer_ = Peer::Sender;
  double secondsPerRead_ = 0;
  bool transientShown_ = false;
  std::int32_t drawnPosition_ = -1;  // the bar's position on screen, -1 when it is not
  long long progressStart_ = 0;
  std::int64_t progressBytes_ = 0;
};

}  // namespace morvane::cli
