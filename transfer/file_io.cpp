/*
 * Wraps the POSIX file calls so that a failure comes back as a result with an optional reason
 * text; reason pointers may be null. OpenOperand does not look at what it opened: SizeForSending
 * settles that on the descriptor, so the answer concerns the very file that is then read. The read
 * and write loops carry on after partial transfers and interrupted calls.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messages.h"

namespace morvane {
namespace {

constexpr long long kLargestSendable = 0x7FFFFFFF;  // the header's size is signed 32-bit

}  // namespace

int OpenOperand(const std::string& path, std::string* reason, int extraFlags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags);
  if (fd < 0 && reason) *reason = ErrnoText(errno);
  return fd;
}

SendableSize SizeForSending(int fd, std::int32_t* size, std::string* reason) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    if (reason) *reason = ErrnoText(errno);
    return SendableSize::Unknown;
  }
  if (!S_ISREG(st.st_mode)) return SendableSize::NotRegular;
  // 2147483647 bytes still pass and one more does not, which keeps the cast below lossless.
  if (st.st_size > kLargestSendable) return SendableSize::TooLarge;
  *size = static_cast<std::int32_t>(st.st_size);
  return SendableSize::Ok;
}

bool ReadFully(int fd, std::uint8_t* buffer, std::int32_t want, std::int32_t* got,
               std::string* reason) {
  std::int32_t done = 0;
  while (done < want) {
    const ssize_t n = ::read(fd, buffer + done, static_cast<std::size_t>(want - done));
    if (n < 0) {
      // An interrupted read delivered nothing, so it is repeated at the same offset.
      if (errno == EINTR) continue;
      if (reason) *reason = ErrnoText(errno);
      break;
    }
    // End of file sets no errno, hence a text of its own. With 100 wanted and 60 in the file, *got
    // is 60 and the result false.
    if (n == 0) {
      if (reason) *reason = std::string(msg::ReasonEndOfFile);
      break;
    }
    done += static_cast<std::int32_t>(n);
  }
  *got = done;
  return done == want;
}

bool WriteFully(int fd, const std::uint8_t* data, std::int32_t count, std::string* reason) {
  std::int32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (reason) *reason = ErrnoText(errno);
      return false;
    }
    // Without this exit, a write that takes nothing would repeat forever.
    if (n == 0) {
      if (reason) *reason = std::string(msg::ReasonShortWrite);
      return false;
    }
    done += static_cast<std::int32_t>(n);
  }
  return true;
}

bool CloseFile(int* fd, std::string* reason) {
  if (*fd < 0) return true;
  const int result = ::close(*fd);
  // Saved before any later call can change errno. *fd is then reset even on failure, so a second
  // CloseFile does nothing.
  const int error = errno;
  *fd = -1;
  if (result != 0 && error != EINTR) {
    if (reason) *reason = ErrnoText(error);
    return false;
  }
  return true;
}

std::string ErrnoText(int error) { return std::strerror(error); }

std::string CurrentDirectoryOnDisk() {
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Only a too small buffer is worth another try; doubling from 4096 ends after an attempt with
    // 2 MiB.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

}  // namespace morvane
