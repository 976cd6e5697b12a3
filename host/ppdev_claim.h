// A port that the kernel's parallel-port driver owns is used through ppdev:
// /dev/parportN, registered for this program alone (PPEXCL) and claimed
// (PPCLAIM) from the port choice to the program's end or the next choice.
// While the claim is held no other client of the driver (lp, a printer
// daemon, another program) can touch the port.
#pragma once

#include <memory>
#include <string>

#include "port/port_access.h"

namespace morvane {

class DeviceClaimer {
 public:
  virtual ~DeviceClaimer() = default;
  // Lets go of any claim held, then claims parportN. Refused with the reason:
  // DeviceDenied, DeviceInUse, NoDeviceNode or DeviceFailed.
  virtual PortSelection Claim(int number) = 0;
  // Lets go of the claim held, if any.
  virtual void Release() = 0;
  // N of the port claimed now, or -1.
  virtual int Held() const = 0;
};

// ppdev under `root` ("" for the machine's own /dev).
std::unique_ptr<DeviceClaimer> MakePpdevClaimer(std::string root);

}  // namespace morvane
