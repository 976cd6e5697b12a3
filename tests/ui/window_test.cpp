// The main window: its start state, which button Enter presses from each
// control, Alt with other letters, how the program ends, the port combo box
// against simulated ports, the file-name box's OEM conversion, the progress
// bar, and how the value labels show their texts.
#include <QComboBox>
#include <cerrno>
#include <climits>
#include <cstring>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "label_targets.h"
#include "port/detection.h"
#include "port/port_access.h"
#include "port/state.h"
#include "scripted_port.h"
#include "transfer/messages.h"
#include "ui/file_selection.h"
#include "ui_test_support.h"

using morvane::State;
using morvane::ui::TForm1;

// Qt Test runs the private slots in the order they are declared and calls init() before each data
// row. A slot named after another with "_data" added supplies its rows. The tests share global
// state: State, the installed port access, the port items and the process's current directory. A
// test that changes one of these can affect those declared after it.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test knows these three by name: the first runs once before the tests, init() before each
  // test row, and cleanupTestCase() once after them. Renaming one would turn it into an ordinary
  // test.
  void initTestCase();
  void init();
  void cleanupTestCase();

  void startState();
  void tabOrder();
  void componentPlace_data();
  void componentPlace();
  void buttonPictures();
  void enterPressesButton_data();
  void enterPressesButton();
  void escapeLeavesWindowOpen();
  void altLettersDoNothing_data();
  void altLettersDoNothing();
  void endsProgram_data();
  void endsProgram();
  void portChoice_data();
  void portChoice();
  void reservedImplementationIsNoPort();
  void cardPortFollowsTheThree();
  void refusedPortSaysWhy();
  void takenSimulatedPortSaysWhy();
  void oemConversion_data();
  void oemConversion();
  void programTextIsNotConverted();
  void progressBarWithoutBlocks();
  void refreshPaintsAtOnce();
  void textsArePlain();
  void ownTextsFit_data();
  void ownTextsFit();
  void ownMessagesFit_data();
  void ownMessagesFit();
  void fileNotFoundSaysWhy();
  void longTextsAreCut_data();
  void longTextsAreCut();
  void windowIcon();

 private:
  // Part of each simulated cable's identity. Cables are removed under the same name they were made
  // with, so it must not change between initTestCase() and cleanupTestCase().
  std::string nameSpace_;
  // Owns the simulated access, while SetPortAccess() gets just the raw pointer. The object must
  // therefore stay alive as long as it is installed.
  std::unique_ptr<morvane::PortAccess> port_;
};

// The cables are made before the access is installed, so a form shown by a later test can find a
// port at each of the three bases. portChoice() expects just these widths: 16, 8 and 32 bits for
// 278h, 378h and 3BCh.
void WindowTest::initTestCase() {
  nameSpace_ = morvane::test::OwnCableNamespace();
  // One simulated port of each width the ECP standard knows.
  morvane::test::MakeCable(nameSpace_, 0x278, 16);
  morvane::test::MakeCable(nameSpace_, 0x378, 8);
  morvane::test::MakeCable(nameSpace_, 0x3BC, 32);
  port_ = morvane::sim::MakeSimulatedPortAccess();
  morvane::SetPortAccess(port_.get());
}

// Runs before each row, so a port or file chosen by one row does not count as chosen in the next.
void WindowTest::init() { morvane::ResetStateForTest(); }

void WindowTest::cleanupTestCase() {
  // Uninstalls the access before destroying it; the other order would leave the program with a
  // dangling pointer for a moment.
  morvane::SetPortAccess(nullptr);
  port_.reset();
  std::string error;
  // D010h is in the list because cardPortFollowsTheThree() adds that cable. The error text is not
  // checked, so a cable that does not exist, as when that test was not selected to run, does not
  // fail the cleanup.
  for (std::uint16_t base : {0x278, 0x378, 0x3BC, 0xD010}) morvane::sim::RemoveCable(nameSpace_, base, &error);
}

