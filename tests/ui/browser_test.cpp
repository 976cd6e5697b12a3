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
#include "ui/mount_table.h"
#include "ui_test_support.h"

using morvane::State;

namespace {

// The checks in here return from this helper alone when they fail: the failure is recorded against
// the running case, but the caller carries on with its next line.
void WriteFile(const QString& path, const QByteArray& bytes = "data") {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  // A short write counts as a failure too, since write() returns the number of bytes taken. The
  // file is closed by QFile's destructor when the helper returns.
  QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

// Most cases show the real form, drive it with simulated clicks and keys, and then read back three
// things that must agree: the widgets, the global State and the process's current directory. The
// attribute and mount table cases call the functions underneath directly, without a form.
class BrowserTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once, before the first case; init() and cleanup() run around every case, and around every
  // row of a case that has a table.
  void initTestCase();
  void init();
  void cleanup();

  // A slot whose name ends in _data is not a case of its own: Qt Test calls it to fill the table,
  // then runs the slot of the same name without the ending once for each row.
  void attributeWord_data();
  void attributeWord();
  void fileListListsEveryFile();
  void choice_data();
  void choice();
  void typingAfterAChoice();
  void enteringADirectory();
  void directoryRemovedSinceListed();
  void driveRemembersItsDirectory();
  void mountTableLines_data();
  void mountTableLines();
  void drivesOfAMountTable();
  void longDriveNamesFitTheBox();

 private:
  // The fixture: files of every kind the list must show, and two directories.
  void MakeFixture();
  // Held by pointer so that cleanup() decides when it is destroyed, which is also when the
  // directory and its contents are deleted.
  std::unique_ptr<QTemporaryDir> dir_;
  // Where the process started; cleanup() goes back there before the temporary directory is
  // deleted.
  QString start_;
};

// Read before any init() has moved the process elsewhere.
void BrowserTest::initTestCase() { start_ = QDir::currentPath(); }

// State is global, so whatever the previous case chose is cleared first. The fixture is built
// through absolute paths, so the directory is entered only once it is complete.
void BrowserTest::init() {
  morvane::ResetStateForTest();
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  MakeFixture();
  // From here on the cases can use bare names such as "alpha.txt", and the form finds the fixture
  // in the current directory.
  QVERIFY(QDir::setCurrent(dir_->path()));
}

// The order matters: leave the directory, give the read-only file its write permission back while
// dir_ can still name its path, then delete everything. filePath() is absolute here, so leaving
// first does no harm.
void BrowserTest::cleanup() {
  QDir::setCurrent(start_);
  if (dir_) QFile::setPermissions(dir_->filePath("readonly.txt"), QFile::ReadOwner | QFile::WriteOwner);
  dir_.reset();
}

// The top level gets seven entries that are not directories, counting the pipe and the dangling
// link; this is the 7 that later cases expect from the file list. Adding a file here changes those
// counts and the expected listing.
void BrowserTest::MakeFixture() {
  const QDir d(dir_->path());
  WriteFile(d.filePath("alpha.txt"));
  WriteFile(d.filePath("Beta.EXE"));
  WriteFile(d.filePath("gamma.bat"));
  WriteFile(d.filePath(".hidden"));
  WriteFile(d.filePath("readonly.txt"));
  QVERIFY(::chmod(QFile::encodeName(d.filePath("readonly.txt")).constData(), 0444) == 0);
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the run.
  QVERIFY(::mkfifo(QFile::encodeName(d.filePath("pipe")).constData(), 0644) == 0);
  // The link exists as a directory entry but its target does not, so it can be listed and yet not
  // be opened or queried.
  QVERIFY(::symlink("nowhere", QFile::encodeName(d.filePath("dangling")).constData()) == 0);
  QVERIFY(d.mkdir("sub"));
  // Must come after mkdir("sub"), because opening a file does not create the directories on its
  // path.
  WriteFile(d.filePath("sub/inner.txt"));
  QVERIFY(d.mkdir("sub/deeper"));
  // Stays empty, so that directoryRemovedSinceListed() can delete it with a plain rmdir().
  QVERIFY(d.mkdir("<b>gone"));  // markup in a name is shown as it stands
}

// The words are sums of bits: 0x21 is 0x20 plus 0x01 for read-only, 0x22 is 0x20 plus 0x02 for
// hidden. The FIFO has 0x04 alone, without 0x20. A name that cannot be resolved gives -1.
void BrowserTest::attributeWord_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("word");
  QTest::addColumn<bool>("opens");
  QTest::newRow("regular file") << "alpha.txt" << 0x20 << true;
  QTest::newRow("read-only file") << "readonly.txt" << 0x21 << true;
  QTest::newRow("hidden file") << ".hidden" << 0x22 << true;
  QTest::newRow("FIFO, opened without waiting for a writer") << "pipe" << 0x04 << true;
  // Having attributes and being openable are separate answers: a directory has a word but does not
  // count as readable.
  QTest::newRow("directory") << "sub" << 0x10 << false;
  QTest::newRow("file in a subdirectory") << "sub/inner.txt" << 0x20 << true;
  QTest::newRow("dangling link") << "dangling" << -1 << false;
  QTest::newRow("missing file") << "missing" << -1 << false;
  QTest::newRow("empty name") << "" << -1 << false;
  // The mask is taken as a literal file name, and the fixture has no file called that.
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

// The expected order ignores case, which puts Beta.EXE between alpha.txt and dangling. The two
// directories are absent, as they belong to the other list.
void BrowserTest::fileListListsEveryFile() {
  auto form = morvane::test::ShowForm();
  const QStringList expected = {".hidden", "alpha.txt", "Beta.EXE", "dangling",
                                "gamma.bat", "pipe", "readonly.txt"};
  QCOMPARE(morvane::test::ItemTexts(form->FileListBox1), expected);
  const QImage executable = morvane::ui::GlyphImage(morvane::ui::Glyph::Executable);
  const QImage document = morvane::ui::GlyphImage(morvane::ui::Glyph::Document);
  for (int i = 0; i < form->FileListBox1->count(); ++i) {
    const QListWidgetItem* item = form->FileListBox1->item(i);
    // The picture follows the extension whatever its case: both .EXE and .bat count as executable.
    const bool isExecutable = item->text() == "Beta.EXE" || item->text() == "gamma.bat";
    // QImage treats images of different formats as unequal, so the icon is brought to one fixed
    // format before the comparison.
    const QImage shown = item->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(shown == (isExecutable ? executable : document), qPrintable(item->text()));
  }
  // The directory list: the root, the way down, the current one highlighted,
  // then its subdirectories in alphabetical order.
  const QStringList parts = dir_->path().split('/', Qt::SkipEmptyParts);
  QStringList dirs = {"/"};
  dirs << parts << "<b>gone" << "sub";
  QCOMPARE(morvane::test::ItemTexts(form->DirectoryListBox1), dirs);
  // The root takes row 0, so the current directory sits at the row equal to the number of path
  // parts. For /tmp/x the rows begin "/", "tmp", "x", and the highlight is on row 2.
  QCOMPARE(form->DirectoryListBox1->currentRow(), int(parts.size()));
  QVERIFY(form->DirectoryListBox1->currentItem()->isSelected());
  QCOMPARE(form->Edit1->text(), QString("*.*"));
}

// Each row replays its clicks on a fresh form and gives the final state of the edit box, State,
// the status label and the four check boxes.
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
  // A failed choice still leaves the name in the box and in FilePath; the failure shows in the
  // status and in NoFileSelected. All four ticks agree with the attribute word of -1, which has
  // every bit set.
  QTest::newRow("dangling link") << QStringList{"dangling"} << "" << "dangling" << "dangling"
                                 << "File not found!" << 1 << "RHSA";
  // The list is not refreshed by the deletion, so the name can still be clicked; the file is
  // looked up at the moment of the choice.
  QTest::newRow("file removed since it was listed")
      << QStringList{"alpha.txt", "gamma.bat"} << "gamma.bat" << "gamma.bat" << "gamma.bat"
      << "File not found!" << 1 << "RHSA";
  // The focus is already on alpha.txt and stays there as the item is deselected. That empties the
  // box, unlike the next row.
  QTest::newRow("Ctrl+click removes the focus item")
      << QStringList{"alpha.txt", "^alpha.txt"} << "" << "" << "" << "File not found!" << 1 << "RHSA";
  // The second Ctrl+click brings the focus back from gamma.bat to alpha.txt and deselects it.
  // gamma.bat is still selected, but the focus item is not, so no file counts as chosen and the
  // box returns to the mask.
  QTest::newRow("Ctrl+click removes an item the focus comes to")
      << QStringList{"alpha.txt", "^gamma.bat", "^alpha.txt"} << "" << "*.*" << ""
      << "File not found!" << 1 << "RHSA";
  // Both files are selected, but the result is that of alpha.txt alone: the R of readonly.txt does
  // not mix into the ticks.
  QTest::newRow("Ctrl+click adds: the focus item counts")
      << QStringList{"readonly.txt", "^alpha.txt"} << "" << "alpha.txt" << "alpha.txt"
      << "alpha.txt selected" << 0 << "---A";
  // The range covers alpha.txt, Beta.EXE, dangling, gamma.bat and pipe; only its clicked end is
  // reported, and the dangling link inside it causes no error.
  QTest::newRow("Shift+click chooses the clicked end of the range")
      << QStringList{"alpha.txt", "+pipe"} << "" << "pipe" << "pipe" << "pipe selected" << 0 << "--S-";
  QTest::newRow("the keyboard moves the choice")
      << QStringList{"alpha.txt", "<Down>"} << "" << "Beta.EXE" << "Beta.EXE"
      << "Beta.EXE selected" << 0 << "---A";
  // Nothing of the failure may linger: NoFileSelected goes back to 0 and the four ticks down to A.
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
    // The continue also passes over the removal below, so removeBeforeLast takes effect only in
    // rows whose last step is a click.
    if (name == "<Down>") {  // the keyboard moves the selection
      list->setFocus();
      QTest::keyClick(list, Qt::Key_Down);
      continue;
    }
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if (name.startsWith('^')) modifiers = Qt::ControlModifier;
    if (name.startsWith('+')) modifiers = Qt::ShiftModifier;
    // The marker has to go before the lookup, as the list knows the name without it.
    if (modifiers != Qt::NoModifier) name.remove(0, 1);
    // Deleted only now, after the form has listed it; deleting it earlier would test a missing row
    // instead of a stale one. The bare name relies on the current directory set by init().
    if (i == clicks.size() - 1 && !removeBeforeLast.isEmpty()) QVERIFY(QFile::remove(removeBeforeLast));
    QListWidgetItem* item = morvane::test::ItemNamed(list, name);
    QVERIFY2(item, qPrintable(name));
    morvane::test::ClickItem(list, item, modifiers);
  }
  QCOMPARE(form->Edit1->text(), edit);
  QCOMPARE(QString::fromStdString(State.FilePath), filePath);
  QCOMPARE(form->Label12->text(), status);
  QCOMPARE(int(State.NoFileSelected), noFile);
  // Spells the four boxes as one string in the order of the table's ticks column, so a mismatch
  // shows all of them at once.
  const QString shown = QString(form->CheckBox1->isChecked() ? "R" : "-") +
                        (form->CheckBox2->isChecked() ? "H" : "-") +
                        (form->CheckBox3->isChecked() ? "S" : "-") +
                        (form->CheckBox4->isChecked() ? "A" : "-");
  QCOMPARE(shown, ticks);
  // The list's own rewrite of the box selects its whole text.
  if (form->Edit1->text() == "*.*") QCOMPARE(form->Edit1->selectedText(), QString("*.*"));
}

