// The form the three programs share on their command lines: the --version
// line, the two lines of a usage error and its exit status, and the name a
// message of shared code starts with.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// A usage error ends every program with this status.
inline constexpr int kExitUsageError = 2;

// "PROGRAM VERSION" and a newline, for standard output.
std::string VersionLine(std::string_view program);

// "PROGRAM: WHAT", then "Try 'PROGRAM --help'.", each with its newline, for
// standard error.
std::string UsageErrorLines(std::string_view program, std::string_view what);

// The name of the running program as it was started (without its
// directory), for the messages of code that all the programs share.
const char* ProgramName();

}  // namespace morvane
