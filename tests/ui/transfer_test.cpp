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
#include <QTest>

#include "port/state.h"
#include "ui_test_support.h"

using morvane::State;

namespace {

QByteArray Pattern(int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  std::uint32_t x = 0x2545F491u + static_cast<std::uint32_t>(size);
  for (int i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x & 0xFF);
  }
  return bytes;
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

 private:
  std::string nameSpace_;
  std::unique_ptr<morvane::PortAccess> port_;
  QString start_;
};

void TransferTest::initTestCase() {
  start_ = QDir::currentPath();
  nameSpace_ = morvane::test::OwnCableNamespace();
  // 50 ns a read: the first wait of a phase (which also waits for the other
  // side to start) lasts half a minute or more, even on a busy machine.
  morvane::test::MakeCable(nameSpace_, 0x378, 16, 50);
  port_ = morvane::sim::MakeSimulatedPortAccess();
  morvane::SetPortAccess(port_.get());
}

void TransferTest::init() { morvane::ResetStateForTest(); }

void TransferTest::cleanupTestCase() {
  QDir::setCurrent(start_);
  morvane::SetPortAccess(nullptr);
  port_.reset();
  std::string error;
  morvane::sim::RemoveCable(nameSpace_, 0x378, &error);
}

void TransferTest::readingsAfterTransfer_data() {
  QTest::addColumn<bool>("windowSends");
  QTest::addColumn<int>("size");
  QTest::addColumn<QString>("blocks");
  QTest::newRow("window sends two blocks, the second of one byte") << true << 64511 << "2";
  QTest::newRow("window sends an empty file") << true << 0 << "0";
  QTest::newRow("window receives three blocks") << false << 150000 << "3";
  QTest::newRow("window receives one block") << false << 1000 << "1";
}

void TransferTest::readingsAfterTransfer() {
  QFETCH(bool, windowSends);
  QFETCH(int, size);
  QFETCH(QString, blocks);
  QTemporaryDir sending, receiving;
  QVERIFY(sending.isValid() && receiving.isValid());
  const QString name = QString("payload-%1.bin").arg(size);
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
  QVERIFY2(peer.waitForFinished(120000), "the other side did not finish");
  QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
  QCOMPARE(peer.exitCode(), 0);

  QCOMPARE(form->Label18->text(), name);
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

QTEST_MAIN(TransferTest)
#include "transfer_test.moc"
