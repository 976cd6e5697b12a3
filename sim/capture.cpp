/*
 * Logs FIFO accesses to a file whose path sits in settings that can be rewritten meanwhile. A
 * sequence count guards the path: it is odd while the bytes change, and a reader drops its copy if
 * the count moved. Each recorded access compares the count with the last one acted on, lets Follow
 * swap files when they differ, and then appends one line if a file is open.
 */
#include "sim/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/messages.h"
#include "text/command_line.h"
#include "text/terminal_text.h"

namespace morvane::sim {

std::string CapturePathOf(const SettingsBlock& settings) {
  const std::uint32_t before = settings.captureSequence.load(std::memory_order_acquire);
  if (before & 1u) return {};
  std::string path;
  for (std::size_t i = 0; i < kCapturePathBytes; ++i) {
    const char c = settings.capturePath[i].load(std::memory_order_relaxed);
    if (c == '\0') break;
    path.push_back(c);
  }
  // Keeps the byte loads above from moving past the second look at the count; without it a
  // half-replaced path could be returned as whole.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (settings.captureSequence.load(std::memory_order_relaxed) != before) return {};
  return path;
}

void StoreCapturePath(SettingsBlock& settings, const std::string& path) {
  // Callers must keep to one writer at a time: the count is loaded and stored, not incremented
  // atomically. A store over count 2 goes through 3 and ends at 4.
  const std::uint32_t sequence = settings.captureSequence.load(std::memory_order_relaxed);
  settings.captureSequence.store(sequence + 1, std::memory_order_relaxed);  // odd: being written
  std::atomic_thread_fence(std::memory_order_release);
  // A longer path is cut so that a NUL always fits, and the loop clears the whole tail so nothing
  // of an older path remains.
  const std::size_t n = std::min(path.size(), kCapturePathBytes - 1);
  for (std::size_t i = 0; i < kCapturePathBytes; ++i)
    settings.capturePath[i].store(i < n ? path[i] : '\0', std::memory_order_relaxed);
  settings.captureSequence.store(sequence + 2, std::memory_order_release);
}

std::string CaptureLine(End end, char direction, int width, std::uint16_t value) {
  char line[32];
  if (width == 16)
    std::snprintf(line, sizeof line, "%c %c 16 %04x", end == End::A ? 'A' : 'B', direction, value);
  else
    std::snprintf(line, sizeof line, "%c %c 8 %02x", end == End::A ? 'A' : 'B', direction,
                  value & 0xFFu);
  return line;
}

int OpenCaptureFile(const std::string& path, const CableOwner& owner, std::string* error) {
  auto refuse = [&](int fd, const std::string& why) {
    // The reason was built before this close, so close cannot alter the errno it reports.
    if (fd >= 0) ::close(fd);
    *error = why;
    return -1;
  };
  // A look at the name first, so that a device or a FIFO is never opened at
  // all; what counts is the look at the open descriptor below.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return refuse(-1, "is " + FileKindName(st.st_mode) + ", not a regular file");
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool made = true;
  // O_EXCL tells whether this call made the file: only a new one gets its owner and mode set,
  // while an existing one is judged as it stands.
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, FileModeFor(owner));
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = ::open(path.c_str(), kFlags);
  }
  if (fd < 0) {
    if (errno == ELOOP) return refuse(-1, "is a symbolic link, not a regular file");
    return refuse(-1, std::string("cannot be opened: ") + std::strerror(errno));
  }
  if (made && !SetOwnerAndMode(fd, owner))
    return refuse(fd, std::string("cannot be given its mode: ") + std::strerror(errno));
  if (::fstat(fd, &st) != 0) return refuse(fd, std::string("cannot be looked at: ") + std::strerror(errno));
  if (auto problem = CaptureFileProblem(st, owner))
    return refuse(fd, *problem + " (" + DescribeOwnerAndMode(st) + ")");
  return fd;
}

Capture::Capture(const SettingsBlock& settings) : settings_(settings) {
  // The cables' owner decides which capture files may be written; with a
  // group that cannot be used, no shared cable opens, and a cable in this
  // process is the user's own.
  std::string error;
  if (auto owner = CableOwnerFromEnvironment(&error)) owner_ = *owner;
  else owner_.uid = ::geteuid();
}

Capture::~Capture() {
  if (fd_ >= 0) ::close(fd_);
}

void Capture::Follow(std::uint32_t sequence) {
  if (sequence & 1u) return;  // being rewritten: look again at the next access
  const std::string path = CapturePathOf(settings_);
  // The path may belong to a newer count. Returning with seen_ unchanged makes the next access try
  // again.
  if (settings_.captureSequence.load(std::memory_order_acquire) != sequence) return;
  // Noted before the open, so a refused path is not tried again at every access.
  seen_ = sequence;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (path.empty()) return;
  std::string error;
  fd_ = OpenCaptureFile(path, owner_, &error);
  if (fd_ < 0 && failedPath_ != path) {
    failedPath_ = path;
    std::fprintf(stderr, kCaptureRefused, ProgramName(), EscapeForTerminal(path).c_str(), error.c_str());
  }
}

void Capture::Append(End end, char direction, int width, std::uint16_t value) {
  const std::string line = CaptureLine(end, direction, width, value) + "\n";
  if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()) &&
      failedPath_.empty()) {
    failedPath_ = "(write)";
    std::fprintf(stderr, kCaptureWriteFailed, ProgramName(), std::strerror(errno));
  }
}

}  // namespace morvane::sim