// Checks the form before any input. The expected values are also the starting point other tests
// build on: no port chosen, "*.*" in the file-name box and the focus on it.
void WindowTest::startState() {
  auto form = morvane::test::ShowForm();
  QCOMPARE(form->windowTitle(), QString("Morvane"));
  QCOMPARE(form->size(), QSize(561, 298));
  QCOMPARE(form->minimumSize(), form->maximumSize());  // not resizable
  QCOMPARE(form->pos(), QPoint(22, 24));
  QVERIFY(!(form->windowFlags() & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(form->windowFlags() & Qt::WindowCloseButtonHint);

  QCOMPARE(form->ComboBox2->currentText(), QString("Port"));
  // Index -1 means no item is chosen: "Port" is text in the edit field and not one of the three
  // items.
  QCOMPARE(form->ComboBox2->currentIndex(), -1);
  QCOMPARE(form->ComboBox2->count(), 3);
  QCOMPARE(State.PortValid, 0);
  // The value labels start empty. The failure message joins the label's name and its text, so it
  // shows which label held what.
  for (QLabel* value : {form->Label6, form->Label8, form->Label10, form->Label12, form->Label15,
                        form->Label18, form->Label19, form->Label20})
    QVERIFY2(value->text().isEmpty(), qPrintable(value->objectName() + value->text()));
  QCOMPARE(form->ProgressBar1->value(), 0);
  QCOMPARE(form->ProgressBar2->value(), 0);
  QCOMPARE(State.ProgressBar1->Position(), 0);
  for (QCheckBox* box : {form->CheckBox1, form->CheckBox2, form->CheckBox3, form->CheckBox4})
    QVERIFY(!box->isChecked());
  QCOMPARE(form->Edit1->text(), QString("*.*"));
  QVERIFY(form->Edit1->hasFocus());
  QVERIFY(State.FilePath.empty());
  QCOMPARE(State.NoFileSelected, 0);
  // The browser shows the directory the program started in.
  QCOMPARE(form->FileListBox1->Directory(), QDir::currentPath());
  QVERIFY(form->Send->isDefault());
  QCOMPARE(form->ComboBox2->view()->sizeHintForRow(0), 13);
}

// Walks the whole ring with Tab. It relies on Edit1 having the focus when the form is shown, so
// checking starts at index 1. Edit1 stands at the end again to prove that the twelfth Tab wraps
// round from ComboBox2 to the start.
void WindowTest::tabOrder() {
  auto form = morvane::test::ShowForm();
  const QList<QWidget*> expected = {form->Edit1,   form->DirectoryListBox1, form->FileListBox1,
                                    form->DriveComboBox1, form->Send, form->Receive1,
                                    form->Close,   form->CheckBox1, form->CheckBox2,
                                    form->CheckBox3, form->CheckBox4, form->ComboBox2,
                                    form->Edit1};
  for (int i = 1; i < expected.size(); ++i) {
    // The key goes to the widget that really has the focus, which may be a child such as a combo
    // box's line edit; sending it to expected[i - 1] would hide a wrong stop.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    // An editable combo box hands its focus to its line edit.
    while (focus && focus != expected[i] && focus->parentWidget() == expected[i]) focus = focus->parentWidget();
    QVERIFY2(focus == expected[i], qPrintable(QString("tab stop %1").arg(i)));
  }
}

void WindowTest::componentPlace_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("place");  // a label's size follows its text: width and height 0
  QTest::addColumn<QString>("text");
  // The text defaults to empty. For a button, componentPlace() takes that as "do not compare", so
  // the check boxes need no text here; for labels, line edits and editable combo boxes an empty
  // text is compared as such.
  const auto row = [](const char* name, int x, int y, int w, int h, const char* text = "") {
    QTest::newRow(name) << QString(name) << QRect(x, y, w, h) << QString::fromUtf8(text);
  };
  row("Edit1", 12, 8, 295, 26, "*.*");
  row("DirectoryListBox1", 12, 37, 146, 116);
  row("FileListBox1", 163, 37, 144, 140);
  row("DriveComboBox1", 12, 159, 146, 19);
  row("Send", 46, 190, 73, 26, "Send");
  row("Receive1", 46, 223, 73, 26, "Receive");
  // The ampersand belongs to the expected text: QAbstractButton::text() returns it, and it is what
  // makes Alt+C the shortcut that endsProgram() uses.
  row("Close", 46, 257, 73, 23, "&Close");
  row("Bevel1", 16, 184, 137, 104);
  row("Bevel2", 168, 184, 137, 104);
  row("Bevel3", 312, 8, 244, 281);
  row("CheckBox1", 195, 188, 14, 17);
  row("CheckBox2", 195, 216, 14, 17);
  row("CheckBox3", 195, 242, 14, 17);
  row("CheckBox4", 195, 268, 14, 17);
  row("Label1", 215, 190, 0, 0, "Read Only");
  row("Label2", 215, 218, 0, 0, "HiddenFiles");
  row("Label3", 215, 244, 0, 0, "System");
  row("Label4", 215, 270, 0, 0, "Archive");
  row("ComboBox2", 389, 21, 80, 21, "Port");
  row("ProgressBar2", 312, 56, 244, 9);
  row("Label16", 320, 72, 0, 0, "File name:");
  row("Label18", 376, 72, 0, 0);
  row("Label7", 320, 96, 0, 0, "File size:");
  row("Label8", 368, 96, 0, 0);
  row("Label13", 320, 120, 0, 0, "Size of block:");
  row("Label19", 392, 120, 0, 0);
  row("Label5", 320, 144, 0, 0, "Number of blocks:");
  row("Label6", 416, 144, 0, 0);
  row("Label17", 320, 168, 0, 0, "Block transfered at rate:");
  row("Label20", 440, 168, 0, 0);
  row("Label9", 320, 192, 0, 0, "File transfered at rate:");
  row("Label10", 432, 192, 0, 0);
  row("Label14", 320, 216, 0, 0, "Implementation:");
  row("Label15", 400, 216, 0, 0);
  row("Label11", 320, 240, 0, 0, "Status:");
  row("Label12", 361, 240, 0, 0);
  row("ProgressBar1", 312, 264, 244, 9);
}

// Looks the widget up by object name and compares its whole rectangle when the row gives a width.
// A label that sizes itself to its text depends on the font, so for it just the top left corner
// and the text are fixed.
void WindowTest::componentPlace() {
  QFETCH(QString, name);
  QFETCH(QRect, place);
  QFETCH(QString, text);
  auto form = morvane::test::ShowForm();
  auto* widget = form->findChild<QWidget*>(name);
  QVERIFY(widget);
  if (place.width() > 0) {
    QCOMPARE(widget->geometry(), place);
  } else {
    // Width 0 marks such a label. Its real width is tested further down against the font's measure
    // and not against a number.
    QCOMPARE(widget->pos(), place.topLeft());
    auto* label = qobject_cast<QLabel*>(widget);
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QVERIFY(!label->autoFillBackground());  // transparent
    // A caption fits its text and never reaches into the value beside it.
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
    // (A fallback face wider than the one the layout was made for would run into it.)
    const QHash<int, int> valueLeftByRow = {{72, 376},  {96, 368},  {120, 392}, {144, 416},
                                            {168, 440}, {192, 432}, {216, 400}, {240, 361}};
    // The captions of the readings all start at x 320, and their row's y finds the value beside
    // them. "File name:" at y 72 must end left of 376, where Label18 begins. The captions of the
    // check boxes start at 215 and the values further right, so both are passed over.
    if (place.x() == 320)
      QVERIFY2(widget->geometry().right() < valueLeftByRow.value(place.y()),
               qPrintable(QString("caption ends at %1").arg(widget->geometry().right())));
  }
  if (auto* label = qobject_cast<QLabel*>(widget); label && place.width() > 0) QCOMPARE(label->text(), text);
  if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !text.isEmpty()) QCOMPARE(button->text(), text);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) QCOMPARE(edit->text(), text);
  // An editable combo box is compared by its edit text. One that just offers a list shows its
  // current item, which depends on the machine, so it is passed over.
  if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->isEditable()) QCOMPARE(combo->currentText(), text);
}

// Compares the normal and the disabled picture of each button pixel by pixel: the normal one must
// hold colour, the disabled one must be visible and grey, and the two must differ.
void WindowTest::buttonPictures() {
  auto form = morvane::test::ShowForm();
  for (QPushButton* button : {form->Send, form->Receive1, form->Close}) {
    QCOMPARE(button->iconSize(), QSize(16, 16));
    // Both pictures are brought to one format, so that comparing the images and reading their
    // pixels mean the same for both.
    const QImage normal = button->icon().pixmap(16, 16, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage greyed = button->icon().pixmap(16, 16, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    // The size is checked before the loops, which read 16 by 16 pixels; pixel() outside an image
    // gives no valid colour.
    QCOMPARE(normal.size(), QSize(16, 16));
    QVERIFY2(normal != greyed, qPrintable(button->objectName()));
    bool colour = false, drawn = false;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const QRgb n = normal.pixel(x, y), g = greyed.pixel(x, y);
        // One visible pixel with unequal channels is enough: (200, 40, 40) sets the flag, (128,
        // 128, 128) does not. Fully transparent pixels are skipped because their colour is not
        // seen.
        colour |= qAlpha(n) != 0 && !(qRed(n) == qGreen(n) && qGreen(n) == qBlue(n));
        drawn |= qAlpha(g) != 0;
        // The disabled copy is grey only.
        if (qAlpha(g) != 0) QVERIFY(qRed(g) == qGreen(g) && qGreen(g) == qBlue(g));
      }
    }
    // Without "drawn", an entirely transparent disabled picture would pass the grey test, since
    // that test looks at visible pixels alone.
    QVERIFY2(colour && drawn, qPrintable(button->objectName()));
  }
}

