// The lines of a port list as `morvane-cli ports` prints them: one port a
// line, then a note when ownership could not be checked.
#pragma once

#include <string>
#include <vector>

#include "host/port_list.h"

namespace morvane {

std::vector<std::string> PortReportLines(const PortList& list);

// At least one port answers like an idle ECP port and may be used.
bool AnyUsableEcpPort(const PortList& list);

}  // namespace morvane
