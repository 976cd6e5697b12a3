/*
 * Keeps a drive selector, a directory list and a file list on one directory, the process's current
 * one. A double-click or a chosen drive ends in DirectoryListBox::SetDirectory, which enters the
 * directory, rebuilds its own list, then tells the drive selector and last the file list. Both
 * lists call EnterDirectory before they touch their items, so a refusal leaves the list as it was.
 * Rebuilds run with signals blocked, so that the program's own changes do not come back as choices
 * by the user.
 */
#include "ui/browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QAbstractItemView>
#include <QFontMetrics>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ui/controls.h"
#include "ui/glyphs.h"
#include "ui/mount_table.h"
#include "ui/texts.h"

namespace morvane::ui {
namespace {

// Alphabetical, without regard to case; names equal but for case keep a
// fixed order.
bool AlphabeticalLess(const QString& a, const QString& b) {
  const int folded = QString::compare(a, b, Qt::CaseInsensitive);
  // std::sort may reorder equal elements, so without this second comparison "a.txt" and "A.txt"
  // could change places from one reading to the next.
  return folded != 0 ? folded < 0 : a < b;
}

QString ChildPath(const QString& directory, const QString& name) {
  return directory.endsWith('/') ? directory + name : directory + '/' + name;
}

QIcon CachedIcon(Glyph glyph) {
  static const QIcon icons[] = {GlyphIcon(Glyph::Executable), GlyphIcon(Glyph::Document),
                                GlyphIcon(Glyph::FolderOpen), GlyphIcon(Glyph::FolderClosed)};
  switch (glyph) {
    case Glyph::Executable: return icons[0];
    case Glyph::FolderOpen: return icons[2];
    case Glyph::FolderClosed: return icons[3];
    default: return icons[1];
  }
}

// The process's current directory as the system names it.
QString CurrentDirectory(const QString& fallback) {
  const QString now = QDir::currentPath();
  return now.isEmpty() ? QDir::cleanPath(QDir(fallback).absolutePath()) : now;
}

}  // namespace

QSize BrowserItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // Level 3 adds 24 pixels, the same shift that paint applies. Items without a level, such as
  // those of the file list, read as 0 and stay flush left.
  size.setWidth(size.width() + index.data(kLevelRole).toInt() * kIndentPerLevel);
  size.setHeight(kItemHeight);
  return size;
}

void BrowserItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QStyleOptionViewItem indented(option);
  indented.rect.setLeft(option.rect.left() + index.data(kLevelRole).toInt() * kIndentPerLevel);
  QStyledItemDelegate::paint(painter, indented, index);
}

bool EnterDirectory(QWidget* parent, const QString& path) {
  if (::chdir(QFile::encodeName(path).constData()) == 0) return true;
  // errno is read at once, before building the box can overwrite it.
  const QString reason = QString::fromLocal8Bit(std::strerror(errno));
  // The path is any directory's name: shown as it stands, never as markup.
  QMessageBox box(QMessageBox::Critical, kBrowserErrorTitle,
                  QString("%1\n\n%2").arg(QDir::toNativeSeparators(path), reason),
                  QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
  return false;
}

// ---------------------------------------------------------------------------

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new BrowserItemDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setIconSize(QSize(kGlyphSize, kGlyphSize));
  connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // Build deletes `item`, so the path goes on as a string of its own.
    SetDirectory(item->data(kPathRole).toString());
  });
}

bool DirectoryListBox::SetDirectory(const QString& path) {
  if (!EnterDirectory(window(), path)) return false;
  // Read back from the system, so that a relative path or a symbolic link becomes the absolute
  // path that Build splits into levels.
  directory_ = CurrentDirectory(path);
  Build();
  if (drives_) drives_->NoteDirectory(directory_);
  if (files_) files_->SetDirectory(directory_);
  return true;
}

