/*
 * Lets the user browse the file system through a directory tree, a file list and a drive box that
 * follow one another. A change of directory goes through DirectoryListBox::SetDirectoryOnDisk,
 * which moves the process's working directory, rebuilds the tree, tells the drive box and hands
 * the files of the same reading to the file list. The drive box starts such a change itself when
 * the user picks a drive. Names are kept as raw bytes beside their shown texts, and paths in the
 * two lists are built from the bytes. Programmatic updates block signals so that they don't pass
 * for user actions.
 */
#include "ui/browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSet>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "transfer/file_io.h"
#include "ui/controls.h"
#include "ui/directory_reading.h"
#include "ui/glyphs.h"
#include "ui/mount_table.h"
#include "ui/texts.h"

namespace morvane::ui {
namespace {

// Alphabetical, without regard to case; names equal but for case keep a
// fixed order.
bool AlphabeticalLess(const QString& a, const QString& b) {
  // Comparing without case alone would call "a.txt" and "A.txt" equal, and std::sort doesn't keep
  // equal elements in their original order. The second comparison settles such pairs.
  const int folded = QString::compare(a, b, Qt::CaseInsensitive);
  return folded != 0 ? folded < 0 : a < b;
}

QByteArray ChildPath(const QByteArray& directory, const QByteArray& name) {
  // The root already ends in a slash: "/" and "usr" give "/usr", not "//usr".
  return directory.endsWith('/') ? directory + name : directory + '/' + name;
}

// Names on disk in the order of their shown texts.
QList<QByteArray> SortedByShownText(const std::vector<std::string>& names) {
  QList<QPair<QString, QByteArray>> shown;
  for (const std::string& name : names) {
    const QByteArray bytes = QByteArray::fromStdString(name);
    shown.append({ShownText(bytes), bytes});
  }
  std::sort(shown.begin(), shown.end(),
            [](const auto& a, const auto& b) { return AlphabeticalLess(a.first, b.first); });
  QList<QByteArray> sorted;
  for (const auto& [text, bytes] : shown) sorted.append(bytes);
  return sorted;
}

QIcon CachedIcon(Glyph glyph) {
  // Built at the first call and shared by later rows. The switch below relies on this order, and
  // other glyphs fall back to the document icon.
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
QByteArray CurrentDirectory(const QByteArray& fallback) {
  // If the system can't name the directory, the path that was asked for is made absolute and
  // tidied as text only, without resolving links.
  const std::string now = CurrentDirectoryOnDisk();
  if (!now.empty()) return QByteArray::fromStdString(now);
  return QFile::encodeName(QDir::cleanPath(QDir(QFile::decodeName(fallback)).absolutePath()));
}

}  // namespace

QSize BrowserItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // Widened by the same amount that paint() shifts the row. Rows without a level, such as those of
  // the file list, read as 0 and get no indent.
  size.setWidth(size.width() + index.data(kLevelRole).toInt() * kIndentPerLevel);
  size.setHeight(kItemHeight);
  return size;
}

void BrowserItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QStyleOptionViewItem indented(option);
  // Only the left edge moves; the right edge stays, so the row's content gets narrower with each
  // level.
  indented.rect.setLeft(option.rect.left() + index.data(kLevelRole).toInt() * kIndentPerLevel);
  QStyledItemDelegate::paint(painter, indented, index);
}

QString ShownText(const QByteArray& onDisk) {
  // For display only. Bytes that aren't valid UTF-8 come out escaped, so this text can't be turned
  // back into a path.
  return QString::fromStdString(ShownName(onDisk.toStdString()));
}

bool EnterDirectory(QWidget* parent, const QByteArray& path) {
  // Changes the working directory of the whole process, not just of this widget. On failure the
  // directory stays as it was.
  if (::chdir(path.constData()) == 0) return true;
  // Read at once, before another call can overwrite errno. Path and reason are then filled in by a
  // single arg call, so a "%2" inside a directory's name is left alone.
  const QString reason = QString::fromLocal8Bit(std::strerror(errno));
  // The path is any directory's name: shown as it stands, never as markup.
  QMessageBox box(QMessageBox::Critical, kBrowserErrorTitle,
                  QString("%1\n\n%2").arg(QDir::toNativeSeparators(ShownText(path)), reason),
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
    // The path is copied out of the item first, because the change of directory rebuilds the list
    // and deletes the item.
    SetDirectoryOnDisk(item->data(kPathRole).toByteArray());
  });
}

