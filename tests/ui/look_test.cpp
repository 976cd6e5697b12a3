// How the window looks whatever the desktop sets: under a dark palette every
// text still contrasts with what lies behind it, the window stays silver.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <map>

#include "port/state.h"
#include "ui/focus_frame.h"
#include "ui/look.h"
#include "ui_test_support.h"

using morvane::State;

namespace {

// Relative luminance and contrast ratio, as the accessibility guidelines
// define them.
double Luminance(QRgb colour) {
  const auto channel = [](int value) {
    const double v = value / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
         0.0722 * channel(qBlue(colour));
}

double Contrast(QRgb a, QRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a text in `area` lies on: the area's most common colour.
QRgb Behind(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  QRgb most = 0;
  int mostCount = -1;
  for (const auto& [colour, count] : counts)
    if (count > mostCount) most = colour, mostCount = count;
  return most;
}

// The contrast of the text in `area`: of its strongest pixel against what
// it lies on (antialiased edges are weaker, the strokes' cores are not).
double TextContrast(const QImage& image, const QRect& area) {
  const QRgb behind = Behind(image, area);
  double best = 1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      best = std::max(best, Contrast(image.pixel(x, y) | 0xFF000000u, behind));
  return best;
}

// A dark desktop palette: light text on dark faces everywhere.
QPalette DarkPalette() {
  QPalette dark;
  const QColor face(53, 53, 53), base(35, 35, 35), text(230, 230, 230);
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    dark.setColor(group, QPalette::Window, face);
    dark.setColor(group, QPalette::WindowText, text);
    dark.setColor(group, QPalette::Button, face);
    dark.setColor(group, QPalette::ButtonText, text);
    dark.setColor(group, QPalette::Base, base);
    dark.setColor(group, QPalette::AlternateBase, face);
    dark.setColor(group, QPalette::Text, text);
    dark.setColor(group, QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(group, QPalette::HighlightedText, QColor(0, 0, 0));
    dark.setColor(group, QPalette::Light, QColor(90, 90, 90));
    dark.setColor(group, QPalette::Mid, QColor(40, 40, 40));
    dark.setColor(group, QPalette::Dark, QColor(20, 20, 20));
  }
  return dark;
}

// The dark pixels along each edge of `frame` that are in `with` and not in
// `without`: what a frame drawn there adds to the picture.
struct EdgeDots {
  int top = 0, bottom = 0, left = 0, right = 0;
};

EdgeDots DotsAdded(const QImage& with, const QImage& without, const QRect& frame) {
  const auto added = [&](int x, int y) {
    return qGray(with.pixel(x, y)) < 64 && qGray(without.pixel(x, y)) >= 64 ? 1 : 0;
  };
  EdgeDots dots;
  for (int x = frame.left(); x <= frame.right(); ++x) {
    dots.top += added(x, frame.top());
    dots.bottom += added(x, frame.bottom());
  }
  for (int y = frame.top(); y <= frame.bottom(); ++y) {
    dots.left += added(frame.left(), y);
    dots.right += added(frame.right(), y);
  }
  return dots;
}

}  // namespace

class LookTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { morvane::ResetStateForTest(); }
  void darkPaletteKeepsEveryTextReadable();
  void focusShowsOnEveryControl();
};

void LookTest::darkPaletteKeepsEveryTextReadable() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(QDir(dir.path()).mkdir("holidays"));
  {
    QFile file(QDir(dir.path()).filePath("notes.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  const QString start = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir.path()));
  const QPalette desktop = QApplication::palette();
  QApplication::setPalette(DarkPalette());
  auto form = morvane::test::ShowForm();
  // Every value label with a text, a chosen directory and a chosen file.
  for (morvane::TextTarget* target : {State.Label6, State.Label8, State.Label10, State.Label12,
                                      State.Label15, State.Label18, State.Label19, State.Label20})
    target->SetText("1234 Data");
  form->FileListBox1->setCurrentRow(0);
  QTest::qWait(20);
  if (const QByteArray shots = qgetenv("MORVANE_SHOT_DIR"); !shots.isEmpty())
    form->grab().save(QString::fromLocal8Bit(shots) + "/dark-palette.png");
  // The buttons' pictures aside, so that only their captions are measured.
  for (QPushButton* button : {form->Send, form->Receive1, form->Close}) button->setIcon(QIcon());
  QTest::qWait(20);
  const QImage image = form->grab().toImage().convertToFormat(QImage::Format_RGB32);

  QCOMPARE(QColor(image.pixel(160, 250)), morvane::ui::kSilver);  // the window itself

  struct Area {
    QString what;
    QRect place;
  };
  std::vector<Area> areas;
  for (QLabel* label : form->findChildren<QLabel*>())
    if (!label->text().isEmpty() && label->isVisible()) areas.push_back({label->objectName(), label->geometry()});
  for (QPushButton* button : {form->Send, form->Receive1, form->Close})
    areas.push_back({button->objectName(), button->geometry().adjusted(8, 4, -8, -4)});
  areas.push_back({"Edit1", form->Edit1->geometry().adjusted(4, 4, -4, -4)});
  for (QComboBox* box : std::initializer_list<QComboBox*>{form->ComboBox2, form->DriveComboBox1})
    areas.push_back({box->objectName(), box->geometry().adjusted(3, 3, -22, -3)});
  for (QListWidget* list : std::initializer_list<QListWidget*>{form->DirectoryListBox1, form->FileListBox1}) {
    const QPoint origin = list->viewport()->mapTo(form.get(), QPoint(0, 0));
    for (int i = 0; i < list->count(); ++i) {
      // The item's text, right of its picture and indent.
      const QRect item = list->visualItemRect(list->item(i)).translated(origin);
      const int textLeft = item.left() + 20 + 8 * list->item(i)->data(Qt::UserRole).toInt();
      QRect text(textLeft, item.top() + 1, item.right() - textLeft, item.height() - 2);
      text = text.intersected(list->geometry().adjusted(2, 2, -2, -2));
      if (!text.isEmpty()) areas.push_back({list->objectName() + " " + list->item(i)->text(), text});
    }
  }
  QVERIFY(areas.size() > 25);
  for (const Area& area : areas) {
    const double contrast = TextContrast(image, area.place);
    QVERIFY2(contrast >= 4.5, qPrintable(QString("%1: contrast %2").arg(area.what).arg(contrast, 0, 'f', 2)));
  }
  QApplication::setPalette(desktop);
  QDir::setCurrent(start);
}

void LookTest::focusShowsOnEveryControl() {
  // Each control that takes the focus looks different with it than
  // without it, in the control and just around it; the dotted frame just
  // outside it shows on all four edges, as many dots on each edge as on the
  // one across.
  auto form = morvane::test::ShowForm();
  // (The frame has no meta-object of its own: findChild would take any widget.)
  const morvane::ui::FocusFrame* frame = nullptr;
  for (QObject* child : form->children())
    if (const auto* f = dynamic_cast<const morvane::ui::FocusFrame*>(child)) frame = f;
  QVERIFY(frame != nullptr);
  QWidget* const controls[] = {form->Edit1, form->DirectoryListBox1, form->FileListBox1,
                               form->DriveComboBox1, form->Send, form->Receive1, form->Close,
                               form->CheckBox1, form->CheckBox2, form->CheckBox3, form->CheckBox4,
                               form->ComboBox2};
  const auto shot = [&] { return form->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  for (QWidget* control : controls) {
    // The focus elsewhere, on a control far from this one.
    QWidget* const elsewhere = control == form->ComboBox2 ? static_cast<QWidget*>(form->Close) : form->ComboBox2;
    elsewhere->setFocus(Qt::TabFocusReason);
    const QImage without = shot();
    control->setFocus(Qt::TabFocusReason);
    QVERIFY2(control->hasFocus() || control->isAncestorOf(QApplication::focusWidget()),
             qPrintable(control->objectName()));
    const QImage with = shot();
    const QRect around = control->geometry().adjusted(-3, -3, 3, 3);
    QVERIFY2(with.copy(around) != without.copy(around),
             qPrintable(control->objectName() + " looks the same with the focus"));

    const int outset = morvane::ui::FocusFrame::kOutset;
    const QRect framed = control->geometry().adjusted(-outset, -outset, outset, outset);
    QCOMPARE(frame->geometry(), framed);
    const EdgeDots dots = DotsAdded(with, without, framed);
    const QString counted = QString("%1: dots on the top %2, bottom %3, left %4, right %5 (frame %6x%7)")
                                .arg(control->objectName())
                                .arg(dots.top).arg(dots.bottom).arg(dots.left).arg(dots.right)
                                .arg(framed.width()).arg(framed.height());
    // A dotted line darkens a third of its pixels; a quarter at least.
    QVERIFY2(dots.top * 4 >= framed.width() && dots.bottom * 4 >= framed.width() &&
                 dots.left * 4 >= framed.height() && dots.right * 4 >= framed.height(),
             qPrintable(counted));
    QVERIFY2(std::abs(dots.top - dots.bottom) <= 2 && std::abs(dots.left - dots.right) <= 2, qPrintable(counted));
  }
}

QTEST_MAIN(LookTest)
#include "look_test.moc"
