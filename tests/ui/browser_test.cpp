// The file browser and the file choice: what the file list lists, what a
// click, a Ctrl+click and a Shift+click choose, the attribute boxes, the
// current directory as the lists move, and what a directory that cannot be
// entered does. Every case runs in a directory of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "port/state.h"
#include "ui/file_attributes.h"
#include "ui/glyphs.h"
#include "ui_test_support.h"

using morvane::State;

namespace {

void WriteFile(const QString& path, const QByteArray& bytes = "data") {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

class BrowserTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void attributeWord_data();
  void attributeWord();
  void fileListListsEveryFile();
  void choice_data();
  void choice();
  void typingAfterAChoice();
  void enteringADirectory();
  void directoryRemovedSinceListed();
  void driveRemembersItsDirectory();

 private:
  // The fixture: files of every kind the list must show, and two directories.
  void MakeFixture();
  std::unique_ptr<QTemporaryDir> dir_;
  QString start_;
};

void BrowserTest::initTestCase() { start_ = QDir::currentPath(); }

void BrowserTest::init() {
  morvane::ResetStateForTest();
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  MakeFixture();
  QVERIFY(QDir::setCurrent(dir_->path()));
}

void BrowserTest::cleanup() {
  QDir::setCurrent(start_);
  if (dir_) QFile::setPermissions(dir_->filePath("readonly.txt"), QFile::ReadOwner | QFile::WriteOwner);
  dir_.reset();
}

void BrowserTest::MakeFixture() {
  const QDir d(dir_->path());
  WriteFile(d.filePath("alpha.txt"));
  WriteFile(d.filePath("Beta.EXE"));
  WriteFile(d.filePath("gamma.bat"));
  WriteFile(d.filePath(".hidden"));
  WriteFile(d.filePath("readonly.txt"));
  QVERIFY(::chmod(QFile::encodeName(d.filePath("readonly.txt")).constData(), 0444) == 0);
  QVERIFY(::mkfifo(QFile::encodeName(d.filePath("pipe")).constData(), 0644) == 0);
  QVERIFY(::symlink("nowhere", QFile::encodeName(d.filePath("dangling")).constData()) == 0);
  QVERIFY(d.mkdir("sub"));
  WriteFile(d.filePath("sub/inner.txt"));
  QVERIFY(d.mkdir("sub/deeper"));
  QVERIFY(d.mkdir("gone"));
}

void BrowserTest::attributeWord_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("word");
  QTest::addColumn<bool>("opens");
  QTest::newRow("regular file") << "alpha.txt" << 0x20 << true;
  QTest::newRow("read-only file") << "readonly.txt" << 0x21 << true;
  QTest::newRow("hidden file") << ".hidden" << 0x22 << true;
  QTest::newRow("FIFO, opened without waiting for a writer") << "pipe" << 0x04 << true;
  QTest::newRow("directory") << "sub" << 0x10 << false;
  QTest::newRow("file in a subdirectory") << "sub/inner.txt" << 0x20 << true;
  QTest::newRow("dangling link") << "dangling" << -1 << false;
  QTest::newRow("missing file") << "missing" << -1 << false;
  QTest::newRow("empty name") << "" << -1 << false;
  QTest::newRow("the mask") << "*.*" << -1 << false;
}

void BrowserTest::attributeWord() {
  QFETCH(QString, name);
  QFETCH(int, word);
  QFETCH(bool, opens);
  const std::string path = name.toStdString();
  QCOMPARE(morvane::QueryFileAttributes(path), word);
  QCOMPARE(morvane::CanOpenForReading(path), opens);
}

