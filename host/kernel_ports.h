// The kernel's view of the machine's parallel ports: who owns each I/O range
// (/proc/ioports), the ports the parallel-port driver has registered
// (/proc/sys/dev/parport/parportN) and whether ppdev offers them as devices
// (/dev/parportN). Everything is read from below a root directory, "/" in
// the programs and a fixture tree in tests. Nothing here touches a port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

// One line of /proc/ioports: a range and who requested it. Children are
// indented under the range that holds them (depth 0, 1, ...).
struct IoportsEntry {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  int depth = 0;
  std::string name;
  bool operator==(const IoportsEntry&) const = default;
};

// A port the parallel-port driver has registered as parportN.
struct KernelPort {
  int number = -1;
  std::uint16_t base = 0;
  std::uint16_t baseHi = 0;  // its ECP register block; 0 when the kernel knows none
  std::string modes;         // as the kernel lists them: "PCSPP,TRISTATE,EPP"
  bool deviceNode = false;   // <root>/dev/parportN exists: ppdev offers the port
};

// How much /proc/ioports tells this process. It shows every range as
// 0000-0000 to a process without CAP_SYS_ADMIN.
enum class IoportsState { Readable, Hidden, Missing };

struct KernelView {
  IoportsState ioports = IoportsState::Missing;
  std::vector<IoportsEntry> ranges;
  bool parportTree = false;  // /proc/sys/dev/parport exists
  std::vector<KernelPort> ports;  // by number
  std::vector<int> deviceNodes;   // N of every /dev/parportN, ascending
  bool HasDeviceNode(int number) const;
};

KernelView ReadKernelView(const std::string& root);

// The parsers, on the text of the files. Malformed lines and numbers out of
// range are left out.
std::vector<IoportsEntry> ParseIoports(std::string_view text);
// base-addr: the base and, where the port has one, base_hi, in decimal,
// separated by a tab. nullopt when either is malformed or its eight
// registers do not fit the I/O space.
std::optional<std::pair<std::uint16_t, std::uint16_t>> ParseBaseAddr(std::string_view text);

// Who owns a port's registers.
enum class Owner {
  Free,           // no driver has requested any of the addresses
  ParportDriver,  // the parallel-port driver, as parportN
  OtherDriver,    // some other driver: never touched
  Unknown,        // /proc/ioports cannot tell (hidden or missing)
};

struct RangeOwner {
  Owner owner = Owner::Unknown;
  std::string name;       // the driver's name as /proc/ioports gives it
  int parportNumber = -1; // N, when the parallel-port driver owns it
  bool operator==(const RangeOwner&) const = default;
};

// The owner of the addresses from `first` that the program touches
// (reg::kRegistersUsed): for each address the
// innermost range that holds it counts; bus windows ("PCI Bus 0000:00") and
// a PCI device's own resource ("0000:03:00.0") are no driver. When two
// owners share the addresses, another driver wins over the parallel-port
// driver, which wins over free.
RangeOwner OwnerOf(const KernelView& view, std::uint16_t first);

// Two ranges together (a port's registers and its ECP block), by the same rule.
RangeOwner OwnerOfBoth(const KernelView& view, std::uint16_t first, std::uint16_t second);

// Where the programs read the kernel's view: "" (the machine's own root)
// unless MORVANE_KERNEL_ROOT names a fixture tree. The variable is read with secure_getenv, so a binary
// with file capabilities run by an ordinary user ignores it.
inline constexpr const char* kKernelRootVariable = "MORVANE_KERNEL_ROOT";
std::string KernelRoot();

}  // namespace morvane
