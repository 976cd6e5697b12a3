/*
 * Builds the shared version and usage texts as returned strings and prints nothing, leaving the
 * stream to the caller; the program's name comes from the C library.
 */
#include "text/command_line.h"

#include <errno.h>  // program_invocation_short_name

#include "morvane/version.h"

namespace morvane {

std::string VersionLine(std::string_view program) {
  return std::string(program) + " " + kVersion + "\n";
}

std::string UsageErrorLines(std::string_view program, std::string_view what) {
  const std::string name(program);
  return name + ": " + std::string(what) + "\nTry '" + name + " --help'.\n";
}

const char* ProgramName() { return program_invocation_short_name; }

}  // namespace morvane
