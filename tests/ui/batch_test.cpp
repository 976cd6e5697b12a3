// The window and batches: the texts its readings show while a batch runs
// and at its end, and real batches over a simulated cable with morvane-cli
// on the other side: a folder taken by Receive, three selected files sent,
// a folder sent by its context menu, a failure with its reason; names that
// are not UTF-8, listed and sent; the file list read again after a receive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <filesystem>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "batch/report.h"
#include "port/state.h"
#include "port/wait.h"
#include "transfer/file_io.h"
#include "ui/batch_view.h"
#include "ui/directory_reading.h"
#include "ui_test_support.h"

using morvane::State;
using morvane::test::ChoosePort378;
using morvane::test::Finished;
using morvane::test::Pattern;
using morvane::batch::Report;
using morvane::ui::BatchTexts;

namespace {

// A file by its bytes on disk (any name).
void WriteFile(const QByteArray& path, const QByteArray& content) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  QVERIFY2(fd >= 0, path.constData());
  QCOMPARE(::write(fd, content.constData(), static_cast<size_t>(content.size())), ssize_t(content.size()));
  ::close(fd);
}

QByteArray ReadFile(const QByteArray& path) {
  QFile file(QFile::decodeName(path));
  if (!file.open(QIODevice::ReadOnly)) return "(missing)";
  return file.readAll();
}

// A small tree: two files at the top, one two folders down, an empty folder.
void MakeTree(const QString& root) {
  QVERIFY(QDir().mkpath(root + "/deep/er"));
  QVERIFY(QDir().mkpath(root + "/empty"));
  WriteFile(QFile::encodeName(root + "/a.txt"), Pattern(1000, 1));
  // Larger than a bundle (1 MiB): a transfer of its own.
  WriteFile(QFile::encodeName(root + "/b.bin"), Pattern(17 * morvane::BlockDataSize + 17, 2));
  WriteFile(QFile::encodeName(root + "/deep/er/c.dat"), Pattern(40000, 3));
}

// Every entry under `root` by its relative path, with a file's content.
QMap<QString, QByteArray> TreeOf(const QString& root) {
  QMap<QString, QByteArray> tree;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    tree[QDir(root).relativeFilePath(path)] = info.isDir() ? QByteArray("(folder)") : ReadFile(QFile::encodeName(path));
  }
  return tree;
}

// Starts morvane-cli on 378h: `command` ("send" or "receive"), then `rest`;
// its output and errors go together. False when it did not start.
[[nodiscard]] bool StartCli(QProcess& peer, const QString& command, const QStringList& rest) {
  peer.setProcessChannelMode(QProcess::MergedChannels);
  peer.start(MORVANE_CLI_PATH, QStringList{command, "--port", "378h"} + rest);
  return peer.waitForStarted(30000);
}

QString ToolTipOf(const QWidget* widget) { return morvane::test::ShownToolTip(widget->toolTip()).remove('\n'); }

// Collects what the status label, the file name label and the bar showed
// while an operation ran: each text as it was painted (a batch's texts are
// painted as they are set), each value the bar took.
struct Watched {
  QStringList statuses;
  QStringList names;
  int highestBar = 0;
};
class Watch final : public QObject {
 public:
  explicit Watch(morvane::ui::TForm1& form) : form_(form) {
    form.Label12->installEventFilter(this);
    form.Label18->installEventFilter(this);
    connect(form.ProgressBar1, &QProgressBar::valueChanged, this,
            [this](int value) { seen.highestBar = std::max(seen.highestBar, value); });
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      QStringList& texts = watched == form_.Label12 ? seen.statuses : seen.names;
      const QString text = static_cast<QLabel*>(watched)->text();
      if (texts.isEmpty() || texts.last() != text) texts << text;
    }
    return false;
  }
  Watched seen;

 private:
  morvane::ui::TForm1& form_;
};

