#include "ui/program_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The picture lives in this library's resources (morvane.qrc); a static
// library must register them itself, once.
static void RegisterIconResource() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(morvane);
    return true;
  }();
  (void)registered;
}

namespace morvane::ui {

QIcon ProgramIcon() {
  RegisterIconResource();
  QSvgRenderer picture(QStringLiteral(":/morvane/morvane.svg"));
  QIcon icon;
  if (!picture.isValid()) return icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    picture.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace morvane::ui
