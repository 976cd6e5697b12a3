#include "batch/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "batch/file_hash.h"
#include "batch/messages.h"
#include "batch/paths.h"
#include "port/keep_alive.h"
#include "port/wait.h"
#include "text/terminal_text.h"
#include "text/utf8.h"
#include "transfer/codepage.h"
#include "transfer/file_io.h"

namespace morvane::batch {
namespace {

// Every entry of a listed tree is opened never through a link, never
// blocking on a FIFO, never as the controlling terminal.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr int kDirectoryFlags = kReadFlags | O_DIRECTORY;
// The listing tells how far it got every so many entries.
constexpr std::uint64_t kProgressEvery = 256;

// A path as a terminal shows it, within the bound of a shown path.
std::string Shown(const std::string& diskPath) {
  std::string shown = EscapeForTerminal(diskPath);
  if (shown.size() > kMaxPathBytes) {
    std::size_t cut = kMaxPathBytes - 3;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "...";
  }
  return shown;
}

bool HasControlByte(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F; });
}

// The name a batch carries for a name on disk: itself when it is UTF-8, its
// Windows-1252 reading otherwise; empty with `why` when it cannot cross.
std::string WireName(const std::string& disk, std::string_view* why) {
  if (HasControlByte(disk)) {
    *why = msg::SkippedControlByte;
    return {};
  }
  if (IsValidUtf8(disk)) return disk;
  if (!ReadsAsWindows1252(disk)) {
    *why = msg::SkippedUndefinedName;
    return {};
  }
  const std::string wire = Windows1252ToUtf8(disk);
  if (wire.size() > kMaxComponentBytes) {
    *why = msg::SkippedNameTooLong;
    return {};
  }
  return wire;
}

// An operand as named, without its trailing slashes ("/" stays).
std::string WithoutTrailingSlashes(std::string operand) {
  while (operand.size() > 1 && operand.back() == '/') operand.pop_back();
  return operand;
}

// The final name of an operand (without its trailing slashes): its last
// component; for "." and ".." the name of the directory they stand for.
std::string OperandName(const std::string& operand) {
  std::string name = operand.substr(operand.find_last_of('/') + 1);
  if (name == "." || name == "..") {
    char resolved[PATH_MAX];
    if (!::realpath(operand.c_str(), resolved)) return {};
    const std::string full = resolved;
    name = full.substr(full.find_last_of('/') + 1);
  }
  return name;
}

void SetTimes(Entry* e, const struct stat& st) {
  e->mode = static_cast<std::uint32_t>(st.st_mode & 0777);
  e->mtimeSeconds = st.st_mtim.tv_sec;
  e->mtimeNanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
}

class Lister {
 public:
  Lister(SendList* list, const ListOptions& options, Observer& observer)
      : list_(list), options_(options), observer_(observer) {
    list_->manifest.partSize = options.partSize;
    list_->manifest.bundleSize = std::min(kBundleSize, options.partSize);
    list_->manifest.checksums = options.checksums;
  }

  // An operand, looked at as the user named it (a link is followed), under
  // its final name `disk`. It is looked at again here, not taken from the
  // check of all operands before the listing: this is what it is now.
  void AddOperand(std::uint32_t operand, const std::string& disk) {
    const std::string& local = list_->operands[operand];
    std::string_view why;
    const std::string wire = WireName(disk, &why);
    if (wire.empty()) return Note(Entry::Kind::Skipped, disk, std::string(why));
    struct stat st;
    if (::stat(local.c_str(), &st) != 0) return Note(Entry::Kind::Failed, disk, ErrnoText(errno));
    Add(-1, local, st, Place{wire, disk, operand, {}}, wire != disk);
  }

 private:
  // Where an entry is: its path in the batch, on disk from the operand's
  // name, and below the operand.
  struct Place {
    std::string path, disk;
    std::uint32_t operand = 0;
    std::string below;
  };

