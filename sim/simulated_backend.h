// The program's simulated port space: ports whose cables live in shared
// memory, so that two processes on one machine are joined as two PCs are by
// a parallel cable.
#pragma once

#include <memory>

#include "port/port_access.h"

namespace morvane::sim {

// The process takes an end of a port's cable when the port is chosen
// (SelectPort: any base, with its ECP block anywhere) or when it first touches
// an address of one of the three bases' ports (base..base+7 or
// base+400h..base+407h of 278h, 378h or 3BCh). The cable is named by the
// base. It is created with default settings when the namespace has none. The
// first process gets end A, the next end B; a third reads FFh while both are
// held. Touching another port releases the end and takes one of that port's
// cable. An end is released when the backend is destroyed or its process ends.
// The cable namespace comes from MORVANE_CABLE_NAMESPACE (cable_control.h).
std::unique_ptr<PortAccess> MakeSimulatedPortAccess();

}  // namespace morvane::sim
