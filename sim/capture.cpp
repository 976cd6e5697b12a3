#include "sim/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/messages.h"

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
  std::atomic_thread_fence(std::memory_order_acquire);
  if (settings.captureSequence.load(std::memory_order_relaxed) != before) return {};
  return path;
}

void StoreCapturePath(SettingsBlock& settings, const std::string& path) {
  const std::uint32_t sequence = settings.captureSequence.load(std::memory_order_relaxed);
  settings.captureSequence.store(sequence + 1, std::memory_order_relaxed);  // odd: being written
  std::atomic_thread_fence(std::memory_order_release);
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

Capture::~Capture() {
  if (fd_ >= 0) ::close(fd_);
}

void Capture::Follow(std::uint32_t sequence) {
  if (sequence & 1u) return;  // being rewritten: look again at the next access
  const std::string path = CapturePathOf(settings_);
  if (settings_.captureSequence.load(std::memory_order_acquire) != sequence) return;
  seen_ = sequence;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (path.empty()) return;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd_ < 0 && failedPath_ != path) {
    failedPath_ = path;
    std::fprintf(stderr, kCaptureOpenFailed, path.c_str(), std::strerror(errno));
  }
}

void Capture::Append(End end, char direction, int width, std::uint16_t value) {
  const std::string line = CaptureLine(end, direction, width, value) + "\n";
  if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()) &&
      failedPath_.empty()) {
    failedPath_ = "(write)";
    std::fprintf(stderr, kCaptureWriteFailed, std::strerror(errno));
  }
}

}  // namespace morvane::sim