// "control" and "pressed" are object names. Receive and Close press themselves when they hold the
// focus; from the other controls Enter goes to Send, the default button.
void WindowTest::enterPressesButton_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("pressed");
  QTest::newRow("file-name box") << "Edit1" << int(Qt::Key_Return) << "Send";
  QTest::newRow("file-name box, keypad Enter") << "Edit1" << int(Qt::Key_Enter) << "Send";
  QTest::newRow("directory list") << "DirectoryListBox1" << int(Qt::Key_Return) << "Send";
  QTest::newRow("file list") << "FileListBox1" << int(Qt::Key_Return) << "Send";
  QTest::newRow("drive selector") << "DriveComboBox1" << int(Qt::Key_Return) << "Send";
  QTest::newRow("check box 1") << "CheckBox1" << int(Qt::Key_Return) << "Send";
  QTest::newRow("check box 4") << "CheckBox4" << int(Qt::Key_Return) << "Send";
  QTest::newRow("port box, list closed") << "ComboBox2" << int(Qt::Key_Return) << "Send";
  QTest::newRow("Send") << "Send" << int(Qt::Key_Return) << "Send";
  QTest::newRow("Receive") << "Receive1" << int(Qt::Key_Return) << "Receive1";
  QTest::newRow("Close") << "Close" << int(Qt::Key_Return) << "Close";
}

// Presses Enter with the focus on one control and checks two things: that the right button was
// clicked exactly once and the others not at all, and that the control did not act on the key
// itself.
void WindowTest::enterPressesButton() {
  QFETCH(QString, control);
  QFETCH(int, key);
  QFETCH(QString, pressed);
  // A directory with a subdirectory, so that the directory list could enter one.
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkdir("inner"));
  // The current directory is set before the form is shown, because the browser opens in the
  // directory that is current at that time.
  QVERIFY(QDir::setCurrent(dir.path()));
  auto form = morvane::test::ShowForm();
  const QString shownBefore = form->DirectoryListBox1->Directory();
  // With "inner" as the current row, a list that handled Enter itself would change into it, and
  // the directory checks below would fail.
  form->DirectoryListBox1->setCurrentRow(form->DirectoryListBox1->count() - 1);  // "inner"

  QWidget* target = form->findChild<QWidget*>(control);
  QVERIFY(target);
  // The first cast guards the second: for a control that is not a check box the value is just
  // false, and it is not used later.
  const bool checkedBefore = qobject_cast<QCheckBox*>(target) && qobject_cast<QCheckBox*>(target)->isChecked();

  QSignalSpy send(form->Send, &QPushButton::clicked);
  QSignalSpy receive(form->Receive1, &QPushButton::clicked);
  QSignalSpy close(form->Close, &QPushButton::clicked);
  target->setFocus(Qt::TabFocusReason);
  // An editable combo box passes the focus to its line edit, so a focused child of the target
  // counts too.
  QTRY_VERIFY(QApplication::focusWidget() == target || QApplication::focusWidget()->parentWidget() == target);
  // A real keypad Enter arrives with the keypad modifier, so the simulated one carries it as well.
  const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
  QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);

  QCOMPARE(send.count(), pressed == "Send" ? 1 : 0);
  QCOMPARE(receive.count(), pressed == "Receive1" ? 1 : 0);
  QCOMPARE(close.count(), pressed == "Close" ? 1 : 0);
  // This holds for Close too: its click does not hide the window at once, and the end of the
  // program is taken up later, when events are processed.
  QVERIFY(form->isVisible());
  // A transfer button stores its modal result first; the window stays open.
  QCOMPARE(form->result(), pressed == "Send" ? 1 : pressed == "Receive1" ? 8 : 0);
  // Enter is never taken by the control itself.
  QCOMPARE(form->DirectoryListBox1->Directory(), shownBefore);
  QCOMPARE(QDir::currentPath(), shownBefore);
  if (auto* box = qobject_cast<QCheckBox*>(target)) QCOMPARE(box->isChecked(), checkedBefore);
  // No port has been chosen in this test, so Send and Receive stop at this message. Seeing it
  // proves that the button's handler ran, and not just that a click was signalled.
  if (pressed != "Close") QCOMPARE(QString::fromStdString(State.Label12->Text()), QString("No valid port selected!"));
  QCoreApplication::processEvents();  // lets a queued end of the program go by
}

// A Qt dialog normally answers Escape by rejecting and hiding itself. Rejection also gives result
// 0, so the visibility check is the one that would notice it.
void WindowTest::escapeLeavesWindowOpen() {
  auto form = morvane::test::ShowForm();
  for (QWidget* control : std::initializer_list<QWidget*>{form->Edit1, form->FileListBox1, form->CheckBox2}) {
    control->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(form->isVisible());
    QCOMPARE(form->result(), 0);
  }
}

// Three controls times three letters give nine rows: two controls where a letter could be typed
// and one list where it could start a search.
void WindowTest::altLettersDoNothing_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<int>("key");
  for (const char* control : {"Edit1", "ComboBox2", "FileListBox1"}) {
    for (const auto& [name, key] : {std::pair{"S", Qt::Key_S}, {"R", Qt::Key_R}, {"P", Qt::Key_P}})
      QTest::newRow(qPrintable(QString("Alt+%1 in %2").arg(name, control))) << control << int(key);
  }
}