// Typing changes the box and nothing else: the chosen file, the status and the ticks stay with the
// last item clicked in the list.
void BrowserTest::typingAfterAChoice() {
  auto form = morvane::test::ShowForm();
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "alpha.txt"));
  form->CheckBox2->setChecked(true);  // a tick of the user's own stays until the next choice
  form->Edit1->setFocus();
  // With the whole text selected, the first key typed replaces the chosen name instead of adding
  // to it.
  form->Edit1->selectAll();
  morvane::test::TypeText(form->Edit1, QString::fromUtf8("other€.txt"));
  QCOMPARE(form->Edit1->text(), QString("other?.txt"));  // converted since the first choice
  QCOMPARE(QString::fromStdString(State.FilePath), QString("alpha.txt"));
  QCOMPARE(State.NoFileSelected, 0);
  QCOMPARE(form->Label12->text(), QString("alpha.txt selected"));
  QVERIFY(form->CheckBox2->isChecked());
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "gamma.bat"));
  // gamma.bat is not hidden, so the new choice overwrites the user's tick with the file's own
  // attributes.
  QVERIFY(!form->CheckBox2->isChecked());
}

void BrowserTest::enteringADirectory() {
  auto form = morvane::test::ShowForm();
  // The read-only file is used because its R tick is easy to tell from a cleared set of boxes when
  // the check below asks whether the choice survived.
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "readonly.txt"));
  // Taken from the system, not from dir_, so that it has the same form as the later currentPath()
  // results even if the temporary path runs through a link.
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
  // Subdirectories come after the way down, so the only one in "sub" is the last row.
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

