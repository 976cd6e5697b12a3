#include "ui/form1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPalette>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include "batch/first_sink.h"
#include "batch/link.h"
#include "batch/listing.h"
#include "batch/sender.h"
#include "batch/summary.h"
#include "port/detection.h"
#include "port/handshakes.h"
#include "port/port_access.h"
#include "port/read_cost.h"
#include "port/state.h"
#include "port/wait.h"
#include "text/terminal_text.h"
#include "transfer/file_io.h"
#include "transfer/kept_text.h"
#include "transfer/labels.h"
#include "transfer/messages.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "ui/batch_view.h"
#include "ui/directory_reading.h"
#include "ui/file_selection.h"
#include "ui/focus_frame.h"
#include "ui/glyphs.h"
#include "ui/look.h"
#include "ui/operation_scope.h"
#include "ui/program_icon.h"
#include "ui/texts.h"
#include "ui/window_input.h"

namespace morvane::ui {
namespace {

// What a click on a button stores as the window's result before its handler
// runs. The window is never shown modally, so nothing reads it.
constexpr int kSendModalResult = 1;
constexpr int kReceiveModalResult = 8;

QLabel* MakeLabel(QWidget* parent, const char* text, int left, int top, const QFont& font,
                  const QColor* colour) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setTextFormat(Qt::PlainText);  // names and messages, never markup
  label->setFont(font);
  if (colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, *colour);
    label->setPalette(palette);
  }
  label->setAutoFillBackground(false);  // transparent: the window shows behind it
  label->move(left, top);
  label->adjustSize();
  return label;
}

QFrame* MakeBevel(QWidget* parent, int left, int top, int width, int height) {
  auto* bevel = new QFrame(parent);
  bevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  bevel->setLineWidth(1);
  bevel->setGeometry(left, top, width, height);
  bevel->setAttribute(Qt::WA_TransparentForMouseEvents);
  return bevel;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, Glyph glyph, int left, int top,
                        int width, int height) {
  auto* button = new QPushButton(GlyphIcon(glyph), QString::fromUtf8(caption), parent);
  button->setIconSize(QSize(kGlyphSize, kGlyphSize));
  button->setGeometry(left, top, width, height);
  return button;
}

AttributeCheckBox* MakeCheckBox(QWidget* parent, int left, int top) {
  auto* box = new AttributeCheckBox(parent);
  box->setGeometry(left, top, 14, 17);
  return box;
}

QProgressBar* MakeProgressBar(QWidget* parent, int left, int top) {
  auto* bar = new QProgressBar(parent);
  bar->setGeometry(left, top, 244, 9);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  return bar;
}

// The value labels' texts end inside the readings frame.
int ReadingsRightEdge(const QFrame* frame) {
  return frame->geometry().left() + frame->contentsRect().right();
}

}  // namespace

struct TForm1::Targets {
  Targets(TForm1& f, int edge)
      : Label6(f.Label6, edge), Label8(f.Label8, edge), Label10(f.Label10, edge),
        Label12(f.Label12, edge), Label15(f.Label15, edge), Label18(f.Label18, edge),
        Label19(f.Label19, edge), Label20(f.Label20, edge), Edit1(f.Edit1),
        ProgressBar1(f.ProgressBar1) {}
  LabelTarget Label6, Label8, Label10, Label12, Label15, Label18, Label19, Label20;
  LineEditTarget Edit1;
  ProgressBarTarget ProgressBar1;
};