void WindowTest::altLettersDoNothing() {
  // Only Alt+C is an accelerator of this window: Alt with another letter
  // neither types into a box nor searches a list.
  QFETCH(QString, control);
  QFETCH(int, key);
  QTemporaryDir dir;
  // Each tested letter has a file starting with it, so a list that searched on Alt+S would jump
  // from "a.txt" to "s.txt" and be noticed.
  for (const char* name : {"a.txt", "p.txt", "r.txt", "s.txt"}) {
    QFile file(QDir(dir.path()).filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  QVERIFY(QDir::setCurrent(dir.path()));
  auto form = morvane::test::ShowForm();
  form->ComboBox2->setFocus();
  form->ComboBox2->lineEdit()->selectAll();
  // Typing the full name of an item selects it and detects the port. A letter that got into the
  // box afterwards would change the text, the index and PortValid together.
  morvane::test::TypeText(form->ComboBox2->lineEdit(), "378h");
  QCOMPARE(State.PortValid, 1);
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "a.txt"));
  QCOMPARE(form->Edit1->text(), QString("a.txt"));

  QWidget* target = form->findChild<QWidget*>(control);
  QVERIFY(target);
  target->setFocus(Qt::TabFocusReason);
  // With the whole text selected, a single typed letter would replace all of it, which makes a
  // leak plain to see.
  if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) edit->selectAll();
  // The spies are created after the preparing click on "a.txt", so that click is not counted and
  // all counts start at 0.
  QSignalSpy clicks(form->FileListBox1, &morvane::ui::FileListBox::Click);
  QSignalSpy send(form->Send, &QPushButton::clicked);
  QSignalSpy receive(form->Receive1, &QPushButton::clicked);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::AltModifier);

  QCOMPARE(form->Edit1->text(), QString("a.txt"));
  QCOMPARE(form->ComboBox2->currentText(), QString("378h"));
  QCOMPARE(form->ComboBox2->currentIndex(), 1);
  QCOMPARE(State.PortValid, 1);
  QCOMPARE(form->FileListBox1->currentItem()->text(), QString("a.txt"));
  QCOMPARE(form->FileListBox1->selectedItems().size(), 1);
  QCOMPARE(clicks.count(), 0);
  QCOMPARE(send.count() + receive.count(), 0);
  // The status still carries the text of the preparing click. A button press or a new file choice
  // would have been expected to replace it.
  QCOMPARE(form->Label12->text(), QString("a.txt selected"));
  QVERIFY(form->isVisible());
  // Leaves the temporary directory before its object removes it at the end of the scope, so the
  // process does not stay in a directory that is gone.
  QDir::setCurrent(QDir::tempPath());
}

void WindowTest::endsProgram_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Alt+C") << "alt+c";
  QTest::newRow("the close box") << "close box";
  QTest::newRow("a click on Close") << "click";
}

// Runs a real event loop and lets one user action end it. The action is queued first, because
// exec() does not return until something ends the loop.
void WindowTest::endsProgram() {
  QFETCH(QString, how);
  auto form = morvane::test::ShowForm();
  QSignalSpy close(form->Close, &QPushButton::clicked);
  // A zero timer fires once exec() is running, so the action meets a live loop. The form is its
  // context: were the form destroyed first, the call would be dropped.
  QTimer::singleShot(0, form.get(), [&] {
    if (how == "alt+c") QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
    else if (how == "click") QTest::mouseClick(form->Close, Qt::LeftButton);
    else form->windowHandle()->close();
  });
  // Ends a loop that did not end by itself with another status, so a fault fails.
  QTimer guard;
  guard.setSingleShot(true);
  connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  // One minute in milliseconds. If the action has no effect, the loop ends with 99 and the
  // comparison with 0 fails, instead of the test hanging.
  guard.start(60000);
  const int status = QCoreApplication::exec();
  QCOMPARE(status, 0);
  // Closing the window by its frame does not pass through the Close button, so no click is counted
  // there; the program must end all the same.
  QCOMPARE(close.count(), how == "close box" ? 0 : 1);
}

void WindowTest::portChoice_data() {
  QTest::addColumn<int>("picked");      // item chosen from the list, -1 for none
  QTest::addColumn<QString>("typed");   // then typed over the whole text
  QTest::addColumn<int>("backspaces");  // then taken back
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("implementation");
  QTest::addColumn<int>("valid");
  QTest::addColumn<int>("use16");
  QTest::addColumn<int>("base");
  QTest::newRow("pick 278h, a 16-bit port") << 0 << "" << 0 << 0 << "16-bit implementation" << 1 << 1 << 0x278;
  QTest::newRow("pick 378h, an 8-bit port") << 1 << "" << 0 << 1 << "8-bit implementation" << 1 << 0 << 0x378;
  // A 32-bit port is run in 16-bit mode: use16 is 1 as for 278h, and just the text tells them
  // apart.
  QTest::newRow("pick 3BCh, a 32-bit port") << 2 << "" << 0 << 2 << "32-bit implementation, 16-bit used" << 1 << 1 << 0x3BC;
  QTest::newRow("type 3BCh") << -1 << "3BCh" << 0 << 2 << "32-bit implementation, 16-bit used" << 1 << 1 << 0x3BC;
  // "378h" minus one character is "378", which names no item. The index falls to -1 and the port
  // is no longer valid, but the implementation text, the width and the base of the last detection
  // stay as they were.
  QTest::newRow("pick, then edit to no item") << 1 << "378h" << 1 << -1 << "8-bit implementation" << 0 << 0 << 0x378;
  QTest::newRow("16-bit, then edit to no item") << 0 << "27" << 0 << -1 << "16-bit implementation" << 0 << 1 << 0x278;
  // Items are matched with regard to case: "3bch" is not "3BCh", so nothing is detected and the
  // base stays 0.
  QTest::newRow("type an item in other case") << -1 << "3bch" << 0 << -1 << "" << 0 << 0 << 0;
  QTest::newRow("type text naming no port") << -1 << "port 5" << 0 << -1 << "" << 0 << 0 << 0;
}

// Each row goes through up to three steps in a fixed order: pick from the list, type over the
// text, take characters back. The checks look at the end state, so a row can show what remains
// from an earlier step.
void WindowTest::portChoice() {
  QFETCH(int, picked);
  QFETCH(QString, typed);
  QFETCH(int, backspaces);
  QFETCH(int, index);
  QFETCH(QString, implementation);
  QFETCH(int, valid);
  QFETCH(int, use16);
  QFETCH(int, base);
  auto form = morvane::test::ShowForm();
  morvane::ui::PortComboBox* box = form->ComboBox2;

  if (picked >= 0) {
    // Open the list, move to the item and take it with Enter, as a person does.
    box->setFocus();
    box->showPopup();
    // The popup may open and close with a delay, so the test waits for each change; a key sent too
    // early would miss the list.
    QTRY_VERIFY(box->view()->isVisible());
    box->view()->setCurrentIndex(box->model()->index(picked, 0));
    QTest::keyClick(box->view(), Qt::Key_Return);
    QTRY_VERIFY(!box->view()->isVisible());
    QCOMPARE(box->currentText(), box->itemText(picked));
  }
  if (!typed.isEmpty()) {
    box->lineEdit()->setFocus();
    box->lineEdit()->selectAll();
    morvane::test::TypeText(box->lineEdit(), typed);
  }
  for (int i = 0; i < backspaces; ++i) QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);

  QCOMPARE(box->currentIndex(), index);
  QCOMPARE(form->Label15->text(), implementation);
  QCOMPARE(int(State.PortValid), valid);
  QCOMPARE(int(State.Use16Bit), use16);
  QCOMPARE(int(State.PortBase), base);
  // The register lies at a fixed distance from a legacy base: 378h + 402h gives 77Ah. Rows with
  // base 0 detected no port, so there is nothing to derive.
  if (base != 0) QCOMPARE(int(State.EcrPort), base + 0x402);
  // Nothing typed is ever added to the list.
  QCOMPARE(box->count(), 3);
  if (!typed.isEmpty()) {
    QString left = typed;
    // The expected text is what was typed minus the backspaces, "378h" with one taken back giving
    // "378". It proves that the box does not complete or restore the text by itself.
    left.chop(backspaces);
    QCOMPARE(box->currentText(), left);
  }
}

