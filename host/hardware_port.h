// Real port hardware on Linux x86: the in and out instructions themselves.
// They work only on the I/O ranges this process was given at start-up
// (ioperm, privilege.h); any other address faults.
#pragma once

#include <memory>

#include "port/port_access.h"

namespace morvane {

// The instructions, without any check; nullptr on a platform without port
// I/O. Register accesses only: SelectPort accepts every port.
std::unique_ptr<PortAccess> MakePortInstructions();

}  // namespace morvane
