// How much of how much, and how long: the figures every progress display
// (the terminal's line, the window's status) writes the same way.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// Both counts in the unit the total calls for: "512/4000 B",
// "126.0/293.0 KiB", "1.2/4.5 MiB". `done` is shown as given.
std::string BytesText(std::uint64_t done, std::uint64_t total);

// "m:ss", or "h:mm:ss" from an hour on.
std::string ClockText(long long seconds);

// "0:12 left" at the rate of the `done` bytes of `total` so far, taken in
// `milliseconds`; "--:-- left" until a byte has arrived in measurable time.
std::string TimeLeftText(std::uint64_t done, std::uint64_t total, long long milliseconds);

// "1 file", "3 files": the count with the word for one or for many.
std::string CountText(std::uint64_t n, const char* one, const char* many);

}  // namespace morvane
