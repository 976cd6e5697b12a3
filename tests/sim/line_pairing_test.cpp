// The cable's control-to-status wiring, in both directions: control bit 3
// (nSelectIn) arrives inverted in the other end's status bit 3 (nFault),
// control bit 2 (nInit) with the same level in status bit 5 (PError); an end
// with nothing behind it, or a cut cable, shows the lines at rest.
#include <gtest/gtest.h>

#include "sim/cable.h"
#include "sim_test_util.h"

namespace morvane::sim::test {
namespace {

struct Pairing {
  std::uint8_t dcr;  // written at one end
  std::uint8_t dsr;  // read at the other
};

// Every combination of bits 2 and 3, with the other control bits set either way.
constexpr Pairing kPairings[] = {
    {0x00, 0x08}, {0x04, 0x28}, {0x08, 0x00}, {0x0C, 0x20},
    {0x20, 0x08}, {0x24, 0x28}, {0x28, 0x00}, {0x2C, 0x20},
    {0x13, 0x08}, {0xFF, 0x20}, {0xF3, 0x08}, {0xDB, 0x00},
};

class LinePairing : public ::testing::TestWithParam<End> {};

TEST_P(LinePairing, ControlBitsArriveInTheOtherEndsStatus) {
  Cable cable(kBase, {.accessCostNs = 0});
  const End from = GetParam();
  PortAccess& writer = cable.EndOf(from);
  PortAccess& reader = cable.EndOf(from == End::A ? End::B : End::A);
  EXPECT_EQ(reader.ReadByte(kDsr), 0x20) << "peer at power-on (0Ch)";
  for (const Pairing& p : kPairings) {
    writer.WriteByte(kDcr, p.dcr);
    EXPECT_EQ(reader.ReadByte(kDsr), p.dsr) << std::hex << "control " << int(p.dcr);
    EXPECT_EQ(writer.ReadByte(kDsr) & (reg::DSR_nFAULT | reg::DSR_PERROR), 0x20)
        << "the other end still holds 0Ch: the writer's own status follows it alone";
  }
}

TEST_P(LinePairing, NothingBehindTheEndShowsLinesAtRest) {
  Cable cable(kBase, {.accessCostNs = 0});
  const End far = GetParam();
  PortAccess& near = cable.EndOf(far == End::A ? End::B : End::A);
  cable.EndOf(far).WriteByte(kDcr, 0x04);  // request active, verdict good
  ASSERT_EQ(near.ReadByte(kDsr), 0x28);
  cable.SetPlugged(far, false);
  EXPECT_EQ(near.ReadByte(kDsr), 0x00);
  cable.SetPlugged(far, true);  // a new holder starts from power-on, 0Ch
  EXPECT_EQ(near.ReadByte(kDsr), 0x20);
  cable.EndOf(far).WriteByte(kDcr, 0x04);
  cable.Cut();
  EXPECT_EQ(near.ReadByte(kDsr), 0x00);
  EXPECT_EQ(cable.EndOf(far).ReadByte(kDsr), 0x00);
  cable.Mend();
  EXPECT_EQ(near.ReadByte(kDsr), 0x28);
}

INSTANTIATE_TEST_SUITE_P(BothDirections, LinePairing, ::testing::Values(End::A, End::B),
                         [](const auto& info) { return info.param == End::A ? "FromA" : "FromB"; });

// The data lines run straight through to an end that reads in reverse.
TEST(LinePairing, DataLinesRunStraightThrough) {
  Cable cable(kBase, {.accessCostNs = 0});
  cable.EndA().WriteByte(kData, 0x3C);
  cable.EndB().WriteByte(kDcr, 0x28);
  EXPECT_EQ(cable.EndB().ReadByte(kData), 0x3C);
  cable.EndA().WriteByte(kDcr, 0x28);  // nobody drives the lines now
  EXPECT_EQ(cable.EndB().ReadByte(kData), 0xFF);
}

}  // namespace
}  // namespace morvane::sim::test
