// The capture of data-FIFO accesses: one line per access of either end,
// appended to one file in the order the accesses happen ("A w 8 e8",
// "B r 16 0302": end, r or w, access width in bits, value in lower-case hex).
#pragma once

#include <cstdint>
#include <string>

#include "sim/cable.h"
#include "sim/cable_access.h"
#include "sim/cable_memory.h"

namespace morvane::sim {

// The path a settings block names now ("" when capture is off or the path is
// being rewritten at this moment).
std::string CapturePathOf(const SettingsBlock& settings);
// Replaces the path (empty: capture off); the ends pick it up at their next
// FIFO access.
void StoreCapturePath(SettingsBlock& settings, const std::string& path);

// The line for one access, without its newline.
std::string CaptureLine(End end, char direction, int width, std::uint16_t value);

// Opens the capture file at `path` for appending: only a regular file of
// the cable's owner (cable_access.h), made with the owner's mode when it does
// not exist. Never follows a link, never waits on a FIFO, never opens a
// device or a FIFO at all when the path names one. -1 with a one-line
// reason in *error ("is a FIFO, not a regular file") when it is refused.
int OpenCaptureFile(const std::string& path, const CableOwner& owner, std::string* error);

// One end's writer. Each line goes out in a single append, so the lines of
// two ends (two processes or two threads) never mix. A path that cannot be
// used is said once on standard error, and capture stays off until the
// path changes.
class Capture {
 public:
  explicit Capture(const SettingsBlock& settings);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  void Record(End end, char direction, int width, std::uint16_t value) {
    const std::uint32_t sequence = settings_.captureSequence.load(std::memory_order_acquire);
    if (sequence != seen_) Follow(sequence);
    if (fd_ >= 0) Append(end, direction, width, value);
  }

 private:
  void Follow(std::uint32_t sequence);
  void Append(End end, char direction, int width, std::uint16_t value);

  const SettingsBlock& settings_;
  CableOwner owner_;
  std::uint32_t seen_ = 0;  // sequence numbers start at 2: the first record looks
  int fd_ = -1;
  std::string failedPath_;  // told once on standard error
};

}  // namespace morvane::sim
