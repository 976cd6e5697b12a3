// Data through the cable: when bytes cross, in what order, with which access
// widths at the two ends, and what emptying a FIFO does to bytes on their way.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sim/cable.h"
#include "sim_test_util.h"

namespace morvane::sim::test {
namespace {

struct Setup {
  std::uint8_t ecr;
  std::uint8_t dcr;
};
constexpr Setup kEcpForward{0x74, 0x08};
constexpr Setup kEcpReverse{0x74, 0x28};
constexpr Setup kTestForward{0xD4, 0x08};
constexpr Setup kTestReverse{0xD4, 0x28};
constexpr Setup kConfigReverse{0xF4, 0x28};
constexpr Setup kPs2Reverse{0x34, 0x28};

struct CrossCase {
  const char* name;
  Setup sender;
  Setup receiver;
  bool crosses;
};

void PrintTo(const CrossCase& c, std::ostream* os) { *os << c.name; }

class Crossing : public ::testing::TestWithParam<std::tuple<CrossCase, End>> {};

TEST_P(Crossing, OnlyFromEcpForwardIntoEcpReverse) {
  const auto& [c, from] = GetParam();
  const End to = from == End::A ? End::B : End::A;
  Cable cable(kBase, {.accessCostNs = 0});
  PortAccess& s = cable.EndOf(from);
  PortAccess& r = cable.EndOf(to);
  s.WriteByte(kEcr, c.sender.ecr);
  s.WriteByte(kDcr, c.sender.dcr);
  r.WriteByte(kEcr, c.receiver.ecr);
  r.WriteByte(kDcr, c.receiver.dcr);
  for (std::uint8_t b : {0x11, 0x22, 0x33}) s.WriteByte(kFifo, b);
  r.ReadByte(kEcr);
  EXPECT_EQ(cable.FifoFill(to), c.crosses ? 3 : 0);
  EXPECT_EQ(cable.Counters(to).bytesIn, c.crosses ? 3u : 0u);
  EXPECT_EQ(cable.Counters(from).bytesOut, c.crosses ? 3u : 0u);
  if (c.sender.ecr == kEcpForward.ecr && c.sender.dcr == kEcpForward.dcr && !c.crosses) {
    // The bytes wait in the sender's FIFO until the receiver is ready.
    EXPECT_EQ(cable.FifoFill(from), 3);
    MakeReceiver(r);
    EXPECT_EQ(r.ReadByte(kFifo), 0x11);
    EXPECT_EQ(r.ReadByte(kFifo), 0x22);
    EXPECT_EQ(r.ReadByte(kFifo), 0x33);
    EXPECT_EQ(cable.FifoFill(from), 0);
  }
}

const CrossCase kCrossCases[] = {
    {"EcpForwardToEcpReverse", kEcpForward, kEcpReverse, true},
    {"EcpForwardToEcpForward", kEcpForward, kEcpForward, false},
    {"EcpForwardToTestReverse", kEcpForward, kTestReverse, false},
    {"EcpForwardToConfigReverse", kEcpForward, kConfigReverse, false},
    {"EcpForwardToPs2Reverse", kEcpForward, kPs2Reverse, false},
    {"TestForwardToEcpReverse", kTestForward, kEcpReverse, false},
    {"EcpReverseToEcpReverse", kEcpReverse, kEcpReverse, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Crossing,
                         ::testing::Combine(::testing::ValuesIn(kCrossCases),
                                            ::testing::Values(End::A, End::B)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == End::A ? "_AtoB" : "_BtoA");
                         });

// The receiver sees its full flag only once a whole chunk has arrived; the
// sender's FIFO empties as the receiver takes the bytes in, so 32 bytes can
// be on their way at once and none is lost.
TEST(CableData, FullFlagAfterSixteenBytesAndTwoChunksInFlight) {
  Cable cable(kBase, {.accessCostNs = 0});
  PortAccess& s = cable.EndA();
  PortAccess& r = cable.EndB();
  MakeSender(s);
  MakeReceiver(r);
  for (int i = 0; i < 15; ++i) s.WriteByte(kFifo, static_cast<std::uint8_t>(i));
  EXPECT_EQ(r.ReadByte(kEcr) & 0x03, 0x00) << "15 bytes: neither empty nor full";
  EXPECT_EQ(s.ReadByte(kEcr) & 0x03, reg::ECR_EMPTY);
  s.WriteByte(kFifo, 15);
  EXPECT_EQ(r.ReadByte(kEcr) & 0x03, reg::ECR_FULL);
  for (int i = 16; i < 32; ++i) s.WriteByte(kFifo, static_cast<std::uint8_t>(i));
  EXPECT_EQ(s.ReadByte(kEcr) & 0x03, reg::ECR_FULL);
  s.WriteByte(kFifo, 0xEE);
  EXPECT_EQ(cable.Counters(End::A).lostWrites, 1u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(r.ReadByte(kFifo), i);
  EXPECT_EQ(r.ReadByte(kEcr) & 0x03, reg::ECR_EMPTY);
  EXPECT_EQ(s.ReadByte(kEcr) & 0x03, reg::ECR_EMPTY);
}

// Emptying the sending FIFO (mode 000) drops what had not crossed; bytes
// written afterwards cross alone, in order, even though they reuse the
// places of the dropped ones.
TEST(CableData, EmptiedSenderFifoDropsOnlyWhatWasWaiting) {
  Cable cable(kBase, {.accessCostNs = 0});
  PortAccess& s = cable.EndA();
  PortAccess& r = cable.EndB();
  MakeSender(s);
  r.WriteByte(kEcr, 0x74);
  r.WriteByte(kDcr, 0x08);  // not receiving yet
  for (int i = 0; i < 12; ++i) s.WriteByte(kFifo, static_cast<std::uint8_t>(0xA0 + i));
  s.WriteByte(kEcr, 0x14);
  s.WriteByte(kEcr, 0x74);
  for (int i = 0; i < 16; ++i) s.WriteByte(kFifo, static_cast<std::uint8_t>(i));
  r.WriteByte(kDcr, 0x28);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(r.ReadByte(kFifo), i);
  EXPECT_EQ(r.ReadByte(kEcr) & 0x03, reg::ECR_EMPTY);
  EXPECT_EQ(cable.Counters(End::B).bytesIn, 16u);
  EXPECT_EQ(cable.Counters(End::B).emptyReads, 0u);
}

// Emptying the receiving FIFO drops what had arrived, and nothing that was
// already waiting on the other side arrives later behind the new data.
TEST(CableData, EmptiedReceiverFifoDropsWhatHadArrived) {
  Cable cable(kBase, {.accessCostNs = 0});
  PortAccess& s = cable.EndA();
  PortAccess& r = cable.EndB();
  MakeSender(s);
  MakeReceiver(r);
  for (int i = 0; i < 10; ++i) s.WriteByte(kFifo, 0xF0);
  r.WriteByte(kEcr, 0x14);  // the pending bytes cross first, then go with the FIFO
  r.WriteByte(kEcr, 0x74);
  EXPECT_EQ(r.ReadByte(kEcr) & 0x03, reg::ECR_EMPTY);
  EXPECT_EQ(s.ReadByte(kEcr) & 0x03, reg::ECR_EMPTY);
  s.WriteByte(kFifo, 0x42);
  EXPECT_EQ(r.ReadByte(kFifo), 0x42);
}

struct WidthCase {
  int senderBits;
  int receiverBits;
  End from;
};

class MixedWidths : public ::testing::TestWithParam<WidthCase> {};

// Two threads move a stream in 16-byte chunks as the transfer does: the
// sender waits for an empty FIFO and writes 16 bytes or 8 words, the
// receiver waits for a full FIFO and reads 16 bytes or 8 words.
TEST_P(MixedWidths, StreamArrivesWholeAndInOrder) {
  const WidthCase w = GetParam();
  const End to = w.from == End::A ? End::B : End::A;
  Cable cable(kBase, {.accessCostNs = 0});
  PortAccess& s = cable.EndOf(w.from);
  PortAccess& r = cable.EndOf(to);
  MakeSender(s);
  MakeReceiver(r);
  constexpr int kChunks = 2048;
  std::vector<std::uint8_t> sent(kChunks * 16);
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<std::uint8_t>((i * 131 + i / 256) & 0xFF);
  std::vector<std::uint8_t> got;
  got.reserve(sent.size());
  bool senderStuck = false;
  std::thread sender([&] {
    for (int c = 0; c < kChunks; ++c) {
      if (!WaitEcr(s, reg::ECR_EMPTY, reg::ECR_EMPTY)) {
        senderStuck = true;
        return;
      }
      const std::uint8_t* chunk = &sent[c * 16];
      if (w.senderBits == 16)
        for (int k = 0; k < 8; ++k)
          s.WriteWord(kFifo, static_cast<std::uint16_t>(chunk[2 * k] | (chunk[2 * k + 1] << 8)));
      else
        for (int k = 0; k < 16; ++k) s.WriteByte(kFifo, chunk[k]);
    }
  });
  bool receiverStuck = false;
  for (int c = 0; c < kChunks && !receiverStuck; ++c) {
    if (!WaitEcr(r, reg::ECR_FULL, reg::ECR_FULL)) {
      receiverStuck = true;
      break;
    }
    if (w.receiverBits == 16) {
      for (int k = 0; k < 8; ++k) {
        const std::uint16_t v = r.ReadWord(kFifo);
        got.push_back(static_cast<std::uint8_t>(v & 0xFF));
        got.push_back(static_cast<std::uint8_t>(v >> 8));
      }
    } else {
      for (int k = 0; k < 16; ++k) got.push_back(r.ReadByte(kFifo));
    }
  }
  sender.join();
  ASSERT_FALSE(senderStuck);
  ASSERT_FALSE(receiverStuck);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(cable.Counters(to).bytesIn, sent.size());
  EXPECT_EQ(cable.Counters(w.from).bytesOut, sent.size());
  EXPECT_EQ(cable.Counters(w.from).lostWrites, 0u);
  EXPECT_EQ(cable.Counters(to).emptyReads, 0u);
}

INSTANTIATE_TEST_SUITE_P(Widths, MixedWidths,
                         ::testing::Values(WidthCase{8, 8, End::A}, WidthCase{8, 16, End::A},
                                           WidthCase{16, 8, End::A}, WidthCase{16, 16, End::A},
                                           WidthCase{8, 16, End::B}, WidthCase{16, 8, End::B}),
                         [](const auto& info) {
                           return std::string(info.param.from == End::A ? "AtoB_" : "BtoA_") +
                                  std::to_string(info.param.senderBits) + "to" +
                                  std::to_string(info.param.receiverBits);
                         });

// A word carries the lower-addressed byte in its low half at both ends.
TEST(CableData, WordHalvesKeepByteOrder) {
  Cable cable(kBase, {.accessCostNs = 0});
  MakeSender(cable.EndA());
  MakeReceiver(cable.EndB());
  for (std::uint8_t b = 0; b < 16; ++b) cable.EndA().WriteByte(kFifo, b);
  for (std::uint16_t k = 0; k < 8; ++k)
    EXPECT_EQ(cable.EndB().ReadWord(kFifo), static_cast<std::uint16_t>((2 * k) | ((2 * k + 1) << 8)));
}

}  // namespace
}  // namespace morvane::sim::test