TForm1::TForm1(QWidget* parent) : QDialog(parent) {
  setWindowTitle(kWindowCaption);
  setWindowIcon(ProgramIcon());
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  move(kWindowLeft, kWindowTop);
  const QPalette palette = WindowPalette();
  setPalette(palette);
  setAutoFillBackground(true);
  // Tool tips show also while another window is active (a long wait).
  setAttribute(Qt::WA_AlwaysShowToolTips);
  setFont(SansSerifFont(kWindowFontPixels));

  const QFont windowFont = font();
  const QFont small = SansSerifFont(kSmallFontPixels);
  const QFont readOnlyFont = SansSerifFont(kReadOnlyFontPixels);

  // The frames first, so that everything else lies on top of them.
  Bevel1 = MakeBevel(this, 16, 184, 137, 104);
  Bevel2 = MakeBevel(this, 168, 184, 137, 104);
  Bevel3 = MakeBevel(this, 312, 8, 244, 281);

  // File browser.
  Edit1 = new OemLineEdit(this);
  Edit1->setGeometry(12, 8, 295, 26);
  QPalette editPalette = Edit1->palette();
  editPalette.setColor(QPalette::Base, palette.color(QPalette::Button));
  Edit1->setPalette(editPalette);
  Edit1->SetProgramText(kFileMask);
  DirectoryListBox1 = new DirectoryListBox(this);
  DirectoryListBox1->setGeometry(12, 37, 146, 116);
  DirectoryListBox1->setToolTip(PlainToolTip(WrapLines(kDirectoryListTip)));
  FileListBox1 = new FileListBox(this);
  FileListBox1->setGeometry(163, 37, 144, 140);
  FileListBox1->setToolTip(PlainToolTip(WrapLines(kFileListTip)));
  DriveComboBox1 = new DriveComboBox(this);
  DriveComboBox1->setGeometry(12, 159, 146, 19);

  // Buttons.
  Send = MakeButton(this, kSendCaption, Glyph::Send, 46, 190, 73, 26);
  Receive1 = MakeButton(this, kReceiveCaption, Glyph::Receive, 46, 223, 73, 26);
  Close = MakeButton(this, kCloseCaption, Glyph::Close, 46, 257, 73, 23);
  Send->setDefault(true);

  // Attribute boxes, each named by the label to its right.
  CheckBox1 = MakeCheckBox(this, 195, 188);
  CheckBox2 = MakeCheckBox(this, 195, 216);
  CheckBox3 = MakeCheckBox(this, 195, 242);
  CheckBox4 = MakeCheckBox(this, 195, 268);
  Label1 = MakeLabel(this, kReadOnlyCaption, 215, 190, readOnlyFont, &kCaptionBlack);
  Label2 = MakeLabel(this, kHiddenCaption, 215, 218, windowFont, nullptr);
  Label3 = MakeLabel(this, kSystemCaption, 215, 244, windowFont, nullptr);
  Label4 = MakeLabel(this, kArchiveCaption, 215, 270, windowFont, nullptr);

  // Readings panel: a caption at left 320, its value after it.
  // The three bases, then any card port the kernel knows (start-up sets them).
  QStringList portItems;
  for (const std::string& text : PortItemTextList()) portItems << QString::fromStdString(text);
  ComboBox2 = new PortComboBox(this, portItems, kPortPrompt);
  ComboBox2->setGeometry(389, 21, 80, 21);
  ComboBox2->setToolTip(QString::fromStdString(PortAccessDescription()));
  ProgressBar2 = MakeProgressBar(this, 312, 56);
  Label16 = MakeLabel(this, kFileNameCaption, 320, 72, windowFont, nullptr);
  Label18 = MakeLabel(this, "", 376, 72, small, &kValueBlue);
  Label7 = MakeLabel(this, kFileSizeCaption, 320, 96, small, &kCaptionBlack);
  Label8 = MakeLabel(this, "", 368, 96, small, &kValueBlue);
  Label13 = MakeLabel(this, kBlockSizeCaption, 320, 120, windowFont, nullptr);
  Label19 = MakeLabel(this, "", 392, 120, small, &kValueBlue);
  Label5 = MakeLabel(this, kBlockCountCaption, 320, 144, small, &kCaptionBlack);
  Label6 = MakeLabel(this, "", 416, 144, small, &kValueBlue);
  Label17 = MakeLabel(this, kBlockRateCaption, 320, 168, windowFont, nullptr);
  Label20 = MakeLabel(this, "", 440, 168, small, &kValueBlue);
  Label9 = MakeLabel(this, kFileRateCaption, 320, 192, small, &kCaptionBlack);
  Label10 = MakeLabel(this, "", 432, 192, small, &kValueBlue);
  Label14 = MakeLabel(this, kImplementationCaption, 320, 216, small, &kCaptionBlack);
  Label15 = MakeLabel(this, "", 400, 216, small, &kValueBlue);
  Label11 = MakeLabel(this, kStatusCaption, 320, 240, small, &kCaptionBlack);
  Label12 = MakeLabel(this, "", 361, 240, small, &kValueBlue);
  ProgressBar1 = MakeProgressBar(this, 312, 264);

  NameComponents();
  targets_ = std::make_unique<Targets>(*this, ReadingsRightEdge(Bevel3));
  AttachDisplay();
  SetTabOrder();

  // The browser, linked: drive -> directories -> files -> file-name box.
  DirectoryListBox1->Link(FileListBox1, DriveComboBox1);
  DriveComboBox1->Link(DirectoryListBox1);
  FileListBox1->SetFileEdit(Edit1);

  // The focus shows on every control, whatever the style draws.
  new FocusFrame(this);

  // Alt with a key that is no accelerator types nothing, anywhere.
  QCoreApplication::instance()->installEventFilter(new AltKeyFilter(this));

  // Event bindings: the only five events that run program code.
  connect(Close, &QPushButton::clicked, this, [this] { CloseClick(Close); });
  connect(Send, &QPushButton::clicked, this, [this] {
    setResult(kSendModalResult);
    SendClick(Send);
  });
  connect(Receive1, &QPushButton::clicked, this, [this] {
    setResult(kReceiveModalResult);
    Receive1Click(Receive1);
  });
  connect(FileListBox1, &FileListBox::Click, this, [this] { FileListBox1Click(FileListBox1); });
  connect(ComboBox2, &PortComboBox::Change, this, [this] { ComboBox2Change(ComboBox2); });
  connect(DirectoryListBox1, &DirectoryListBox::SendFolder, this,
          [this](const QByteArray& folder) { SendFolderClick(folder); });

  // The browser starts in the process's current directory.
  QString start = QDir::currentPath();
  if (start.isEmpty()) start = QDir::rootPath();
  DirectoryListBox1->SetDirectory(start);
  Edit1->setFocus(Qt::OtherFocusReason);
}

