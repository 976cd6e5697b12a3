#include "batch/receiving_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "batch/file_hash.h"
#include "batch/link.h"
#include "batch/messages.h"
#include "batch/paths.h"
#include "transfer/file_io.h"

namespace morvane::batch {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

std::string Last(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Why the entry `name` of `dirFd` is not what it must be: looked at, never
// followed.
std::string_view WhatIsInTheWay(int dirFd, const std::string& name, bool wantDirectory) {
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return msg::EntryLinkInTheWay;
  return wantDirectory ? msg::EntryNotADirectory : msg::EntryNotAFile;
}

AnswerLine Failing(std::string reason) { return AnswerLine{Need::Fail, std::move(reason)}; }

}  // namespace

ReceivingTree::~ReceivingTree() {
  if (held_ >= 0) ::close(held_);
  if (root_ >= 0) ::close(root_);
}

int ReceivingTree::HeldParent(std::string_view path, std::string* reason) {
  const std::string_view parent = ParentOf(path);
  if (held_ >= 0 && heldPath_ == parent) return held_;
  if (held_ >= 0) ::close(held_);
  held_ = OpenParent(path, reason);
  heldPath_ = held_ >= 0 ? std::string(parent) : std::string();
  return held_;
}

bool ReceivingTree::Open(std::string* reason) {
  root_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (root_ < 0) *reason = ErrnoText(errno);
  return root_ >= 0;
}

int ReceivingTree::OpenDirectory(std::string_view path, bool make, std::string* reason) {
  int at = ::fcntl(root_, F_DUPFD_CLOEXEC, 0);
  if (at < 0) {
    *reason = ErrnoText(errno);
    return -1;
  }
  if (path.empty()) return at;
  for (const std::string_view part : Components(path)) {
    const std::string name(part);
    int next = ::openat(at, name.c_str(), kDirectoryFlags);
    if (next < 0 && errno == ENOENT && make) {
      if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
        *reason = ErrnoText(errno);
        ::close(at);
        return -1;
      }
      made_.emplace_back();  // its path is noted by Check
      next = ::openat(at, name.c_str(), kDirectoryFlags);
    }
    if (next < 0) {
      const int error = errno;
      *reason = error == ELOOP || error == ENOTDIR ? std::string(WhatIsInTheWay(at, name, true)) : ErrnoText(error);
      ::close(at);
      return -1;
    }
    ::close(at);
    at = next;
  }
  return at;
}

int ReceivingTree::OpenParent(std::string_view path, std::string* reason) {
  return OpenDirectory(ParentOf(path), false, reason);
}

AnswerLine ReceivingTree::Check(const Entry& entry) {
  std::string reason;
  if (entry.kind == Entry::Kind::Directory) {
    const std::size_t before = made_.size();
    const int fd = OpenDirectory(entry.path, true, &reason);
    if (fd < 0) return Failing(reason);
    if (made_.size() != before) made_.back() = entry.path;
    ::close(fd);
    return AnswerLine{Need::Have, {}};
  }
  const int parent = HeldParent(entry.path, &reason);
  if (parent < 0) return Failing(reason);
  const std::string name = Last(entry.path);
  AnswerLine line{Need::Need, {}};
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) line = Failing(ErrnoText(errno));
  } else if (!S_ISREG(st.st_mode)) {
    line = Failing(std::string(WhatIsInTheWay(parent, name, false)));
  } else if (static_cast<std::uint64_t>(st.st_size) == entry.size) {
    // Same size: the digest decides. Opened without following, and only a
    // regular file is read (a FIFO put there meanwhile cannot block).
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat opened;
    Sha256Digest digest{};
    std::uint64_t bytes = 0;
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && HashFile(fd, &digest, &bytes, &reason) &&
        bytes == entry.size && digest == entry.sha256)
      line.need = Need::Have;
    if (fd >= 0) ::close(fd);
  }
  return line;
}

void ReceivingTree::RemoveMadeDirectories() {
  for (auto path = made_.rbegin(); path != made_.rend(); ++path) {
    if (path->empty()) continue;
    std::string reason;
    const int parent = OpenParent(*path, &reason);
    if (parent < 0) continue;
    ::unlinkat(parent, Last(*path).c_str(), AT_REMOVEDIR);
    ::close(parent);
  }
  made_.clear();
}

std::optional<std::uint64_t> ReceivingTree::FreeBytes(std::string* reason) const {
  struct statvfs vfs;
  if (::fstatvfs(root_, &vfs) != 0) {
    *reason = ErrnoText(errno);
    return std::nullopt;
  }
  const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  const std::uint64_t blocks = vfs.f_bavail;
  if (unit != 0 && blocks > UINT64_MAX / unit) return UINT64_MAX;
  return blocks * unit;
}

void ReceivingTree::SetDirectoryTimes(const Manifest& manifest) {
  for (auto e = manifest.entries.rbegin(); e != manifest.entries.rend(); ++e) {
    if (e->kind != Entry::Kind::Directory) continue;
    std::string reason;
    const int fd = OpenDirectory(e->path, false, &reason);
    if (fd < 0) continue;  // its entry failed in the answer already
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(e->mtimeSeconds), static_cast<long>(e->mtimeNanoseconds)}};
    ::futimens(fd, times);
    ::fchmod(fd, static_cast<mode_t>(e->mode));
    ::close(fd);
  }
}