// Entering a directory must be all or nothing: when it fails, the error is shown and the lists,
// the box and the current directory stay as they were.
void BrowserTest::directoryRemovedSinceListed() {
  auto form = morvane::test::ShowForm();
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "alpha.txt"));
  const QStringList dirsBefore = morvane::test::ItemTexts(form->DirectoryListBox1);
  const QStringList filesBefore = morvane::test::ItemTexts(form->FileListBox1);
  const QString before = QDir::currentPath();
  // Removed behind the form's back, after both lists were read, so its row is still there to
  // double-click.
  QVERIFY(QDir(dir_->path()).rmdir("<b>gone"));

  QListWidgetItem* gone = morvane::test::ItemNamed(form->DirectoryListBox1, "<b>gone");
  QVERIFY(gone);
  // Starts at a value other than the expected one, so the check below passes only if the error box
  // really reports plain text. With AutoText, the "<b>" in the name could be taken for markup.
  Qt::TextFormat format = Qt::AutoText;
  const QString shown = morvane::test::TextOfErrorBoxFrom(
      [&] { morvane::test::DoubleClickItem(form->DirectoryListBox1, gone); }, &format);
  // The expected wording is asked of the system as well, so the check holds in whatever language
  // the messages come.
  QVERIFY2(shown.contains(QString::fromLocal8Bit(std::strerror(ENOENT))), qPrintable(shown));
  QVERIFY2(shown.contains(dir_->path() + "/<b>gone"), qPrintable(shown));
  QCOMPARE(format, Qt::PlainText);
  QCOMPARE(QDir::currentPath(), before);
  QCOMPARE(morvane::test::ItemTexts(form->DirectoryListBox1), dirsBefore);
  QCOMPARE(morvane::test::ItemTexts(form->FileListBox1), filesBefore);
  QCOMPARE(form->Edit1->text(), QString("alpha.txt"));
  QVERIFY(form->isVisible());
}

