// Chunk writes and reads against the scripted register double: the byte and
// word forms, the order of bytes in a word, and the FIFO flag waits.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "port/detection.h"
#include "port/state.h"
#include "scripted_port.h"
#include "transfer/chunk_io.h"

namespace morvane {
namespace {

using test::PortOp;
using test::Rb;
using test::Rw;
using test::ScriptedPort;
using test::Wb;
using test::Ww;

constexpr std::uint16_t kFifo = 0x778;
constexpr std::uint16_t kEcr = 0x77A;
// Extended control as the port reads in ECP mode (74h) with its flags.
constexpr std::uint16_t kEcrBusy = 0x74;   // neither empty nor full
constexpr std::uint16_t kEcrEmpty = 0x75;
constexpr std::uint16_t kEcrFull = 0x76;

class ChunkIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTest();
    port.Answer(0x778, {0x10});  // cnfgA: 8-bit implementation
    ComboBox2Change(1);          // 378h
    port.ClearLog();
    std::iota(chunk.begin(), chunk.end(), std::uint8_t{0});
  }
  ScriptedPort port;
  ScopedPortAccess scoped{port};
  std::array<std::uint8_t, 16> chunk{};
};

TEST_F(ChunkIoTest, WriteByteAndWordForms) {
  State.Use16Bit = 0;
  WriteChunk(chunk.data());
  std::vector<PortOp> bytes;
  for (int i = 0; i < 16; ++i) bytes.push_back(Wb(kFifo, i));
  EXPECT_EQ(port.Ops(), bytes);

  port.ClearLog();
  State.Use16Bit = 1;
  WriteChunk(chunk.data());
  const std::vector<PortOp> words = {Ww(kFifo, 0x0100), Ww(kFifo, 0x0302), Ww(kFifo, 0x0504), Ww(kFifo, 0x0706),
                                     Ww(kFifo, 0x0908), Ww(kFifo, 0x0B0A), Ww(kFifo, 0x0D0C), Ww(kFifo, 0x0F0E)};
  EXPECT_EQ(port.Ops(), words);
}

TEST_F(ChunkIoTest, ReadByteAndWordFormsStoreLowByteFirst) {
  std::array<std::uint8_t, 16> got{};
  State.Use16Bit = 1;
  port.Answer(kFifo, {0x0100, 0x0302, 0x0504, 0x0706, 0x0908, 0x0B0A, 0x0D0C, 0x0F0E});
  ReadChunk(got.data());
  EXPECT_EQ(got, chunk);
  EXPECT_EQ(port.ReadCount(kFifo), 8u);
  for (const auto& op : port.Ops()) EXPECT_EQ(op.kind, PortOp::Kind::ReadWord);

  got.fill(0xEE);
  port.ClearLog();
  State.Use16Bit = 0;
  port.Answer(kFifo, std::vector<std::uint16_t>(chunk.begin(), chunk.end()));
  ReadChunk(got.data());
  EXPECT_EQ(got, chunk);
  EXPECT_EQ(port.ReadCount(kFifo), 16u);
  for (const auto& op : port.Ops()) EXPECT_EQ(op.kind, PortOp::Kind::ReadByte);
}

// Each chunk waits for the flag once, then moves with no test in between;
// the flag bit is tested alone, not the whole register.
TEST_F(ChunkIoTest, OneFlagWaitPerChunk) {
  std::array<std::uint8_t, 32> two{};
  std::iota(two.begin(), two.end(), std::uint8_t{0x40});
  State.Use16Bit = 1;
  port.Answer(kEcr, {kEcrBusy, kEcrFull, kEcrEmpty, kEcrEmpty});
  ASSERT_TRUE(WriteChunks(two.data(), 2));
  std::vector<PortOp> expected = {Rb(kEcr, kEcrBusy), Rb(kEcr, kEcrFull), Rb(kEcr, kEcrEmpty)};
  for (int k = 0; k < 8; ++k) expected.push_back(Ww(kFifo, (0x41 + 2 * k) << 8 | (0x40 + 2 * k)));
  expected.push_back(Rb(kEcr, kEcrEmpty));
  for (int k = 8; k < 16; ++k) expected.push_back(Ww(kFifo, (0x41 + 2 * k) << 8 | (0x40 + 2 * k)));
  EXPECT_EQ(port.Ops(), expected);

  port.ClearLog();
  State.Use16Bit = 0;
  std::array<std::uint8_t, 32> got{};
  port.Answer(kEcr, {kEcrEmpty, kEcrBusy, kEcrFull, kEcrFull});
  port.reader = [n = 0](std::uint16_t) mutable { return static_cast<std::uint16_t>(0x40 + n++); };
  ASSERT_TRUE(ReadChunks(got.data(), 2));
  EXPECT_EQ(got, two);
  EXPECT_EQ(port.ReadCount(kEcr), 4u);
  EXPECT_EQ(port.Ops()[3], Rb(kFifo, 0x40));
  EXPECT_EQ(port.Ops()[19], Rb(kEcr, kEcrFull));
  EXPECT_EQ(port.Ops().size(), 36u);
  EXPECT_EQ(State.TimedOut, 0);
}