void WindowTest::reservedImplementationIsNoPort() {
  morvane::test::ScriptedPort reserved;
  reserved.AnswerAlways(0x778, 0xFF);  // configuration register A: implementation id 7
  // Replaces the simulated access until the end of the scope. The scripted port is declared first,
  // so it is destroyed after this guard and is not left installed when it goes.
  morvane::ScopedPortAccess use(reserved);
  auto form = morvane::test::ShowForm();
  form->ComboBox2->setFocus();
  QTest::keyClick(form->ComboBox2, Qt::Key_Down);  // from no item to the first ...
  QTest::keyClick(form->ComboBox2, Qt::Key_Down);  // ... to "378h"
  QCOMPARE(form->ComboBox2->currentIndex(), 1);
  QCOMPARE(form->Label15->text(), QString("Not a valid ECP port"));
  QCOMPARE(State.PortValid, 0);
  QCOMPARE(form->Label12->text(), QString());  // detection never touches the status
}

// A card the kernel knows comes after the three items, named by its base;
// picking it detects the port at its own ECP block (a simulated cable at D010h).
void WindowTest::cardPortFollowsTheThree() {
  // The cable must exist before the item is picked, because moving onto the item starts the
  // detection at once.
  morvane::test::MakeCable(nameSpace_, 0xD010, 16);
  // The item list is global, so the original is kept and put back at the end; a fourth item would
  // break the tests that count three.
  const auto legacy = morvane::PortItems();
  auto items = legacy;
  // The third value is the ECP block's own base. It is not derived from the port base here: the
  // legacy rule would put the control register at D010h + 402h = D412h, but the test expects
  // D002h, just above the FIFO at D000h.
  items.push_back({"D010h", 0xD010, 0xD000});
  morvane::SetPortItems(items);
  auto form = morvane::test::ShowForm();
  QCOMPARE(form->ComboBox2->count(), 4);
  const QStringList expected{"278h", "378h", "3BCh", "D010h"};
  for (int i = 0; i < 4; ++i) QCOMPARE(form->ComboBox2->itemText(i), expected[i]);
  form->ComboBox2->setFocus();
  // The first Down goes from no item to index 0, so four presses end at index 3. The three items
  // passed on the way are selected too, and the checks see the result of the last one.
  for (int i = 0; i < 4; ++i) QTest::keyClick(form->ComboBox2, Qt::Key_Down);
  QCOMPARE(form->ComboBox2->currentIndex(), 3);
  QCOMPARE(form->Label15->text(), QString("16-bit implementation"));
  QCOMPARE(State.PortValid, 1);
  QCOMPARE(int(State.EcrPort), 0xD002);
  QCOMPARE(form->ComboBox2->toolTip(), QString::fromStdString("simulated cable, namespace " + nameSpace_));
  QCOMPARE(int(State.FifoPort), 0xD000);
  morvane::SetPortItems(legacy);
}

// A backend that refuses the choice: no register is touched, the port is
// not valid, and the implementation label says why.
void WindowTest::refusedPortSaysWhy() {
  // A port access that refuses each choice and counts register accesses. Its reads return fixed
  // values that do not matter, since the test requires that none takes place.
  class Refusing final : public morvane::PortAccess {
   public:
    std::uint8_t ReadByte(std::uint16_t) override { ++touched; return 0x10; }
    void WriteByte(std::uint16_t, std::uint8_t) override { ++touched; }
    std::uint16_t ReadWord(std::uint16_t) override { ++touched; return 0; }
    void WriteWord(std::uint16_t, std::uint16_t) override { ++touched; }
    // Does not count as touching the port: asking for a port has to be possible without any
    // register access.
    morvane::PortSelection SelectPort(std::uint16_t, std::uint16_t) override {
      chosen = true;
      return {morvane::PortRefusal::DeviceInUse, "parport0 is in use by another program"};
    }
    std::string Description() const override {
      return chosen ? "real port 378h (parport1): parport1 is in use by lp" : "real port";
    }
    // Switches the description from the general text to the one naming the holder. The box's tool
    // tip can show the latter just if it is fetched after the port was asked for.
    bool chosen = false;
    int touched = 0;
  } refusing;
  morvane::ScopedPortAccess use(refusing);
  auto form = morvane::test::ShowForm();
  form->ComboBox2->setFocus();
  QTest::keyClick(form->ComboBox2, Qt::Key_Down);
  QTest::keyClick(form->ComboBox2, Qt::Key_Down);
  QCOMPARE(form->ComboBox2->currentIndex(), 1);
  QCOMPARE(State.PortValid, 0);
  QCOMPARE(form->Label15->text(), QString("Port in use elsewhere"));
  QCOMPARE(morvane::test::ShownToolTip(form->Label15->toolTip()), QString("parport0 is in use by another program"));
  // Both ports passed on the way, 278h and 378h, were refused, so the count covers two attempts.
  QCOMPARE(refusing.touched, 0);
  // The port box says who holds the port.
  QCOMPARE(form->ComboBox2->toolTip(), QString("real port 378h (parport1): parport1 is in use by lp"));
}

void WindowTest::takenSimulatedPortSaysWhy() {
  // A simulated port whose cable has both ends taken by others is refused
  // as a port another program holds, with the holders in the tool tip.
  morvane::test::MakeCable(nameSpace_, 0x278, 16);
  auto first = morvane::sim::MakeSimulatedPortAccess();
  auto second = morvane::sim::MakeSimulatedPortAccess();
  // A cable has two ends, and these two objects take both. The form uses the fixture's own access,
  // which then finds no end free.
  QVERIFY(first->SelectPort(0x278, 0).Usable());
  QVERIFY(second->SelectPort(0x278, 0).Usable());
  auto form = morvane::test::ShowForm();
  form->ComboBox2->setFocus();
  QTest::keyClick(form->ComboBox2, Qt::Key_Down);  // 278h
  QCOMPARE(form->ComboBox2->currentIndex(), 0);
  QCOMPARE(State.PortValid, 0);
  QCOMPARE(form->Label15->text(), QString("Port in use elsewhere"));
  // Both holders live in the test program itself, so the tool tip names the same process for end A
  // and end B.
  const QString pid = QString::number(QCoreApplication::applicationPid());
  const QString tip = morvane::test::ShownToolTip(form->Label15->toolTip());
  QVERIFY2(morvane::test::IsWrappedFormOf(
               tip, "both ends of the simulated cable are taken: end A is held by process " + pid +
                        ", end B is held by process " + pid),
           qPrintable(tip));
  // Once an end is free again, choosing the port takes it.
  second.reset();
  // The box already stands on 278h, and choosing it again would be no change. Clearing the choice
  // first makes the way back to item 0 a real one, which runs the detection again.
  form->ComboBox2->setCurrentIndex(-1);
  QTest::keyClick(form->ComboBox2, Qt::Key_Up);
  QTest::keyClick(form->ComboBox2, Qt::Key_Down);
  QCOMPARE(form->ComboBox2->currentIndex(), 0);
  QCOMPARE(State.PortValid, 1);
  QCOMPARE(form->Label15->text(), QString("16-bit implementation"));
  // The reason for the earlier refusal must go away with it, or a working port would still explain
  // why it cannot be used.
  QVERIFY(form->Label15->toolTip().isEmpty());
  first.reset();
  // Makes the 278h cable once more, after the last extra holder has let go, with the width the
  // other tests expect.
  morvane::test::MakeCable(nameSpace_, 0x278, 16);
}

