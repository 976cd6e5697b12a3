// The file browser: a drive selector, a directory list and a file list,
// linked so that choosing a drive moves the directory list and entering a
// directory moves the file list. The directory the browser shows is always
// the process's current directory.
//
// "Drives" are the mounted file systems; the selector remembers for each the
// directory last shown there. A drive or directory that cannot be entered
// shows the system's error text in an error box and leaves the lists and
// the current directory as they were.
#pragma once

#include <QComboBox>
#include <QFile>
#include <QHash>
#include <QListWidget>
#include <QString>
#include <QStyledItemDelegate>

#include <string>
#include <vector>

namespace morvane::ui {

class OemLineEdit;
class FileListBox;
class DriveComboBox;

// Items 16 pixels high, indented by the level kept in the item.
class BrowserItemDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kItemHeight = 16;
  static constexpr int kIndentPerLevel = 8;
  static constexpr int kLevelRole = Qt::UserRole + 1;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

// Makes `path` (its bytes as the system names it) the process's current
// directory. On failure shows the system's error text in an error box over
// `parent` and returns false.
bool EnterDirectory(QWidget* parent, const QByteArray& path);

// A name as it stands on disk (any bytes) as a list shows it: its bytes that
// are not valid UTF-8, and control characters, written as \xNN.
QString ShownText(const QByteArray& onDisk);

// The root, each directory down to the current one (highlighted), then the
// current directory's subdirectories in alphabetical order. A double-click
// enters a directory; a single click only moves the highlight; Enter goes on
// to the window. Its context menu (the right button, the menu key or
// Shift+F10) offers "Send folder" for the folder it is opened on, which
// raises SendFolder with that folder's path.
class DirectoryListBox final : public QListWidget {
  Q_OBJECT

 public:
  explicit DirectoryListBox(QWidget* parent);
  void Link(FileListBox* files, DriveComboBox* drives) {
    files_ = files;
    drives_ = drives;
  }
  // The directory shown, as text (a name that is not UTF-8 decoded as the
  // system decodes file names).
  QString Directory() const { return QFile::decodeName(directoryOnDisk_); }
  // Enters `path`, rebuilds the list and moves the file list there (the
  // directory read once for both).
  bool SetDirectory(const QString& path);
  bool SetDirectoryOnDisk(const QByteArray& path);
  // Reads the current directory again (what a receive made and placed),
  // for this list and the file list.
  void Reread();
  // Each item's path, by its bytes (a QByteArray).
  static constexpr int kPathRole = Qt::UserRole;
  static constexpr const char* kSendFolderText = "Send folder";

 signals:
  void SendFolder(const QByteArray& path);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Build(const std::vector<std::string>& subdirectories);
  // The context menu of `item` at `where` (a place in the viewport).
  void ShowMenu(QListWidgetItem* item, const QPoint& where, bool byKeyboard);
  QByteArray directoryOnDisk_;
  FileListBox* files_ = nullptr;
  DriveComboBox* drives_ = nullptr;
};

// The current directory's files (hidden and system ones too; no
// directories) in alphabetical order, with extended selection, as the
// directory list hands them over. Every change of the selection raises
// Click, after which the list rewrites the file-name box as a file list does
// (its focus item, or the mask).
class FileListBox final : public QListWidget {
  Q_OBJECT

 public:
  explicit FileListBox(QWidget* parent);
  void SetFileEdit(OemLineEdit* edit) { edit_ = edit; }
  QString Directory() const { return QFile::decodeName(directoryOnDisk_); }
  // Shows `files`, the names in `directory` (the current directory), and
  // sets the file-name box to the mask, all selected.
  void Show(const QByteArray& directory, const std::vector<std::string>& files);
  // Shows the directory's files again (what a receive placed), keeping the
  // selection and the focus item where their names are still there; no
  // Click, and the file-name box stays as it is.
  void Reread(const std::vector<std::string>& files);
  // The full name of the focus item when it is selected, by its bytes on
  // disk; empty otherwise.
  QByteArray CurrentFileOnDisk() const;
  // The full names of the selected items, by their bytes, in list order.
  QList<QByteArray> SelectedFilesOnDisk() const;
  // Each item's name, by its bytes (a QByteArray).
  static constexpr int kNameRole = Qt::UserRole + 2;
  // True for the names that show an executable's picture.
  static bool IsExecutableName(const QString& name);

 signals:
  void Click();

 private:
  void OnSelectionChanged();
  void Fill(const std::vector<std::string>& files);
  QByteArray directoryOnDisk_;
  OemLineEdit* edit_ = nullptr;
  int lastFocusRow_ = -1;
};

// The file systems a person would pick (mount_table.h), read anew each time
// the list opens. Choosing one moves the directory list to the directory
// last shown there (its root the first time). A directory belongs to the
// drive with the longest root that contains it.
class DriveComboBox final : public QComboBox {
 public:
  explicit DriveComboBox(QWidget* parent);
  void Link(DirectoryListBox* directories) { directories_ = directories; }
  // Told by the directory list whenever it shows a directory.
  void NoteDirectory(const QString& directory);
  // Offers these roots as the drives instead of the mounted file systems
  // (for a fixed set of places; an empty list goes back to the mounts).
  void SetDriveRoots(const QStringList& roots);
  void showPopup() override;
  static constexpr int kRootRole = Qt::UserRole;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ReadDrives();
  void AddDrive(const QString& root);
  void FitText(int index);
  static constexpr int kTextMargin = 12;        // of the box's width, beside an item's text
  static constexpr int kMinimumTextRoom = 40;
  QString DriveOf(const QString& directory) const;
  void SelectDriveOf(const QString& directory);
  void OnActivated(int index);
  DirectoryListBox* directories_ = nullptr;
  QStringList fixedRoots_;
  QHash<QString, QString> lastShown_;  // drive root -> directory last shown there
  QString shown_;                      // the directory shown now
};

}  // namespace morvane::ui
