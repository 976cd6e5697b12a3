#include "ui/display_targets.h"

#include <QEvent>
#include <QFontMetrics>
#include <algorithm>

namespace morvane::ui {

// Notes where the label stood each time it was painted, whoever painted it.
class LabelTarget::PaintWatch final : public QObject {
 public:
  explicit PaintWatch(QLabel* label) : label_(label) { label_->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == label_ && event->type() == QEvent::Paint) shown += label_->geometry();
    return false;
  }
  QRegion shown;

 private:
  QLabel* label_;
};

LabelTarget::LabelTarget(QLabel* label, int rightEdge)
    : label_(label), rightEdge_(rightEdge), watch_(std::make_unique<PaintWatch>(label)) {}

LabelTarget::~LabelTarget() = default;

void LabelTarget::SetText(std::string_view text) {
  text_ = std::string(text);
  const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  label_->setText(whole);
  label_->setToolTip(QString());
  label_->adjustSize();
  const int room = Room();
  if (label_->width() > room) {
    // What the label adds to the text's advance stays beside the cut text.
    const QFontMetrics metrics(label_->font());
    const int margin = std::max(0, label_->width() - metrics.horizontalAdvance(whole));
    const FittedText fitted = FitText(whole, metrics, room - margin, Qt::ElideRight);
    label_->setText(fitted.shown);
    label_->setToolTip(fitted.toolTip);
    label_->adjustSize();
    label_->resize(std::min(label_->width(), room), label_->height());
  }
}

int LabelTarget::Room() const { return std::max(0, rightEdge_ - label_->x() + 1); }

void LabelTarget::ShowNote(const QString& note) {
  if (note.isEmpty()) {
    SetText(text_);
  } else {
    label_->setToolTip(PlainToolTip(note));
    const int lineHeight = QFontMetrics(label_->font()).height();
    label_->resize(std::max(label_->width(), Room()), std::max(label_->height(), lineHeight));
  }
  Refresh();
}

void LabelTarget::Refresh() {
  const QRegion now(label_->geometry());
  if (QWidget* window = label_->parentWidget()) {
    window->repaint(now + watch_->shown);
  } else {
    label_->repaint();
  }
  watch_->shown = now;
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