// Each drive keeps the directory last shown on it. The case visits both drives in turn, then
// deletes a remembered directory to see how the memory recovers.
void BrowserTest::driveRemembersItsDirectory() {
  auto form = morvane::test::ShowForm();
  // Two drives: the whole tree, and "sub" standing for a file system mounted there.
  const QString top = QDir::currentPath();
  const QString sub = top + "/sub";
  const QString deeper = sub + "/deeper";
  QComboBox* drives = form->DriveComboBox1;
  form->DriveComboBox1->SetDriveRoots({"/", sub});
  QCOMPARE(drives->count(), 2);
  // The current directory is top, which lies above "sub", so the drive it belongs to is "/".
  QCOMPARE(drives->currentData().toString(), QString("/"));
  // Goes through the popup and the Return key as a user would, because QComboBox does not send its
  // activated signal when code changes the index. Rows are looked up by the path in their data,
  // since the visible text may be shortened.
  auto choose = [&](const QString& root) {
    drives->setFocus();
    drives->showPopup();
    // The popup may need a few rounds of the event loop to appear. A timeout here leaves only this
    // lambda; the case itself runs on to its next check.
    QTRY_VERIFY(drives->view()->isVisible());
    drives->view()->setCurrentIndex(drives->model()->index(drives->findData(root), 0));
    QTest::keyClick(drives->view(), Qt::Key_Return);
  };

  choose(sub);  // the first visit starts at the drive's root
  QCOMPARE(QDir::currentPath(), sub);
  QCOMPARE(morvane::test::ItemTexts(form->FileListBox1), QStringList{"inner.txt"});
  // Moving through the directory list must update the drive's memory as well; the later
  // choose(sub) expects "deeper" for this reason.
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
  // The lists are back on "/" by now, so "deeper" is remembered for the other drive without being
  // the current directory.
  QVERIFY(QDir(sub).rmdir("deeper"));
  const QStringList dirsBefore = morvane::test::ItemTexts(form->DirectoryListBox1);
  const QString shown = morvane::test::TextOfErrorBoxFrom([&] { choose(sub); });
  QVERIFY2(shown.contains(QString::fromLocal8Bit(std::strerror(ENOENT))), qPrintable(shown));
  QCOMPARE(QDir::currentPath(), top);
  QCOMPARE(morvane::test::ItemTexts(form->DirectoryListBox1), dirsBefore);
  QCOMPARE(drives->currentData().toString(), QString("/"));  // the selector shows where the lists are
  // The next choice of that drive starts again from its root.
  choose(sub);
  // The failed attempt must have dropped the remembered directory; otherwise this choice would run
  // into the same error again.
  QCOMPARE(QDir::currentPath(), sub);
}

