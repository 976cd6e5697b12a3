// Helpers of the window's tests: a cable namespace of the test's own, the
// window shown and active, real mouse clicks on list items, and the error
// boxes the browser opens.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "port/port_access.h"
#include "port/state.h"
#include "sim/cable_control.h"
#include "sim/simulated_backend.h"
#include "ui/form1.h"

namespace morvane::test {

// The namespace given by ctest with this process's id behind it.
inline std::string OwnCableNamespace() {
  QByteArray base = qgetenv(sim::kCableNamespaceVariable);
  if (base.isEmpty()) base = "ui-test";
  const std::string own = base.toStdString() + "-" + std::to_string(QCoreApplication::applicationPid());
  qputenv(sim::kCableNamespaceVariable, QByteArray::fromStdString(own));
  return own;
}

// A cable made anew, whose register accesses cost `accessCostNs` each.
inline void MakeCable(const std::string& nameSpace, std::uint16_t base, int pwordBits,
                      std::uint32_t accessCostNs = 0) {
  std::string error;
  sim::RemoveCable(nameSpace, base, &error);
  sim::CableSettings settings;
  settings.accessCostNs = accessCostNs;
  settings.pwordBitsA = pwordBits;
  settings.pwordBitsB = pwordBits;
  QVERIFY2(sim::CreateCable(nameSpace, base, settings, &error), error.c_str());
}

// The test case's own cable on 378h, through which every port access of the
// process goes until Remove().
class OwnCable {
 public:
  // Makes it (its accesses costing `accessCostNs` each); its namespace.
  std::string Make(std::uint32_t accessCostNs) {
    nameSpace_ = OwnCableNamespace();
    MakeCable(nameSpace_, 0x378, 16, accessCostNs);
    port_ = sim::MakeSimulatedPortAccess();
    SetPortAccess(port_.get());
    return nameSpace_;
  }
  void Remove() {
    SetPortAccess(nullptr);
    port_.reset();
    std::string error;
    sim::RemoveCable(nameSpace_, 0x378, &error);
  }

 private:
  std::string nameSpace_;
  std::unique_ptr<PortAccess> port_;
};

// The window, shown and active (keyboard shortcuts need an active window).
inline std::unique_ptr<ui::TForm1> ShowForm() {
  auto form = std::make_unique<ui::TForm1>();
  form->show();
  form->activateWindow();
  if (!QTest::qWaitForWindowActive(form.get())) qWarning("the window did not become active");
  return form;
}

// Runs the event loop until the window ends it; 99 when it did not within
// two minutes, so that a fault fails instead of hanging.
inline int RunUntilTheWindowEnds() {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(120000);
  return QCoreApplication::exec();
}

// A mouse click on a list item, as a person makes it.
inline void ClickItem(QListWidget* list, QListWidgetItem* item,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  list->scrollToItem(item);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualItemRect(item).center());
}

inline void DoubleClickItem(QListWidget* list, QListWidgetItem* item) {
  list->scrollToItem(item);
  const QPoint at = list->visualItemRect(item).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Types `text` into `widget` one character at a time, each as the key event
// a keyboard delivers (a character outside the basic plane is one event).
inline void TypeText(QWidget* widget, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, n), Qt::NoModifier);
    i += n - 1;
  }
}

// `size` bytes that look random, the same for the same size and seed.
inline QByteArray Pattern(int size, std::uint32_t seed = 7) {
  QByteArray bytes(size, Qt::Uninitialized);
  std::uint32_t x = 0x9E3779B9u ^ seed ^ static_cast<std::uint32_t>(size);
  for (int i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x & 0xFF);
  }
  return bytes;
}

// The other side has ended (the window may have seen it end already while
// it took in what was queued at the end of its operation).
inline bool Finished(QProcess& peer) {
  return peer.state() == QProcess::NotRunning || peer.waitForFinished(120000);
}

// The port box set to 378h, typed as a user does.
inline void ChoosePort378(ui::TForm1& form) {
  form.ComboBox2->setFocus();
  form.ComboBox2->lineEdit()->selectAll();
  TypeText(form.ComboBox2->lineEdit(), "378h");
  QCOMPARE(State.PortValid, 1);
}

inline QListWidgetItem* ItemNamed(QListWidget* list, const QString& text) {
  const auto found = list->findItems(text, Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.first();
}

// The text a tool tip shows: Qt draws it as rich text when it looks like
// markup, else as it stands.
inline QString ShownToolTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument shown;
  shown.setHtml(tip);
  return shown.toPlainText();
}

// Whether `tip` is `text` broken into lines of at most `columns`
// characters (a break at a space takes the space's place).
inline bool IsWrappedFormOf(const QString& tip, const QString& text, int columns = 60) {
  for (const QString& line : tip.split('\n'))
    if (line.size() > columns) return false;
  QString bare = tip, whole = text;
  bare.remove('\n').remove(' ');
  whole.remove('\n').remove(' ');
  return bare == whole;
}

inline QStringList ItemTexts(const QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  return texts;
}

// Watches for the error box that `action` opens, keeps its text (and the
// format it is shown in) and closes it. Returns the text, empty when no box
// came.
template <typename Action>
QString TextOfErrorBoxFrom(Action action, Qt::TextFormat* format = nullptr) {
  QString seen;
  int looks = 0;
  QTimer watcher;
  watcher.setInterval(20);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    ++looks;
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen = box->text();
      if (format) *format = box->textFormat();
      box->done(QMessageBox::Ok);
    }
    // Give up after about a minute so that a missing box fails, not hangs.
    if (looks > 3000) watcher.stop();
  });
  watcher.start();
  action();
  return seen;
}

}  // namespace morvane::test