bool ReceivingTree::Flush(std::string* reason) const {
  if (::syncfs(root_) == 0) return true;
  *reason = ErrnoText(errno);
  return false;
}

// ---- One file's arrival ------------------------------------------------------

bool FileArrival::EnsureOpen() {
  if (open_ || !failed_.empty()) return open_;
  std::string reason;
  const int parent = tree_.HeldParent(entry_.path, &reason);
  if (parent >= 0) open_ = file_.CreateIn(parent, Last(entry_.path), &reason);
  if (!open_) failed_ = reason;
  return open_;
}

void FileArrival::Take(std::uint64_t offset, const std::uint8_t* data, std::int32_t count) {
  if (damaged_ || !failed_.empty()) return;  // dropped: the file goes again, or fails
  if (offset != received_ || received_ + static_cast<std::uint64_t>(count) > entry_.size) {
    damaged_ = true;
    return;
  }
  if (!EnsureOpen()) return;
  std::string reason;
  if (!file_.Append(data, count, &reason)) {
    failed_ = reason;
    return;
  }
  digest_.Update(data, static_cast<std::size_t>(count));
  received_ += static_cast<std::uint64_t>(count);
}

ReceiptLine FileArrival::Settle(std::uint32_t index) {
  bool placed = false;
  if (!damaged_ && failed_.empty() && received_ == entry_.size && EnsureOpen()) {
    if (digest_.Finish() != entry_.sha256) {
      damaged_ = true;
    } else {
      const int fd = file_.Descriptor();
      const timespec times[2] = {{0, UTIME_OMIT},
                                 {static_cast<time_t>(entry_.mtimeSeconds), static_cast<long>(entry_.mtimeNanoseconds)}};
      std::string reason;
      if (::fchmod(fd, static_cast<mode_t>(entry_.mode)) != 0 || ::futimens(fd, times) != 0)
        failed_ = ErrnoText(errno);
      else if (file_.CommitUnflushed(&reason))
        placed = true;
      else
        failed_ = reason;
    }
  }
  if (!placed) file_.Discard();
  open_ = false;
  if (placed) return ReceiptLine{index, Verdict::Ok, {}};
  if (!failed_.empty()) return ReceiptLine{index, Verdict::Failed, failed_};
  return ReceiptLine{index, Verdict::Damaged, {}};
}

ReceiveSink::Choice TransferSink::Begin(const std::string&, std::int32_t, std::string*) {
  // The blocks come by the planned size (KnownSize), whatever the header's
  // size field says; each file's digest decides.
  return Choice::Take;
}

FileArrival& TransferSink::ArrivalOf(const Piece& piece) {
  auto& arrival = (*arrivals_)[piece.index];
  if (!arrival) arrival = std::make_unique<FileArrival>(tree_, manifest_.entries[piece.index]);
  return *arrival;
}

void TransferSink::Settle(std::size_t i, bool whole) {
  const Piece& piece = transfer_.pieces[i];
  settled_[i] = true;
  FileArrival& arrival = ArrivalOf(piece);
  if (!whole) arrival.MarkDamaged();
  (*verdicts_)[piece.index] = arrival.Settle(piece.index);
  arrivals_->erase(piece.index);
}

bool TransferSink::Append(const std::uint8_t* data, std::int32_t count, std::string*) {
  while (count > 0 && piece_ < transfer_.pieces.size()) {
    const Piece& piece = transfer_.pieces[piece_];
    const std::uint64_t room = piece.length - inPiece_;
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(count)));
    ArrivalOf(piece).Take(piece.offset + inPiece_, data, n);
    data += n;
    count -= n;
    inPiece_ += static_cast<std::uint64_t>(n);
    if (inPiece_ == piece.length) {
      ++piece_;
      inPiece_ = 0;
    }
  }
  SettleDone();
  return true;
}

bool TransferSink::Finish(std::string*) {
  // Pieces of no bytes at the end are whole once everything else is.
  while (piece_ < transfer_.pieces.size() && transfer_.pieces[piece_].length == 0) ++piece_;
  SettleDone();
  return true;
}

void TransferSink::Abandon() {
  // The pieces that came whole stay good; the one under way and those after
  // it did not arrive.
  Finish(nullptr);
  for (std::size_t i = piece_; i < transfer_.pieces.size(); ++i) ArrivalOf(transfer_.pieces[i]).MarkDamaged();
}

void TransferSink::SettleDone() {
  for (std::size_t i = 0; i < piece_ && i < transfer_.pieces.size(); ++i)
    if (transfer_.pieces[i].last && !settled_[i]) Settle(i, true);
}

std::uint64_t TransferSink::SettleRest() {
  std::uint64_t files = 0;
  for (std::size_t i = 0; i < transfer_.pieces.size(); ++i) {
    if (!transfer_.pieces[i].last) continue;
    ++files;
    if (!settled_[i]) Settle(i, false);
  }
  return files;
}

std::int32_t TransferSink::KnownNameCount() const { return NameCountOf(kFileName); }

}  // namespace morvane::batch