// Lines in the format of /proc/self/mountinfo. The doubled backslash is C++ spelling for one: the
// parser sees \040, which is octal for 32, a space.
void BrowserTest::mountTableLines_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QString>("mountPoint");  // empty: the line is left out
  QTest::addColumn<QString>("type");
  QTest::newRow("plain") << "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw" << "/" << "ext4";
  // The number of fields before the lone "-" varies, two here and none above, so the type has to
  // be found from the dash and not by counting from the start.
  QTest::newRow("optional fields") << "60 28 8:17 / /media/a rw shared:5 master:1 - vfat /dev/sdb1 rw"
                                   << "/media/a" << "vfat";
  QTest::newRow("escaped space") << "60 28 8:17 / /media/USB\\040STICK rw - vfat /dev/sdb1 rw"
                                 << "/media/USB STICK" << "vfat";
  // Octal 011 is 9, 012 is 10 and 134 is 92: tab, newline and backslash. The decoded newline is
  // part of the name and must not split the line.
  QTest::newRow("escaped tab, newline, backslash")
      << "60 28 8:17 / /m/a\\011b\\012c\\134d rw - vfat /dev/sdb1 rw" << "/m/a\tb\nc\\d" << "vfat";
  // An escape needs three octal digits. A malformed one drops the whole line; the name is not kept
  // half decoded.
  QTest::newRow("escape cut short") << "60 28 8:17 / /m/a\\04 rw - vfat /dev/sdb1 rw" << "" << "";
  // Octal 777 is 511, more than the 255 a byte can hold.
  QTest::newRow("escape past a byte") << "60 28 8:17 / /m/\\777 rw - vfat /dev/sdb1 rw" << "" << "";
  QTest::newRow("escape with no digits") << "60 28 8:17 / /m/\\x41b rw - vfat /dev/sdb1 rw" << "" << "";
  // A path handed to the system ends at its first NUL, so this name could not be used in full.
  QTest::newRow("NUL") << "60 28 8:17 / /m/a\\000 rw - vfat /dev/sdb1 rw" << "" << "";
  QTest::newRow("no separator") << "60 28 8:17 / /m rw shared:1 vfat /dev/sdb1 rw" << "" << "";
  // The line stops at the type, with no source behind it, and that is too little to be accepted.
  QTest::newRow("nothing after the separator") << "60 28 8:17 / /m rw - vfat" << "" << "";
  QTest::newRow("relative mount point") << "60 28 8:17 / m rw - vfat /dev/sdb1 rw" << "" << "";
  QTest::newRow("relative root") << "60 28 8:17 x /m rw - vfat /dev/sdb1 rw" << "" << "";
  QTest::newRow("not a number") << "sixty 28 8:17 / /m rw - vfat /dev/sdb1 rw" << "" << "";
  QTest::newRow("too few fields") << "60 28 8:17 / /m" << "" << "";
  QTest::newRow("empty") << "" << "" << "";
  QTest::newRow("one long word") << QString(100000, 'x') << "" << "";
}

