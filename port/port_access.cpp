/*
 * Sends the process's register operations through one pointer to the backend in use. The free
 * functions look that pointer up at each call, so a swap takes effect from the next access on.
 */
#include "port/port_access.h"

namespace morvane {
namespace {

// What a bus with nothing behind an address gives: all lines pulled high.
class AbsentPort final : public PortAccess {
 public:
  std::uint8_t ReadByte(std::uint16_t) override { return 0xFF; }
  void WriteByte(std::uint16_t, std::uint8_t) override {}
  std::uint16_t ReadWord(std::uint16_t) override { return 0xFFFF; }
  void WriteWord(std::uint16_t, std::uint16_t) override {}
};

AbsentPort absentPort;
// Never null, so the forwarding functions below need no check.
PortAccess* current = &absentPort;

}  // namespace

PortAccess* SetPortAccess(PortAccess* backend) {
  PortAccess* previous = current;
  current = backend ? backend : &absentPort;
  // The absent port is reported as nullptr, which a later call turns back into the absent port, so
  // nested scopes unwind correctly.
  return previous == &absentPort ? nullptr : previous;
}

PortAccess& CurrentPortAccess() { return *current; }

// The absent port inherits the default SelectPort, so it accepts any choice.
PortSelection PortSelect(std::uint16_t base, std::uint16_t ecpBlock) {
  return current->SelectPort(base, ecpBlock);
}

std::string PortAccessDescription() { return CurrentPortAccess().Description(); }
std::uint8_t PortReadByte(std::uint16_t address) { return current->ReadByte(address); }
void PortWriteByte(std::uint16_t address, std::uint8_t value) { current->WriteByte(address, value); }
std::uint16_t PortReadWord(std::uint16_t address) { return current->ReadWord(address); }
void PortWriteWord(std::uint16_t address, std::uint16_t value) { current->WriteWord(address, value); }

}  // namespace morvane
