// The command line of morvane-cable, parsed and checked before anything is done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "sim/cable.h"
#include "sim/cable_control.h"

namespace morvane::cable_tool {

struct Args {
  Command command = Command::Help;
  std::uint16_t base = 0x378;
  bool portGiven = false;
  bool all = false;     // show, remove: every cable of the namespace
  bool unused = false;  // remove: only those no process holds
  std::optional<std::string> nameSpace;
  sim::CableChange change;
  bool anyChange = false;
};

// nullopt with a one-line reason in *error on a usage error.
std::optional<Args> ParseArgs(const std::vector<std::string>& argv, std::string* error);
// The base of a port name (host/port_name.h) in the address forms: any base,
// with or without its ECP block; the cable is the base's.
std::optional<std::uint16_t> ParsePort(const std::string& text);
// The settings a create makes from the parsed options.
sim::CableSettings SettingsFrom(const sim::CableChange& change);

}  // namespace morvane::cable_tool