  // An entry seen (by fstatat in `dirFd`, or by stat for an operand).
  void Add(int dirFd, const std::string& name, const struct stat& st, const Place& at, bool renamed) {
    if (S_ISLNK(st.st_mode)) return Note(Entry::Kind::Skipped, at.disk, std::string(msg::SkippedLink));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return Note(Entry::Kind::Skipped, at.disk, std::string(msg::SkippedSpecial));
    if (at.path.size() > kMaxPathBytes) return Note(Entry::Kind::Skipped, at.disk, std::string(msg::SkippedPathTooLong));
    Entry e;
    e.path = at.path;
    SetTimes(&e, st);
    e.kind = S_ISDIR(st.st_mode) ? Entry::Kind::Directory : Entry::Kind::File;
    e.size = static_cast<std::uint64_t>(st.st_size);
    if (e.IsFile() && e.size > kMaxFileSize)
      return Note(Entry::Kind::Failed, at.disk, "it is larger than a batch carries (1 TiB)");
    if (e.IsFile() && options_.checksums && !HashWhenListed(dirFd, name, &e, at)) return;
    Push(std::move(e), ListedEntry{at.operand, at.below, st.st_dev, st.st_ino});
    if (renamed) Note(Entry::Kind::Renamed, at.disk, at.path);
    if (S_ISDIR(st.st_mode)) Walk(dirFd, name, at);
  }

  bool HashWhenListed(int dirFd, const std::string& name, Entry* e, const Place& at) {
    const int fd = dirFd < 0 ? OpenOperand(name, nullptr) : ::openat(dirFd, name.c_str(), kReadFlags);
    std::string reason = fd < 0 ? ErrnoText(errno) : std::string();
    Sha256Digest digest{};
    std::uint64_t bytes = 0;
    const bool ok = fd >= 0 && HashFile(fd, &digest, &bytes, &reason) && bytes == e->size;
    if (fd >= 0) ::close(fd);
    if (!ok) {
      if (reason.empty()) reason = std::string(msg::StatusReason(PieceStatus::Changed));
      Note(Entry::Kind::Failed, at.disk, reason);
      return false;
    }
    e->sha256 = digest;
    return true;
  }

  // Everything in the directory `name` of `dirFd`, sorted by the names the
  // batch carries.
  void Walk(int dirFd, const std::string& name, const Place& at) {
    const int fd = dirFd < 0 ? OpenOperand(name, nullptr, O_DIRECTORY) : ::openat(dirFd, name.c_str(), kDirectoryFlags);
    const int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
      Note(Entry::Kind::Failed, at.disk, msg::UnreadableFolder(ErrnoText(errno)));
      if (copy >= 0) ::close(copy);
      if (fd >= 0) ::close(fd);
      return;
    }
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
      const std::string n = d->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(dir);
    for (const auto& [wire, disk] : Crossing(names, at)) {
      const Place child{at.path + "/" + wire, at.disk + "/" + disk, at.operand,
                        at.below.empty() ? disk : at.below + "/" + disk};
      struct stat st;
      if (::fstatat(fd, disk.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) Note(Entry::Kind::Skipped, child.disk, std::string(msg::SkippedGone));
        else Note(Entry::Kind::Failed, child.disk, ErrnoText(errno));
        continue;
      }
      Add(fd, disk, st, child, wire != disk);
    }
    ::close(fd);
  }

  // The names of a directory that cross, by the name they cross under: a
  // UTF-8 name as it is, another under its Windows-1252 reading unless that
  // meets a name already there. The others are skipped with the reason.
  std::map<std::string, std::string> Crossing(std::vector<std::string> names, const Place& at) {
    std::sort(names.begin(), names.end());
    std::map<std::string, std::string> crossing;  // wire -> disk
    for (const std::string& n : names)
      if (IsValidUtf8(n) && !HasControlByte(n)) crossing.emplace(n, n);
    for (const std::string& n : names) {
      if (IsValidUtf8(n) && !HasControlByte(n)) continue;
      std::string_view why;
      const std::string wire = WireName(n, &why);
      if (wire.empty()) Note(Entry::Kind::Skipped, at.disk + "/" + n, std::string(why));
      else if (const auto taken = crossing.find(wire); taken != crossing.end())
        Note(Entry::Kind::Skipped, at.disk + "/" + n, msg::SkippedClash(at.disk + "/" + taken->second));
      else crossing.emplace(wire, n);
    }
    return crossing;
  }

  void Push(Entry e, ListedEntry listed) {
    list_->manifest.entries.push_back(std::move(e));
    list_->listed.push_back(std::move(listed));
    Progress();
  }

  void Note(Entry::Kind kind, const std::string& disk, std::string text) {
    Entry e;
    e.kind = kind;
    e.path = Shown(disk);
    e.note = std::move(text);
    list_->manifest.entries.push_back(std::move(e));
    list_->listed.emplace_back();
    Progress();
  }

  void Progress() {
    if (list_->manifest.entries.size() % kProgressEvery != 0) return;
    observer_.Listing(list_->manifest.entries.size());
    KeepAliveCheck();
  }

  SendList* list_;
  const ListOptions& options_;
  Observer& observer_;
};

}  // namespace

