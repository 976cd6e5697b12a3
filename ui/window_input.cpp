#include "ui/window_input.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace morvane::ui {

bool IsUserInput(const QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

OperationInputGuard::OperationInputGuard() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

OperationInputGuard::~OperationInputGuard() {
  // Takes in what the window system has queued, after a round trip to it
  // where it has one, so that input made up to now arrives and is dropped.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::sync();
}

bool OperationInputGuard::eventFilter(QObject* watched, QEvent* event) {
  if (!IsUserInput(event)) return false;
  // A move of the pointer with no button held reaches the window, which
  // hands it on to the control below, where the application notes it for a
  // tool tip before this filter drops it.
  if (event->type() == QEvent::MouseMove && watched->isWindowType() &&
      static_cast<const QMouseEvent*>(event)->buttons() == Qt::NoButton)
    return false;
  // An accepted override keeps a shortcut (Alt+C) from firing as well.
  if (event->type() == QEvent::ShortcutOverride) event->accept();
  return true;
}

bool AltKeyFilter::eventFilter(QObject*, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = key->modifiers();
  if (!(mods & Qt::AltModifier) || (mods & Qt::ControlModifier)) return false;
  const QString text = key->text();
  const bool printable = !text.isEmpty() && text.at(0).isPrint();
  const bool letterOrDigitKey = (key->key() >= Qt::Key_Space && key->key() <= Qt::Key_AsciiTilde);
  return printable || letterOrDigitKey;
}

}  // namespace morvane::ui