bool DirectoryListBox::SetDirectory(const QString& path) { return SetDirectoryOnDisk(QFile::encodeName(path)); }

bool DirectoryListBox::SetDirectoryOnDisk(const QByteArray& path) {
  // Entering comes first: if it fails, the tree, the drive box and the file list keep showing the
  // old directory.
  if (!EnterDirectory(window(), path)) return false;
  // Must be set before Build, which derives the tree's rows from it.
  directoryOnDisk_ = CurrentDirectory(path);
  const DirectoryEntries entries = ReadDirectory(directoryOnDisk_.toStdString());
  Build(entries.directories);
  if (drives_) drives_->NoteDirectory(Directory());
  // One reading serves both lists, so they show the same moment of the directory.
  if (files_) files_->Show(directoryOnDisk_, entries.files);
  return true;
}

void DirectoryListBox::Reread() {
  const DirectoryEntries entries = ReadDirectory(directoryOnDisk_.toStdString());
  Build(entries.directories);
  // Unlike Show, this keeps the file selection and leaves the edit's text alone. The working
  // directory and the drive box aren't touched either.
  if (files_) files_->Reread(entries.files);
}

void DirectoryListBox::ShowMenu(QListWidgetItem* item, const QPoint& where, bool byKeyboard) {
  if (!item) return;
  // Copied before the menu opens: its event loop may let the list be rebuilt, and the item must
  // not be used after that.
  const QByteArray path = item->data(kPathRole).toByteArray();
  QMenu menu(this);
  menu.setObjectName("SendFolderMenu");
  QAction* send = menu.addAction(QString::fromUtf8(kSendFolderText));
  send->setObjectName("SendFolder");
  // Opened by the keyboard, Enter takes the entry at once.
  if (byKeyboard) menu.setActiveAction(send);
  // However the entry is taken (also by its action alone, as an
  // accessibility tool takes it), once the menu is gone: the send runs
  // outside its event loop.
  bool chosen = false;
  connect(send, &QAction::triggered, &menu, [&chosen] { chosen = true; });
  menu.exec(viewport()->mapToGlobal(where));
  if (chosen) emit SendFolder(path);
}

void DirectoryListBox::contextMenuEvent(QContextMenuEvent* event) {
  // By the pointer: the item under it; by the keyboard: the highlighted one.
  QListWidgetItem* item = event->reason() == QContextMenuEvent::Mouse ? itemAt(event->pos()) : currentItem();
  const QPoint where = event->reason() == QContextMenuEvent::Mouse || !item
                           ? event->pos()
                           : visualItemRect(item).center();
  event->accept();
  ShowMenu(item, where, event->reason() != QContextMenuEvent::Mouse);
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
  const bool menuKey = event->key() == Qt::Key_Menu ||
                       (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
  // Shift+F10 counts as the menu key. Other keys keep the list's usual behaviour, while a menu key
  // without a current item is taken and does nothing.
  if (!menuKey) return QListWidget::keyPressEvent(event);
  event->accept();
  if (QListWidgetItem* item = currentItem()) {
    // Scrolled into view first, since the rectangle is relative to the viewport and an item
    // outside it would put the menu off the list.
    scrollToItem(item);
    ShowMenu(item, visualItemRect(item).center(), true);
  }
}

void DirectoryListBox::Build(const std::vector<std::string>& subdirectories) {
  const QSignalBlocker quiet(this);
  clear();
  auto add = [this](const QString& text, const QByteArray& path, int level, Glyph glyph) {
    // Giving the list as parent appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(CachedIcon(glyph), text, this);
    item->setData(kPathRole, path);
    item->setData(BrowserItemDelegate::kLevelRole, level);
    return item;
  };

  QListWidgetItem* current = add("/", "/", 0, Glyph::FolderOpen);
  QByteArray path;
  const QList<QByteArray> parts = directoryOnDisk_.split('/');
  int level = 0;
  for (const QByteArray& part : parts) {
    // The leading slash yields an empty part, and "/" alone yields two. For "/usr/lib" the rows
    // are "/" at level 0, "/usr" at 1 and "/usr/lib" at 2, with the subdirectories at 3.
    if (part.isEmpty()) continue;
    path += '/' + part;
    current = add(ShownText(part), path, ++level, Glyph::FolderOpen);
  }

  // Every subdirectory, whatever bytes its name has.
  for (const QByteArray& child : SortedByShownText(subdirectories))
    add(ShownText(child), ChildPath(directoryOnDisk_, child), level + 1, Glyph::FolderClosed);

  // The deepest open folder, which is the directory itself, becomes current rather than a child.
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

// Goes by the name's ending alone, so "setup.EXE" matches whatever its permissions say. Fill uses
// it only to choose the icon.
bool FileListBox::IsExecutableName(const QString& name) {
  static const char* const kExtensions[] = {".exe", ".com", ".bat", ".pif"};
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* ext) {
    return name.endsWith(QLatin1String(ext), Qt::CaseInsensitive);
  });
}

