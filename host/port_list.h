// The ports the program knows of on this machine, and how each one may be
// reached: the ports the kernel's parallel-port driver lists, the three
// legacy bases, and a port a command line names. Built from the kernel's
// view alone; start-up then fills in the port permissions and what each
// port's extended control register reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/kernel_ports.h"
#include "host/port_name.h"
#include "host/privilege.h"
#include "port/detection.h"
#include "port/port_access.h"

namespace morvane {

struct PortEntry {
  std::string name;            // "parport0" for a kernel port, else "378h" or "D010h,D000h"
  std::uint16_t base = 0;
  std::uint16_t ecpBlock = 0;  // its ECP register block
  bool legacy = false;         // one of the three bases of the port box
  bool kernelListed = false;   // in /proc/sys/dev/parport
  int kernelNumber = -1;       // parportN when the parallel-port driver owns it
  std::string modes;           // the kernel's modes ("" when it lists none)
  std::uint16_t kernelBaseHi = 0;  // the kernel's base_hi (0: none)
  RangeOwner owner;
  bool deviceNode = false;     // /dev/parportN is there

  // Whether the program may offer it: None, or why not. Set by ListPorts
  // (ownership, device node) and by start-up (port permissions).
  PortSelection reach;
  bool permitted = false;      // ioperm granted both ranges
  // Read at start where it may be read: a free port directly, a kernel
  // port while claimed (the claim's outcome beside it).
  PortSelection claimAtProbe;
  std::optional<std::uint8_t> ecr;

  // None when this process may use the port, else the first thing that
  // keeps it from use: the kernel's view, the port permissions, the claim.
  PortSelection Reach() const;
  // The port answers like an idle ECP port and may be used.
  bool UsableEcp() const;
  // The port as messages name it: "378h (parport1)" for a port of the
  // kernel's driver, else its name ("378h", "D010h,D000h").
  std::string Title() const;
};

struct PortList {
  std::vector<PortEntry> ports;
  bool ownershipHidden = false;  // /proc/ioports shows no addresses (or is missing)
  int named = -1;                // the entry a command line named, or -1
};

// `named`: a port a command line gives; when set, only that port is asked
// for (the others stay in the list, marked NotAmongPorts).
PortList ListPorts(const KernelView& view, const std::optional<PortName>& named = std::nullopt);

// The two ranges whose permissions the port needs: the registers the
// program touches at its base and in its ECP block (reg::kRegistersUsed each).
std::vector<IoRange> RangesOf(const PortEntry& entry);

// The port box's items for this list: the three legacy bases, then every
// port the kernel lists with an ECP block at another base.
std::vector<PortItem> WindowItems(const PortList& list);

// The entry for a port choice, or nullptr.
const PortEntry* FindPort(const PortList& list, std::uint16_t base, std::uint16_t ecpBlock);

}  // namespace morvane
