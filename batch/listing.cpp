#include "batch/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "batch/file_hash.h"
#include "batch/paths.h"
#include "transfer/file_io.h"

namespace morvane::batch {
namespace {

void SetTimes(Entry* e, const struct stat& st) {
  e->mode = static_cast<std::uint32_t>(st.st_mode & 0777);
  e->mtimeSeconds = st.st_mtim.tv_sec;
  e->mtimeNanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
}

class Lister {
 public:
  Lister(SendList* list, std::uint32_t partSize) : list_(list) {
    list_->manifest.partSize = partSize;
    list_->manifest.bundleSize = std::min(kBundleSize, partSize);
  }

  // An operand, opened as the user named it (a link is followed), listed
  // under `path`, its final name.
  void AddOperand(const std::string& local, const std::string& path) {
    operand_ = local;
    std::string reason;
    const int fd = OpenOperand(local, &reason);
    struct stat opened;
    if (fd < 0 || ::fstat(fd, &opened) != 0) {
      list_->unlisted.push_back(Failure{path, fd < 0 ? reason : ErrnoText(errno)});
      if (fd >= 0) ::close(fd);
      return;
    }
    if (!S_ISREG(opened.st_mode) && !S_ISDIR(opened.st_mode))
      list_->notes.push_back("skipped (a special file): " + local);
    else if (const auto problem = PathProblem(path))
      list_->unlisted.push_back(Failure{path, std::string(*problem)});
    else
      AddOpened(fd, opened, path, local);
    ::close(fd);
  }

 private:
  // One entry found at `name` of `dirFd`, never followed.
  void Add(int dirFd, const std::string& name, const std::string& path, const std::string& local) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      list_->unlisted.push_back(Failure{path, ErrnoText(errno)});
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      list_->notes.push_back("not followed (a symbolic link): " + local);
      return;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      list_->notes.push_back("skipped (a special file): " + local);
      return;
    }
    if (const auto problem = PathProblem(path)) {
      list_->unlisted.push_back(Failure{path, std::string(*problem)});
      return;
    }
    const int fd = ::openat(dirFd, name.c_str(), S_ISDIR(st.st_mode) ? kListedReadFlags | O_DIRECTORY : kListedReadFlags);
    struct stat opened;
    if (fd < 0 || ::fstat(fd, &opened) != 0) {
      list_->unlisted.push_back(Failure{path, ErrnoText(errno)});
      if (fd >= 0) ::close(fd);
      return;
    }
    AddOpened(fd, opened, path, local);
    ::close(fd);
  }

  // The entry open as `fd`: a directory with everything in it, or a file
  // with its digest.
  void AddOpened(int fd, const struct stat& opened, const std::string& path, const std::string& local) {
    Entry e;
    e.path = path;
    SetTimes(&e, opened);
    if (S_ISDIR(opened.st_mode)) {
      e.kind = Entry::Kind::Directory;
      Push(std::move(e), local);
      Walk(fd, path, local);
    } else if (S_ISREG(opened.st_mode)) {
      e.kind = Entry::Kind::File;
      std::string reason;
      std::uint64_t bytes = 0;
      if (!HashFile(fd, &e.sha256, &bytes, &reason)) list_->unlisted.push_back(Failure{path, reason});
      else if (bytes != static_cast<std::uint64_t>(opened.st_size))
        list_->unlisted.push_back(Failure{path, "it changed while it was read"});
      else if (bytes > kMaxFileSize)
        list_->unlisted.push_back(Failure{path, "it is larger than a batch carries (1 TiB)"});
      else {
        e.size = bytes;
        Push(std::move(e), local);
      }
    }
  }

  void Push(Entry e, const std::string& local) {
    list_->manifest.entries.push_back(std::move(e));
    list_->named.push_back(local == operand_);
    list_->sources.push_back(local);
  }

  // Everything in the open directory `fd`, sorted by name.
  void Walk(int fd, const std::string& path, const std::string& local) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
      if (copy >= 0) ::close(copy);
      list_->unlisted.push_back(Failure{path, ErrnoText(errno)});
      return;
    }
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
      const std::string name = d->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) Add(fd, name, path + "/" + name, local + "/" + name);
  }

  SendList* list_;
  std::string operand_;  // the operand being listed, as named
};

// The final name of an operand: its last component, with trailing slashes
// dropped; for "." and ".." the name of the directory they stand for.
std::string OperandName(std::string operand) {
  while (operand.size() > 1 && operand.back() == '/') operand.pop_back();
  std::string name = operand.substr(operand.find_last_of('/') + 1);
  if (name == "." || name == "..") {
    char resolved[PATH_MAX];
    if (!::realpath(operand.c_str(), resolved)) return {};
    const std::string full = resolved;
    name = full.substr(full.find_last_of('/') + 1);
  }
  return name;
}

}  // namespace

int OpenListed(const SendList& list, std::uint32_t index, std::string* reason) {
  if (list.named[index]) return OpenOperand(list.sources[index], reason);
  const int fd = ::open(list.sources[index].c_str(), kListedReadFlags);
  if (fd < 0) *reason = ErrnoText(errno);
  return fd;
}

bool ListOperands(const std::vector<std::string>& operands, std::uint32_t partSize, SendList* list,
                  std::string* error) {
  if (operands.empty()) {
    *error = "nothing to send";
    return false;
  }
  std::set<std::string> names;
  for (const std::string& operand : operands) {
    const std::string name = OperandName(operand);
    if (name.empty() || name == "/") {
      *error = "\"" + operand + "\" has no name to send it under";
      return false;
    }
    if (!names.insert(name).second) {
      *error = "two of the files to send have the name \"" + name + "\"";
      return false;
    }
    std::string reason;
    const int fd = OpenOperand(operand, &reason);
    if (fd < 0) {
      *error = "cannot send \"" + operand + "\": " + reason;
      return false;
    }
    ::close(fd);
  }
  Lister lister(list, partSize);
  for (const std::string& operand : operands) {
    std::string trimmed = operand;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    lister.AddOperand(trimmed, OperandName(operand));
  }
  if (list->manifest.entries.size() > kMaxEntries) {
    *error = "the batch would have " + std::to_string(list->manifest.entries.size()) + " entries, more than " +
             std::to_string(kMaxEntries);
    return false;
  }
  list->manifest.batchId = NewBatchId();
  return true;
}

}  // namespace morvane::batch
