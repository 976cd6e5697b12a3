#include "ui/display_targets.h"

#include <algorithm>

namespace morvane::ui {

void LabelTarget::SetText(std::string_view text) {
  label_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  label_->adjustSize();
}

std::string LabelTarget::Text() const { return label_->text().toStdString(); }

void LabelTarget::Refresh() {
  const QRect now = label_->geometry();
  if (QWidget* window = label_->parentWidget()) {
    window->repaint(now.united(painted_));
  } else {
    label_->repaint();
  }
  painted_ = now;
}

void LineEditTarget::SetText(std::string_view text) {
  edit_->SetProgramText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

std::string LineEditTarget::Text() const { return edit_->text().toStdString(); }

void LineEditTarget::Refresh() { edit_->repaint(); }

ProgressBarTarget::ProgressBarTarget(QProgressBar* bar) : bar_(bar) {
  bar_->setTextVisible(false);
  Show();
}

void ProgressBarTarget::SetMaximum(std::int32_t maximum) {
  maximum_ = maximum;
  Show();
}

void ProgressBarTarget::SetStep(std::int32_t step) { step_ = step; }

void ProgressBarTarget::SetPosition(std::int32_t position) {
  position_ = position;
  Show();
}

void ProgressBarTarget::StepIt() {
  const std::int64_t next = static_cast<std::int64_t>(position_) + step_;
  position_ = static_cast<std::int32_t>(std::min<std::int64_t>(next, maximum_));
  Show();
}

void ProgressBarTarget::Show() {
  // A range of 0..0 makes a Qt bar busy; 0..1 at position 0 is the empty bar.
  const int top = std::max(maximum_, 1);
  bar_->setRange(0, top);
  bar_->setValue(std::clamp(position_, 0, top));
  bar_->repaint();
}

}  // namespace morvane::ui