// Triggers the "Send folder" entry of the context menu that opens next.
void TakeSendFolderWhenShown(bool* shown) {
  auto* looker = new QTimer;
  looker->setInterval(10);
  auto looks = std::make_shared<int>(0);
  QObject::connect(looker, &QTimer::timeout, [looker, looks, shown] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* action : menu->actions())
        if (action->text() == "Send folder") {
          *shown = true;
          looker->stop();
          looker->deleteLater();
          action->trigger();
          menu->close();
          return;
        }
    }
    if (++*looks > 6000) {  // a minute: a menu that never comes fails, not hangs
      looker->stop();
      looker->deleteLater();
    }
  });
  looker->start();
}

}  // namespace

class BatchTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  // The texts, without a window.
  void progressTexts_data();
  void progressTexts();
  void endTexts_data();
  void endTexts();
  void viewCountsTheTransferUnderWay();

  // Real batches.
  void receiveTakesAFolder();
  void selectedFilesGoAsABatch();
  void folderGoesByItsMenu_data();
  void folderGoesByItsMenu();
  void aFailureSaysWhy();
  void closeDuringABatchEndsBothAndKeepsWhatIsPlaced();

  // Names and the file list.
  void namesThatAreNotUtf8AreListed();
  void nameNotUtf8SentAlone();
  void nameWithAnUndefinedByteIsRefusedAtOnce();
  void fileListShowsWhatArrived();

 private:
  morvane::test::OwnCable cable_;
  std::string nameSpace_;
  QString start_;
  std::unique_ptr<QTemporaryDir> sending_, receiving_;
};

void BatchTest::initTestCase() {
  start_ = QDir::currentPath();
  nameSpace_ = cable_.Make(50);
}

void BatchTest::init() {
  morvane::ResetStateForTest();
  morvane::StopSignal = 0;
  sending_ = std::make_unique<QTemporaryDir>();
  receiving_ = std::make_unique<QTemporaryDir>();
  QVERIFY(sending_->isValid() && receiving_->isValid());
}

void BatchTest::cleanup() {
  QDir::setCurrent(start_);
  // Names that are not UTF-8 are removed by their bytes.
  for (const auto& dir : {sending_.get(), receiving_.get()}) {
    std::error_code ignored;
    if (dir) std::filesystem::remove_all(QFile::encodeName(dir->path()).toStdString(), ignored);
  }
  sending_.reset();
  receiving_.reset();
}

void BatchTest::cleanupTestCase() { cable_.Remove(); }

void BatchTest::progressTexts_data() {
  QTest::addColumn<quint64>("filesDone");
  QTest::addColumn<quint64>("bytesDone");
  QTest::addColumn<quint64>("bytesTotal");
  QTest::addColumn<qlonglong>("milliseconds");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("statusShort");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("nameDetail");
  QTest::addColumn<int>("bar");
  // 20 files; the rate and the time left are not known before a byte came.
  QTest::newRow("nothing yet") << quint64(0) << quint64(0) << quint64(4718592) << 0LL << "photos/trip/img.jpg"
                               << "0/20 files, 0.0/4608.0 KiB, --:-- left" << "0/20 files, --:-- left"
                               << "img.jpg" << "In \"photos/trip\"" << 0;
  // A quarter in 10 s: 30 s left.
  QTest::newRow("a quarter, MiB") << quint64(5) << quint64(15 * 1048576) << quint64(60 * 1048576) << 10000LL
                                  << "top.bin" << "5/20 files, 15.0/60.0 MiB, 0:30 left" << "5/20 files, 0:30 left"
                                  << "top.bin" << "" << 250;
  QTest::newRow("small, bytes") << quint64(19) << quint64(1000) << quint64(2000) << 1000LL << "a/b"
                                << "19/20 files, 1000/2000 B, 0:01 left" << "19/20 files, 0:01 left" << "b"
                                << "In \"a\"" << 500;
  QTest::newRow("an hour and more left") << quint64(1) << quint64(1048576) << quint64(4000 * 1048576ull) << 1000LL
                                         << "x" << "1/20 files, 1.0/4000.0 MiB, 1:06:39 left"
                                         << "1/20 files, 1:06:39 left" << "x" << "" << 0;
}

