// The register model of one end, case by case: power-on values, what each
// register reads in each mode, what the FIFO keeps, and an OS driver's probe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/cable.h"
#include "sim_test_util.h"

namespace morvane::sim::test {
namespace {

struct Write {
  std::uint16_t address;
  std::uint8_t value;
};

struct RegisterCase {
  const char* name;
  std::vector<Write> writes;  // made on end A first
  std::uint16_t read;         // then one byte read of end A
  std::uint8_t expected;
};

void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

class RegisterRead : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterRead, AnswersAsDocumented) {
  Cable cable(kBase, {.accessCostNs = 0});
  for (const Write& w : GetParam().writes) cable.EndA().WriteByte(w.address, w.value);
  EXPECT_EQ(cable.EndA().ReadByte(GetParam().read), GetParam().expected)
      << std::hex << "read of " << GetParam().read;
}

const RegisterCase kRegisterCases[] = {
    {"DcrPowerOn", {}, kDcr, 0x0C},
    {"EcrPowerOnStandardModeEmpty", {}, kEcr, 0x05},
    {"DcrReadsBackWholeValue", {{kDcr, 0x2C}}, kDcr, 0x2C},
    {"EcrEcpModeEmpty", {{kEcr, 0x74}}, kEcr, 0x75},
    {"EcrFlagBitsAreReadOnly", {{kEcr, 0xF7}}, kEcr, 0xF5},
    {"CnfgAInConfigMode8Bit", {{kEcr, 0xF4}}, kFifo, 0x10},
    {"CnfgBInConfigMode", {{kEcr, 0xF4}}, kCnfgB, 0x00},
    {"CnfgBOutsideConfigMode", {{kEcr, 0x74}}, kCnfgB, 0xFF},
    {"CnfgAIgnoresWrites", {{kEcr, 0xF4}, {kFifo, 0x55}}, kFifo, 0x10},
    {"FifoAddressInStandardMode", {{kEcr, 0x04}, {kFifo, 0x55}}, kFifo, 0xFF},
    {"StandardModeKeepsFifoEmpty", {{kEcr, 0x04}, {kFifo, 0x55}}, kEcr, 0x05},
    {"TestModeKeepsAWrite", {{kEcr, 0xC4}, {kFifo, 0x5A}}, kFifo, 0x5A},
    {"TestModeOneByteNeitherFlag", {{kEcr, 0xC4}, {kFifo, 0x5A}}, kEcr, 0xC4},
    {"TestModeEmptyReadValue", {{kEcr, 0xC4}}, kFifo, 0xFF},
    {"StandardModeEmptiesFifo", {{kEcr, 0xC4}, {kFifo, 1}, {kEcr, 0x14}, {kEcr, 0xC4}}, kEcr, 0xC5},
    {"Ps2ModeEmptiesFifo", {{kEcr, 0xC4}, {kFifo, 1}, {kEcr, 0x34}, {kEcr, 0xC4}}, kEcr, 0xC5},
    {"ConfigModeKeepsFifo", {{kEcr, 0xC4}, {kFifo, 7}, {kEcr, 0xF4}, {kEcr, 0xC4}}, kFifo, 7},
    {"EcpModeKeepsTestBytes", {{kEcr, 0xC4}, {kFifo, 7}, {kEcr, 0x74}}, kEcr, 0x74},
    {"DirectionChangeEmptiesFifo", {{kEcr, 0xC4}, {kFifo, 7}, {kDcr, 0x28}}, kEcr, 0xC5},
    {"SameDirectionKeepsFifo", {{kEcr, 0xC4}, {kFifo, 7}, {kDcr, 0x00}, {kDcr, 0x08}}, kFifo, 7},
    {"ReverseTestModeKeepsAWrite", {{kDcr, 0x28}, {kEcr, 0xC4}, {kFifo, 0x33}}, kFifo, 0x33},
    {"DataLatchForward", {{kData, 0xA5}}, kData, 0xA5},
    {"UnusedRegister", {}, kBase + 3, 0xFF},
    {"UnusedEcpRegister", {}, kBase + 0x403, 0xFF},
    {"AnotherPortsAddress", {}, reg::kBase278 + reg::kEcrOffset, 0xFF},
};

INSTANTIATE_TEST_SUITE_P(Cases, RegisterRead, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Configuration register A carries each end's implementation id in bits 6..4.
TEST(RegisterModel, CnfgAGivesEachEndsImplementation) {
  const struct {
    int bits;
    std::uint8_t cnfgA;
  } widths[] = {{8, 0x10}, {16, 0x00}, {32, 0x20}};
  for (const auto& a : widths) {
    Cable cable(kBase, {.accessCostNs = 0, .pwordBitsA = a.bits, .pwordBitsB = 8});
    cable.EndA().WriteByte(kEcr, 0xF4);
    cable.EndB().WriteByte(kEcr, 0xF4);
    EXPECT_EQ(cable.EndA().ReadByte(kFifo), a.cnfgA) << a.bits << "-bit end A";
    EXPECT_EQ(cable.EndB().ReadByte(kFifo), 0x10) << "end B stays 8-bit";
  }
}

// The probe a parallel-port driver makes of an ECP port: the ECR must not be
// a mirror of the DCR, must read back a mode, the FIFO depth is found by
// filling it in test mode until the full flag, the PWord width by reading
// cnfgA in configuration mode, and the port is left as found.
struct ProbeResult {
  bool ecrDistinctFromDcr = false;
  bool ecrReadsBack = false;
  int depthWrites = 0;
  int drainReads = 0;
  std::uint8_t impid = 0xFF;
};

ProbeResult ProbeLikeADriver(PortAccess& port, bool wordWrites) {
  ProbeResult r;
  port.WriteByte(kDcr, 0x0C);
  const std::uint8_t ecrBefore = port.ReadByte(kEcr);
  r.ecrDistinctFromDcr = ecrBefore != port.ReadByte(kDcr);
  port.WriteByte(kEcr, 0x34);  // PS/2 mode, nErrIntrEn, serviceIntr
  r.ecrReadsBack = port.ReadByte(kEcr) == 0x35;
  port.WriteByte(kEcr, 0xD4);  // test mode (110) with nErrIntrEn, serviceIntr
  for (int i = 0; i < 1024 && !(port.ReadByte(kEcr) & reg::ECR_FULL); ++i) {
    if (wordWrites)
      port.WriteWord(kFifo, static_cast<std::uint16_t>(0xAA55));
    else
      port.WriteByte(kFifo, 0xAA);
    ++r.depthWrites;
  }
  for (int i = 0; i < 1024 && !(port.ReadByte(kEcr) & reg::ECR_EMPTY); ++i) {
    port.ReadByte(kFifo);
    ++r.drainReads;
  }
  port.WriteByte(kEcr, 0xF4);
  r.impid = (port.ReadByte(kFifo) & reg::CNFGA_IMPID_MASK) >> reg::CNFGA_IMPID_SHIFT;
  port.WriteByte(kEcr, ecrBefore);
  return r;
}

TEST(RegisterModel, DriverProbeFindsASixteenByteFifoAndTheImplementation) {
  const struct {
    int bits;
    std::uint8_t impid;
  } widths[] = {{8, 1}, {16, 0}, {32, 2}};
  for (const auto& w : widths) {
    Cable cable(kBase, {.accessCostNs = 0, .pwordBitsA = w.bits});
    const ProbeResult bytes = ProbeLikeADriver(cable.EndA(), false);
    EXPECT_TRUE(bytes.ecrDistinctFromDcr);
    EXPECT_TRUE(bytes.ecrReadsBack);
    EXPECT_EQ(bytes.depthWrites, 16) << w.bits;
    EXPECT_EQ(bytes.drainReads, 16) << w.bits;
    EXPECT_EQ(bytes.impid, w.impid) << w.bits;
    EXPECT_EQ(cable.EndA().ReadByte(kEcr), 0x05) << "left as found";
    EXPECT_EQ(cable.Counters(End::A).lostWrites, 0u);

    const ProbeResult words = ProbeLikeADriver(cable.EndA(), true);
    EXPECT_EQ(words.depthWrites, 8) << "8 words fill the 16 bytes";
    EXPECT_EQ(words.drainReads, 16);
  }
}

// A write into a full FIFO is lost and counted; a read of an empty one gives
// FFh and is counted; a word with room for one byte keeps its low byte.
TEST(RegisterModel, FullAndEmptyFifoPolicy) {
  Cable cable(kBase, {.accessCostNs = 0});
  PortAccess& a = cable.EndA();
  a.WriteByte(kEcr, 0xC4);
  for (int i = 0; i < 15; ++i) a.WriteByte(kFifo, static_cast<std::uint8_t>(i));
  a.WriteWord(kFifo, 0xBBAA);  // AAh fits, BBh is lost
  a.WriteByte(kFifo, 0xCC);    // lost
  EXPECT_EQ(a.ReadByte(kEcr), 0xC6) << "full";
  EXPECT_EQ(cable.Counters(End::A).lostWrites, 2u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(a.ReadByte(kFifo), i);
  EXPECT_EQ(a.ReadWord(kFifo), 0xFFAA) << "last byte low, the empty read high";
  EXPECT_EQ(a.ReadByte(kFifo), 0xFF);
  EXPECT_EQ(cable.Counters(End::A).emptyReads, 2u);
  EXPECT_EQ(cable.FifoFill(End::A), 0);
}

TEST(RegisterModel, CountsEveryRegisterAccess) {
  Cable cable(kBase, {.accessCostNs = 0});
  cable.EndA().ReadByte(kDsr);
  cable.EndA().ReadWord(kFifo);
  cable.EndA().ReadByte(0x1234);
  cable.EndA().WriteByte(kDcr, 0x08);
  cable.EndA().WriteWord(kFifo, 0x0102);
  const EndCounters a = cable.Counters(End::A);
  EXPECT_EQ(a.registerReads, 3u);
  EXPECT_EQ(a.registerWrites, 2u);
  EXPECT_EQ(cable.Counters(End::B).registerReads, 0u);
}

}  // namespace
}  // namespace morvane::sim::test
