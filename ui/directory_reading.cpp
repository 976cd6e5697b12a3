#include "ui/directory_reading.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/terminal_text.h"

namespace morvane::ui {

DirectoryEntries ReadDirectory(const std::string& path) {
  DirectoryEntries entries;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    return entries;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Where it leads counts: a link to a directory is listed with the
    // directories, a dangling one with the files. The entry's own type
    // answers unless it is a link or not known.
    bool directory = e->d_type == DT_DIR;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st {};
      directory = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    (directory ? entries.directories : entries.files).push_back(name);
  }
  ::closedir(dir);
  return entries;
}

std::string ShownName(const std::string& onDisk) { return EscapeForTerminal(onDisk); }

}  // namespace morvane::ui
