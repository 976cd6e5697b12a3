/*
 * Puts texts and progress figures into labels, the file-name box and a progress bar. LabelTarget
 * keeps the whole text, shows what fits up to its right edge and moves the rest to the tool tip.
 * Setting a text only changes the widget, and Refresh paints it, while the progress bar repaints
 * itself whenever its maximum or position is set. The widgets are held by plain pointers and have
 * to outlive their use here.
 */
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
    // The geometry is in the parent's coordinates, as Refresh needs it. Places add up until
    // Refresh resets them; returning false lets the label paint as usual.
    if (watched == label_ && event->type() == QEvent::Paint) shown += label_->geometry();
    return false;
  }
  QRegion shown;

 private:
  QLabel* label_;
};

LabelTarget::LabelTarget(QLabel* label, int rightEdge)
    : label_(label), rightEdge_(rightEdge), watch_(std::make_unique<PaintWatch>(label)) {}

// Defined here because the unique_ptr needs the complete PaintWatch, which the header only
// declares.
LabelTarget::~LabelTarget() = default;

namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void LabelTarget::SetText(std::string_view text) { SetTextNoted(text, {}); }

void LabelTarget::SetTextNoted(std::string_view text, const TextNotes& notes) {
  text_ = std::string(text);
  const QString whole = FromUtf8(text);
  const bool fits = Show(whole);
  // The short form replaces the cut text and may itself be cut. `fits` still speaks of the whole
  // text, so that goes into the tool tip either way.
  if (!fits && !notes.shortForm.empty()) Show(FromUtf8(notes.shortForm));
  QStringList tip;
  if (!fits) tip << whole;
  if (!notes.detail.empty()) tip << FromUtf8(notes.detail);
  tip_ = tip.join(QLatin1Char('\n'));
  ShowToolTip();
}

void LabelTarget::AddToToolTip(const QString& line) {
  tip_ = tip_.isEmpty() ? line : tip_ + QLatin1Char('\n') + line;
  ShowToolTip();
}

void LabelTarget::ShowToolTip() {
  label_->setToolTip(tip_.isEmpty() ? QString() : PlainToolTip(WrapLines(tip_)));
}

bool LabelTarget::Show(const QString& shown) {
  label_->setText(shown);
  label_->adjustSize();
  const int room = Room();
  if (label_->width() <= room) return true;
  // What the label adds to the text's advance stays beside the cut text.
  const QFontMetrics metrics(label_->font());
  // With a text 100 pixels wide, a label of 104 and room for 80, the margin is 4 and the text is
  // cut to 76.
  const int margin = std::max(0, label_->width() - metrics.horizontalAdvance(shown));
  label_->setText(FitText(shown, metrics, room - margin, Qt::ElideRight).shown);
  label_->adjustSize();
  label_->resize(std::min(label_->width(), room), label_->height());
  return false;
}

// The right edge is itself a usable column, hence the 1: from x 10 to edge 19 there are 10
// columns.
int LabelTarget::Room() const { return std::max(0, rightEdge_ - label_->x() + 1); }

void LabelTarget::ShowNote(const QString& note) {
  if (note.isEmpty()) {
    ShowToolTip();
    label_->adjustSize();  // the text shown is cut to its place already
  } else {
    label_->setToolTip(PlainToolTip(WrapLines(note)));
    // A label without text may have no height, which would leave the pointer nothing to rest on.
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
  // Assigned after the repaint, which itself adds to `shown` through the watch; only the present
  // place is carried to the next refresh.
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
  // Added in 64 bits, since a position near the 32-bit limit plus the step would overflow. At
  // position 95 with step 10 and maximum 100 the result is 100.
  const std::int64_t next = static_cast<std::int64_t>(position_) + step_;
  position_ = static_cast<std::int32_t>(std::min<std::int64_t>(next, maximum_));
  Show();
}

void ProgressBarTarget::Show() {
  // A range of 0..0 makes a Qt bar busy; 0..1 at position 0 is the empty bar.
  const int top = std::max(maximum_, 1);
  bar_->setRange(0, top);
  // Only the bar's value is clamped. A position of 120 under a maximum of 100 shows as 100 but is
  // kept, and shows as 120 once the maximum is raised to 200.
  bar_->setValue(std::clamp(position_, 0, top));
  bar_->repaint();
}

}  // namespace morvane::ui