// The limit is counted afresh for each chunk: two chunks that each need the
// full PollLimit reads both go through.
TEST_F(ChunkIoTest, PollLimitPerChunk) {
  std::array<std::uint8_t, 32> two{};
  std::uint32_t reads = 0;
  port.reader = [&](std::uint16_t address) -> std::uint16_t {
    if (address != kEcr) return 0;
    return ++reads % PollLimit == 0 ? kEcrEmpty : kEcrBusy;
  };
  ASSERT_TRUE(WriteChunks(two.data(), 2));
  EXPECT_EQ(port.ReadCount(kEcr), 2ull * PollLimit);
  EXPECT_EQ(port.Writes().size(), 32u);
  EXPECT_EQ(State.TimedOut, 0);
}

// A FIFO that never gets ready: PollLimit reads, then TimedOut and nothing
// more of the piece, here after one chunk went out or came in.
TEST_F(ChunkIoTest, RunOutStopsAtThatChunk) {
  std::array<std::uint8_t, 48> buffer{};
  port.Answer(kEcr, {kEcrEmpty});
  port.AnswerAlways(kEcr, kEcrFull);
  EXPECT_FALSE(WriteChunks(buffer.data(), 3));
  EXPECT_EQ(State.TimedOut, 1);
  EXPECT_EQ(port.Writes().size(), 16u);
  EXPECT_EQ(port.ReadCount(kEcr), 1ull + PollLimit);

  ResetStateForTest();
  ComboBox2Change(1);
  port.ClearLog();
  buffer.fill(0xAB);
  port.Answer(kEcr, {kEcrFull});
  port.AnswerAlways(kEcr, kEcrEmpty);
  port.reader = [](std::uint16_t) -> std::uint16_t { return 0x11; };
  EXPECT_FALSE(ReadChunks(buffer.data(), 3));
  EXPECT_EQ(State.TimedOut, 1);
  EXPECT_EQ(port.ReadCount(kFifo), 16u);
  EXPECT_EQ(buffer[15], 0x11);
  EXPECT_EQ(buffer[16], 0xAB) << "nothing stored past the chunk that came";
}

TEST_F(ChunkIoTest, BlockWireFromBlockBuffer) {
  port.AnswerAlways(kEcr, kEcrEmpty);
  State.BlockBuffer[0] = 0x61;
  State.BlockBuffer[2] = 0x63;
  ASSERT_TRUE(WriteBlockWire(3));  // one chunk
  ASSERT_EQ(port.Writes().size(), 16u);
  EXPECT_EQ(port.Writes()[0], Wb(kFifo, 0x61));
  EXPECT_EQ(port.Writes()[2], Wb(kFifo, 0x63));

  port.ClearLog();
  ASSERT_TRUE(WriteBlockWire(BlockWireSize));
  EXPECT_EQ(port.ReadCount(kEcr), 4032u);

  // Lengths no block has touch neither the port nor TimedOut.
  for (std::int32_t bad : {-1, 0, 1, BlockWireSize + 1}) {
    port.ClearLog();
    EXPECT_FALSE(WriteBlockWire(bad)) << bad;
    EXPECT_FALSE(ReadBlockWire(bad)) << bad;
    EXPECT_TRUE(port.Ops().empty()) << bad;
    EXPECT_EQ(State.TimedOut, 0);
  }
}

}  // namespace
}  // namespace morvane
