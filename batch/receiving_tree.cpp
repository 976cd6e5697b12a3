/*
 * Settles each manifest entry against what is on disk, with root_ as the starting point of every
 * walk down. Open must succeed first, since the walks duplicate root_. Check makes missing
 * directories and notes them in made_, and judges files through the parent that held_ keeps open,
 * so a missing directory's entry has to be checked before the files in it. Afterwards made_ serves
 * to undo a refused batch, while SetDirectoryTimes goes through the manifest again once nothing
 * more will be written.
 */
#include "batch/receiving_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "batch/file_hash.h"
#include "batch/messages.h"
#include "batch/mode_and_time.h"
#include "batch/partial_file.h"
#include "batch/paths.h"
#include "transfer/file_io.h"

namespace morvane::batch {
namespace {

// O_NOFOLLOW guards only the last name of a path, which is why OpenDirectory hands openat one
// component at a time.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// Why an entry of the mode `mode` is not what it must be.
std::string_view WhatIsInTheWay(mode_t mode, bool wantDirectory) {
  if (S_ISLNK(mode)) return msg::EntryLinkInTheWay;
  return wantDirectory ? msg::EntryNotADirectory : msg::EntryNotAFile;
}

// The same for the entry `name` of `dirFd`: looked at, never followed.
std::string_view WhatIsInTheWay(int dirFd, const std::string& name, bool wantDirectory) {
  struct stat st;
  // An entry that cannot be looked at counts as mode 0, which is no link, so the wording falls
  // back to the one for wantDirectory.
  return WhatIsInTheWay(::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_mode : 0, wantDirectory);
}

AnswerLine Failing(std::string reason) { return AnswerLine{Need::Fail, std::move(reason)}; }

}  // namespace

ReceivingTree::~ReceivingTree() {
  held_.Close();
  if (root_ >= 0) ::close(root_);
}

int ReceivingTree::HeldParent(std::string_view path, std::string* reason) {
  return held_.For(ParentOf(path), [&] { return OpenParent(path, reason); });
}

bool ReceivingTree::Open(std::string* reason) {
  root_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (root_ < 0) *reason = ErrnoText(errno);
  return root_ >= 0;
}

int ReceivingTree::OpenDirectory(std::string_view path, bool make, std::string* reason) {
  // The walk closes each descriptor as it steps down, so it starts from a duplicate and root_
  // stays open. An empty path returns that duplicate, which the caller closes like any other.
  int at = ::fcntl(root_, F_DUPFD_CLOEXEC, 0);
  if (at < 0) {
    *reason = ErrnoText(errno);
    return -1;
  }
  if (path.empty()) return at;
  for (const std::string_view part : Components(path)) {
    const std::string name(part);
    // The path down to this component (a view into `path`).
    const std::string_view down = path.substr(0, static_cast<std::size_t>(part.data() + part.size() - path.data()));
    int next = ::openat(at, name.c_str(), kDirectoryFlags);
    if (next < 0 && errno == ENOENT && make) {
      if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
        *reason = ErrnoText(errno);
        ::close(at);
        return -1;
      }
      // mkdirat gives no descriptor, and on EEXIST something else may have put a link or a file
      // there; the same flags refuse both.
      next = ::openat(at, name.c_str(), kDirectoryFlags);
      if (next >= 0) made_.emplace_back(down);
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

AnswerLine ReceivingTree::Check(const Manifest& manifest, const Entry& entry) {
  std::string reason;
  if (entry.IsDirectory()) {
    const int fd = OpenDirectory(entry.path, true, &reason);
    if (fd < 0) return Failing(reason);
    ::close(fd);
    return AnswerLine{Need::Have, {}};
  }
  const int parent = HeldParent(entry.path, &reason);
  if (parent < 0) return Failing(reason);
  const std::string name = LastComponent(entry.path);
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only ENOENT means the name is free; the entry then goes on to the search for a held part.
    if (errno != ENOENT) return Failing(ErrnoText(errno));
  } else if (!S_ISREG(st.st_mode)) {
    return Failing(std::string(WhatIsInTheWay(st.st_mode, false)));
  } else if (static_cast<std::uint64_t>(st.st_size) == entry.size && TakeIfSame(parent, name, manifest, entry)) {
    PartialFile::Remove(parent, entry);
    return AnswerLine{Need::Have, {}};
  }
  AnswerLine line;
  if (const auto held = PartialFile::Find(parent, entry)) {
    line.need = Need::Part;
    line.partBytes = held->bytes;
    line.partDigest = held->digest;
  }
  return line;
}

bool ReceivingTree::TakeIfSame(int parent, const std::string& name, const Manifest& manifest, const Entry& entry) {
  // Opened without following, and only a regular file is read (a FIFO put
  // there meanwhile cannot block).
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat opened;
  // Looked at again on the descriptor, since the name may have come to mean another file after
  // Check's fstatat.
  bool same = fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
              static_cast<std::uint64_t>(opened.st_size) == entry.size;
  if (same && manifest.checksums) {
    // The content decides.
    Sha256Digest digest{};
    std::uint64_t bytes = 0;
    std::string reason;
    // An entry without a digest does not count as the same here, and the byte count catches a file
    // whose length changed while it was hashed.
    same = entry.sha256 && HashFile(fd, &digest, &bytes, &reason) && bytes == entry.size && digest == *entry.sha256;
  } else if (same) {
    // Size and time decide.
    same = opened.st_mtim.tv_sec == entry.mtimeSeconds &&
           static_cast<std::uint32_t>(opened.st_mtim.tv_nsec) == entry.mtimeNanoseconds;
  }
  if (same) {
    // It takes the manifest's mode and time (as far as this user may give them).
    GiveModeAndTime(fd, entry);
  }
  if (fd >= 0) ::close(fd);
  return same;
}

void ReceivingTree::RemoveMadeDirectories() {
  // With a and a/b in made_, the reverse order removes a/b first, as a directory that still holds
  // something is not removed.
  for (auto path = made_.rbegin(); path != made_.rend(); ++path) {
    std::string reason;
    const int parent = OpenParent(*path, &reason);
    if (parent < 0) continue;
    ::unlinkat(parent, LastComponent(*path).c_str(), AT_REMOVEDIR);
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
  // Tested by division, as the product itself could wrap; a count too large is given as the
  // largest value.
  if (unit != 0 && blocks > UINT64_MAX / unit) return UINT64_MAX;
  return blocks * unit;
}

void ReceivingTree::SetDirectoryTimes(const Manifest& manifest) {
  // Children come before their parents, as a parent given a mode without search permission could
  // keep OpenDirectory from reaching them.
  for (auto e = manifest.entries.rbegin(); e != manifest.entries.rend(); ++e) {
    if (e->kind != Entry::Kind::Directory) continue;
    std::string reason;
    const int fd = OpenDirectory(e->path, false, &reason);
    if (fd < 0) continue;  // its entry failed in the answer already
    GiveModeAndTime(fd, *e);
    ::close(fd);
  }
}

bool ReceivingTree::Flush(std::string* reason) const {
  if (::syncfs(root_) == 0) return true;
  *reason = ErrnoText(errno);
  return false;
}

}  // namespace morvane::batch