void BrowserTest::mountTableLines() {
  QFETCH(QString, line);
  QFETCH(QString, mountPoint);
  QFETCH(QString, type);
  // The line between two good ones, so that a bad one cannot spoil its neighbours.
  const std::string text = "1 0 0:1 / /a rw - ext4 /dev/a rw\n" + line.toStdString() +
                           "\n2 0 0:2 / /z rw - ext4 /dev/z rw";
  const std::vector<morvane::MountEntry> mounts = morvane::ParseMountInfo(text);
  // Guards front() and back() below, which are undefined on an empty vector. The last line of the
  // text has no newline at its end and must still be parsed.
  QVERIFY(mounts.size() >= 2);
  QCOMPARE(QString::fromStdString(mounts.front().mountPoint), QString("/a"));
  QCOMPARE(QString::fromStdString(mounts.back().mountPoint), QString("/z"));
  if (mountPoint.isEmpty()) {
    // Two entries are the neighbours alone, three mean that the tested line was accepted, and then
    // it sits in the middle at index 1.
    QCOMPARE(mounts.size(), std::size_t{2});
  } else {
    QCOMPARE(mounts.size(), std::size_t{3});
    QCOMPARE(QString::fromStdString(mounts[1].mountPoint), mountPoint);
    QCOMPARE(QString::fromStdString(mounts[1].fsType), type);
  }
}

