// The hardware backend over the ports start-up found: a port choice is
// accepted only for a port whose I/O ranges this process was given, and a
// port of the kernel's parallel-port driver is claimed through ppdev for as
// long as it is the chosen port. Register accesses go to the instructions.
#pragma once

#include <memory>

#include "host/port_list.h"
#include "host/ppdev_claim.h"
#include "port/port_access.h"

namespace morvane {

std::unique_ptr<PortAccess> MakeClaimedPorts(PortList ports, std::unique_ptr<PortAccess> instructions,
                                             std::unique_ptr<DeviceClaimer> claimer);

}  // namespace morvane