// For "/usr/lib" this adds "/" at level 0, "usr" at 1 and "lib" at 2, then the subdirectories of
// "/usr/lib" at 3. `current` follows the way down and so ends on "lib"; for the root itself there
// are no parts and it stays on "/".
void DirectoryListBox::Build() {
  const QSignalBlocker quiet(this);
  clear();
  auto add = [this](const QString& text, const QString& path, int level, Glyph glyph) {
    auto* item = new QListWidgetItem(CachedIcon(glyph), text, this);
    item->setData(kPathRole, path);
    item->setData(BrowserItemDelegate::kLevelRole, level);
    return item;
  };

  QListWidgetItem* current = add("/", "/", 0, Glyph::FolderOpen);
  QString path;
  const QStringList parts = directory_.split('/', Qt::SkipEmptyParts);
  for (int i = 0; i < parts.size(); ++i) {
    path += '/' + parts[i];
    current = add(parts[i], path, i + 1, Glyph::FolderOpen);
  }

  QStringList children = QDir(directory_).entryList(
      QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
  std::sort(children.begin(), children.end(), AlphabeticalLess);
  for (const QString& child : children)
    add(child, ChildPath(directory_, child), static_cast<int>(parts.size()) + 1,
        Glyph::FolderClosed);

  setCurrentItem(current);
  scrollToItem(current);
}

// ---------------------------------------------------------------------------

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new BrowserItemDelegate(this));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setIconSize(QSize(kGlyphSize, kGlyphSize));
  connect(this, &QListWidget::itemSelectionChanged, this, &FileListBox::OnSelectionChanged);
}

bool FileListBox::IsExecutableName(const QString& name) {
  static const char* const kExtensions[] = {".exe", ".com", ".bat", ".pif"};
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* ext) {
    return name.endsWith(QLatin1String(ext), Qt::CaseInsensitive);
  });
}

bool FileListBox::SetDirectory(const QString& path) {
  if (!EnterDirectory(window(), path)) return false;
  directory_ = CurrentDirectory(path);
  {
    const QSignalBlocker quiet(this);
    // A blocker silences one object, and the list and its selection model send their signals
    // separately. With both quiet, emptying the list raises no Click.
    const QSignalBlocker quietSelection(selectionModel());
    clear();
    // Every kind of file (FIFOs, sockets and devices are "system" files),
    // hidden ones too, but no directories.
    QStringList names = QDir(directory_).entryList(
        QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    std::sort(names.begin(), names.end(), AlphabeticalLess);
    for (const QString& name : names)
      new QListWidgetItem(CachedIcon(IsExecutableName(name) ? Glyph::Executable : Glyph::Document),
                          name, this);
  }
  // The starting point for OnSelectionChanged. A row number left from the previous directory could
  // equal the first row chosen here, and the mask would then stay in the box.
  lastFocusRow_ = currentRow();
  if (edit_) {
    edit_->SetProgramText(kFileMask);
    edit_->selectAll();
  }
  return true;
}

QString FileListBox::CurrentFile() const {
  const QListWidgetItem* focus = currentItem();
  // With extended selection a Ctrl-click can deselect the item that keeps the focus, so having the
  // focus is not enough to name a chosen file.
  if (!focus || !focus->isSelected()) return {};
  return ChildPath(directory_, focus->text());
}

// Click goes out first, so its handlers still find the previous text in the box. A selection
// change that leaves the focus row where it was leaves the text alone too.
void FileListBox::OnSelectionChanged() {
  emit Click();
  const int row = currentRow();
  if (row == lastFocusRow_ || !edit_) return;
  lastFocusRow_ = row;
  const QListWidgetItem* focus = row >= 0 ? item(row) : nullptr;
  edit_->SetProgramText(focus && focus->isSelected() ? focus->text() : QString(kFileMask));
  edit_->selectAll();
}

// ---------------------------------------------------------------------------

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
  ReadDrives();
  // Qt sends `activated` for a user's choice only, so the setCurrentIndex in SelectDriveOf does
  // not lead back into OnActivated.
  connect(this, &QComboBox::activated, this, &DriveComboBox::OnActivated);
}