TForm1::~TForm1() {
  // The logic must not write into widgets that are gone.
  if (State.Label12 == &targets_->Label12) DefaultDisplay().Attach();
}

void TForm1::AttachDisplay() {
  AttachDisplayTargets(*targets_);
}

void TForm1::NameComponents() {
  const std::pair<QObject*, const char*> names[] = {
      {Edit1, "Edit1"}, {DirectoryListBox1, "DirectoryListBox1"}, {FileListBox1, "FileListBox1"},
      {DriveComboBox1, "DriveComboBox1"}, {Bevel1, "Bevel1"}, {Send, "Send"},
      {Receive1, "Receive1"}, {Close, "Close"}, {Bevel2, "Bevel2"}, {CheckBox1, "CheckBox1"},
      {CheckBox2, "CheckBox2"}, {CheckBox3, "CheckBox3"}, {CheckBox4, "CheckBox4"},
      {Label5, "Label5"}, {Label6, "Label6"}, {Label7, "Label7"}, {Label8, "Label8"},
      {Label9, "Label9"}, {Label10, "Label10"}, {Label11, "Label11"}, {Label12, "Label12"},
      {Label14, "Label14"}, {Label15, "Label15"}, {ProgressBar1, "ProgressBar1"},
      {ComboBox2, "ComboBox2"}, {Label1, "Label1"}, {Label2, "Label2"}, {Label3, "Label3"},
      {Label4, "Label4"}, {Label13, "Label13"}, {Label16, "Label16"}, {Label17, "Label17"},
      {Label18, "Label18"}, {Label19, "Label19"}, {Label20, "Label20"}, {Bevel3, "Bevel3"},
      {ProgressBar2, "ProgressBar2"}};
  for (const auto& [component, name] : names) component->setObjectName(name);
}