void BatchTest::progressTexts() {
  QFETCH(quint64, filesDone);
  QFETCH(quint64, bytesDone);
  QFETCH(quint64, bytesTotal);
  QFETCH(qlonglong, milliseconds);
  QFETCH(QString, path);
  morvane::ui::BatchFigures f;
  f.filesDone = filesDone;
  f.files = 20;
  f.bytesDone = bytesDone;
  f.bytesTotal = bytesTotal;
  f.milliseconds = milliseconds;
  f.path = path.toStdString();
  f.transferBytes = 2 * morvane::BlockDataSize + 1;
  const BatchTexts t = morvane::ui::BatchProgressTexts(f);
  QTEST(QString::fromStdString(t.status).replace(QRegularExpression("(\\d),(\\d)"), "\\1.\\2"), "status");
  QTEST(QString::fromStdString(t.statusShort), "statusShort");
  QTEST(QString::fromStdString(t.name), "name");
  QTEST(QString::fromStdString(t.nameDetail), "nameDetail");
  QTEST(int(t.barPosition), "bar");
  QCOMPARE(t.barMaximum, morvane::ui::kBatchBarMaximum);
  QCOMPARE(t.size, std::to_string(2 * morvane::BlockDataSize + 1));
  QCOMPARE(t.blocks, std::string("3"));
  QVERIFY2(QString::fromStdString(t.statusDetail).contains("File under way: \"" + path + "\""), t.statusDetail.c_str());
  QCOMPARE(t.rate.empty(), bytesDone == 0);
}

void BatchTest::endTexts_data() {
  QTest::addColumn<int>("end");
  QTest::addColumn<bool>("sending");
  QTest::addColumn<int>("failures");  // files failing, then one folder when negative
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("statusShort");
  QTest::addColumn<QStringList>("tipHolds");
  const QString line = "Batch: 5 files, 2 folders: 4 copied, 0 already there, %1 failed";
  QTest::newRow("received, all in place") << int(Report::End::Done) << false << 0 << "Data received" << ""
                                          << QStringList{line.arg(0), "Skipped: \"t/link\": a symbolic link, not followed"};
  QTest::newRow("sent, all in place") << int(Report::End::Done) << true << 0 << "Data transmitted" << ""
                                      << QStringList{line.arg(0)};
  QTest::newRow("a file failed") << int(Report::End::Done) << true << 1 << "1 file failed" << ""
                                 << QStringList{line.arg(1), "Failed: \"t/f0\": No space left on device"};
  QTest::newRow("two files and a folder failed")
      << int(Report::End::Done) << false << -2 << "2 files and 1 folder failed" << ""
      << QStringList{"Folders failed: 1", "Failed: \"t/f1\": No space left on device", "Failed: \"t/d\": a symbolic link is in the way"};
  QTest::newRow("the other side stopped") << int(Report::End::PeerStopped) << false << 0
                                          << "Batch ended early: the other side stopped" << "Batch ended early"
                                          << QStringList{"Batch ended early: the other side stopped"};
  QTest::newRow("refused") << int(Report::End::Refused) << true << 0 << "Batch refused: too little space"
                           << "Batch refused" << QStringList{"Batch refused: too little space"};
}

void BatchTest::endTexts() {
  QFETCH(int, end);
  QFETCH(bool, sending);
  QFETCH(int, failures);
  Report r;
  r.end = static_cast<Report::End>(end);
  r.problem = r.end == Report::End::PeerStopped ? "the other side stopped" : r.end == Report::End::Refused ? "too little space" : "";
  r.files = 5;
  r.directories = 2;
  r.copied = 4;
  r.bytesSent = 123456;
  for (int i = 0; i < std::abs(failures); ++i) r.failures.push_back({"t/f" + std::to_string(i), "No space left on device", false});
  if (failures < 0) r.failures.push_back({"t/d", "a symbolic link is in the way", true});
  r.skipped.push_back({"t/link", "a symbolic link, not followed"});
  const BatchTexts t = morvane::ui::BatchEndTexts(r, sending, 2000);
  QTEST(QString::fromStdString(t.status), "status");
  QTEST(QString::fromStdString(t.statusShort), "statusShort");
  QFETCH(QStringList, tipHolds);
  const QString tip = QString::fromStdString(t.statusDetail);
  for (const QString& line : tipHolds) QVERIFY2(tip.split('\n').contains(line), qPrintable(tip));
  // The summary's first line names the batch, in the file name's place.
  QVERIFY2(QString::fromStdString(t.name).startsWith("Batch: 5 files, 2 folders: 4 copied"), t.name.c_str());
  QCOMPARE(t.size, std::string("123456"));
  QVERIFY(!t.rate.empty());
  QCOMPARE(t.barPosition, 0);
}

