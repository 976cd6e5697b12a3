#include "host/hardware_port.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#define MORVANE_HAVE_PORT_IO 1
#else
#define MORVANE_HAVE_PORT_IO 0
#endif

namespace morvane {
namespace {

#if MORVANE_HAVE_PORT_IO
// The port number goes in DX (or, when the compiler knows it and it is below
// 100h, in the instruction itself).
class PortInstructions final : public PortAccess {
 public:
  std::uint8_t ReadByte(std::uint16_t address) override {
    std::uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(address) : "memory");
    return value;
  }
  void WriteByte(std::uint16_t address, std::uint8_t value) override {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(address) : "memory");
  }
  std::uint16_t ReadWord(std::uint16_t address) override {
    std::uint16_t value;
    asm volatile("inw %w1, %w0" : "=a"(value) : "Nd"(address) : "memory");
    return value;
  }
  void WriteWord(std::uint16_t address, std::uint16_t value) override {
    asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(address) : "memory");
  }
};
#endif

}  // namespace

std::unique_ptr<PortAccess> MakePortInstructions() {
#if MORVANE_HAVE_PORT_IO
  return std::make_unique<PortInstructions>();
#else
  return nullptr;
#endif
}

}  // namespace morvane
