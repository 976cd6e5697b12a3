// The command line of morvane-cli.
#pragma once

#include <string>
#include <vector>

#include "host/port_name.h"
#include "port/registers.h"

namespace morvane::cli {

enum class Command { Send, Receive, Ports, Help, Version };

struct Arguments {
  Command command = Command::Help;
  // The port: 378h unless --port names another (any form of port_name.h).
  PortName port{PortName::Form::Address, reg::kBase378, std::nullopt, -1};
  bool portGiven = false;
  std::string file;         // send: the first (or only) path to send
  std::vector<std::string> files;  // send: every path to send, in order
  bool single = false;      // --single: one file as one transfer, never a batch
  bool checksum = false;    // send --checksum: files compared by content, not size and time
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

// A port name written back the way a user writes it ("378h", "D010h,D000h",
// "parport0").
std::string PortNameText(const PortName& name);

// The text of --help.
std::string UsageText(const std::string& programName);

// Exit statuses. `ports` exits with 0 when at least one ECP port may be
// used, 1 when none. A usage error: kExitUsageError (text/command_line.h).
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;

}  // namespace morvane::cli
