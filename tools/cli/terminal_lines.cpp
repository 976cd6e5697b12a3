/*
 * Formats the figures of a running transfer as one line: bar, byte counts, rate and time left.
 * ProgressLine first forces the counts into range, and all later steps use those clamped values.
 * The rate is the average since the start, so the time left assumes that the same average holds.
 */
#include "terminal_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvane::cli {
namespace {

constexpr int kBarWidth = 20;
constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;

std::string Format(const char* format, double a, double b) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Both counts in the unit the total calls for.
std::string BytesText(std::int64_t done, std::int64_t total) {
  // Totals under 10 KiB are shown as exact bytes, those under 10 MiB in KiB: 300032 bytes read
  // "293.0 KiB".
  if (total < 10 * 1024) return std::to_string(done) + "/" + std::to_string(total) + " B";
  const double unit = total < 10 * kMiB ? kKiB : kMiB;
  return Format("%.1f/%.1f", static_cast<double>(done) / unit, static_cast<double>(total) / unit) +
         (unit == kKiB ? " KiB" : " MiB");
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string ClockText(long long seconds) {
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

}  // namespace

std::string ProgressLine(const ProgressFigures& f) {
  const std::int64_t total = std::max<std::int64_t>(f.bytesTotal, 0);
  const std::int64_t done = std::clamp<std::int64_t>(f.bytesDone, 0, total);
  // An empty file gets a full bar and avoids a division by zero. With 126 of 293 KiB done, 126 *
  // 20 / 293 gives 8 marks, rounded down.
  const int filled = total > 0 ? static_cast<int>(done * kBarWidth / total) : kBarWidth;
  std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] " +
                     BytesText(done, total) + "  ";
  // Both values are divisors below, the bytes by way of the rate.
  if (done > 0 && f.milliseconds > 0) {
    const double bytesPerSecond = static_cast<double>(done) * 1000.0 / static_cast<double>(f.milliseconds);
    const double left = static_cast<double>(total - done) / bytesPerSecond;
    // The time is rounded up, so 0.2 seconds left show as 0:01 and not 0:00.
    line += std::to_string(static_cast<long long>(std::llround(bytesPerSecond / kKiB))) + " KiB/s  " +
            ClockText(static_cast<long long>(std::ceil(left))) + " left";
  } else {
    line += "-- KiB/s  --:-- left";
  }
  return line;
}

}  // namespace morvane::cli
