// The window's look: its faces, sizes and colours, in one place.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace morvane::ui {

// Character heights in pixels.
inline constexpr int kWindowFontPixels = 10;   // the window's own font
inline constexpr int kSmallFontPixels = 9;     // value labels and some captions
inline constexpr int kReadOnlyFontPixels = 12; // the "Read Only" caption

inline const QColor kSilver{192, 192, 192};   // the window's background, the edit box's face
inline const QColor kValueBlue{0, 0, 255};    // value labels
inline const QColor kCaptionBlack{0, 0, 0};
inline const QColor kListWhite{255, 255, 255};   // the lists' and boxes' face
inline const QColor kSelectionNavy{0, 0, 128};   // a chosen item, its text white

// The window's colours in every state (active, inactive, disabled), whatever
// the desktop's palette: a silver window and buttons with black text, white
// lists and boxes with black text, chosen items white on navy. Set on the
// window, it reaches every control that sets no colour of its own.
QPalette WindowPalette();

// "MS Sans Serif" at `pixels`; where that bitmap face is not installed, the
// first of Liberation Sans, Arial, Nimbus Sans and DejaVu Sans that is, or
// any sans-serif face.
QFont SansSerifFont(int pixels);

}  // namespace morvane::ui
