/*
 * Both readers open the path first and work on the open descriptor, so replacing the path
 * meanwhile cannot change what is read. A failed open gives nullopt or an empty list, and the
 * caller's limit bounds the result.
 */
#include "host/small_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace morvane {

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  // Files under /proc can report size 0, so the loop ignores st_size. A read error ends it with
  // the bytes gathered so far.
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::vector<std::string> ReadDirectoryNames(const std::string& path, std::size_t limit) {
  std::vector<std::string> names;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  // On success the stream owns fd and closedir closes it; only this failure path closes it
  // directly.
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (names.size() < limit) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace morvane