bool ListOperands(const std::vector<std::string>& operands, const ListOptions& options, SendList* list,
                  std::string* error, Observer& observer) {
  if (operands.empty()) {
    *error = "nothing to send";
    return false;
  }
  std::set<std::string> names;
  std::vector<std::string> operandNames;
  for (const std::string& operand : operands) {
    std::string trimmed = WithoutTrailingSlashes(operand);
    const std::string name = OperandName(trimmed);
    if (name.empty() || name == "/") {
      *error = "\"" + operand + "\" has no name to send it under";
      return false;
    }
    if (!names.insert(name).second) {
      *error = "two of the files to send have the name \"" + name + "\"";
      return false;
    }
    struct stat st;
    if (::stat(operand.c_str(), &st) != 0) {
      *error = "cannot send \"" + operand + "\": " + ErrnoText(errno);
      return false;
    }
    list->operands.push_back(std::move(trimmed));
    operandNames.push_back(name);
  }
  Lister lister(list, options, observer);
  for (std::uint32_t i = 0; i < list->operands.size() && StopSignal == 0; ++i) lister.AddOperand(i, operandNames[i]);
  if (StopSignal != 0) {
    *error = "interrupted";
    return false;
  }
  observer.Listing(list->manifest.entries.size());
  if (list->manifest.entries.size() > kMaxEntries) {
    *error = "the batch would have " + std::to_string(list->manifest.entries.size()) + " entries, more than " +
             std::to_string(kMaxEntries);
    return false;
  }
  list->manifest.batchId = NewBatchId();
  return true;
}

// ---- Opening them again -------------------------------------------------------

ListedFiles::~ListedFiles() {
  if (held_ >= 0) ::close(held_);
}

int ListedFiles::OpenDirectoryOf(const ListedEntry& e) {
  const std::string parent(ParentOf(e.below));
  if (held_ >= 0 && heldOperand_ == e.operand && heldPath_ == parent) return held_;
  if (held_ >= 0) ::close(held_);
  held_ = -1;
  int at = OpenOperand(list_.operands[e.operand], nullptr, O_DIRECTORY);
  if (at >= 0 && !parent.empty()) {
    for (const std::string_view part : Components(parent)) {
      const int next = ::openat(at, std::string(part).c_str(), kDirectoryFlags);
      ::close(at);
      at = next;
      if (at < 0) break;
    }
  }
  if (at < 0) return -1;
  held_ = at;
  heldOperand_ = e.operand;
  heldPath_ = parent;
  return held_;
}

int ListedFiles::Open(std::uint32_t index) {
  const ListedEntry& e = list_.listed[index];
  if (e.below.empty()) return OpenOperand(list_.operands[e.operand], nullptr);
  const int dir = OpenDirectoryOf(e);
  if (dir < 0) return -1;
  return ::openat(dir, LastComponent(e.below).c_str(), kReadFlags);
}

}  // namespace morvane::batch
