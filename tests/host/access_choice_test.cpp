// The start-up choice between hardware and the simulated port, from a port
// list as start-up leaves it: no test touches a real port.
#include <gtest/gtest.h>

#include <optional>

#include "host/access_choice.h"

namespace morvane {
namespace {

// One port of a list: permitted or not, its ECR as read (or not read).
PortEntry Port(const char* name, bool permitted, std::optional<std::uint8_t> ecr,
               PortRefusal refusal = PortRefusal::None) {
  PortEntry e;
  e.name = name;
  e.permitted = permitted;
  e.ecr = ecr;
  // Without a refusal, reach keeps its default; the text "because" is what the message checks look
  // for.
  if (refusal != PortRefusal::None) e.reach = {refusal, "because"};
  return e;
}

// One start-up situation and the decision it must lead to. kind is compared only when ok is true,
// so in the rows that stop it is just a filler.
struct ChoiceCase {
  const char* name;
  const char* forced;  // nullptr: the variable is not set
  std::vector<PortEntry> ports;
  bool ok;
  AccessKind kind;
  int exitStatus;
  const char* says;    // part of the message
};

class ChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceTable, Decides) {
  const ChoiceCase& c = GetParam();
  // list.named keeps its default, so these rows cover the choice with no port asked for.
  PortList list;
  list.ports = c.ports;
  const AccessDecision d = ChoosePortAccess(c.forced, list);
  EXPECT_EQ(d.ok, c.ok);
  if (c.ok) {
    EXPECT_EQ(d.kind, c.kind);
  }
  EXPECT_EQ(d.exitStatus, c.exitStatus);
  EXPECT_NE(d.message.find(c.says), std::string::npos) << d.message;
}

const PortEntry kNoIo = Port("378h", false, std::nullopt, PortRefusal::NoPortIo);
const PortEntry kEmptyBus = Port("378h", true, 0xFF);
// 15h has bit 0 set and bit 1 clear, as an empty FIFO reads; 03h below has both bits set and must
// not count as idle.
const PortEntry kIdleEcp = Port("parport0", true, 0x15);
const PortEntry kFullFlag = Port("3BCh", true, 0x03);

// With the variable unset or empty, one permitted port with an idle ECR is enough for hardware,
// even behind one that reads FFh. Forcing hardware skips the look at the ECR, so kEmptyBus passes,
// but not the need for a permitted port: kNoIo and an empty list stop with status 2. A value that
// is neither word stops too, even with a good port present.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChoiceTable,
    ::testing::Values(
        ChoiceCase{"NoPortIo", nullptr, {kNoIo}, true, AccessKind::Simulated, 0, "378h: because"},
        ChoiceCase{"PermittedButEmptyBus", nullptr, {kEmptyBus}, true, AccessKind::Simulated, 0,
                   "no ECP port answers"},
        ChoiceCase{"IdleEcpPort", nullptr, {kEmptyBus, kIdleEcp}, true, AccessKind::Hardware, 0,
                   "answers at parport0"},
        ChoiceCase{"FullFlagSetIsNoIdlePort", nullptr, {kFullFlag}, true, AccessKind::Simulated, 0,
                   "simulated"},
        ChoiceCase{"IdleButClaimRefusedAtProbe", nullptr,
                   {[] {
                     // An idle ECR: only the refused claim keeps it from use.
                     PortEntry e = Port("parport0", true, 0x15);
                     // Kept apart from reach: the port is permitted, and only the claim at the
                     // probe failed.
                     e.claimAtProbe = {PortRefusal::DeviceInUse, "in use"};
                     return e;
                   }()},
                   true, AccessKind::Simulated, 0, "simulated"},
        ChoiceCase{"ForcedSimulatedOnPortMachine", "simulated", {kIdleEcp}, true,
                   AccessKind::Simulated, 0, "MORVANE_PORT_ACCESS=simulated"},
        ChoiceCase{"ForcedHardwarePermitted", "hardware", {kEmptyBus}, true, AccessKind::Hardware, 0,
                   "hardware"},
        ChoiceCase{"ForcedHardwareWithoutPortIoSaysWhy", "hardware", {kNoIo}, false,
                   AccessKind::Simulated, 2, "378h: because"},
        ChoiceCase{"ForcedHardwareWithNoPortAtAll", "hardware", {}, false, AccessKind::Simulated, 2,
                   "no port can be reached"},
        ChoiceCase{"UnknownValue", "parallel", {kIdleEcp}, false, AccessKind::Simulated, 2,
                   "\"parallel\""},
        ChoiceCase{"EmptyValueIsUnset", "", {kIdleEcp}, true, AccessKind::Hardware, 0, "hardware"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two lowest bits decide: 01 passes (15h, 01h), while 11 (FFh, 03h), 00 and 10 fail.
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
