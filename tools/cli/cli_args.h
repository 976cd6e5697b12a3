// The command line of morvane-cli.
#pragma once

#include <string>
#include <vector>

namespace morvane::cli {

enum class Command { Send, Receive, Help };

struct Arguments {
  Command command = Command::Help;
  int portIndex = 1;        // item of the port choice: 0 278h, 1 378h (the default), 2 3BCh
  std::string file;         // send: the file to send
  std::string directory;    // receive: where the file goes; empty: the current directory
};

struct ParseResult {
  bool ok = false;
  Arguments arguments;
  std::string error;  // one line, when !ok
};

// args excludes the program name. Options may stand before or after the
// file; "--" ends the options; --name=value and --name value both work.
ParseResult ParseArguments(const std::vector<std::string>& args);

// The port item of a port name (port/port_name.h) that names 278h, 378h or
// 3BCh, or -1.
int PortIndexOf(const std::string& text);

// The text of --help.
std::string UsageText(const std::string& programName);

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace morvane::cli