void DriveComboBox::ReadDrives() {
  QStringList roots = fixedRoots_;
  if (roots.isEmpty()) {
    const QString here = shown_.isEmpty() ? QDir::currentPath() : shown_;
    DriveContext context;
    context.home = QFile::encodeName(QDir::cleanPath(QDir::homePath())).toStdString();
    context.currentDirectory = QFile::encodeName(here).toStdString();
    context.canEnter = [](const std::string& path) {
      struct stat info {};
      // Both rights are needed: execute permission to enter the directory, read permission to list
      // its names.
      return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
             ::access(path.c_str(), R_OK | X_OK) == 0;
    };
    for (const std::string& root : PickDrives(ParseMountInfo(ReadMountInfo()), context))
      roots << QFile::decodeName(QByteArray::fromStdString(root));
  }
  std::sort(roots.begin(), roots.end());
  const QSignalBlocker quiet(this);
  clear();
  for (const QString& root : roots) AddDrive(root);
  SelectDriveOf(shown_);
}

void DriveComboBox::AddDrive(const QString& root) {
  // The root is stored twice: as the visible text, which FitText may shorten, and under kRootRole,
  // where it stays whole. Lookups and later refits go by the second, so a widened box can show the
  // full path again.
  addItem(root, root);
  FitText(count() - 1);
}

void DriveComboBox::FitText(int index) {
  // A long path is shortened in its middle to the box's width, whole in its tool tip.
  const QString root = itemData(index, kRootRole).toString();
  const QFontMetrics metrics(view()->font());
  const int room = std::max(kMinimumTextRoom, width() - kTextMargin);
  const FittedText fitted = ui::FitText(root, metrics, room, Qt::ElideMiddle);
  setItemText(index, fitted.shown);
  // An invalid QVariant removes the tool tip left from a narrower width once the path fits.
  setItemData(index, fitted.toolTip.isEmpty() ? QVariant() : QVariant(fitted.toolTip), Qt::ToolTipRole);
}

void DriveComboBox::resizeEvent(QResizeEvent* event) {
  QComboBox::resizeEvent(event);
  const QSignalBlocker quiet(this);
  for (int i = 0; i < count(); ++i) FitText(i);
}

void DriveComboBox::SetDriveRoots(const QStringList& roots) {
  fixedRoots_ = roots;
  // The keys are roots of the former set of drives; NoteDirectory below files the present
  // directory under its new one.
  lastShown_.clear();
  ReadDrives();
  if (!shown_.isEmpty()) NoteDirectory(shown_);
}

QString DriveComboBox::DriveOf(const QString& directory) const {
  QString best;
  for (int i = 0; i < count(); ++i) {
    const QString root = itemData(i, kRootRole).toString();
    // The added slash keeps "/homework" out of "/home". The root is a case of its own, since "/"
    // plus a slash would match no path. With "/" and "/home" offered, "/home/docs" matches both
    // and the longer "/home" wins.
    const bool contains = root == "/" || directory == root || directory.startsWith(root + '/');
    if (contains && root.size() > best.size()) best = root;
  }
  return best.isEmpty() ? QStorageInfo(directory).rootPath() : best;
}

void DriveComboBox::SelectDriveOf(const QString& directory) {
  if (directory.isEmpty()) return;
  const QString root = DriveOf(directory);
  int index = findData(root, kRootRole);
  const QSignalBlocker quiet(this);
  // Reached when no offered root contains the directory, as can happen with fixed roots: DriveOf
  // then names the file system's own root, which is added so that there is an item to select.
  if (index < 0) {
    AddDrive(root);
    index = count() - 1;
  }
  setCurrentIndex(index);
}

void DriveComboBox::NoteDirectory(const QString& directory) {
  shown_ = directory;
  lastShown_[DriveOf(directory)] = directory;
  SelectDriveOf(directory);
}

void DriveComboBox::showPopup() {
  ReadDrives();  // file systems come and go
  QComboBox::showPopup();
}

void DriveComboBox::OnActivated(int index) {
  const QString root = itemData(index, kRootRole).toString();
  if (root.isEmpty() || !directories_) return;
  const QString target = lastShown_.value(root, root);
  if (!directories_->SetDirectory(target)) {
    // Next time this drive starts again from its root.
    lastShown_.remove(root);
    // Qt has already moved the box to the refused drive; this puts it back on the drive of the
    // directory still shown.
    SelectDriveOf(shown_);
  }
}

}  // namespace morvane::ui