void BatchTest::viewCountsTheTransferUnderWay() {
  // The bar's steps of the single transfers count the blocks of the
  // transfer under way; the texts change at each transfer's start at once,
  // else at most every 100 ms.
  long long now = 1000;
  std::vector<BatchTexts> shown;
  morvane::ui::BatchView view([&](const BatchTexts& t) { shown.push_back(t); }, [&] { return now; });
  int planned = 0;
  view.whenPlanned = [&] { ++planned; };
  view.Attach();
  view.Listing(256);
  QCOMPARE(QString::fromStdString(shown.back().status), QString("Listing: 256 entries so far"));
  const std::uint64_t big = 4 * morvane::BlockDataSize;
  view.Planned(2, big + 100);
  QCOMPARE(planned, 1);
  view.TransferBegins("dir/big.bin", big, 1);
  QCOMPARE(shown.back().name, std::string("big.bin"));
  QCOMPARE(shown.back().barPosition, 0);
  const std::size_t before = shown.size();
  State.ProgressBar1->StepIt();  // within 100 ms: not drawn
  QCOMPARE(shown.size(), before);
  now += 150;
  State.ProgressBar1->StepIt();  // two blocks of four: about half
  QCOMPARE(shown.size(), before + 1);
  QCOMPARE(shown.back().barPosition, std::int32_t(2 * morvane::BlockDataSize * 1000 / (big + 100)));
  QVERIFY2(shown.back().status.rfind("0/2 files, ", 0) == 0, shown.back().status.c_str());
  view.TransferEnds(1);
  view.TransferBegins("small.txt", 100, 1);
  QVERIFY2(shown.back().status.rfind("1/2 files, ", 0) == 0, shown.back().status.c_str());
  QCOMPARE(shown.back().barPosition, std::int32_t(big * 1000 / (big + 100)));
  // What goes again in a later round adds to what is left.
  view.TransferEnds(1);
  view.TransferBegins("small.txt", 100, 2);
  QCOMPARE(shown.back().barPosition, std::int32_t((big + 100) * 1000 / (big + 200)));
  view.Planned(1, 100);
  QCOMPARE(planned, 1);
  morvane::ResetStateForTest();
}

