// The readings after a real transfer: the window sends to, or receives
// from, a second process (morvane-cli) over a simulated cable, and its value
// labels show the file's name, size, blocks, the block size, the rates and
// the status.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QScreen>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "port/registers.h"
#include "port/state.h"
#include "port/wait.h"
#include "ui_test_support.h"

using morvane::State;
using morvane::test::ChoosePort378;
using morvane::test::Finished;
using morvane::test::Pattern;

namespace {

// Delegates to a label's display target and runs `after` once its refresh
// is done: a look at the screen from inside an operation.
class AfterRefresh final : public morvane::TextTarget {
 public:
  AfterRefresh(morvane::TextTarget* inner, std::function<void()> after)
      : inner_(inner), after_(std::move(after)) {}
  void SetText(std::string_view text) override { inner_->SetText(text); }
  std::string Text() const override { return inner_->Text(); }
  morvane::TextTarget* Inner() const { return inner_; }
  void Refresh() override {
    inner_->Refresh();
    if (after_) std::exchange(after_, nullptr)();
  }

 private:
  morvane::TextTarget* inner_;
  std::function<void()> after_;
};

// What the screen shows of the window (not the widgets drawn anew).
QImage OnScreen(QWidget* window) {
  return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class TransferTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanupTestCase();
  void readingsAfterTransfer_data();
  void readingsAfterTransfer();
  void newReceiveClearsTheScreen();
  void clicksDuringAReceiveAreDropped();
  void storedNameIsTold();
  void closeBoxDuringAWait();
  void closeBoxDuringATransfer();

 private:
  morvane::test::OwnCable cable_;
  std::string nameSpace_;
  QString start_;
};

void TransferTest::initTestCase() {
  start_ = QDir::currentPath();
  // 50 ns a read: the first wait of a phase (which also waits for the other
  // side to start) lasts half a minute or more, even on a busy machine.
  nameSpace_ = cable_.Make(50);
}

void TransferTest::init() {
  morvane::ResetStateForTest();
  morvane::StopSignal = 0;
}

void TransferTest::cleanupTestCase() {
  QDir::setCurrent(start_);
  cable_.Remove();
}

void TransferTest::readingsAfterTransfer_data() {
  QTest::addColumn<bool>("windowSends");
  QTest::addColumn<int>("size");
  QTest::addColumn<QString>("blocks");
  QTest::addColumn<QString>("name");
  QTest::newRow("window sends two blocks, the second of one byte") << true << 64511 << "2" << "";
  QTest::newRow("window sends an empty file") << true << 0 << "0" << "";
  QTest::newRow("window receives three blocks") << false << 150000 << "3" << "";
  QTest::newRow("window receives one block") << false << 1000 << "1" << "";
  // A name is a peer's text: markup in it is shown as it stands.
  QTest::newRow("window receives a name with markup") << false << 1000 << "1"
                                                      << "<font size=7>Data received";
}

void TransferTest::readingsAfterTransfer() {
  QFETCH(bool, windowSends);
  QFETCH(int, size);
  QFETCH(QString, blocks);
  QFETCH(QString, name);
  QTemporaryDir sending, receiving;
  QVERIFY(sending.isValid() && receiving.isValid());
  if (name.isEmpty()) name = QString("payload-%1.bin").arg(size);
  const QByteArray content = Pattern(size);
  {
    QFile file(QDir(sending.path()).filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(size));
  }

  // The window works in its own side's directory, the other process in the other.
  QVERIFY(QDir::setCurrent(windowSends ? sending.path() : receiving.path()));
  auto form = morvane::test::ShowForm();
  form->ComboBox2->setFocus();
  form->ComboBox2->lineEdit()->selectAll();
  morvane::test::TypeText(form->ComboBox2->lineEdit(), "378h");
  QCOMPARE(form->Label15->text(), QString("16-bit implementation"));
  QCOMPARE(State.PortValid, 1);

  QProcess peer;
  peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  if (windowSends) {
    peer.start(MORVANE_CLI_PATH, {"receive", "--port", "378h", "--dir", receiving.path()});
  } else {
    peer.start(MORVANE_CLI_PATH, {"send", "--port", "378h", QDir(sending.path()).filePath(name)});
  }
  QVERIFY2(peer.waitForStarted(30000), qPrintable(peer.errorString()));

  if (windowSends) {
    morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, name));
    QCOMPARE(form->Label12->text(), name + " selected");
    QTest::mouseClick(form->Send, Qt::LeftButton);  // runs the whole transfer
  } else {
    QTest::mouseClick(form->Receive1, Qt::LeftButton);
  }
  QVERIFY2(Finished(peer), "the other side did not finish");
  QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
  QCOMPARE(peer.exitCode(), 0);

  QCOMPARE(form->Label18->text(), name);
  const QFontMetrics metrics(form->Label18->font());
  QVERIFY(form->Label18->width() >= metrics.horizontalAdvance(name));  // drawn as it stands,
  QVERIFY(form->Label18->height() <= metrics.height() + 2);            // in the label's font
  QCOMPARE(form->Label8->text(), QString::number(size));
  QCOMPARE(form->Label6->text(), blocks);
  QCOMPARE(form->Label19->text(), QString("64512"));
  QCOMPARE(form->ProgressBar1->value(), 0);
  if (windowSends) {
    QCOMPARE(form->Label12->text(), QString("Data transmitted"));
    // Rates in fixed point with two decimals, or the short scientific form of a huge one.
    const QRegularExpression rate("^(\\d+[.,]\\d\\d|\\d([.,]\\d+)?E\\d+)$");
    QVERIFY2(rate.match(form->Label10->text()).hasMatch(), qPrintable(form->Label10->text()));
    QVERIFY2(rate.match(form->Label20->text()).hasMatch(), qPrintable(form->Label20->text()));
  } else {
    QCOMPARE(form->Label12->text(), QString("Data received"));
    QVERIFY(form->Label10->text().isEmpty());
    QVERIFY(form->Label20->text().isEmpty());
  }
  // The file arrived whole, in the receiving side's directory.
  QFile arrived(QDir(receiving.path()).filePath(name));
  QVERIFY(arrived.open(QIODevice::ReadOnly));
  QCOMPARE(arrived.readAll(), content);
  QDir::setCurrent(start_);
}