void BrowserTest::fileListListsEveryFile() {
  auto form = morvane::test::ShowForm();
  const QStringList expected = {".hidden", "alpha.txt", "Beta.EXE", "dangling",
                                "gamma.bat", "pipe", "readonly.txt"};
  QCOMPARE(morvane::test::ItemTexts(form->FileListBox1), expected);
  const QImage executable = morvane::ui::GlyphImage(morvane::ui::Glyph::Executable);
  const QImage document = morvane::ui::GlyphImage(morvane::ui::Glyph::Document);
  for (int i = 0; i < form->FileListBox1->count(); ++i) {
    const QListWidgetItem* item = form->FileListBox1->item(i);
    const bool isExecutable = item->text() == "Beta.EXE" || item->text() == "gamma.bat";
    const QImage shown = item->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(shown == (isExecutable ? executable : document), qPrintable(item->text()));
  }
  // The directory list: the root, the way down, the current one highlighted,
  // then its subdirectories in alphabetical order.
  const QStringList parts = dir_->path().split('/', Qt::SkipEmptyParts);
  QStringList dirs = {"/"};
  dirs << parts << "gone" << "sub";
  QCOMPARE(morvane::test::ItemTexts(form->DirectoryListBox1), dirs);
  QCOMPARE(form->DirectoryListBox1->currentRow(), int(parts.size()));
  QVERIFY(form->DirectoryListBox1->currentItem()->isSelected());
  QCOMPARE(form->Edit1->text(), QString("*.*"));
}

void BrowserTest::choice_data() {
  // clicks: names, "^" before one for Ctrl+click, "+" for Shift+click;
  // "<Down>" for the Down key in the list.
  QTest::addColumn<QStringList>("clicks");
  QTest::addColumn<QString>("removeBeforeLast");  // a file deleted before the last click
  QTest::addColumn<QString>("edit");
  QTest::addColumn<QString>("filePath");
  QTest::addColumn<QString>("status");
  QTest::addColumn<int>("noFile");
  QTest::addColumn<QString>("ticks");  // R H S A, "-" for clear
  QTest::newRow("a click") << QStringList{"alpha.txt"} << "" << "alpha.txt" << "alpha.txt"
                           << "alpha.txt selected" << 0 << "---A";
  QTest::newRow("read-only file") << QStringList{"readonly.txt"} << "" << "readonly.txt"
                                  << "readonly.txt" << "readonly.txt selected" << 0 << "R--A";
  QTest::newRow("hidden file") << QStringList{".hidden"} << "" << ".hidden" << ".hidden"
                               << ".hidden selected" << 0 << "-H-A";
  QTest::newRow("system file (a FIFO)") << QStringList{"pipe"} << "" << "pipe" << "pipe"
                                        << "pipe selected" << 0 << "--S-";
  QTest::newRow("dangling link") << QStringList{"dangling"} << "" << "dangling" << "dangling"
                                 << "File not found!" << 1 << "RHSA";
  QTest::newRow("file removed since it was listed")
      << QStringList{"alpha.txt", "gamma.bat"} << "gamma.bat" << "gamma.bat" << "gamma.bat"
      << "File not found!" << 1 << "RHSA";
  QTest::newRow("Ctrl+click removes the focus item")
      << QStringList{"alpha.txt", "^alpha.txt"} << "" << "" << "" << "File not found!" << 1 << "RHSA";
  QTest::newRow("Ctrl+click removes an item the focus comes to")
      << QStringList{"alpha.txt", "^gamma.bat", "^alpha.txt"} << "" << "*.*" << ""
      << "File not found!" << 1 << "RHSA";
  QTest::newRow("Ctrl+click adds: the focus item counts")
      << QStringList{"readonly.txt", "^alpha.txt"} << "" << "alpha.txt" << "alpha.txt"
      << "alpha.txt selected" << 0 << "---A";
  QTest::newRow("Shift+click chooses the clicked end of the range")
      << QStringList{"alpha.txt", "+pipe"} << "" << "pipe" << "pipe" << "pipe selected" << 0 << "--S-";
  QTest::newRow("the keyboard moves the choice")
      << QStringList{"alpha.txt", "<Down>"} << "" << "Beta.EXE" << "Beta.EXE"
      << "Beta.EXE selected" << 0 << "---A";
  QTest::newRow("a choice after a failed one")
      << QStringList{"dangling", "Beta.EXE"} << "" << "Beta.EXE" << "Beta.EXE"
      << "Beta.EXE selected" << 0 << "---A";
}