void BatchTest::receiveTakesAFolder() {
  // Receive pressed, morvane-cli sends a folder: the window takes the batch
  // whole, shows its progress while it runs and its summary at the end, and
  // its lists show the folder that came.
  MakeTree(sending_->path() + "/tree");
  QVERIFY(QDir::setCurrent(receiving_->path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  QVERIFY(!morvane::test::ItemTexts(form->DirectoryListBox1).contains("tree"));
  QProcess peer;
  QVERIFY2(StartCli(peer, "send", {sending_->path() + "/tree"}), qPrintable(peer.errorString()));
  Watch watch(*form);
  QTest::mouseClick(form->Receive1, Qt::LeftButton);
  QVERIFY2(Finished(peer), "the sender did not finish");
  const QByteArray said = peer.readAll();
  QVERIFY2(peer.exitCode() == 0, said.constData());
  QCOMPARE(TreeOf(receiving_->path() + "/tree"), TreeOf(sending_->path() + "/tree"));

  QCOMPARE(form->Label12->text(), QString("Data received"));
  const QString summary = "Batch: 3 files, 4 folders: 3 copied, 0 already there, 0 failed";
  QVERIFY2(said.contains(summary.toUtf8()), said.constData());
  QVERIFY2(ToolTipOf(form->Label12).remove(' ').contains(QString(summary).remove(' ')), qPrintable(ToolTipOf(form->Label12)));
  QVERIFY2(form->Label18->text().startsWith("Batch: 3 files"), qPrintable(form->Label18->text()));
  QCOMPARE(form->ProgressBar1->value(), 0);
  // While it ran: the files and bytes, a file's name, the bar moving.
  const QRegularExpression progress("^\\d/3 files, .* left$|^\\d/3 files, --:-- left$|^\\d/3 files, \\d+:\\d\\d left$");
  bool sawProgress = false;
  for (const QString& s : watch.seen.statuses) sawProgress = sawProgress || progress.match(s).hasMatch();
  QVERIFY2(sawProgress, qPrintable(watch.seen.statuses.join(" | ")));
  QVERIFY2(watch.seen.names.contains("b.bin"), qPrintable(watch.seen.names.join(" | ")));
  QVERIFY(watch.seen.highestBar > 0);
  // No manifest left behind as a file, and the folder is listed at once.
  QVERIFY(!QFile::exists(receiving_->filePath("morvane-batch.manifest")));
  QVERIFY2(morvane::test::ItemTexts(form->DirectoryListBox1).contains("tree"),
           qPrintable(morvane::test::ItemTexts(form->DirectoryListBox1).join(",")));
}

void BatchTest::closeDuringABatchEndsBothAndKeepsWhatIsPlaced() {
  // The close box while a batch arrives: the window ends its step, tells
  // the sender it stopped and ends the program; morvane-cli says the other
  // side stopped, and what the summary counts as copied is in place whole,
  // nothing incomplete under a file's name.
  QVERIFY(QDir().mkpath(sending_->path() + "/tree"));
  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; ++i)
    WriteFile(QFile::encodeName(sending_->path() + "/tree/f" + QString::number(i)), Pattern(150000, 10 + i));
  QVERIFY(QDir::setCurrent(receiving_->path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  std::string error;
  // Slow enough that the close comes long before the last file; the cost
  // of the other tests again afterwards.
  QVERIFY2(morvane::sim::ChangeCable(nameSpace_, 0x378, {.accessCostNs = 500}, &error), error.c_str());
  struct CostBack {
    std::string nameSpace;
    ~CostBack() {
      std::string ignored;
      morvane::sim::ChangeCable(nameSpace, 0x378, {.accessCostNs = 50}, &ignored);
    }
  } costBack{nameSpace_};
  QProcess peer;
  // Parts of 100000 bytes make each file go alone, placed on its own.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("MORVANE_TEST_PART_SIZE", "100000");
  peer.setProcessEnvironment(environment);
  QVERIFY2(StartCli(peer, "send", {sending_->path() + "/tree"}), qPrintable(peer.errorString()));

  // Timers run while the window is handed its events: once two files are
  // in, close.
  QTimer closer;
  closer.setInterval(5);
  connect(&closer, &QTimer::timeout, [&] {
    if (!form->Label12->text().startsWith("2/")) return;
    closer.stop();
    QCoreApplication::postEvent(form->windowHandle(), new QCloseEvent);
  });
  closer.start();
  QTimer::singleShot(0, form.get(), [&] { QTest::mouseClick(form->Receive1, Qt::LeftButton); });
  const int status = morvane::test::RunUntilTheWindowEnds();
  closer.stop();
  QCOMPARE(status, 0);
  QVERIFY2(Finished(peer), "the sender did not end");
  const QByteArray said = peer.readAll();
  QVERIFY2(peer.exitCode() == 1, said.constData());
  QVERIFY2(said.contains("Batch ended early: the other side stopped"), said.constData());

  const QRegularExpression summary("Batch: 6 files, 1 folder: (\\d) copied, 0 already there, 0 failed");
  const QRegularExpressionMatch counts = summary.match(QString::fromUtf8(said));
  QVERIFY2(counts.hasMatch(), said.constData());
  const int copied = counts.captured(1).toInt();
  QVERIFY2(copied >= 2 && copied < kFiles, said.constData());
  int placed = 0;
  for (int i = 0; i < kFiles; ++i) {
    const QByteArray name = QFile::encodeName(receiving_->path() + "/tree/f" + QString::number(i));
    if (!QFile::exists(name)) continue;
    ++placed;
    QCOMPARE(ReadFile(name), Pattern(150000, 10 + i));
  }
  QCOMPARE(placed, copied);
}

void BatchTest::selectedFilesGoAsABatch() {
  // Three files highlighted (a click, a Ctrl+click, a Shift+click's range)
  // and "Send": they go together, as one batch, to morvane-cli receive.
  for (const char* name : {"one.txt", "three.txt", "two.bin", "zz-left-out.txt"})
    WriteFile(QFile::encodeName(sending_->filePath(name)), Pattern(name[1] == 'w' ? 70000 : 500, name[0]));
  QVERIFY(QDir::setCurrent(sending_->path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  auto* list = form->FileListBox1;
  morvane::test::ClickItem(list, morvane::test::ItemNamed(list, "one.txt"));
  morvane::test::ClickItem(list, morvane::test::ItemNamed(list, "two.bin"), Qt::ControlModifier);
  morvane::test::ClickItem(list, morvane::test::ItemNamed(list, "three.txt"), Qt::ControlModifier);
  QCOMPARE(list->selectedItems().size(), 3);
  QProcess peer;
  QVERIFY2(StartCli(peer, "receive", {"--dir", receiving_->path()}), qPrintable(peer.errorString()));
  QTest::mouseClick(form->Send, Qt::LeftButton);
  QVERIFY2(Finished(peer), "the receiver did not finish");
  const QByteArray said = peer.readAll();
  QVERIFY2(peer.exitCode() == 0, said.constData());
  QVERIFY2(said.contains("Batch: 3 files, 0 folders: 3 copied"), said.constData());
  for (const char* name : {"one.txt", "three.txt", "two.bin"})
    QCOMPARE(ReadFile(QFile::encodeName(receiving_->filePath(name))), ReadFile(QFile::encodeName(sending_->filePath(name))));
  QVERIFY(!QFile::exists(receiving_->filePath("zz-left-out.txt")));
  QCOMPARE(form->Label12->text(), QString("Data transmitted"));
  QVERIFY2(form->Label18->text().startsWith("Batch: 3 files"), qPrintable(form->Label18->text()));
}

void BatchTest::folderGoesByItsMenu_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("the right button") << "mouse";
  QTest::newRow("the menu key") << "menu";
  QTest::newRow("Shift+F10") << "shift+f10";
}

void BatchTest::folderGoesByItsMenu() {
  // "Send folder" from the folder list's context menu sends the folder with
  // everything in it; the folder need not be the one shown.
  QFETCH(QString, how);
  MakeTree(sending_->path() + "/tree");
  QVERIFY(QDir::setCurrent(sending_->path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  auto* folders = form->DirectoryListBox1;
  QVERIFY2(folders->toolTip().contains("Send folder"), qPrintable(folders->toolTip()));
  QListWidgetItem* tree = morvane::test::ItemNamed(folders, "tree");
  QVERIFY(tree);
  QProcess peer;
  QVERIFY2(StartCli(peer, "receive", {"--dir", receiving_->path()}), qPrintable(peer.errorString()));
  bool menuShown = false;
  TakeSendFolderWhenShown(&menuShown);
  const QString shownBefore = folders->Directory();
  if (how == "mouse") {
    folders->scrollToItem(tree);
    const QPoint at = folders->visualItemRect(tree).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, folders->viewport()->mapToGlobal(at));
    QApplication::sendEvent(folders->viewport(), &event);
  } else {
    folders->setFocus();
    morvane::test::ClickItem(folders, tree);  // a click moves the highlight only
    QCOMPARE(folders->Directory(), shownBefore);
    if (how == "menu") QTest::keyClick(folders, Qt::Key_Menu);
    else QTest::keyClick(folders, Qt::Key_F10, Qt::ShiftModifier);
  }
  QVERIFY(menuShown);
  QVERIFY2(Finished(peer), "the receiver did not finish");
  const QByteArray said = peer.readAll();
  QVERIFY2(peer.exitCode() == 0, said.constData());
  QCOMPARE(TreeOf(receiving_->path() + "/tree"), TreeOf(sending_->path() + "/tree"));
  QCOMPARE(form->Label12->text(), QString("Data transmitted"));
  QCOMPARE(folders->Directory(), shownBefore);
}

void BatchTest::aFailureSaysWhy() {
  // The receiving side has a symbolic link where a file of the batch goes:
  // that file fails, the rest arrive, and the window says how many failed,
  // with the file and the reason in the status tool tip.
  MakeTree(sending_->path() + "/tree");
  QVERIFY(QDir(receiving_->path()).mkpath("tree"));
  QVERIFY(::symlink("/nowhere", QFile::encodeName(receiving_->path() + "/tree/a.txt").constData()) == 0);
  QVERIFY(QDir::setCurrent(receiving_->path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  QProcess peer;
  QVERIFY2(StartCli(peer, "send", {sending_->path() + "/tree"}), qPrintable(peer.errorString()));
  QTest::mouseClick(form->Receive1, Qt::LeftButton);
  QVERIFY2(Finished(peer), "the sender did not finish");
  const QByteArray said = peer.readAll();
  QCOMPARE(peer.exitCode(), 1);
  QCOMPARE(form->Label12->text(), QString("1 file failed"));
  const QString failure = "Failed: \"tree/a.txt\": a symbolic link is in the way";
  QVERIFY2(said.contains(failure.toUtf8()), said.constData());
  QVERIFY2(ToolTipOf(form->Label12).remove(' ').contains(QString(failure).remove(' ')), qPrintable(ToolTipOf(form->Label12)));
  QVERIFY2(form->Label18->text().startsWith("Batch: 3 files") || ToolTipOf(form->Label18).remove(' ').contains(QString("1 failed").remove(' ')),
           qPrintable(form->Label18->text()));
  QCOMPARE(ReadFile(QFile::encodeName(receiving_->path() + "/tree/b.bin")),
           ReadFile(QFile::encodeName(sending_->path() + "/tree/b.bin")));
  struct stat st {};
  QVERIFY(::lstat(QFile::encodeName(receiving_->path() + "/tree/a.txt").constData(), &st) == 0 && S_ISLNK(st.st_mode));
}

void BatchTest::namesThatAreNotUtf8AreListed() {
  // A file whose name is not UTF-8 alone in a folder, and a folder so named:
  // both listed, their bad bytes as \xNN; the folder entered by a
  // double-click lists its files; a click chooses such a file by its bytes.
  const QByteArray top = QFile::encodeName(sending_->path());
  QVERIFY(::mkdir((top + "/dir_\xE9").constData(), 0755) == 0);
  WriteFile(top + "/dir_\xE9/only_\xE9.txt", Pattern(321));
  WriteFile(top + "/latin1_\xE9t\xE9.txt", Pattern(5));
  WriteFile(top + "/plain.txt", Pattern(6));
  QVERIFY(::mkdir((top + "/other").constData(), 0755) == 0);
  QVERIFY(QDir::setCurrent(sending_->path()));
  auto form = morvane::test::ShowForm();
  QCOMPARE(morvane::test::ItemTexts(form->FileListBox1), (QStringList{"latin1_\\xE9t\\xE9.txt", "plain.txt"}));
  const QStringList folders = morvane::test::ItemTexts(form->DirectoryListBox1);
  QVERIFY2(folders.contains("dir_\\xE9") && folders.contains("other"), qPrintable(folders.join(",")));
  morvane::test::DoubleClickItem(form->DirectoryListBox1, morvane::test::ItemNamed(form->DirectoryListBox1, "dir_\\xE9"));
  QCOMPARE(morvane::test::ItemTexts(form->FileListBox1), QStringList{"only_\\xE9.txt"});
  QCOMPARE(QByteArray::fromStdString(morvane::CurrentDirectoryOnDisk()), top + "/dir_\xE9");
  QCOMPARE(morvane::test::ItemTexts(form->DirectoryListBox1).last(), QString("dir_\\xE9"));
  morvane::test::ClickItem(form->FileListBox1, form->FileListBox1->item(0));
  QCOMPARE(form->Edit1->text(), QString("only_\\xE9.txt"));
  QCOMPARE(form->Label12->text(), QString("only_\\xE9.txt selected"));
  QCOMPARE(State.NoFileSelected, 0);
  QVERIFY(form->CheckBox4->isChecked());   // a regular file: "Archive"
  QVERIFY(!form->CheckBox3->isChecked());  // its attributes were read, not a failed query's
}

void BatchTest::nameNotUtf8SentAlone() {
  // Sent alone, "caf\xE9.txt" goes under its Windows-1252 reading.
  const QByteArray name = "caf\xE9.txt";
  WriteFile(QFile::encodeName(sending_->path()) + "/" + name, Pattern(2000));
  QVERIFY(QDir::setCurrent(sending_->path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "caf\\xE9.txt"));
  QCOMPARE(form->Label12->text(), QString("caf\\xE9.txt selected"));
  QProcess peer;
  QVERIFY2(StartCli(peer, "receive", {"--dir", receiving_->path()}), qPrintable(peer.errorString()));
  QTest::mouseClick(form->Send, Qt::LeftButton);
  QVERIFY2(Finished(peer), "the receiver did not finish");
  QVERIFY2(peer.exitCode() == 0, peer.readAll().constData());
  QCOMPARE(form->Label12->text(), QString("Data transmitted"));
  QCOMPARE(form->Label18->text(), QString::fromUtf8("café.txt"));
  QCOMPARE(ReadFile(QFile::encodeName(receiving_->path()) + "/caf\xC3\xA9.txt"), Pattern(2000));
}

void BatchTest::nameWithAnUndefinedByteIsRefusedAtOnce() {
  // A byte that Windows-1252 leaves undefined: refused before any wait,
  // with the reason; the port is not touched.
  WriteFile(QFile::encodeName(sending_->path()) + "/bad_\x81.txt", Pattern(10));
  QVERIFY(QDir::setCurrent(sending_->path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "bad_\\x81.txt"));
  std::string error;
  QVERIFY2(morvane::sim::ChangeCable(nameSpace_, 0x378, {.resetCounters = true}, &error), error.c_str());
  QTest::mouseClick(form->Send, Qt::LeftButton);
  QCOMPARE(form->Label12->text(), QString("Name has unsendable characters"));
  QString tip = ToolTipOf(form->Label12);
  QVERIFY2(tip.remove(' ').contains("Cannotsend\"bad_\\x81.txt\":itsnameisnotUTF-8andholdsabytethatWindows-1252leavesundefined"),
           qPrintable(tip));
  const auto cable = morvane::sim::ShowCable(nameSpace_, 0x378, &error);
  QVERIFY2(cable.has_value(), error.c_str());
  // No handshake began: neither end's control lines were written.
  QCOMPARE(cable->ends[0].counters.registerWrites + cable->ends[1].counters.registerWrites, std::uint64_t{0});
}

void BatchTest::fileListShowsWhatArrived() {
  // A single file received: the file list shows it at once, the choice
  // made before stays.
  WriteFile(QFile::encodeName(receiving_->filePath("here.txt")), Pattern(10));
  WriteFile(QFile::encodeName(sending_->filePath("fresh.bin")), Pattern(3000));
  QVERIFY(QDir::setCurrent(receiving_->path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, "here.txt"));
  QCOMPARE(morvane::test::ItemTexts(form->FileListBox1), QStringList{"here.txt"});
  QProcess peer;
  QVERIFY2(StartCli(peer, "send", {sending_->filePath("fresh.bin")}), qPrintable(peer.errorString()));
  QTest::mouseClick(form->Receive1, Qt::LeftButton);
  QVERIFY2(Finished(peer), "the sender did not finish");
  QCOMPARE(form->Label12->text(), QString("Data received"));
  QCOMPARE(morvane::test::ItemTexts(form->FileListBox1), (QStringList{"fresh.bin", "here.txt"}));
  QCOMPARE(form->FileListBox1->currentItem()->text(), QString("here.txt"));
  QVERIFY(form->FileListBox1->currentItem()->isSelected());
  QCOMPARE(form->Edit1->text(), QString("here.txt"));
}

QTEST_MAIN(BatchTest)
#include "batch_test.moc"
