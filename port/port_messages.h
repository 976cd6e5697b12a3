// What the port layer says in the window's implementation label when a port
// cannot be used. Longer reasons for terminals come with each refusal.
#pragma once

#include <string_view>

#include "port/port_access.h"

namespace morvane {

inline std::string_view RefusalLabel(PortRefusal refusal) {
  switch (refusal) {
    case PortRefusal::None: return "";
    case PortRefusal::NotAmongPorts: return "Port not available";
    case PortRefusal::OwnedByOtherDriver: return "Port owned by another driver";
    case PortRefusal::OwnershipUnknown: return "Port ownership unknown";
    case PortRefusal::NoDeviceNode: return "No /dev/parport (load ppdev)";
    case PortRefusal::NoPortIo: return "No port I/O in this kernel";
    case PortRefusal::PortIoDenied: return "Port I/O not permitted";
    case PortRefusal::PortIoFailed: return "Port I/O refused";
    case PortRefusal::DeviceDenied: return "No access to /dev/parport";
    case PortRefusal::DeviceInUse: return "Port in use elsewhere";
    case PortRefusal::DeviceFailed: return "Port cannot be claimed";
  }
  return "Port not available";
}

}  // namespace morvane
