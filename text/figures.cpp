/*
 * Writes progress figures as short texts, keeping no state between calls. The time left is worked
 * out from the average rate so far and then handed to the clock format; the other texts stand
 * alone.
 */
#include "text/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvane {
namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

std::string BytesText(std::uint64_t done, std::uint64_t total) {
  if (total < 10 * 1024) return std::to_string(done) + "/" + std::to_string(total) + " B";
  // The total alone picks the unit, so both figures share it and it stays the same as `done`
  // grows.
  const double unit = static_cast<double>(total) < 10 * kMiB ? kKiB : kMiB;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f/%.1f %s", static_cast<double>(done) / unit,
                static_cast<double>(total) / unit, unit == kKiB ? "KiB" : "MiB");
  return text;
}

std::string ClockText(long long seconds) {
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

std::string TimeLeftText(std::uint64_t done, std::uint64_t total, long long milliseconds) {
  if (done == 0 || milliseconds <= 0) return "--:-- left";
  const double perSecond = static_cast<double>(done) * 1000.0 / static_cast<double>(milliseconds);
  // A `done` beyond the total counts as nothing left; the unsigned subtraction would wrap to a
  // huge number.
  const double rest = done < total ? static_cast<double>(total - done) : 0.0;
  // Bounded before it becomes a whole number: a first byte after a long
  // pause may give a time no clock can hold.
  constexpr double kLongest = 1e12;
  // Rounded up: 1000 of 4000 bytes in 3500 ms leaves 10.5 s, shown as "0:11 left".
  return ClockText(static_cast<long long>(std::min(std::ceil(rest / perSecond), kLongest))) + " left";
}

std::string CountText(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace morvane
