// The main window: the file browser, the "Send", "Receive" and "Close"
// buttons, the attribute boxes, the port combo box and the readings that the
// operations write. The window only calls the operations; all working data
// lives in the shared state.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer/peer_wait.h"
#include "ui/browser.h"
#include "ui/controls.h"
#include "ui/display_targets.h"
#include "ui/file_selection.h"

namespace morvane::batch {
struct Report;
}

namespace morvane::ui {

struct BatchTexts;
class BatchView;

// The window's client area and its place on the screen.
inline constexpr int kClientWidth = 561;
inline constexpr int kClientHeight = 298;
inline constexpr int kWindowLeft = 22;
inline constexpr int kWindowTop = 24;

// A dialog, for its default-button handling: Enter presses "Send" from any
// control but the other two buttons. Two dialog habits are undone: Esc does
// not close the window, and closing it ends the program (during an
// operation: ends the operation as a stop signal would, then the program).
class TForm1 final : public QDialog {
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Components, in the order of the window's description.
  OemLineEdit* Edit1;
  DirectoryListBox* DirectoryListBox1;
  FileListBox* FileListBox1;
  DriveComboBox* DriveComboBox1;
  QFrame* Bevel1;
  QPushButton* Send;
  QPushButton* Receive1;
  QPushButton* Close;
  QFrame* Bevel2;
  AttributeCheckBox* CheckBox1;
  AttributeCheckBox* CheckBox2;
  AttributeCheckBox* CheckBox3;
  AttributeCheckBox* CheckBox4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QLabel* Label8;
  QLabel* Label9;
  QLabel* Label10;
  QLabel* Label11;
  QLabel* Label12;
  QLabel* Label14;
  QLabel* Label15;
  QProgressBar* ProgressBar1;
  PortComboBox* ComboBox2;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label13;
  QLabel* Label16;
  QLabel* Label17;
  QLabel* Label18;
  QLabel* Label19;
  QLabel* Label20;
  QFrame* Bevel3;
  QProgressBar* ProgressBar2;

  // Event handlers; none uses its argument.
  void CloseClick(QObject* sender);
  void FileListBox1Click(QObject* sender);
  void SendClick(QObject* sender);
  void Receive1Click(QObject* sender);
  void ComboBox2Change(QObject* sender);
  // The folder list's "Send folder": the folder with everything in it.
  void SendFolderClick(const QByteArray& folder);
  void InitialisePort();
  void ResetPort();

 protected:
  void keyPressEvent(QKeyEvent* event) override;  // Esc does nothing
  void closeEvent(QCloseEvent* event) override;   // the close box ends the program

 private:
  void NameComponents();  // each component answers to its own name
  void AttachDisplay();
  void SetTabOrder();
  // False during an operation and once the window is closing: the handlers
  // then do nothing.
  bool TakesEvents() const;
  // Runs a send or a receive (whose waits wait for `peer`) while the window
  // stays alive and takes no input; ends the program when the window was
  // closed meanwhile.
  void RunOperation(Peer peer, const std::function<void()>& operation);
  // Sends the files and folders `operands` (their names on disk) as one
  // batch, shown in the readings as it goes.
  void SendBatchOf(const std::vector<std::string>& operands);
  // A batch's texts in the readings, painted at once.
  void ShowBatch(const BatchTexts& texts);
  // The window's own targets again, and the batch's end shown (also on
  // standard error, every line of its summary).
  void EndBatch(const BatchView& view, const batch::Report& report, bool sending);
  bool closing_ = false;
  // The file the file list chose last, by its name on disk.
  FileChoice choice_;

  // The display targets of the shared state, over the widgets above.
  struct Targets;
  std::unique_ptr<Targets> targets_;
};

}  // namespace morvane::ui