void BrowserTest::choice() {
  QFETCH(QStringList, clicks);
  QFETCH(QString, removeBeforeLast);
  QFETCH(QString, edit);
  QFETCH(QString, filePath);
  QFETCH(QString, status);
  QFETCH(int, noFile);
  QFETCH(QString, ticks);
  auto form = morvane::test::ShowForm();
  QListWidget* list = form->FileListBox1;
  for (int i = 0; i < clicks.size(); ++i) {
    QString name = clicks[i];
    if (name == "<Down>") {  // the keyboard moves the selection
      list->setFocus();
      QTest::keyClick(list, Qt::Key_Down);
      continue;
    }
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if (name.startsWith('^')) modifiers = Qt::ControlModifier;
    if (name.startsWith('+')) modifiers = Qt::ShiftModifier;
    if (modifiers != Qt::NoModifier) name.remove(0, 1);
    if (i == clicks.size() - 1 && !removeBeforeLast.isEmpty()) QVERIFY(QFile::remove(removeBeforeLast));
    QListWidgetItem* item = morvane::test::ItemNamed(list, name);
    QVERIFY2(item, qPrintable(name));
    morvane::test::ClickItem(list, item, modifiers);
  }
  QCOMPARE(form->Edit1->text(), edit);
  QCOMPARE(QString::fromStdString(State.FilePath), filePath);
  QCOMPARE(form->Label12->text(), status);
  QCOMPARE(int(State.NoFileSelected), noFile);
  const QString shown = QString(form->CheckBox1->isChecked() ? "R" : "-") +
                        (form->CheckBox2->isChecked() ? "H" : "-") +
                        (form->CheckBox3->isChecked() ? "S" : "-") +
                        (form->CheckBox4->isChecked() ? "A" : "-");
  QCOMPARE(shown, ticks);
  // The list's own rewrite of the box selects its whole text.
  if (form->Edit1->text() == "*.*") QCOMPARE(form->Edit1->selectedText(), QString("*.*"));
}

void BrowserTest::typingAfterAChoice() {
  auto form = morvane::test::ShowForm();
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "alpha.txt"));
  form->CheckBox2->setChecked(true);  // a tick of the user's own stays until the next choice
  form->Edit1->setFocus();
  form->Edit1->selectAll();
  morvane::test::TypeText(form->Edit1, QString::fromUtf8("other€.txt"));
  QCOMPARE(form->Edit1->text(), QString("other?.txt"));  // converted since the first choice
  QCOMPARE(QString::fromStdString(State.FilePath), QString("alpha.txt"));
  QCOMPARE(State.NoFileSelected, 0);
  QCOMPARE(form->Label12->text(), QString("alpha.txt selected"));
  QVERIFY(form->CheckBox2->isChecked());
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "gamma.bat"));
  QVERIFY(!form->CheckBox2->isChecked());
}

void BrowserTest::enteringADirectory() {
  auto form = morvane::test::ShowForm();
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "readonly.txt"));
  const QString top = QDir::currentPath();

  // A single click only moves the highlight.
  morvane::test::ClickItem(form->DirectoryListBox1, morvane::test::ItemNamed(form->DirectoryListBox1, "sub"));
  QCOMPARE(QDir::currentPath(), top);
  QCOMPARE(form->FileListBox1->count(), 7);

  morvane::test::DoubleClickItem(form->DirectoryListBox1, morvane::test::ItemNamed(form->DirectoryListBox1, "sub"));
  QCOMPARE(QDir::currentPath(), top + "/sub");
  QCOMPARE(form->DirectoryListBox1->Directory(), top + "/sub");
  QCOMPARE(morvane::test::ItemTexts(form->FileListBox1), QStringList{"inner.txt"});
  QCOMPARE(form->DirectoryListBox1->currentItem()->text(), QString("sub"));
  QCOMPARE(form->DirectoryListBox1->item(form->DirectoryListBox1->count() - 1)->text(), QString("deeper"));
  // The box goes back to the mask; the earlier choice stands.
  QCOMPARE(form->Edit1->text(), QString("*.*"));
  QCOMPARE(form->Edit1->selectedText(), QString("*.*"));
  QCOMPARE(QString::fromStdString(State.FilePath), QString("readonly.txt"));
  QCOMPARE(form->Label12->text(), QString("readonly.txt selected"));
  QCOMPARE(State.NoFileSelected, 0);
  QVERIFY(form->CheckBox1->isChecked());

  // A choice there names the file without its directory, found in the current one.
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "inner.txt"));
  QCOMPARE(form->Edit1->text(), QString("inner.txt"));
  QCOMPARE(form->Label12->text(), QString("inner.txt selected"));

  // And back up by the way down.
  const QString parentName = QFileInfo(top).fileName();
  morvane::test::DoubleClickItem(form->DirectoryListBox1, morvane::test::ItemNamed(form->DirectoryListBox1, parentName));
  QCOMPARE(QDir::currentPath(), top);
  QCOMPARE(form->FileListBox1->count(), 7);
}

