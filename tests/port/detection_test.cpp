// Port selection and ECP detection against the scripted register double.
#include <gtest/gtest.h>

#include "port/detection.h"
#include "port/state.h"
#include "scripted_port.h"

namespace morvane {
namespace {

using test::PortOp;
using test::Rb;
using test::ScriptedPort;
using test::Wb;

// Drives port selection through ComboBox2Change and judges it by three traces: the fields of the
// global State, the text of Label15 and the ordered log of register accesses. The fixture resets
// State before it attaches the display, and ScopedPortAccess puts the scripted port in place of a
// real one for the length of a test. scoped is declared after port, so it is destroyed first and
// never outlives the port it refers to.
class DetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTest();
    display.Attach();
  }
  HeadlessDisplay display;
  ScriptedPort port;
  ScopedPortAccess scoped{port};
};

struct CnfgACase {
  std::uint8_t cnfgA;
  std::uint8_t id;
  const char* label;
  std::uint8_t use16Bit;  // when valid; when not valid Use16Bit must be what it was
  std::uint8_t valid;
};

class CnfgATable : public DetectionTest, public ::testing::WithParamInterface<CnfgACase> {};

// Every byte of cnfgA is taken: bits 6..4 decide, bit 7 and bits 3..0 do not,
// and the three ECR writes are made whether the port is valid or not.
TEST_P(CnfgATable, DecodesImplementationAndAlwaysLeavesEcpMode) {
  const CnfgACase c = GetParam();
  // Both starting values are needed: from 0 alone, a kept Use16Bit could not be told from one
  // cleared by a failed detection. SetUp runs once per parameter, so the loop repeats the reset
  // itself and empties the log.
  for (std::uint8_t before : {0, 1}) {
    ResetStateForTest();
    display.Attach();
    port.ClearLog();
    State.Use16Bit = before;
    port.Answer(0x778, {c.cnfgA});
    ComboBox2Change(1);  // "378h"

    EXPECT_EQ(State.ImplementationId, c.id);
    EXPECT_EQ(State.PortValid, c.valid);
    EXPECT_EQ(State.Use16Bit, c.valid ? c.use16Bit : before) << "cnfgA " << int(c.cnfgA);
    EXPECT_EQ(display.Label15.Text(), c.label);
    EXPECT_EQ(display.Label15.RefreshCount(), 0) << "the label is painted by the event loop";
    // 04h, F4h, then the one cnfgA read, and 74h straight after it.
    const std::vector<PortOp> expected = {Wb(0x77A, 0x04), Wb(0x77A, 0xF4), Rb(0x778, c.cnfgA),
                                          Wb(0x77A, 0x74)};
    EXPECT_EQ(port.Ops(), expected);
  }
}

// The id is bits 6..4. 9Fh is 1001 1111, which gives 001, so it must behave just like 10h; FFh
// gives 7 and 30h gives 3, and neither is accepted.
INSTANTIATE_TEST_SUITE_P(
    Ids, CnfgATable,
    ::testing::Values(CnfgACase{0x10, 1, "8-bit implementation", 0, 1},
                      CnfgACase{0x00, 0, "16-bit implementation", 1, 1},
                      CnfgACase{0x20, 2, "32-bit implementation, 16-bit used", 1, 1},
                      CnfgACase{0x9F, 1, "8-bit implementation", 0, 1},
                      CnfgACase{0xFF, 7, "Not a valid ECP port", 0, 0},
                      CnfgACase{0x30, 3, "Not a valid ECP port", 0, 0}));

struct BaseCase {
  int index;
  std::uint16_t base, dsr, dcr, fifo, ecr;
};

