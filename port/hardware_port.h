// Real port hardware on Linux x86: privileged port I/O. The ECP registers sit
// at base + 400h, above what ioperm() reaches, so the whole I/O space is
// opened with iopl(3); that needs root or CAP_SYS_RAWIO.
#pragma once

#include <memory>

#include "port_access.h"

namespace morvane {

// Tries to obtain port I/O privilege for this process. False when the
// platform has no port I/O or the process may not do it.
bool AcquirePortIoPrivilege();

// The hardware backend; only valid after AcquirePortIoPrivilege() succeeded.
std::unique_ptr<PortAccess> MakeHardwarePortAccess();

}  // namespace morvane
