// The I/O port space as the program sees it: four register operations on
// 16-bit port addresses, routed to the one backend chosen at start-up.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// Why a port cannot be used. Callers test this value; the reason beside it
// is for people.
enum class PortRefusal {
  None,
  NotAmongPorts,      // not a port this program may offer (not asked for at start)
  OwnedByOtherDriver, // /proc/ioports gives its addresses to another driver
  OwnershipUnknown,   // /proc/ioports cannot tell, and the kernel does not list the port
  NoDeviceNode,       // the parallel-port driver owns it and /dev/parportN is missing
  NoPortIo,           // the kernel has no port I/O (ioperm: ENOSYS)
  PortIoDenied,       // ioperm refused (EPERM: no CAP_SYS_RAWIO)
  PortIoFailed,       // ioperm refused for another reason
  DeviceDenied,       // /dev/parportN cannot be opened (not in its group)
  DeviceInUse,        // the claim was refused: another program or driver holds the port
  DeviceFailed,       // the device is not what it should be, or the claim failed otherwise
};

struct PortSelection {
  PortRefusal refusal = PortRefusal::None;
  std::string reason;  // one line, when refused
  bool Usable() const { return refusal == PortRefusal::None; }
};

// One backend of the port space: real hardware, a simulated port and cable,
// or a test double. Every access reaches the port at once and in program order.
class PortAccess {
 public:
  virtual ~PortAccess() = default;
  virtual std::uint8_t ReadByte(std::uint16_t address) = 0;
  virtual void WriteByte(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint16_t ReadWord(std::uint16_t address) = 0;
  virtual void WriteWord(std::uint16_t address, std::uint16_t value) = 0;

  // The port choice: from now on the program uses the port at `base` with
  // its ECP register block at `ecpBlock`. A backend that must prepare the
  // port (claim it from the kernel, route it to a cable) does so here and
  // lets go of the port chosen before. Register accesses are made only
  // after a choice it accepted.
  virtual PortSelection SelectPort(std::uint16_t base, std::uint16_t ecpBlock) {
    (void)base;
    (void)ecpBlock;
    return {};
  }

  // For a person, one line on how the port chosen last is reached ("real
  // port, claimed through /dev/parport1", "simulated cable, namespace
  // default"), or why it cannot be; empty where there is nothing to say.
  virtual std::string Description() const { return {}; }
};

// Routes the process's register operations to `backend` (not owned) and
// returns the previous one. nullptr restores the absent port, which reads
// FFh everywhere and ignores writes.
PortAccess* SetPortAccess(PortAccess* backend);
PortAccess& CurrentPortAccess();

PortSelection PortSelect(std::uint16_t base, std::uint16_t ecpBlock);
std::string PortAccessDescription();
std::uint8_t PortReadByte(std::uint16_t address);
void PortWriteByte(std::uint16_t address, std::uint8_t value);
std::uint16_t PortReadWord(std::uint16_t address);
void PortWriteWord(std::uint16_t address, std::uint16_t value);

// Installs a backend for the lifetime of a scope (tests, tools).
class ScopedPortAccess {
 public:
  explicit ScopedPortAccess(PortAccess& backend) : previous_(SetPortAccess(&backend)) {}
  ~ScopedPortAccess() { SetPortAccess(previous_); }
  ScopedPortAccess(const ScopedPortAccess&) = delete;
  ScopedPortAccess& operator=(const ScopedPortAccess&) = delete;

 private:
  PortAccess* previous_;
};

}  // namespace morvane