void TransferTest::newReceiveClearsTheScreen() {
  // A window that has sent a file, then failed to receive one for want of a
  // port: the status shows the failure, painted by the event loop. A new
  // Receive empties the labels: once they are cleared and refreshed, the
  // screen shows none of the old texts, for the whole wait.
  QTemporaryDir dir, elsewhere;
  QVERIFY(dir.isValid() && elsewhere.isValid());
  const QString name = "readings-of-a-send.bin";
  {
    QFile file(QDir(dir.path()).filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(Pattern(70000)) == 70000);
  }
  QVERIFY(QDir::setCurrent(dir.path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  QProcess peer;
  peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  peer.start(MORVANE_CLI_PATH, {"receive", "--port", "378h", "--dir", elsewhere.path()});
  QVERIFY2(peer.waitForStarted(30000), qPrintable(peer.errorString()));
  morvane::test::ClickItem(form->FileListBox1, morvane::test::ItemNamed(form->FileListBox1, name));
  QTest::mouseClick(form->Send, Qt::LeftButton);
  QVERIFY2(Finished(peer), "the receiving side did not finish");
  QCOMPARE(form->Label12->text(), QString("Data transmitted"));
  QTest::qWait(20);  // the event loop paints what the send left unrefreshed

  QLabel* const cleared[] = {form->Label6, form->Label8, form->Label10, form->Label12,
                             form->Label18, form->Label19, form->Label20};
  struct Shown {
    QLabel* label;
    QRect place;
    QImage image;
  };
  std::vector<Shown> shown;
  const auto noteWhatIsShown = [&] {
    const QImage screen = OnScreen(form.get());
    for (QLabel* label : cleared)
      if (!label->text().isEmpty())
        shown.push_back({label, label->geometry(), screen.copy(label->geometry())});
  };
  noteWhatIsShown();

  // Receive with the port box edited to no port: "No valid port selected!".
  form->ComboBox2->lineEdit()->selectAll();
  morvane::test::TypeText(form->ComboBox2->lineEdit(), "none");
  QCOMPARE(State.PortValid, 0);
  QTest::mouseClick(form->Receive1, Qt::LeftButton);
  QCOMPARE(form->Label12->text(), QString("No valid port selected!"));
  QTest::qWait(20);
  noteWhatIsShown();

  // The port again, and Receive while the other side sends.
  ChoosePort378(*form);
  peer.start(MORVANE_CLI_PATH, {"send", "--port", "378h", QDir(dir.path()).filePath(name)});
  QVERIFY2(peer.waitForStarted(30000), qPrintable(peer.errorString()));
  QImage during, drawnAnew;
  AfterRefresh last(State.Label20, [&] {  // the last of the seven to be refreshed
    during = OnScreen(form.get());
    drawnAnew = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
  });
  State.Label20 = &last;
  QVERIFY(QDir::setCurrent(elsewhere.path()));
  QTest::mouseClick(form->Receive1, Qt::LeftButton);
  State.Label20 = last.Inner();
  QVERIFY2(Finished(peer), "the sending side did not finish");
  QCOMPARE(form->Label12->text(), QString("Data received"));
  QVERIFY(!during.isNull());
  QCOMPARE(shown.size(), std::size_t{8});  // seven after the send, the status after the failure
  for (const Shown& old : shown) {
    const QString what = old.label->objectName();
    // The text was on the screen, and is gone.
    QVERIFY2(old.image != drawnAnew.copy(old.place), qPrintable(what + " showed nothing"));
    QVERIFY2(during.copy(old.place) == drawnAnew.copy(old.place),
             qPrintable(what + " still shows its old text"));
  }
  QDir::setCurrent(start_);
}

namespace {

std::uint64_t RegisterReadsOfEndA(const std::string& nameSpace) {
  std::string error;
  const auto cable = morvane::sim::ShowCable(nameSpace, 0x378, &error);
  return cable ? cable->ends[0].counters.registerReads : 0;
}

// Another thread that waits until the window's receive is seen waiting (it
// reads the status register over and over), then does `meanwhile` (what
// the window system would queue) and starts the command-line tool sending
// `file` (none when it is empty). Finish() says whether all of that
// happened and the send succeeded.
class SenderOnceWaiting {
 public:
  SenderOnceWaiting(const std::string& nameSpace, const QString& file, std::function<void()> meanwhile)
      : cli_(MORVANE_CLI_PATH), file_(file.toStdString()) {
    thread_ = std::thread([this, nameSpace, meanwhile = std::move(meanwhile)] {
      for (int tries = 0; tries < 60000 && RegisterReadsOfEndA(nameSpace) < 100000; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sawWait_ = RegisterReadsOfEndA(nameSpace) >= 100000;
      meanwhile();
      if (file_.empty()) return;
      const char* argv[] = {cli_.c_str(), "send", "--port", "378h", file_.c_str(), nullptr};
      pid_t pid = 0;
      if (::posix_spawn(&pid, cli_.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
        sender_ = pid;
    });
  }
  ~SenderOnceWaiting() {
    if (thread_.joinable()) thread_.join();
  }
  bool Finish() {
    thread_.join();
    if (!sawWait_ || sender_ <= 0) return false;
    int status = -1;
    return ::waitpid(sender_, &status, 0) == sender_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::string cli_, file_;
  std::thread thread_;
  std::atomic<bool> sawWait_{false};
  std::atomic<pid_t> sender_{0};
};

}  // namespace

void TransferTest::clicksDuringAReceiveAreDropped() {
  // Three impatient clicks on "Receive" while the receive waits for the
  // other side: the window takes no input meanwhile, so once the receive
  // has ended no second one runs.
  QTemporaryDir sending, receiving;
  QVERIFY(sending.isValid() && receiving.isValid());
  const QString file = QDir(sending.path()).filePath("impatient.bin");
  {
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QVERIFY(out.write(Pattern(5000)) == 5000);
  }
  QVERIFY(QDir::setCurrent(receiving.path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  std::string error;
  QVERIFY2(morvane::sim::ChangeCable(nameSpace_, 0x378, {.resetCounters = true}, &error), error.c_str());

  // The clicks as the window system queues them, made here and posted from
  // another thread once the receive is seen waiting; then the other side
  // starts sending.
  const QPoint at = form->Receive1->geometry().center();
  std::vector<QMouseEvent*> clicks;
  for (int i = 0; i < 3; ++i) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      clicks.push_back(new QMouseEvent(type, QPointF(at), QPointF(form->mapToGlobal(at)), Qt::LeftButton,
                                       type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                       Qt::NoModifier));
    }
  }
  QWindow* window = form->windowHandle();
  SenderOnceWaiting impatient(nameSpace_, file, [&] {
    for (QMouseEvent* click : clicks) QCoreApplication::postEvent(window, click);
  });
  QTest::mouseClick(form->Receive1, Qt::LeftButton);  // runs the receive
  QVERIFY(impatient.Finish());
  QCOMPARE(form->Label12->text(), QString("Data received"));
  const std::uint64_t afterReceive = RegisterReadsOfEndA(nameSpace_);
  QVERIFY(afterReceive < morvane::PhasePollLimit);  // its one wait ended when the sender came

  // A second receive would wait here, with nobody to send: quickly, so that
  // a fault fails in seconds.
  QVERIFY2(morvane::sim::ChangeCable(nameSpace_, 0x378, {.accessCostNs = 0}, &error), error.c_str());
  QTest::qWait(200);
  QCOMPARE(RegisterReadsOfEndA(nameSpace_), afterReceive);
  QCOMPARE(form->Label12->text(), QString("Data received"));
  QVERIFY2(morvane::sim::ChangeCable(nameSpace_, 0x378, {.accessCostNs = 50}, &error), error.c_str());
  QFile arrived(QDir(receiving.path()).filePath("impatient.bin"));
  QVERIFY(arrived.open(QIODevice::ReadOnly));
  QCOMPARE(arrived.readAll(), Pattern(5000));
  QDir::setCurrent(start_);
}

namespace {

// The end of the cable the window holds is back at rest: idle control
// lines, an empty FIFO.
void ExpectEndAAtRest(const std::string& nameSpace) {
  std::string error;
  const auto cable = morvane::sim::ShowCable(nameSpace, 0x378, &error);
  QVERIFY2(cable.has_value(), error.c_str());
  QCOMPARE(int(cable->ends[0].dcr), int(morvane::reg::kDcrSenderIdle));
  QCOMPARE(cable->ends[0].fifoFill, 0);
}

}  // namespace

void TransferTest::storedNameIsTold() {
  // A name whose final component is shorter than the name (the part after
  // its last ':'): the file name label shows the name that came, its tool
  // tip the name the file went under and where; a name stored as it came
  // has no such tip. The folder is told as the lists show it, also when its
  // name is not UTF-8.
  QTemporaryDir sending, receiving;
  QVERIFY(sending.isValid() && receiving.isValid());
  const QByteArray notUtf8 = QFile::encodeName(receiving.path()) + "/in_\xE9";
  QVERIFY(::mkdir(notUtf8.constData(), 0755) == 0);
  const struct {
    QByteArray directory;
    QString shown;
  } places[] = {{QFile::encodeName(receiving.path()), QDir(receiving.path()).canonicalPath()},
                {notUtf8, QDir(receiving.path()).canonicalPath() + "/in_\\xE9"}};
  QVERIFY(QDir::setCurrent(receiving.path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  for (const auto& place : places) {
    QVERIFY(form->DirectoryListBox1->SetDirectoryOnDisk(place.directory));
    for (const QString& name : {QString("meeting 12:30.txt"), QString("plain.txt")}) {
      const QString file = QDir(sending.path()).filePath(name);
      {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.write(Pattern(500)) == 500);
      }
      QProcess peer;
      peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      peer.start(MORVANE_CLI_PATH, {"send", "--port", "378h", file});
      QVERIFY2(peer.waitForStarted(30000), qPrintable(peer.errorString()));
      QTest::mouseClick(form->Receive1, Qt::LeftButton);
      QVERIFY2(Finished(peer), "the sender did not finish");
      QCOMPARE(form->Label12->text(), QString("Data received"));
      QCOMPARE(form->Label18->text(), name);
      const QString stored = name.section(':', -1);
      QVERIFY(::access((place.directory + "/" + QFile::encodeName(stored)).constData(), F_OK) == 0);
      const QString tip = morvane::test::ShownToolTip(form->Label18->toolTip());
      if (stored == name) {
        QVERIFY2(tip.isEmpty(), qPrintable(tip));
      } else {
        const QString told = QString("Stored as \"%1\" in \"%2\"").arg(stored, place.shown);
        QVERIFY2(morvane::test::IsWrappedFormOf(tip, told), qPrintable(tip));
      }
    }
  }
  QDir::setCurrent(start_);
}

void TransferTest::closeBoxDuringAWait() {
  // While a receive waits for a sender who never comes, the window repaints
  // by itself, shows a busy cursor and says in the status label's tool tip
  // what it waits for and how long at most. The close box then ends the
  // receive at once, as a stop signal does, with the port at rest, and the
  // program ends with status 0.
  QTemporaryDir receiving;
  QVERIFY(receiving.isValid());
  QVERIFY(QDir::setCurrent(receiving.path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  std::string error;
  QVERIFY2(morvane::sim::ChangeCable(nameSpace_, 0x378, {.resetCounters = true}, &error), error.c_str());

  struct Seen {
    QString toolTip;
    int labelWidth = 0;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    std::atomic<int> paints{0};
  } seen;
  struct PaintCount final : QObject {
    explicit PaintCount(std::atomic<int>& n) : n_(n) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++n_;
      return false;
    }
    std::atomic<int>& n_;
  } paintCount(seen.paints);
  QWidget* const window = form.get();
  // Once the receive is seen waiting: a look at the window from inside the
  // wait, a repaint asked for, and when it has come the close box.
  SenderOnceWaiting closing(nameSpace_, QString(), [&] {
    QMetaObject::invokeMethod(window, [&] {
      seen.toolTip = morvane::test::ShownToolTip(form->Label12->toolTip());
      seen.labelWidth = form->Label12->width();
      if (const QCursor* cursor = QApplication::overrideCursor()) seen.cursor = cursor->shape();
      window->installEventFilter(&paintCount);
      window->update();
    }, Qt::QueuedConnection);
    for (int tries = 0; tries < 60000 && seen.paints == 0; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCoreApplication::postEvent(window->windowHandle(), new QCloseEvent);
  });
  QTimer::singleShot(0, window, [&] { QTest::mouseClick(form->Receive1, Qt::LeftButton); });
  const int status = morvane::test::RunUntilTheWindowEnds();
  closing.Finish();
  window->removeEventFilter(&paintCount);
  QCOMPARE(status, 0);
  QVERIFY2(seen.paints > 0, "the waiting window did not repaint");
  QVERIFY2(seen.toolTip.startsWith("Waiting for the sender (at most "), qPrintable(seen.toolTip));
  QVERIFY(seen.labelWidth > 100);  // the pointer can rest on the empty status
  QCOMPARE(seen.cursor, Qt::WaitCursor);
  QVERIFY(QApplication::overrideCursor() == nullptr);
  // Stopped in its first wait, far short of its bound.
  QVERIFY(RegisterReadsOfEndA(nameSpace_) < morvane::PhasePollLimit);
  QCOMPARE(form->Label12->text(), QString("01 ECP timeout, data transfer aborted"));
  QVERIFY(form->isHidden());
  ExpectEndAAtRest(nameSpace_);
  QDir::setCurrent(start_);
}

void TransferTest::closeBoxDuringATransfer() {
  // The close box while the blocks arrive: the receive ends at its next
  // wait, the whole blocks that arrived are kept as "<name>.part", no file
  // of the name is made, the port is at rest and the program ends; the
  // sender, left alone, ends with its time-out.
  QTemporaryDir sending, receiving;
  QVERIFY(sending.isValid() && receiving.isValid());
  const int size = 40 * morvane::BlockDataSize + 100;
  const QString file = QDir(sending.path()).filePath("big.bin");
  {
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QVERIFY(out.write(Pattern(size)) == size);
  }
  QVERIFY(QDir::setCurrent(receiving.path()));
  auto form = morvane::test::ShowForm();
  ChoosePort378(*form);
  std::string error;
  // Slow enough that the close comes long before the last block.
  QVERIFY2(morvane::sim::ChangeCable(nameSpace_, 0x378, {.accessCostNs = 500}, &error), error.c_str());
  QProcess peer;
  peer.setProcessChannelMode(QProcess::MergedChannels);
  peer.start(MORVANE_CLI_PATH, {"send", "--port", "378h", file});
  QVERIFY2(peer.waitForStarted(30000), qPrintable(peer.errorString()));

  // Timers run while the window is handed its events: after the first block, close.
  QTimer closer;
  closer.setInterval(5);
  connect(&closer, &QTimer::timeout, [&] {
    if (form->ProgressBar1->value() < 1) return;
    closer.stop();
    QCoreApplication::postEvent(form->windowHandle(), new QCloseEvent);
  });
  closer.start();
  QTimer::singleShot(0, form.get(), [&] { QTest::mouseClick(form->Receive1, Qt::LeftButton); });
  const int status = morvane::test::RunUntilTheWindowEnds();
  closer.stop();
  // The sender's waits now run out quickly.
  QVERIFY2(morvane::sim::ChangeCable(nameSpace_, 0x378, {.accessCostNs = 50}, &error), error.c_str());
  QVERIFY2(Finished(peer), "the sender did not end");
  QCOMPARE(status, 0);
  QVERIFY2(peer.exitCode() != 0, peer.readAll().constData());

  QVERIFY(!QFile::exists(QDir(receiving.path()).filePath("big.bin")));
  QFile part(QDir(receiving.path()).filePath("big.bin.part"));
  QVERIFY(part.open(QIODevice::ReadOnly));
  const QByteArray kept = part.readAll();
  QVERIFY(kept.size() >= morvane::BlockDataSize && kept.size() < size);
  QCOMPARE(kept.size() % morvane::BlockDataSize, 0);
  QCOMPARE(kept, Pattern(size).left(kept.size()));
  // The status tool tip names the part and its size.
  const int blocks = kept.size() / morvane::BlockDataSize;
  const QString partNote = QString("Kept: %1 whole block%2 (%3 bytes) in \"%4\"")
                               .arg(blocks)
                               .arg(blocks == 1 ? "" : "s")
                               .arg(kept.size())
                               .arg(QDir(receiving.path()).filePath("big.bin.part"));
  const QString tip = morvane::test::ShownToolTip(form->Label12->toolTip());
  QVERIFY2(morvane::test::IsWrappedFormOf(tip, partNote), qPrintable(tip));
  ExpectEndAAtRest(nameSpace_);
  QDir::setCurrent(start_);
}

QTEST_MAIN(TransferTest)
#include "transfer_test.moc"
