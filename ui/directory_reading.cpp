#include "ui/directory_reading.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/terminal_text.h"
#include "transfer/file_io.h"

namespace morvane::ui {

DirectoryEntries ReadDirectory(const std::string& path) {
  DirectoryEntries entries;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    entries.reason = ErrnoText(errno);
    if (fd >= 0) ::close(fd);
    return entries;
  }
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Where it leads counts: a link to a directory is listed with the
    // directories, a dangling one with the files.
    struct stat st {};
    const bool directory = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    (directory ? entries.directories : entries.files).push_back(name);
    errno = 0;
  }
  entries.ok = errno == 0;
  if (!entries.ok) entries.reason = ErrnoText(errno);
  ::closedir(dir);
  return entries;
}

std::string CurrentDirectoryOnDisk() {
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::string ShownName(const std::string& onDisk) { return EscapeForTerminal(onDisk); }

}  // namespace morvane::ui
