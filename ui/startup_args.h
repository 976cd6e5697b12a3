// What the window program does with its command line and its environment
// before Qt starts: answer --help or --version, refuse anything else, and
// stop with one clear line when there is no display to open the window on.
// Free of Qt, so that it runs (and is tested) without a display. A usage
// error ends with kExitUsageError (text/command_line.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace morvane::ui {

inline constexpr int kExitNoDisplay = 1;

struct StartupDecision {
  bool openWindow = false;  // false: print `out` and `err`, end with exitStatus
  int exitStatus = 0;
  std::string out;          // for standard output
  std::string err;          // for standard error
};

// The environment as the decision sees it: the value of a variable, or
// nullptr when it is not set.
using Environment = std::function<const char*(const char*)>;

// args: the arguments after the program name.
StartupDecision DecideStartup(const std::vector<std::string>& args, const Environment& environment);

// The line (with its newline) said when the platform could not reach the
// display that the environment names.
std::string DisplayUnreachableMessage(const Environment& environment);

}  // namespace morvane::ui
