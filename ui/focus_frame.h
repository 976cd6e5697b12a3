// A dotted frame just outside the control that has the keyboard focus, so
// that the focus shows on every control of the window whatever its style
// draws (some draw nothing on a list without a current item, or the same
// on a focused default button as on an unfocused one).
#pragma once

#include <QPointer>
#include <QWidget>

namespace morvane::ui {

class FocusFrame final : public QWidget {
 public:
  // Frames the focused control among `window`'s children.
  explicit FocusFrame(QWidget* window);

  // The control the frame surrounds, nullptr when none.
  QWidget* Framed() const { return framed_; }

  // How far outside the control the frame runs, in pixels.
  static constexpr int kOutset = 2;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Follow(QWidget* focused);
  void Place();
  QPointer<QWidget> framed_;
};

}  // namespace morvane::ui