// A character that code page 437 lacks becomes "?", one for one. No similar letter is put in its
// place: "Ā" does not turn into "A".
void WindowTest::oemConversion_data() {
  QTest::addColumn<bool>("on");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("shown");
  QTest::newRow("ASCII") << true << "name.txt" << "name.txt";
  QTest::newRow("letters code page 437 holds") << true << QString::fromUtf8("Übergrößé") << QString::fromUtf8("Übergrößé");
  QTest::newRow("euro sign") << true << QString::fromUtf8("a€b") << "a?b";
  QTest::newRow("Latin letter outside it") << true << QString::fromUtf8("Āx") << "?x";
  // The code page has one character for beta and sharp s, and it is mapped to "ß". So alpha
  // survives while the Greek "β" becomes "?".
  QTest::newRow("Greek it holds and does not") << true << QString::fromUtf8("αβ") << QString::fromUtf8("α?");
  QTest::newRow("before the first choice: unconverted") << false << QString::fromUtf8("a€Ā") << QString::fromUtf8("a€Ā");
}

void WindowTest::oemConversion() {
  QFETCH(bool, on);
  QFETCH(QString, typed);
  QFETCH(QString, shown);
  auto form = morvane::test::ShowForm();
  // The conversion is a switch of the box and has to be set before typing, since it acts on the
  // keys as they arrive.
  form->Edit1->SetOemConvert(on);
  form->Edit1->setFocus();
  form->Edit1->selectAll();
  morvane::test::TypeText(form->Edit1, typed);
  QCOMPARE(form->Edit1->text(), shown);
  // Replacing a character must not move the cursor or leave it inside the text, or the next
  // character typed would land in the wrong place.
  QCOMPARE(form->Edit1->cursorPosition(), shown.size());
}

// Text set by the program bypasses the conversion, and typing beside it must not convert it
// afterwards: the leading "€" stays while the typed one becomes "?".
void WindowTest::programTextIsNotConverted() {
  auto form = morvane::test::ShowForm();
  form->Edit1->SetOemConvert(true);
  State.Edit1->SetText("€.txt");  // set by the program
  QCOMPARE(form->Edit1->text(), QString::fromUtf8("€.txt"));
  form->Edit1->setFocus();
  // Puts the cursor behind the "€", so the typed characters go into the middle of the text the
  // program set.
  form->Edit1->setCursorPosition(1);
  // A character outside the basic plane arrives as one key event of two halves.
  morvane::test::TypeText(form->Edit1, QString::fromUtf8("😀é€"));
  QCOMPARE(form->Edit1->text(), QString::fromUtf8("€?é?.txt"));
  // The cursor started at 1 and three characters were inserted, "?", "é" and "?", so it stands at
  // 4. The two halves of the emoji count as one "?"; two would give 5.
  QCOMPARE(form->Edit1->cursorPosition(), 4);
}

void WindowTest::progressBarWithoutBlocks() {
  auto form = morvane::test::ShowForm();
  // An empty file has no block: the maximum is 0, which must not start Qt's busy bar.
  State.ProgressBar1->SetMaximum(0);
  State.ProgressBar1->SetPosition(0);
  // Qt shows the busy animation when minimum and maximum are both 0, so the widget must keep a
  // real range although the logic asked for 0.
  QVERIFY(form->ProgressBar1->maximum() > form->ProgressBar1->minimum());
  QCOMPARE(form->ProgressBar1->value(), 0);
  // The logic still reads back the 0 it set; the range of the widget is its own matter.
  QCOMPARE(State.ProgressBar1->Maximum(), 0);
  // Steps never run past the maximum, and the bar shows what the logic set.
  State.ProgressBar1->SetMaximum(3);
  State.ProgressBar1->SetStep(1);
  // Five steps of 1 against a maximum of 3: the position reaches 3 and the last two steps change
  // nothing.
  for (int i = 0; i < 5; ++i) State.ProgressBar1->StepIt();
  QCOMPARE(State.ProgressBar1->Position(), 3);
  QCOMPARE(form->ProgressBar1->value(), 3);
  QCOMPARE(form->ProgressBar1->maximum(), 3);
  QCOMPARE(form->ProgressBar2->value(), 0);
}

namespace {
// Counts the paints a widget receives.
class PaintCounter : public QObject {
 public:
  // Starts at 0 with each counter. The tests compare it before and after a call, since one call
  // may cause more than one paint.
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // Returning false passes the event on to the widget, so it is still painted; true would
    // swallow the paint and change what is being tested.
    return false;
  }
};
}  // namespace

void WindowTest::refreshPaintsAtOnce() {
  // A transfer never returns to the event loop: what it refreshes must be
  // painted inside the call, and a label must take the size of its new text.
  auto form = morvane::test::ShowForm();
  // Lets the paints from showing the form happen first, so they are not counted as the effect of
  // the calls below.
  QCoreApplication::processEvents();
  PaintCounter label, bar;
  form->Label12->installEventFilter(&label);
  form->ProgressBar1->installEventFilter(&bar);

  const QString longText = "Checksum error on block 12";
  State.Label12->SetText(longText.toStdString());
  QCOMPARE(label.paints, 0);  // setting alone waits for the event loop
  State.Label12->Refresh();
  QVERIFY(label.paints >= 1);
  QVERIFY(form->Label12->width() >= form->Label12->fontMetrics().horizontalAdvance(longText));
  const int longWidth = form->Label12->width();
  State.Label12->SetText("Data received");
  State.Label12->Refresh();
  QVERIFY(form->Label12->width() < longWidth);

  State.ProgressBar1->SetMaximum(10);
  // Taken after the maximum was set, so a paint caused by that call is not credited to StepIt().
  const int before = bar.paints;
  State.ProgressBar1->StepIt();
  QVERIFY(bar.paints > before);
  QCOMPARE(form->ProgressBar1->value(), 1);
}

