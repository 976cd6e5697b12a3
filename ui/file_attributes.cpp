/*
 * Both functions ask the file system afresh on each call and keep nothing in between. One turns
 * the mode, an access check and the spelling of the name into attribute bits, the other tries a
 * real open and reports why it was refused. Neither relies on the other, so a file can have
 * attributes and still be refused for reading.
 */
#include "ui/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "transfer/messages.h"

namespace morvane {
namespace {

bool NameIsHidden(const std::string& path) {
  // Trailing slashes are skipped first: "/a/.git/" gives end 6 and start 3, and is judged as
  // ".git".
  std::string::size_type end = path.find_last_not_of('/');
  if (end == std::string::npos) return false;  // "/" or empty
  const std::string::size_type slash = path.rfind('/', end);
  const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
  return path[start] == '.' && path.compare(start, end - start + 1, ".") != 0 &&
         path.compare(start, end - start + 1, "..") != 0;
}

}  // namespace

std::int32_t QueryFileAttributes(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return kAttrQueryFailed;

  std::int32_t attr = 0;
  // The mode is tested as well because access() grants root writing even on mode 0444.
  const bool noWriteBits = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (noWriteBits || ::access(path.c_str(), W_OK) != 0) attr |= kAttrReadOnly;
  if (NameIsHidden(path)) attr |= kAttrHidden;
  if (S_ISREG(st.st_mode)) {
    attr |= kAttrArchive;
  } else if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else {
    attr |= kAttrSystem;
  }
  return attr;
}

bool CanOpenForReading(const std::string& path, std::string* reason) {
  const auto refuse = [reason](std::string_view why) {
    if (reason) *reason = std::string(why);
    return false;
  };
  if (path.empty()) return refuse(msg::ReasonNoFileChosen);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refuse(std::strerror(errno));
  struct stat st {};
  // Opening a directory with O_RDONLY succeeds, so its type has to be asked for separately.
  const bool isDirectory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  return isDirectory ? refuse(msg::ReasonDirectory) : true;
}

}  // namespace morvane