void TForm1::SetTabOrder() {
  QWidget* const order[] = {Edit1, DirectoryListBox1, FileListBox1, DriveComboBox1,
                            Send, Receive1, Close, CheckBox1, CheckBox2, CheckBox3,
                            CheckBox4, ComboBox2};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void TForm1::CloseClick(QObject*) {
  // Queued: the event loop ends when it reaches the request.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

bool TForm1::TakesEvents() const { return !closing_ && !OperationScope::Running(); }

void TForm1::RunOperation(Peer peer, const std::function<void()>& operation) {
  // What a read costs, measured before the operation, tells its waits in time.
  const double secondsPerRead = State.PortValid != 0 ? SecondsPerRead(State.DsrPort) : 0;
  {
    const OperationScope scope(targets_->Label12, peer, secondsPerRead);
    operation();
  }
  if (closing_) {
    // Closed meanwhile: the operation stopped at its next wait, as after a
    // time-out; the program ends now and nothing queued runs.
    std::fprintf(stderr, "morvane: %s\n", std::string(msg::Interrupted).c_str());
    CloseClick(this);
  }
}

void TForm1::FileListBox1Click(QObject*) {
  if (!TakesEvents()) return;
  choice_ = ChooseFile(FileListBox1->CurrentFileOnDisk().toStdString());
  Edit1->SetOemConvert(true);
  const AttributeTicks ticks = TicksFor(State.FileAttr);
  CheckBox1->setChecked(ticks.readOnly);
  CheckBox2->setChecked(ticks.hidden);
  CheckBox3->setChecked(ticks.system);
  CheckBox4->setChecked(ticks.archive);
}

void TForm1::SendClick(QObject*) {
  if (!TakesEvents()) return;
  // Several files selected go together, as one batch.
  const QList<QByteArray> selected = FileListBox1->SelectedFilesOnDisk();
  if (selected.size() > 1) {
    std::vector<std::string> operands;
    for (const QByteArray& file : selected) operands.push_back(file.toStdString());
    SendBatchOf(operands);
    return;
  }
  // The chosen file whose name the box cannot hold as it stands: by its
  // bytes, while the box still shows the choice.
  if (choice_.NeedsItsBytes() && Edit1->text() == QString::fromStdString(choice_.shown)) {
    const std::string onDisk = choice_.onDisk;
    RunOperation(Peer::Receiver, [&onDisk] { SendFileOnDisk(onDisk); });
    return;
  }
  RunOperation(Peer::Receiver, [] { SendOperation(); });
}

void TForm1::SendFolderClick(const QByteArray& folder) {
  if (!TakesEvents()) return;
  SendBatchOf({folder.toStdString()});
}

void TForm1::SendBatchOf(const std::vector<std::string>& operands) {
  ClearTransferLabels();
  if (State.PortValid == 0) {
    ShowStatus(msg::NoValidPort);
    State.Label12->Refresh();
    return;
  }
  RunOperation(Peer::Receiver, [&] {
    BatchView view([this](const BatchTexts& texts) { ShowBatch(texts); });
    view.whenPlanned = [] { OperationScope::StopTellingWaits(); };
    view.Attach();
    batch::SendList list;
    std::string error;
    if (!batch::ListOperands(operands, batch::ListOptions{}, &list, &error, view)) {
      AttachDisplay();
      const std::string reason = EscapeForTerminal(error);
      ShowStatus(kBatchNotSent + (": " + reason), {.shortForm = kBatchNotSent, .detail = reason});
      State.Label12->Refresh();
      std::fprintf(stderr, "morvane: %s\n", reason.c_str());
      return;
    }
    view.Listed(list.manifest.entries.size());
    batch::PortLink link;
    EndBatch(view, batch::SendBatch(link, list, &view), true);
  });
}

void TForm1::Receive1Click(QObject*) {
  if (!TakesEvents()) return;
  ReceiveResult result;
  bool batchCame = false;
  RunOperation(Peer::Sender, [&] {
    // A single file, or a batch: whichever comes.
    BatchView view([this](const BatchTexts& texts) { ShowBatch(texts); });
    view.whenPlanned = [] { OperationScope::StopTellingWaits(); };
    batch::PortLink link;
    const batch::FirstReceived r = batch::ReceiveWhicheverComes(
        link, &view,
        [&view] {
          view.Attach();
          view.Begins();
        },
        [&view] { view.ManifestCame(); });
    result = r.single;
    if (!r.batch) return;
    batchCame = true;
    EndBatch(view, *r.batch, false);
  });
  if (!batchCame) {
    // What the readings do not say: the name the file went under, when it
    // is not the name shown, and what a failed receive kept.
    // The directory by its bytes, shown as the lists show names.
    const std::string directory = CurrentDirectoryOnDisk();
    if (!result.fileName.empty() && result.fileName != result.shownName)
      targets_->Label18.AddToToolTip(QString::fromStdString(StoredAsText(result.fileName, ShownName(directory))));
    const std::string kept = KeptText(result, directory, ShownName);
    if (!kept.empty()) targets_->Label12.AddToToolTip(QString::fromStdString(kept));
  }
  // The lists show what arrived.
  if (!closing_) {
    DirectoryListBox1->Reread();
  }
}

void TForm1::ShowBatch(const BatchTexts& t) {
  targets_->Label12.SetTextNoted(t.status, {.shortForm = t.statusShort, .detail = t.statusDetail});
  targets_->Label18.SetTextNoted(t.name, {.detail = t.nameDetail});
  targets_->Label8.SetText(t.size);
  targets_->Label6.SetText(t.blocks);
  targets_->Label19.SetText(t.blocks.empty() ? std::string() : std::string(msg::BlockSizeText));
  targets_->Label10.SetText(t.rate);
  targets_->Label20.SetText("");
  targets_->ProgressBar1.SetMaximum(std::max(t.barMaximum, 1));
  targets_->ProgressBar1.SetPosition(t.barPosition);
  LabelTarget* const shown[] = {&targets_->Label6,  &targets_->Label8,  &targets_->Label10, &targets_->Label12,
                                &targets_->Label18, &targets_->Label19, &targets_->Label20};
  for (LabelTarget* label : shown) label->Refresh();
}

void TForm1::EndBatch(const BatchView& view, const batch::Report& report, bool sending) {
  AttachDisplay();
  ShowBatch(BatchEndTexts(report, sending, static_cast<std::uint64_t>(view.Milliseconds())));
  // Every line, also those a tool tip has no room for.
  for (const std::string& line : view.SaidLines()) std::fprintf(stderr, "morvane: %s\n", EscapeForTerminal(line).c_str());
  for (const std::string& line : batch::SummaryLines(report))
    std::fprintf(stderr, "morvane: %s\n", EscapeForTerminal(line).c_str());
}

void TForm1::ComboBox2Change(QObject*) {
  if (!TakesEvents()) return;
  morvane::ComboBox2Change(ComboBox2->currentIndex());
  // Which access the port box's choice uses, or who holds the port.
  ComboBox2->setToolTip(QString::fromStdString(PortAccessDescription()));
}

void TForm1::InitialisePort() { morvane::InitialisePort(); }

void TForm1::ResetPort() { morvane::ResetPort(); }

void TForm1::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Cancel)) {
    event->accept();  // Esc leaves the window open
    return;
  }
  QDialog::keyPressEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  event->accept();
  if (closing_) return;
  closing_ = true;
  // During an operation: it ends at its next wait, the port at rest and
  // the whole blocks kept, and then the program (RunOperation).
  if (OperationScope::Running()) {
    StopSignal = SIGTERM;
    return;
  }
  CloseClick(this);
}

}  // namespace morvane::ui
