/*
 * Guards the port choice and not the single access: register reads and writes go straight on to
 * the instructions without a look at the address or at the last outcome, so a caller must have a
 * usable SelectPort result first. SelectPort stores the entry found and the verdict on it, and
 * Description words its text from these two. A kernel claim lasts until a different choice or the
 * destructor releases it.
 */
#include "host/claimed_ports.h"

#include "host/port_name.h"
#include "port/base_text.h"

namespace morvane {
namespace {

class ClaimedPorts final : public PortAccess {
 public:
  ClaimedPorts(PortList ports, std::unique_ptr<PortAccess> instructions,
               std::unique_ptr<DeviceClaimer> claimer)
      : ports_(std::move(ports)), io_(std::move(instructions)), claimer_(std::move(claimer)) {}
  ~ClaimedPorts() override { claimer_->Release(); }

  std::uint8_t ReadByte(std::uint16_t address) override { return io_->ReadByte(address); }
  void WriteByte(std::uint16_t address, std::uint8_t value) override { io_->WriteByte(address, value); }
  std::uint16_t ReadWord(std::uint16_t address) override { return io_->ReadWord(address); }
  void WriteWord(std::uint16_t address, std::uint16_t value) override { io_->WriteWord(address, value); }

  PortSelection SelectPort(std::uint16_t base, std::uint16_t ecpBlock) override {
    // Stored before Select runs, which reads it; a refused port stays here too, so that
    // Description can name it.
    chosen_ = FindPort(ports_, base, ecpBlock);
    outcome_ = Select(base, ecpBlock);
    return outcome_;
  }

  std::string Description() const override {
    // No entry means either that nothing was chosen yet, which reads as plain "real port", or that
    // the last choice was not in the list.
    if (!chosen_) return outcome_.Usable() ? "real port" : "real port: " + outcome_.reason;
    if (!outcome_.Usable()) return "real port " + chosen_->Title() + ": " + outcome_.reason;
    if (chosen_->kernelNumber >= 0)
      return "real port, claimed through /dev/parport" + std::to_string(chosen_->kernelNumber);
    return "real port " + chosen_->Title() + ", reached directly";
  }

 private:
  PortSelection Select(std::uint16_t base, std::uint16_t ecpBlock) {
    const PortEntry* e = chosen_;
    // The port claimed at start-up (or by the choice before) stays claimed:
    // no gap in which another program could take it.
    if (e && e->kernelNumber >= 0 && claimer_->Held() == e->kernelNumber && e->Reach().Usable()) return {};
    // The claim of the port chosen before goes first, whatever comes next.
    claimer_->Release();
    if (!e)
      return {PortRefusal::NotAmongPorts, PortBaseText(base) + " with its ECP block at " +
                                              PortBaseText(ecpBlock) + " is not a port of this machine"};
    // The claim comes last, so a port that is out of reach or has no I/O grant is never claimed.
    if (!e->reach.Usable()) return e->reach;
    if (!e->permitted) return {PortRefusal::PortIoFailed, "no port I/O was granted for " + e->name};
    if (e->kernelNumber >= 0) return claimer_->Claim(e->kernelNumber);
    return {};
  }

  PortList ports_;
  std::unique_ptr<PortAccess> io_;
  std::unique_ptr<DeviceClaimer> claimer_;
  // Valid only while ports_ keeps its elements in place; nothing changes the list after
  // construction.
  const PortEntry* chosen_ = nullptr;  // in ports_
  PortSelection outcome_;
};

}  // namespace

// Takes over both objects and uses them without a null test, so a caller checks first what
// MakePortInstructions returned, which is nullptr on a platform without port I/O.
std::unique_ptr<PortAccess> MakeClaimedPorts(PortList ports, std::unique_ptr<PortAccess> instructions,
                                             std::unique_ptr<DeviceClaimer> claimer) {
  return std::make_unique<ClaimedPorts>(std::move(ports), std::move(instructions), std::move(claimer));
}

}  // namespace morvane