// Tests both the setting, which each label must have, and its effect on one label and on the
// file-name box.
void WindowTest::textsArePlain() {
  // Every text the window shows comes from a file name, a peer or the
  // program's messages: markup in it is shown as it stands.
  auto form = morvane::test::ShowForm();
  for (QLabel* label : form->findChildren<QLabel*>())
    QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
  const QString markup = "<font size=7>Data received";
  State.Label18->SetText(markup.toStdString());
  State.Label18->Refresh();
  QCOMPARE(form->Label18->text(), markup);
  const QFontMetrics metrics(form->Label18->font());
  // Measured with the tags included. Were the markup interpreted, the tags would vanish and the
  // label would be narrower than this.
  QVERIFY(form->Label18->width() >= metrics.horizontalAdvance(markup));
  // One line of the normal font plus 2 pixels of slack; text drawn at font size 7 would be clearly
  // taller.
  QVERIFY(form->Label18->height() <= metrics.height() + 2);  // no large font
  State.Edit1->SetText(markup.toStdString());
  QCOMPARE(form->Edit1->text(), markup);
}

void WindowTest::ownTextsFit_data() {
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("text");
  // The row's name is made of label and text, so a failure names the message that did not fit. The
  // views are converted with their length, because a string_view need not end in a null character.
  const auto row = [](const char* label, std::string_view text) {
    QTest::newRow(qPrintable(QString("%1 %2").arg(label).arg(QString::fromUtf8(text.data(), text.size()))))
        << QString(label) << QString::fromUtf8(text.data(), text.size());
  };
  namespace msg = morvane::msg;
  for (std::string_view text :
       {msg::NoValidPort, msg::NoValidFile, msg::FileNotFound, msg::SendTimeout01,
        msg::SendTimeout02, msg::SendTimeout03, msg::SendTimeout04, msg::DataTransmitted,
        msg::ReceiveTimeout01, msg::ReceiveTimeout02, msg::ReceiveTimeout04,  // 03 reads as the send's
        msg::DataReceived})
    row("Label12", text);
  // Both spellings occur as rows, with and without the space before the number, each with a
  // five-digit block number to give the long case.
  row("Label12", "Checksum error on block33290");
  row("Label12", "Checksum error on block 33290");
  row("Label15", "32-bit implementation, 16-bit used");
  row("Label15", "Not a valid ECP port");
  row("Label19", msg::BlockSizeText);
  // The largest signed 32-bit number, ten digits long.
  row("Label8", "2147483647");
  row("Label6", "33290");
  // Close to the largest finite double, written with many digits and a three-digit exponent, which
  // makes it a very wide reading.
  row("Label10", "1.7976931348623E308");
  row("Label20", "1.7976931348623E308");
}

void WindowTest::ownTextsFit() {
  QFETCH(QString, label);
  QFETCH(QString, text);
  auto form = morvane::test::ShowForm();
  auto* shown = form->findChild<QLabel*>(label);
  QVERIFY(shown);
  morvane::TextTarget* target = morvane::test::LabelTarget(label.toStdString());
  QVERIFY(target);
  target->SetText(text.toStdString());
  QCOMPARE(shown->text(), text);
  // An empty tool tip shows that the label did not cut the text; a cut text would be offered whole
  // there.
  QVERIFY(shown->toolTip().isEmpty());
  QVERIFY(shown->width() >= shown->fontMetrics().horizontalAdvance(text));
  QVERIFY(shown->geometry().right() < form->Bevel3->geometry().right());  // inside the frame
}

void WindowTest::ownMessagesFit_data() {
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("shortForm");
  QTest::addColumn<QString>("detail");
  namespace msg = morvane::msg;
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };
  const auto v = [](std::string_view s) { return QString::fromUtf8(s.data(), s.size()); };
  // Long names and the longest numbers and reasons the texts can carry.
  const std::string name = std::string(120, 'n') + ".txt";
  const std::string wide = "\u4E2D\u6587\u540D\u5B57\u7684\u6587\u4EF6.txt";
  // Each result is copied into a string at once, because a later call of strerror() may overwrite
  // the buffer an earlier one returned.
  const std::string io = std::strerror(EIO), denied = std::strerror(EACCES);
  // Either of the last two may be empty. No short form means that the text itself is expected to
  // fit; no detail means that the tool tip has nothing to add to it.
  struct Row { const char* what; const char* label; QString text, shortForm, detail; };
  const Row rows[] = {
      {"name not representable", "Label12", q(msg::NameNotRepresentable(wide)), v(msg::ShortNameNotRepresentable), {}},
      {"not a regular file", "Label12", q(msg::NotARegularFile(name)), v(msg::ShortNotARegularFile), {}},
      {"too large", "Label12", q(msg::FileTooLarge(name)), v(msg::ShortFileTooLarge), {}},
      {"size unknown", "Label12", q(msg::FileSizeUnknown(name, io)), v(msg::ShortFileSizeUnknown), {}},
      {"block read short", "Label12", q(msg::BlockReadShort(name, 33290, 64510, 64509, io)),
       q(msg::ShortBlockReadShort(33290)), {}},
      {"send attempts", "Label12", q(msg::SendAttemptLimit(33290, 16)), q(msg::ShortAttemptLimit(33290, 16)), {}},
      {"negative size", "Label12", q(msg::NegativeSize(INT32_MIN)), v(msg::ShortNegativeSize), {}},
      {"name refused", "Label12", q(msg::NameRefused(name, msg::ReasonUndefinedByte)), v(msg::ShortNameRefused), {}},
      {"cannot create", "Label12", q(msg::CannotCreate(name, msg::ReasonNotRegular)), v(msg::ShortCannotCreate), {}},
      {"cannot write", "Label12", q(msg::CannotWrite(name, msg::ReasonShortWrite)), v(msg::ShortCannotWrite), {}},
      {"receive attempts", "Label12", q(msg::ReceiveAttemptLimit(33290, 16)), q(msg::ShortAttemptLimit(33290, 16)), {}},
      {"file not found", "Label12", v(msg::FileNotFound), {}, q(msg::CannotOpen(name, denied))},
      {"port in use", "Label15", "Port in use elsewhere", {},
       "both ends of the simulated cable are taken: end A is held by process 4194304, end B is held by process 4194303"},
  };
  for (const Row& r : rows) QTest::newRow(r.what) << r.label << r.text << r.shortForm << r.detail;
}