class BaseTable : public DetectionTest, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(BaseTable, DerivesRegisterAddresses) {
  const BaseCase c = GetParam();
  // 10h at any address makes detection succeed on each base. The offsets are then the same
  // throughout: for 378h, status at +1, control at +2, FIFO and cnfgA together at +400h (778h),
  // ECR at +402h (77Ah).
  port.reader = [](std::uint16_t) { return 0x10; };
  ComboBox2Change(c.index);
  EXPECT_EQ(State.PortBase, c.base);
  EXPECT_EQ(State.DsrPort, c.dsr);
  EXPECT_EQ(State.DcrPort, c.dcr);
  EXPECT_EQ(State.FifoPort, c.fifo);
  EXPECT_EQ(State.CnfgAPort, c.fifo);
  EXPECT_EQ(State.EcrPort, c.ecr);
  // Detection never touches the control or status register.
  for (const PortOp& op : port.Ops()) {
    EXPECT_NE(op.address, c.dsr);
    EXPECT_NE(op.address, c.dcr);
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, BaseTable,
                         ::testing::Values(BaseCase{0, 0x278, 0x279, 0x27A, 0x678, 0x67A},
                                           BaseCase{1, 0x378, 0x379, 0x37A, 0x778, 0x77A},
                                           BaseCase{2, 0x3BC, 0x3BD, 0x3BE, 0x7BC, 0x7BE}));

// The first port sets Use16Bit to 1, a value a reset would not leave, so finding 1 after the
// failure shows that it was kept.
TEST_F(DetectionTest, FailedDetectionOnAnotherBaseKeepsUse16BitAndTakesNewAddresses) {
  port.Answer(0x778, {0x00});  // 378h: 16-bit
  ComboBox2Change(1);
  ASSERT_EQ(State.PortValid, 1);
  ASSERT_EQ(State.Use16Bit, 1);
  port.Answer(0x7BC, {0xFF});  // 3BCh: nothing there
  ComboBox2Change(2);
  EXPECT_EQ(State.PortValid, 0);
  EXPECT_EQ(State.Use16Bit, 1);
  EXPECT_EQ(State.EcrPort, 0x7BE);
  EXPECT_EQ(State.DsrPort, 0x3BD);
  EXPECT_EQ(display.Label15.Text(), "Not a valid ECP port");
}

TEST_F(DetectionTest, NoItemAfterSuccessInvalidatesWithoutTouchingAnything) {
  port.Answer(0x678, {0x20});
  ComboBox2Change(0);
  ASSERT_EQ(State.PortValid, 1);
  // A copy, not a reference, so that the fields can be compared after the next call has changed
  // State.
  const TransferState before = State;
  port.ClearLog();

  ComboBox2Change(-1);
  EXPECT_EQ(State.PortValid, 0);
  EXPECT_TRUE(port.Ops().empty());
  // The label keeps the text of the last detection, although PortValid is now 0.
  EXPECT_EQ(display.Label15.Text(), "32-bit implementation, 16-bit used");
  EXPECT_EQ(State.PortBase, before.PortBase);
  EXPECT_EQ(State.EcrPort, before.EcrPort);
  EXPECT_EQ(State.ImplementationId, before.ImplementationId);
  EXPECT_EQ(State.Use16Bit, before.Use16Bit);
}

TEST_F(DetectionTest, IndexOutsideTheListDoesNothing) {
  port.Answer(0x778, {0x10});
  ComboBox2Change(1);
  port.ClearLog();
  // 3 is one past the last item and -2 one below "no item". Unlike -1, these leave PortValid at 1.
  for (int index : {3, -2, 100}) ComboBox2Change(index);
  EXPECT_TRUE(port.Ops().empty());
  EXPECT_EQ(State.PortValid, 1);
  EXPECT_EQ(State.PortBase, 0x378);
}

TEST_F(DetectionTest, SamePortAgainRunsTheWholeDetectionAgain) {
  port.AnswerAlways(0x778, 0x10);
  ComboBox2Change(1);
  ComboBox2Change(1);
  EXPECT_EQ(port.ReadCount(0x778), 2u);
  // Two runs of three ECR writes each.
  EXPECT_EQ(port.Writes().size(), 6u);
}

TEST(StartState, EveryFieldStartsZeroOrEmpty) {
  ResetStateForTest();
  EXPECT_EQ(State.PortValid, 0);
  EXPECT_EQ(State.PortBase, 0);
  EXPECT_EQ(State.TimedOut, 0);
  EXPECT_TRUE(State.FilePath.empty());
  EXPECT_EQ(State.NoFileSelected, 0);
  EXPECT_EQ(State.FileName.Length(), 0);
  EXPECT_EQ(State.FileLen, 0);
  // The one field whose empty value is not zero.
  EXPECT_EQ(State.TransferFile, -1);
  for (auto b : State.BlockBuffer) ASSERT_EQ(b, 0);
  EXPECT_NE(State.Label12, nullptr);
  EXPECT_NE(State.ProgressBar1, nullptr);
}

TEST(ShortStringTest, KeepsAtMost255Bytes) {
  ShortString s;
  s.Assign(std::string(300, 'x'));
  EXPECT_EQ(s.Length(), 255);
  EXPECT_EQ(s.Characters(), std::string(255, 'x'));
  // A shorter text after a full one must shrink the length from 255 to 5 and leave no old tail.
  s.Assign("a.txt");
  EXPECT_EQ(s.Length(), 5);
  EXPECT_EQ(s.Characters(), "a.txt");
}

}  // namespace
}  // namespace morvane
