#include "ui/look.h"

#include <QStringList>

namespace morvane::ui {

QFont SansSerifFont(int pixels) {
  QFont font;
  font.setFamilies(
      {"MS Sans Serif", "Liberation Sans", "Arial", "Nimbus Sans", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

}  // namespace morvane::ui
