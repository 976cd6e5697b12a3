// Test helper of the end-to-end run: draws the window as it looks with the
// given texts in its value labels (set as the operations set them, so a long
// one is cut as the program cuts it), on the same display and with the same
// fonts as the program under test, saves the picture and prints where each
// label lies, so that the run can compare those parts of its screenshots.
//
//   e2e-render-labels OUT.png Label12=TEXT [Label15=TEXT ...]
// prints one line per label: NAME LEFT TOP WIDTH HEIGHT
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <cstdio>
#include <string>
#include <utility>

#include "label_targets.h"
#include "port/state.h"
#include "ui/form1.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: e2e-render-labels OUT.png LABEL=TEXT...\n");
    return 2;
  }
  morvane::ui::TForm1 form;
  QStringList placed;
  for (int i = 2; i < args.size(); ++i) {
    const qsizetype eq = args[i].indexOf('=');
    QLabel* label = eq > 0 ? form.findChild<QLabel*>(args[i].left(eq)) : nullptr;
    if (!label) {
      std::fprintf(stderr, "e2e-render-labels: no label in \"%s\"\n", qPrintable(args[i]));
      return 2;
    }
    const std::string text = args[i].mid(eq + 1).toStdString();
    if (morvane::TextTarget* target = morvane::test::LabelTarget(label->objectName().toStdString())) {
      target->SetText(text);
    } else {
      label->setText(QString::fromStdString(text));
      label->adjustSize();
    }
    const QRect r = label->geometry();
    placed << QString("%1 %2 %3 %4 %5").arg(label->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  }
  if (!form.grab().save(args[1])) {
    std::fprintf(stderr, "e2e-render-labels: cannot write %s\n", qPrintable(args[1]));
    return 1;
  }
  for (const QString& line : placed) std::printf("%s\n", qPrintable(line));
  return 0;
}