void FileListBox::Show(const QByteArray& directory, const std::vector<std::string>& files) {
  directoryOnDisk_ = directory;
  {
    const QSignalBlocker quiet(this);
    // The selection model is an object with signals of its own, so blocking the list isn't enough.
    const QSignalBlocker quietSelection(selectionModel());
    clear();
    Fill(files);
  }
  // Noted after filling, so that OnSelectionChanged compares with a row of the new list.
  lastFocusRow_ = currentRow();
  if (edit_) {
    edit_->SetProgramText(kFileMask);
    edit_->selectAll();
  }
}

void FileListBox::Fill(const std::vector<std::string>& files) {
  // Every kind of file (FIFOs, sockets and devices are "system" files),
  // hidden ones too, but no directories; each name whatever its bytes, shown
  // with those that are not UTF-8 escaped.
  for (const QByteArray& name : SortedByShownText(files)) {
    const QString text = ShownText(name);
    auto* item = new QListWidgetItem(CachedIcon(IsExecutableName(text) ? Glyph::Executable : Glyph::Document),
                                     text, this);
    // Paths are built from these bytes, as the shown text may hold escapes that don't exist on
    // disk.
    item->setData(kNameRole, name);
  }
}

// Refills the list for the same directory and restores selection and focus by name, since row
// numbers may have shifted. Files that have gone drop out of the selection, and neither Click nor
// a change of the edit's text follows.
void FileListBox::Reread(const std::vector<std::string>& files) {
  QSet<QByteArray> selected;
  for (const QListWidgetItem* item : selectedItems()) selected.insert(item->data(kNameRole).toByteArray());
  const QListWidgetItem* focus = currentItem();
  const QByteArray focusName = focus ? focus->data(kNameRole).toByteArray() : QByteArray();
  const QSignalBlocker quiet(this);
  const QSignalBlocker quietSelection(selectionModel());
  clear();
  Fill(files);
  for (int i = 0; i < count(); ++i) {
    QListWidgetItem* it = item(i);
    const QByteArray name = it->data(kNameRole).toByteArray();
    // After clear() the focus pointer serves only as a flag for whether there was a focus; its
    // item is gone. NoUpdate moves the focus without selecting, so a focused but unselected file
    // stays unselected.
    if (focus && name == focusName) setCurrentItem(it, QItemSelectionModel::NoUpdate);
    if (selected.contains(name)) it->setSelected(true);
  }
  lastFocusRow_ = currentRow();
  // The view normally repaints on the selection model's signals, which are blocked here.
  viewport()->update();
}

QByteArray FileListBox::CurrentFileOnDisk() const {
  const QListWidgetItem* focus = currentItem();
  // Focus and selection can differ: a Ctrl+click that deselects a row leaves the focus on it. Such
  // a row gives an empty path.
  if (!focus || !focus->isSelected()) return {};
  return ChildPath(directoryOnDisk_, focus->data(kNameRole).toByteArray());
}

QList<QByteArray> FileListBox::SelectedFilesOnDisk() const {
  QList<QByteArray> files;
  // Walks the rows, so the files come in list order and not in the order they were clicked.
  for (int i = 0; i < count(); ++i)
    if (item(i)->isSelected()) files.append(ChildPath(directoryOnDisk_, item(i)->data(kNameRole).toByteArray()));
  return files;
}