void WindowTest::ownMessagesFit() {
  // Each text the program adds fits its label whole, or its short form
  // does, measured in the label's font; what is not shown (the whole text,
  // the detail) is in the tool tip in lines of at most 60 characters.
  QFETCH(QString, label);
  QFETCH(QString, text);
  QFETCH(QString, shortForm);
  QFETCH(QString, detail);
  auto form = morvane::test::ShowForm();
  auto* shown = form->findChild<QLabel*>(label);
  morvane::TextTarget* target = label == "Label12" ? State.Label12 : State.Label15;
  const std::string whole = text.toStdString(), brief = shortForm.toStdString(), more = detail.toStdString();
  target->SetTextNoted(whole, {brief, more});
  QCOMPARE(QString::fromStdString(target->Text()), text);
  // The rightmost pixel inside the frame, in the form's coordinates: contentsRect() leaves out the
  // frame's border but counts from the frame's own corner, so its left edge is added.
  const int frameInside = form->Bevel3->geometry().left() + form->Bevel3->contentsRect().right();
  // QRect's right edge is the last pixel that belongs to it, hence the + 1. If frameInside were
  // 554, a label at x 361 would have 554 - 361 + 1 = 194 pixels.
  const int room = frameInside - shown->x() + 1;
  // Which form is expected is worked out from the font in use, so the test holds with a wider or
  // narrower face on another machine.
  const bool wholeFits = shown->fontMetrics().horizontalAdvance(text) <= room;
  QCOMPARE(shown->text(), wholeFits ? text : shortForm);
  QVERIFY2(shown->fontMetrics().horizontalAdvance(shown->text()) <= room,
           qPrintable(QString("%1 px of %2").arg(shown->fontMetrics().horizontalAdvance(shown->text())).arg(room)));
  QVERIFY(shown->geometry().right() <= frameInside);
  // Collects what the label does not show, the whole text before the detail, one per line. If both
  // are absent the expected tool tip is empty.
  QStringList hidden;
  if (!wholeFits) hidden << text;
  if (!detail.isEmpty()) hidden << detail;
  const QString tip = morvane::test::ShownToolTip(shown->toolTip());
  QVERIFY2(morvane::test::IsWrappedFormOf(tip, hidden.join('\n')), qPrintable(tip));
}

void WindowTest::fileNotFoundSaysWhy() {
  // A file that cannot be opened: the status says "File not found!" and
  // its tool tip why.
  auto form = morvane::test::ShowForm();
  // A relative name, looked up in the directory that is current at this point, where no such file
  // may exist.
  morvane::ChooseFile("no-such-file.txt");
  QCOMPARE(form->Label12->text(), QString("File not found!"));
  QCOMPARE(morvane::test::ShownToolTip(form->Label12->toolTip()),
           QString("Cannot open \"no-such-file.txt\": ") + std::strerror(ENOENT));
  // A directory gets the program's own reason, not the system's error text, so this part does not
  // depend on strerror().
  morvane::ChooseFile(".");
  QCOMPARE(morvane::test::ShownToolTip(form->Label12->toolTip()), QString("Cannot open \".\": it is a directory"));
}

// The rows with tags and entities check that a long name is cut and shown in the tool tip
// literally. In the last row the word "selected" sits in the part that gets cut off.
void WindowTest::longTextsAreCut_data() {
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("text");
  QTest::newRow("a refusal") << "Label12"
      << QString::fromStdString(morvane::msg::NotARegularFile("the-holiday-pictures.fifo"));
  QTest::newRow("a long name") << "Label18" << QString(200, 'n') + ".txt";
  QTest::newRow("a long name with markup") << "Label18" << "<b>" + QString(100, 'b') + "</b>&amp;";
  QTest::newRow("a long name with an entity") << "Label18" << QString(100, 'e') + "&amp;.txt";
  QTest::newRow("a long choice") << "Label12" << QString(80, 'x') + ".bin selected";
}

void WindowTest::longTextsAreCut() {
  // A text wider than its place, with no short form, ends in "…" inside
  // the readings frame and is whole in the tool tip, in lines of at most 60
  // characters; the logic still reads the whole text.
  QFETCH(QString, label);
  QFETCH(QString, text);
  auto form = morvane::test::ShowForm();
  auto* shown = form->findChild<QLabel*>(label);
  morvane::TextTarget* target = morvane::test::LabelTarget(label.toStdString());
  QVERIFY(target);
  target->SetText(text.toStdString());
  target->Refresh();
  // Cutting affects the display alone: the target still returns the full text after the refresh.
  QCOMPARE(QString::fromStdString(target->Text()), text);
  QVERIFY2(shown->text().endsWith(QChar(0x2026)), qPrintable(shown->text()));
  // Without its last character, the ellipsis, the shown text must be the unchanged beginning of
  // the full one.
  QVERIFY(text.startsWith(shown->text().chopped(1)));
  QVERIFY(shown->width() >= shown->fontMetrics().horizontalAdvance(shown->text()));
  const int frameInside = form->Bevel3->geometry().left() + form->Bevel3->contentsRect().right();
  QVERIFY2(shown->geometry().right() <= frameInside, qPrintable(QString::number(shown->geometry().right())));
  // Qt draws a tool tip that looks like markup as rich text, so its raw string may differ from
  // what a reader sees. The comparison therefore uses the shown text, and the raw string is
  // compared too where the text has no markup.
  const QString tip = morvane::test::ShownToolTip(shown->toolTip());
  QVERIFY2(morvane::test::IsWrappedFormOf(tip, text), qPrintable(tip));
  // A text free of markup is the tool tip itself: plain, in short lines.
  if (!Qt::mightBeRichText(text)) QCOMPARE(shown->toolTip(), tip);
  // A text that fits again has no tool tip.
  target->SetText("Data received");
  QCOMPARE(shown->text(), QString("Data received"));
  // The same label held a cut text a moment ago, so this shows that the old tool tip is removed
  // and does not outlive its text.
  QVERIFY(shown->toolTip().isEmpty());
}

void WindowTest::windowIcon() {
  // The window carries the project's icon, the picture the desktop entry names.
  auto form = morvane::test::ShowForm();
  QVERIFY(!form->windowIcon().isNull());
  QSvgRenderer source(QString(MORVANE_ICON_PATH));
  // An SVG that failed to load would draw nothing, and the test would then compare the icon with
  // an empty picture.
  QVERIFY(source.isValid());
  QImage expected(64, 64, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels. They must be cleared, because the drawing does not cover
  // the transparent parts.
  expected.fill(Qt::transparent);
  QPainter painter(&expected);
  source.render(&painter);
  // Ends the painting before the image is read, so the painter no longer holds it when the
  // comparison is made.
  painter.end();
  const QImage icon = form->windowIcon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QCOMPARE(icon.size(), QSize(64, 64));
  // Compares each pixel exactly, which needs both pictures in the same size and format; that is
  // why the icon was converted above.
  QVERIFY(icon == expected);
}

// Supplies main() with a QApplication, which the widgets need, and runs the slots. Because the
// class with Q_OBJECT is defined in a .cpp file, the generated moc code has to be included after
// it.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