void BrowserTest::drivesOfAMountTable() {
  // A desktop machine running containers, as its kernel lists the mounts.
  const char* const table =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "23 28 0:22 / /sys rw - sysfs sysfs rw\n"
      "24 28 0:6 / /dev rw - devtmpfs udev rw\n"
      "26 24 0:24 / /dev/shm rw - tmpfs tmpfs rw\n"
      "27 24 0:25 / /dev/pts rw - devpts devpts rw\n"
      "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
      "32 23 0:29 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
      "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
      "34 32 0:31 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
      "35 28 0:32 / /tmp rw - tmpfs tmpfs rw\n"
      "36 28 0:33 / /run rw - tmpfs tmpfs rw\n"
      "37 36 0:34 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "38 28 0:35 /@home /home rw - btrfs /dev/sda2 rw\n"
      "40 28 8:17 / /media/ann/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
      "41 28 8:33 / /media/ann/locked rw - ext4 /dev/sdc1 rw\n"
      "42 28 0:40 / /mnt/nas rw - nfs4 nas:/export rw\n"
      "43 28 0:41 / /mnt/share rw - cifs //server/share rw\n"
      "44 38 0:42 / /home/ann/remote rw - fuse.sshfs ann@host: rw\n"
      "45 28 8:49 / /mnt/usb rw - ext4 /dev/sdd1 rw\n"
      "46 45 0:43 / /mnt/usb rw - tmpfs tmpfs rw\n"  // on top of the stick
      "50 28 7:1 / /snap/core/123 ro - squashfs /dev/loop1 ro\n"
      "51 28 0:50 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw\n"
      "52 28 254:0 /var/lib/docker/containers/x/hosts /etc/hosts rw - ext4 /dev/vda1 rw\n"
      "53 28 254:0 /srv/data /data rw - ext4 /dev/vda1 rw\n"
      "54 28 0:51 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n"
      "55 28 0:52 / /mnt/lxc rw - fuse.lxcfs lxcfs rw\n"
      "garbage that is no mount\n";
  morvane::DriveContext context;
  context.home = "/home/ann";
  // The check for access is passed in, so none of the paths in the table has to exist on the
  // machine running the test.
  context.canEnter = [](const std::string& path) { return path != "/media/ann/locked"; };
  // Parses the table afresh and changes only the current directory; the home and the access check
  // stay the same for every call.
  const auto picked = [&](const std::string& here) {
    context.currentDirectory = here;
    QStringList roots;
    for (const std::string& root : morvane::PickDrives(morvane::ParseMountInfo(table), context))
      roots << QString::fromStdString(root);
    return roots;
  };
  // /home/ann comes from the context, as no mount has that name. Left out are the locked stick,
  // /mnt/usb, whose topmost mount is a tmpfs, and /data, which shows a part of device 254:0
  // already listed as "/". /home stays although its root is /@home, being the only entry of its
  // device.
  const QStringList everyday = {"/", "/home", "/home/ann", "/home/ann/remote", "/media/ann/USB STICK",
                                "/mnt/nas", "/mnt/share", "/tmp"};
  QCOMPARE(picked("/home/ann/letters"), everyday);
  // The current directory's file system is there whatever it is.
  const auto with = [&](const QString& root) {
    // PickDrives returns its roots sorted, so the extra one has to be put in its place: "/data"
    // lands between "/" and "/home".
    QStringList roots = everyday;
    roots << root;
    roots.sort();
    return roots;
  };
  // The directory lies below the mount point; what gets added is the mount point /data, not the
  // directory itself.
  QCOMPARE(picked("/data/projects"), with("/data"));
  QCOMPARE(picked("/dev/shm"), with("/dev/shm"));
  // With no table at all: the root, the home, and where the browser is.
  QCOMPARE(morvane::PickDrives({}, context), (std::vector<std::string>{"/", "/home/ann"}));
}

void BrowserTest::longDriveNamesFitTheBox() {
  auto form = morvane::test::ShowForm();
  const QString deep = "/media/ann/" + QString(60, 'v') + "/partition-with-a-long-label";
  form->DriveComboBox1->SetDriveRoots({"/", deep});
  // Looked up by the full path kept in the item's data, because the visible text no longer
  // contains it.
  const int index = form->DriveComboBox1->findData(deep);
  QVERIFY(index >= 0);
  const QString text = form->DriveComboBox1->itemText(index);
  // The path has 99 characters, so it has to be shortened; U+2026 is the ellipsis that marks the
  // cut.
  QVERIFY2(text.contains(QChar(0x2026)), qPrintable(text));
  const QFontMetrics metrics(form->DriveComboBox1->view()->font());
  // Measured in the popup list's font, the one its rows are drawn with.
  QVERIFY(metrics.horizontalAdvance(text) <= form->DriveComboBox1->width());
  QCOMPARE(form->DriveComboBox1->itemData(index, Qt::ToolTipRole).toString(), deep);
  // A path is any directory's name: its tool tip shows it as it stands.
  const QString marked = "/media/ann/<b>" + QString(60, 'm') + "</b>";
  form->DriveComboBox1->SetDriveRoots({"/", marked});
  const int markedIndex = form->DriveComboBox1->findData(marked);
  QVERIFY(markedIndex >= 0);
  // Qt shows a tool tip as rich text when it looks like markup, so the stored string may differ
  // from the path. What is compared is the text as the user would see it.
  QCOMPARE(morvane::test::ShownToolTip(
               form->DriveComboBox1->itemData(markedIndex, Qt::ToolTipRole).toString()),
           marked);
  // A name that fits is left whole, without an ellipsis.
  QCOMPARE(form->DriveComboBox1->itemText(form->DriveComboBox1->findData("/")), QString("/"));
}

// Supplies main(), which creates the application object the widgets need and then runs the slots
// in the order they are declared.
QTEST_MAIN(BrowserTest)
#include "browser_test.moc"