void FileListBox::OnSelectionChanged() {
  // Sent for each selection change, and before the edit is updated; the edit follows only when the
  // focus has moved to another row.
  emit Click();
  const int row = currentRow();
  if (row == lastFocusRow_ || !edit_) return;
  lastFocusRow_ = row;
  const QListWidgetItem* focus = row >= 0 ? item(row) : nullptr;
  // If the newly focused row isn't selected, or there is no focus, the edit goes back to the file
  // mask.
  edit_->SetProgramText(focus && focus->isSelected() ? focus->text() : QString(kFileMask));
  edit_->selectAll();
}

// ---------------------------------------------------------------------------

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
  ReadDrives();
  // Qt sends activated only for a choice by the user, so setCurrentIndex elsewhere in this class
  // never starts a change of directory.
  connect(this, &QComboBox::activated, this, &DriveComboBox::OnActivated);
}

void DriveComboBox::ReadDrives() {
  // Roots set through SetDriveRoots replace the mount table; an empty list means the table is
  // read.
  QStringList roots = fixedRoots_;
  if (roots.isEmpty()) {
    const QString here = shown_.isEmpty() ? QDir::currentPath() : shown_;
    DriveContext context;
    context.home = QFile::encodeName(QDir::cleanPath(QDir::homePath())).toStdString();
    context.currentDirectory = QFile::encodeName(here).toStdString();
    context.canEnter = [](const std::string& path) {
      struct stat info {};
      // A drive is offered only if it is a directory that can be both listed and entered. stat
      // follows links, so a link to a directory passes.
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
  // clear() has dropped the selection, so the drive of the shown directory is selected again.
  SelectDriveOf(shown_);
}

void DriveComboBox::AddDrive(const QString& root) {
  // Stored twice: as text, which FitText may shorten, and as data that stays whole for lookups.
  // addItem files the data under Qt::UserRole, so kRootRole has to be that role.
  addItem(root, root);
  FitText(count() - 1);
}

void DriveComboBox::FitText(int index) {
  // A long path is shortened in its middle to the box's width, whole in its tool tip.
  const QString root = itemData(index, kRootRole).toString();
  const QFontMetrics metrics(view()->font());
  const int room = std::max(kMinimumTextRoom, width() - kTextMargin);
  // The ui:: prefix is needed, as the member of the same name hides the free function.
  const FittedText fitted = ui::FitText(root, metrics, room, Qt::ElideMiddle);
  setItemText(index, fitted.shown);
  // An empty value removes the tool tip of an earlier, narrower width once the whole path fits.
  setItemData(index, fitted.toolTip.isEmpty() ? QVariant() : QVariant(fitted.toolTip), Qt::ToolTipRole);
}

void DriveComboBox::resizeEvent(QResizeEvent* event) {
  QComboBox::resizeEvent(event);
  const QSignalBlocker quiet(this);
  // Each text is fitted again from the stored root, so a wider box brings back what was cut.
  for (int i = 0; i < count(); ++i) FitText(i);
}

void DriveComboBox::SetDriveRoots(const QStringList& roots) {
  fixedRoots_ = roots;
  // The remembered directories are keyed by the old roots and would not match the new ones.
  lastShown_.clear();
  ReadDrives();
  if (!shown_.isEmpty()) NoteDirectory(shown_);
}

QString DriveComboBox::DriveOf(const QString& directory) const {
  QString best;
  for (int i = 0; i < count(); ++i) {
    const QString root = itemData(i, kRootRole).toString();
    // The longest matching root wins. With "/", "/mnt" and "/mnt/disk", "/mnt/disk/a" belongs to
    // "/mnt/disk", but "/mnt/disk2" to "/mnt", because the added slash demands a whole path
    // component.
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
  if (index < 0) {
    // DriveOf may answer with a root that isn't listed, which is then added at the end. The next
    // ReadDrives drops it, unless the shown directory still needs it.
    AddDrive(root);
    index = count() - 1;
  }
  setCurrentIndex(index);
}

void DriveComboBox::NoteDirectory(const QString& directory) {
  shown_ = directory;
  // Lets OnActivated return to this directory when its drive is picked again.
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
  // After visiting "/mnt/disk/a", picking "/mnt/disk" again leads back there. A drive not visited
  // yet opens at its root.
  const QString target = lastShown_.value(root, root);
  if (!directories_->SetDirectory(target)) {
    // Next time this drive starts again from its root.
    lastShown_.remove(root);
    // The box already displays the drive just picked, so it is set back to that of the directory
    // still shown.
    SelectDriveOf(shown_);
  }
}

}  // namespace morvane::ui
