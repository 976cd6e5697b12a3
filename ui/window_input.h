// Which input the window takes. A send or a receive runs inside its button
// handler, so the window takes no input while it lasts; Alt with a key that
// is no accelerator does nothing in any control.
#pragma once

#include <QObject>

class QEvent;

namespace morvane::ui {

// True for the events a person makes with the mouse, the keyboard, a wheel,
// a touch screen or a tablet (not paints, not the window manager's events).
bool IsUserInput(const QEvent* event);

// Held while an operation runs: the user's input that the window takes in
// meanwhile is dropped, and when the guard ends it takes in everything the
// window system has queued and drops the user input among it, so that none
// is carried out after the operation. Paints and the window manager's
// events (the close box among them) are handled as usual; the pointer's
// moves still arm tool tips.
class OperationInputGuard final : public QObject {
 public:
  OperationInputGuard();
  ~OperationInputGuard() override;
  OperationInputGuard(const OperationInputGuard&) = delete;
  OperationInputGuard& operator=(const OperationInputGuard&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Swallows Alt with a printable key (Alt+S, Alt+7, ...) before any control
// takes it as typing or as a search in a list. Accelerators such as Alt+C
// are shortcuts and are matched before the key reaches a control, so they
// still work. Alt together with Ctrl is how some keyboards type AltGr
// characters and is left alone.
class AltKeyFilter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace morvane::ui
