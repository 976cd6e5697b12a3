// The display targets the logic writes into: the main window's value labels,
// the file-name box and the transfer progress bar. The logic needs only these
// operations, so it runs the same against the window, a terminal or a test.
// Texts are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

// What a place too narrow for a whole text shows of it: `shortForm` stands
// in for a text too wide for its place (empty: the text is cut), `detail`
// is a fuller account of the text (empty: none). The window shows the
// whole text and the detail in the label's tool tip.
struct TextNotes {
  std::string_view shortForm{};
  std::string_view detail{};
};

class TextTarget {
 public:
  virtual ~TextTarget() = default;
  virtual void SetText(std::string_view text) = 0;
  // The text with its notes; a target with room for every text (a terminal,
  // a test's record) shows the text alone, which Text() returns.
  virtual void SetTextNoted(std::string_view text, const TextNotes& notes) {
    (void)notes;
    SetText(text);
  }
  virtual std::string Text() const = 0;
  // Repaints at once, without returning to any event loop.
  virtual void Refresh() = 0;
};

class ProgressTarget {
 public:
  virtual ~ProgressTarget() = default;
  virtual void SetMaximum(std::int32_t maximum) = 0;
  virtual void SetStep(std::int32_t step) = 0;
  virtual void SetPosition(std::int32_t position) = 0;
  virtual void StepIt() = 0;  // advances the position by the step
  virtual std::int32_t Maximum() const = 0;
  virtual std::int32_t Step() const = 0;
  virtual std::int32_t Position() const = 0;
};

// One thing a headless display was told, in order: a text set, a refresh, or
// a progress-bar setting (steps are counted, not logged, so that a long
// transfer does not grow the log).
struct DisplayEvent {
  enum class Kind { SetText, Refresh, SetMaximum, SetStep, SetPosition };
  Kind kind;
  std::string target;  // "Label12", "ProgressBar1", ...
  std::string text;    // SetText: the text; progress settings: the number
  bool operator==(const DisplayEvent&) const = default;
};

// A display with nothing on screen: it keeps what was shown and, optionally,
// the order in which it was shown, and calls `onStep`, when given, at each
// step of its bar. Used by tests and tools, as the process's display until
// a window or terminal attaches its own, and under a display that shows a
// batch its own way (the single transfers' texts kept unseen, each step one
// block of the transfer under way).
class HeadlessDisplay {
 public:
  class HeadlessText final : public TextTarget {
   public:
    HeadlessText(HeadlessDisplay& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    void SetText(std::string_view text) override;
    std::string Text() const override { return text_; }
    void Refresh() override;
    int RefreshCount() const { return refreshes_; }

   private:
    HeadlessDisplay& owner_;
    std::string name_;
    std::string text_;
    int refreshes_ = 0;
  };

  class HeadlessProgress final : public ProgressTarget {
   public:
    HeadlessProgress(HeadlessDisplay& owner, std::function<void()> onStep)
        : owner_(owner), onStep_(std::move(onStep)) {}
    void SetMaximum(std::int32_t maximum) override;
    void SetStep(std::int32_t step) override;
    void SetPosition(std::int32_t position) override;
    void StepIt() override;
    std::int32_t Maximum() const override { return maximum_; }
    std::int32_t Step() const override { return step_; }
    std::int32_t Position() const override { return position_; }
    std::int64_t StepCount() const { return steps_; }

   private:
    HeadlessDisplay& owner_;
    std::function<void()> onStep_;
    // A progress bar starts with range 0 to 100, step 1, position 0.
    std::int32_t maximum_ = 100;
    std::int32_t step_ = 1;
    std::int32_t position_ = 0;
    std::int64_t steps_ = 0;
  };

  explicit HeadlessDisplay(bool recordEvents = true, std::function<void()> onStep = nullptr)
      : ProgressBar1(*this, std::move(onStep)), record_(recordEvents) {}
  HeadlessDisplay(const HeadlessDisplay&) = delete;
  HeadlessDisplay& operator=(const HeadlessDisplay&) = delete;

  // Makes this display the one the shared state writes into.
  void Attach();

  const std::vector<DisplayEvent>& Events() const { return events_; }
  void ClearEvents() { events_.clear(); }

  HeadlessText Label6{*this, "Label6"}, Label8{*this, "Label8"}, Label10{*this, "Label10"},
      Label12{*this, "Label12"}, Label15{*this, "Label15"}, Label18{*this, "Label18"},
      Label19{*this, "Label19"}, Label20{*this, "Label20"}, Edit1{*this, "Edit1"};
  HeadlessProgress ProgressBar1;

 private:
  void Record(DisplayEvent::Kind kind, const std::string& target, std::string text);
  bool record_;
  std::vector<DisplayEvent> events_;
};

}  // namespace morvane
