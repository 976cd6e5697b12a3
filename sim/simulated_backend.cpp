#include "sim/simulated_backend.h"

namespace morvane::sim {
namespace {
class NoPorts final : public PortAccess {
 public:
  std::uint8_t ReadByte(std::uint16_t) override { return 0xFF; }
  void WriteByte(std::uint16_t, std::uint8_t) override {}
  std::uint16_t ReadWord(std::uint16_t) override { return 0xFFFF; }
  void WriteWord(std::uint16_t, std::uint16_t) override {}
};
}  // namespace

// Shared-memory cables follow; until then no port answers.
std::unique_ptr<PortAccess> MakeSimulatedPortAccess() { return std::make_unique<NoPorts>(); }

}  // namespace morvane::sim
