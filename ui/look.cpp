/*
 * Builds the font and the palette that give the window its look. Neither function keeps state or
 * applies its result: each call returns a new value, which the caller must set.
 */
#include "ui/look.h"

#include <QStringList>

namespace morvane::ui {

QFont SansSerifFont(int pixels) {
  QFont font;
  // Qt takes the first of these families that is installed; the style hint guides its choice when
  // none is.
  font.setFamilies(
      {"MS Sans Serif", "Liberation Sans", "Arial", "Nimbus Sans", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

QPalette WindowPalette() {
  const QColor white(255, 255, 255), grey(128, 128, 128), darkGrey(64, 64, 64);
  QPalette palette;
  // Qt stores a colour for each pair of group and role, so a role set in one group alone would
  // leave the others to the default palette.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    const QColor text = disabled ? grey : kCaptionBlack;
    palette.setColor(group, QPalette::Window, kSilver);
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Button, kSilver);
    palette.setColor(group, QPalette::ButtonText, text);
    // A disabled list or box turns from white to the window's silver, with its text in grey.
    palette.setColor(group, QPalette::Base, disabled ? kSilver : kListWhite);
    palette.setColor(group, QPalette::AlternateBase, kListWhite);
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::PlaceholderText, grey);
    palette.setColor(group, QPalette::BrightText, white);
    palette.setColor(group, QPalette::Highlight, kSelectionNavy);
    palette.setColor(group, QPalette::HighlightedText, white);
    palette.setColor(group, QPalette::Light, white);
    // 115 means 1.15 times as bright: 192 becomes about 221, between the silver face and the white
    // of Light.
    palette.setColor(group, QPalette::Midlight, kSilver.lighter(115));
    palette.setColor(group, QPalette::Mid, grey);
    palette.setColor(group, QPalette::Dark, grey);
    palette.setColor(group, QPalette::Shadow, darkGrey);
    palette.setColor(group, QPalette::Link, kValueBlue);
    palette.setColor(group, QPalette::LinkVisited, kSelectionNavy);
    palette.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 225));
    palette.setColor(group, QPalette::ToolTipText, kCaptionBlack);
  }
  return palette;
}

}  // namespace morvane::ui
