#include "ui/focus_frame.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

#include "ui/look.h"

namespace morvane::ui {

FocusFrame::FocusFrame(QWidget* window) : QWidget(window) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { Follow(now); });
}

void FocusFrame::Follow(QWidget* focused) {
  QWidget* const window = parentWidget();
  // The control is the window's child that holds the focused widget (the
  // edit field inside the port box stands for the box).
  QWidget* control = focused;
  while (control != nullptr && control->parentWidget() != window) control = control->parentWidget();
  if (framed_) framed_->removeEventFilter(this);
  framed_ = control;
  if (!framed_) {
    hide();
    return;
  }
  framed_->installEventFilter(this);  // follows its moves and sizes
  Place();
}

void FocusFrame::Place() {
  setGeometry(framed_->geometry().adjusted(-kOutset, -kOutset, kOutset, kOutset));
  raise();
  show();
  update();
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == framed_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) Place();
  return false;
}

void FocusFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Only the frame's line: the control inside stays as it draws itself.
  QPen pen(kCaptionBlack, 1, Qt::DotLine);
  painter.setPen(pen);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace morvane::ui