void BrowserTest::directoryRemovedSinceListed() {
  auto form = morvane::test::ShowForm();
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "alpha.txt"));
  const QStringList dirsBefore = morvane::test::ItemTexts(form->DirectoryListBox1);
  const QStringList filesBefore = morvane::test::ItemTexts(form->FileListBox1);
  const QString before = QDir::currentPath();
  QVERIFY(QDir(dir_->path()).rmdir("gone"));

  QListWidgetItem* gone = morvane::test::ItemNamed(form->DirectoryListBox1, "gone");
  QVERIFY(gone);
  const QString shown = morvane::test::TextOfErrorBoxFrom(
      [&] { morvane::test::DoubleClickItem(form->DirectoryListBox1, gone); });
  QVERIFY2(shown.contains(QString::fromLocal8Bit(std::strerror(ENOENT))), qPrintable(shown));
  QCOMPARE(QDir::currentPath(), before);
  QCOMPARE(morvane::test::ItemTexts(form->DirectoryListBox1), dirsBefore);
  QCOMPARE(morvane::test::ItemTexts(form->FileListBox1), filesBefore);
  QCOMPARE(form->Edit1->text(), QString("alpha.txt"));
  QVERIFY(form->isVisible());
}

void BrowserTest::driveRemembersItsDirectory() {
  auto form = morvane::test::ShowForm();
  // Two drives: the whole tree, and "sub" standing for a file system mounted there.
  const QString top = QDir::currentPath();
  const QString sub = top + "/sub";
  const QString deeper = sub + "/deeper";
  QComboBox* drives = form->DriveComboBox1;
  form->DriveComboBox1->SetDriveRoots({"/", sub});
  QCOMPARE(drives->count(), 2);
  QCOMPARE(drives->currentData().toString(), QString("/"));
  auto choose = [&](const QString& root) {
    drives->setFocus();
    drives->showPopup();
    QTRY_VERIFY(drives->view()->isVisible());
    drives->view()->setCurrentIndex(drives->model()->index(drives->findData(root), 0));
    QTest::keyClick(drives->view(), Qt::Key_Return);
  };

  choose(sub);  // the first visit starts at the drive's root
  QCOMPARE(QDir::currentPath(), sub);
  QCOMPARE(morvane::test::ItemTexts(form->FileListBox1), QStringList{"inner.txt"});
  morvane::test::DoubleClickItem(form->DirectoryListBox1, morvane::test::ItemNamed(form->DirectoryListBox1, "deeper"));
  QCOMPARE(QDir::currentPath(), deeper);
  choose("/");  // back where that drive was left
  QCOMPARE(QDir::currentPath(), top);
  QCOMPARE(form->FileListBox1->count(), 7);
  QCOMPARE(form->Edit1->text(), QString("*.*"));
  choose(sub);
  QCOMPARE(QDir::currentPath(), deeper);

  // The directory last shown on a drive goes away: choosing the drive fails
  // with the system's error, and everything stays where it was.
  choose("/");
  QVERIFY(QDir(sub).rmdir("deeper"));
  const QStringList dirsBefore = morvane::test::ItemTexts(form->DirectoryListBox1);
  const QString shown = morvane::test::TextOfErrorBoxFrom([&] { choose(sub); });
  QVERIFY2(shown.contains(QString::fromLocal8Bit(std::strerror(ENOENT))), qPrintable(shown));
  QCOMPARE(QDir::currentPath(), top);
  QCOMPARE(morvane::test::ItemTexts(form->DirectoryListBox1), dirsBefore);
  QCOMPARE(drives->currentData().toString(), QString("/"));  // the selector shows where the lists are
  // The next choice of that drive starts again from its root.
  choose(sub);
  QCOMPARE(QDir::currentPath(), sub);
}

QTEST_MAIN(BrowserTest)
#include "browser_test.moc"
