// The I/O port space as the program sees it: four register operations on
// 16-bit port addresses, routed to the one backend chosen at start-up.
#pragma once

#include <cstdint>

namespace morvane {

// One backend of the port space: real hardware, a simulated port and cable,
// or a test double. Every access reaches the port at once and in program order.
class PortAccess {
 public:
  virtual ~PortAccess() = default;
  virtual std::uint8_t ReadByte(std::uint16_t address) = 0;
  virtual void WriteByte(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint16_t ReadWord(std::uint16_t address) = 0;
  virtual void WriteWord(std::uint16_t address, std::uint16_t value) = 0;
};

// Routes the process's register operations to `backend` (not owned) and
// returns the previous one. nullptr restores the absent port, which reads
// FFh everywhere and ignores writes.
PortAccess* SetPortAccess(PortAccess* backend);
PortAccess& CurrentPortAccess();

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
