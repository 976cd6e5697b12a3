// The window's widgets as the display targets the logic writes into: value
// labels, the file-name box and the transfer progress bar. A refresh paints
// at once, since a transfer runs inside its button handler without
// returning to the event loop.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegion>
#include <memory>
#include <string>

#include "port/display.h"
#include "ui/controls.h"

namespace morvane::ui {

// A label that sizes itself to its text, as plain text. Its place ends at
// `rightEdge` (a window x, the last column it may cover): a text wider than
// that shows its short form when it has one, else it is cut with "…" there,
// and the whole text is the label's tool tip, with the text's detail after
// it; tool tips are wrapped to short lines. Text() is always the whole text.
class LabelTarget final : public TextTarget {
 public:
  LabelTarget(QLabel* label, int rightEdge);
  ~LabelTarget() override;
  void SetText(std::string_view text) override;
  void SetTextNoted(std::string_view text, const TextNotes& notes) override;
  std::string Text() const override { return text_; }
  // One more line of the tool tip, about the text now shown (until the next text).
  void AddToToolTip(const QString& line);
  // Paints the label where it stands now and the window over every place
  // the label has been painted since the last refresh, by a refresh or by
  // the event loop, so that no part of an earlier text stays on the screen.
  void Refresh() override;
  // A note about the label's empty place, for instance what the operation
  // waits for: the label's tool tip, the label stretched over its place so
  // that the pointer can rest on it. An empty note takes it away again and
  // shows the text as SetText did.
  void ShowNote(const QString& note);

 private:
  int Room() const;
  // Shows `shown` in the label, cut to its place; false when it was cut.
  bool Show(const QString& shown);
  void ShowToolTip();
  QString tip_;
  class PaintWatch;
  QLabel* label_;
  int rightEdge_;
  std::string text_;
  std::unique_ptr<PaintWatch> watch_;
};

class LineEditTarget final : public TextTarget {
 public:
  explicit LineEditTarget(OemLineEdit* edit) : edit_(edit) {}
  void SetText(std::string_view text) override;  // not converted to the OEM set
  std::string Text() const override;
  void Refresh() override;

 private:
  OemLineEdit* edit_;
};

// Keeps the figures the logic set (range 0 to Maximum, Step, Position) and
// shows them on the bar, clamped to its range. A maximum of 0 shows an empty
// bar, where a Qt bar would show its busy animation.
class ProgressBarTarget final : public ProgressTarget {
 public:
  explicit ProgressBarTarget(QProgressBar* bar);
  void SetMaximum(std::int32_t maximum) override;
  void SetStep(std::int32_t step) override;
  void SetPosition(std::int32_t position) override;
  void StepIt() override;  // never runs past the maximum
  std::int32_t Maximum() const override { return maximum_; }
  std::int32_t Step() const override { return step_; }
  std::int32_t Position() const override { return position_; }

 private:
  void Show();
  QProgressBar* bar_;
  std::int32_t maximum_ = 100;
  std::int32_t step_ = 1;
  std::int32_t position_ = 0;
};

}  // namespace morvane::ui
