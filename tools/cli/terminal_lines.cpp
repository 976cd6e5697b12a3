/*
 * Builds the text of the progress bar from byte counts and elapsed time, without drawing anything.
 */
#include "terminal_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text/figures.h"

namespace morvane::cli {
namespace {

constexpr int kBarWidth = 20;
constexpr double kKiB = 1024.0;

}  // namespace

std::string ProgressLine(const ProgressFigures& f) {
  // A negative total becomes 0, as std::clamp needs a lower bound no greater than the upper one.
  const std::int64_t total = std::max<std::int64_t>(f.bytesTotal, 0);
  const std::int64_t done = std::clamp<std::int64_t>(f.bytesDone, 0, total);
  // Rounds down: 50 of 200 bytes gives 50 * 20 / 200 = 5 marks. An empty file shows a full bar
  // instead of dividing by zero.
  const int filled = total > 0 ? static_cast<int>(done * kBarWidth / total) : kBarWidth;
  std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] " +
                     BytesText(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total)) + "  ";
  if (done > 0 && f.milliseconds > 0) {
    // 2048 bytes in 500 ms are 4096 bytes per second, shown as 4 KiB/s.
    const double bytesPerSecond = static_cast<double>(done) * 1000.0 / static_cast<double>(f.milliseconds);
    line += std::to_string(static_cast<long long>(std::llround(bytesPerSecond / kKiB))) + " KiB/s  ";
  } else {
    line += "-- KiB/s  ";
  }
  return line + TimeLeftText(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total), f.milliseconds);
}

}  // namespace morvane::cli
