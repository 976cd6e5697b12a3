// Loaded with LD_PRELOAD into a program under test: fsync and fdatasync of a
// regular file under the folder named by MORVANE_TEST_FAILING_FLUSH_DIR, and
// syncfs of a descriptor of that folder or anything under it, fail with EIO,
// as on a disk that cannot write back. Every other flush is the C library's.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

bool Fails(int fd, bool directoryToo = false) {
  const char* dir = ::getenv("MORVANE_TEST_FAILING_FLUSH_DIR");
  struct stat st;
  if (dir == nullptr || *dir == '\0' || ::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !(directoryToo && S_ISDIR(st.st_mode))) return false;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n < 0) return false;
  path[n] = '\0';
  const size_t length = ::strlen(dir);
  return ::strncmp(path, dir, length) == 0 && (path[length] == '/' || (directoryToo && path[length] == '\0'));
}

template <typename Function>
int Next(const char* name, int fd) {
  auto next = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd);
}

}  // namespace

extern "C" int fsync(int fd) {
  if (Fails(fd)) {
    errno = EIO;
    return -1;
  }
  return Next<int (*)(int)>("fsync", fd);
}

extern "C" int fdatasync(int fd) {
  if (Fails(fd)) {
    errno = EIO;
    return -1;
  }
  return Next<int (*)(int)>("fdatasync", fd);
}

extern "C" int syncfs(int fd) {
  if (Fails(fd, true)) {
    errno = EIO;
    return -1;
  }
  return Next<int (*)(int)>("syncfs", fd);
}
