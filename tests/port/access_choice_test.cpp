// The start-up choice between hardware and the simulated port, with fake
// probes: no test touches a real port.
#include <gtest/gtest.h>

#include <map>

#include "port/access_choice.h"

namespace morvane {
namespace {

// Runs a table of start-up situations through ChoosePortAccess and checks the decision that comes
// back. A row fixes the forced value and what the two fake probes answer; the parameterised test
// wires lambdas to that row, notes what was asked and read, and then judges both the decision and
// the way it was reached. LooksLikeEcpPort is checked apart, on plain register values.
struct ChoiceCase {
  const char* name;
  const char* forced;                    // nullptr: the variable is not set
  bool mayDoPortIo;
  std::map<std::uint16_t, std::uint8_t> ecr;  // ECR reads; unlisted: FFh
  bool ok;
  AccessKind kind;
  int exitStatus;
};

class ChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceTable, Decides) {
  const ChoiceCase& c = GetParam();
  int privilegeAsked = 0;
  std::vector<std::uint16_t> reads;
  AccessProbe probe;
  probe.mayDoPortIo = [&] { ++privilegeAsked; return c.mayDoPortIo; };
  probe.readByte = [&](std::uint16_t a) {
    // Port instructions without the privilege fault on Linux, so the privilege has to be known
    // before the first read.
    EXPECT_TRUE(c.mayDoPortIo) << "a port was read without the privilege";
    reads.push_back(a);
    auto it = c.ecr.find(a);
    return it == c.ecr.end() ? std::uint8_t{0xFF} : it->second;
  };
  const AccessDecision d = ChoosePortAccess(c.forced, probe);
  EXPECT_EQ(d.ok, c.ok);
  // A refusal leaves kind uncompared; the Simulated in those rows only fills the field.
  if (c.ok) {
    EXPECT_EQ(d.kind, c.kind);
  }
  EXPECT_EQ(d.exitStatus, c.exitStatus);
  EXPECT_FALSE(d.message.empty());
  // The null test comes first because a std::string must not be built from a null pointer.
  if (c.forced && std::string(c.forced) == "simulated") {
    EXPECT_EQ(privilegeAsked, 0);
  }
  // Only extended control registers are probed: a read of one has no side effect.
  for (auto a : reads) EXPECT_TRUE(a == 0x67A || a == 0x77A || a == 0x7BE) << std::hex << a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChoiceTable,
    ::testing::Values(
        ChoiceCase{"NoPrivilege", nullptr, false, {}, true, AccessKind::Simulated, 0},
        ChoiceCase{"PrivilegeButEmptyBus", nullptr, true, {}, true, AccessKind::Simulated, 0},
        ChoiceCase{"IdleEcpAt378", nullptr, true, {{0x77A, 0x15}}, true, AccessKind::Hardware, 0},
        ChoiceCase{"IdleEcpAt3BC", nullptr, true, {{0x7BE, 0x35}}, true, AccessKind::Hardware, 0},
        ChoiceCase{"FullFlagSetIsNoIdlePort", nullptr, true, {{0x77A, 0x03}, {0x67A, 0x02}}, true,
                   AccessKind::Simulated, 0},
        ChoiceCase{"ForcedSimulatedOnPortMachine", "simulated", true, {{0x77A, 0x15}}, true,
                   AccessKind::Simulated, 0},
        ChoiceCase{"ForcedHardwarePermitted", "hardware", true, {}, true, AccessKind::Hardware, 0},
        ChoiceCase{"ForcedHardwareNotPermitted", "hardware", false, {}, false,
                   AccessKind::Simulated, 2},
        ChoiceCase{"UnknownValue", "parallel", true, {}, false, AccessKind::Simulated, 2},
        ChoiceCase{"EmptyValueIsUnset", "", false, {}, true, AccessKind::Simulated, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// 15h is 0001 0101: bit 0 set and bit 1 clear, so it passes. 03h and FFh have both bits set, 02h
// only bit 1 and 00h neither, so they fail.
TEST(LooksLikeEcpPort, OnlyEmptySetAndFullClear) {
  EXPECT_TRUE(LooksLikeEcpPort(0x15));
  EXPECT_TRUE(LooksLikeEcpPort(0x01));
  EXPECT_FALSE(LooksLikeEcpPort(0xFF));
  EXPECT_FALSE(LooksLikeEcpPort(0x00));
  EXPECT_FALSE(LooksLikeEcpPort(0x02));
  EXPECT_FALSE(LooksLikeEcpPort(0x03));
}

}  // namespace
}  // namespace morvane
