// The usage text of morvane-cable (--help): its prose from messages.h, its
// options from the option table.
#pragma once

#include <string>

namespace morvane::cable_tool {

std::string UsageText();

}  // namespace morvane::cable_tool
