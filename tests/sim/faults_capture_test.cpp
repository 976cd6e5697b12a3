// The cable's faults (damaged bytes at chosen places or at a seeded rate, a
// cut after some bytes, mending) and the capture of FIFO accesses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/cable.h"
#include "sim_test_util.h"

namespace morvane::sim::test {
namespace {

// Drives both ends of a simulated cable from a single thread, checking how faults change what
// crosses and which accesses a capture file records. Pattern makes predictable bytes, Carry moves
// them from A to B, and the tests compare the arrivals with what was sent and with the cable's
// counters. A has to be made sender and B receiver before any data moves.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

// Sends `bytes` from A to B chunk by chunk on one thread; returns what B got.
std::vector<std::uint8_t> Carry(Cable& cable, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> got;
  // B is drained after each chunk of 16, so the FIFOs do not overflow. On a cut cable the loop
  // below ends at once and unsent bytes stay behind in A.
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
    for (std::size_t k = 0; k < n; ++k) cable.EndA().WriteByte(kFifo, bytes[at + k]);
    while (!(cable.EndB().ReadByte(kEcr) & reg::ECR_EMPTY)) got.push_back(cable.EndB().ReadByte(kFifo));
  }
  return got;
}

// GoogleTest builds a new fixture for each test, so the cable's crossed count starts at zero every
// time.
class Faults : public ::testing::Test {
 protected:
  Faults() : cable_(kBase, {.accessCostNs = 0}) {
    MakeSender(cable_.EndA());
    MakeReceiver(cable_.EndB());
  }
  Cable cable_;
};

TEST_F(Faults, CorruptAtFlipsOneBitAtEachChosenPlaceFromNowOn) {
  const auto first = Pattern(16);
  ASSERT_EQ(Carry(cable_, first), first);
  // Places count from this call, although 16 bytes have already crossed.
  cable_.CorruptAt({0, 5, 17, 31});
  const auto sent = Pattern(48);
  const auto got = Carry(cable_, sent);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t k = 0; k < sent.size(); ++k) {
    // For k = 17 the crossed count is 33 and 33 mod 8 is 1, so 0x7A arrives as 0x78.
    const bool chosen = k == 0 || k == 5 || k == 17 || k == 31;
    // The crossed count of byte k is 16 + k; the flipped bit is that count mod 8.
    const auto expected = chosen ? static_cast<std::uint8_t>(sent[k] ^ (1u << ((16 + k) % 8))) : sent[k];
    EXPECT_EQ(got[k], expected) << "byte " << k;
  }
  EXPECT_EQ(cable_.Counters(End::B).bytesCorrupted, 4u);
}

std::vector<std::size_t> DamagedPlaces(double rate, std::uint64_t seed, std::size_t n) {
  Cable cable(kBase, {.accessCostNs = 0, .corruptRate = rate, .corruptSeed = seed});
  MakeSender(cable.EndA());
  MakeReceiver(cable.EndB());
  const auto sent = Pattern(n);
  const auto got = Carry(cable, sent);
  std::vector<std::size_t> places;
  for (std::size_t k = 0; k < n; ++k) {
    if (got[k] == sent[k]) continue;
    EXPECT_EQ(std::popcount(static_cast<unsigned>(got[k] ^ sent[k])), 1) << "one bit per damaged byte";
    places.push_back(k);
  }
  // A flipped bit always changes its byte, so the comparison finds every damaged place and must
  // agree with the counter.
  EXPECT_EQ(cable.Counters(End::B).bytesCorrupted, places.size());
  return places;
}

TEST_F(Faults, CorruptRateIsReproducibleFromItsSeed) {
  const auto a = DamagedPlaces(0.05, 42, 8192);
  EXPECT_EQ(a, DamagedPlaces(0.05, 42, 8192));
  EXPECT_NE(a, DamagedPlaces(0.05, 43, 8192));
  // A rate of 0.05 over 8192 bytes gives about 410 damaged places; the limits are about 246 and
  // 573.
  EXPECT_GT(a.size(), 8192 * 0.03);
  EXPECT_LT(a.size(), 8192 * 0.07);
  EXPECT_TRUE(DamagedPlaces(0.0, 42, 1024).empty());
  EXPECT_EQ(DamagedPlaces(1.0, 42, 256).size(), 256u);
}

TEST_F(Faults, CutAfterStopsDataAndPutsLinesAtRestUntilMended) {
  cable_.EndA().WriteByte(kDcr, 0x00);  // the sender's request line active
  ASSERT_EQ(cable_.EndB().ReadByte(kDsr) & reg::DSR_nFAULT, reg::DSR_nFAULT);
  // The first chunk of 16 crosses whole, then 4 bytes of the second, leaving 12 in A.
  cable_.CutAfter(20);
  const auto sent = Pattern(32);
  const auto got = Carry(cable_, sent);
  EXPECT_EQ(got, std::vector<std::uint8_t>(sent.begin(), sent.begin() + 20));
  EXPECT_TRUE(cable_.IsCut());
  EXPECT_EQ(cable_.EndB().ReadByte(kDsr), 0x00);
  EXPECT_EQ(cable_.EndA().ReadByte(kDsr), 0x00);
  EXPECT_EQ(cable_.FifoFill(End::A), 12) << "the rest waits in the sender's FIFO";
  cable_.Mend();
  EXPECT_EQ(cable_.EndB().ReadByte(kDsr) & reg::DSR_nFAULT, reg::DSR_nFAULT);
  // Nothing is written again after mending: these reads must yield the 12 bytes A still held.
  std::vector<std::uint8_t> rest;
  while (!(cable_.EndB().ReadByte(kEcr) & reg::ECR_EMPTY)) rest.push_back(cable_.EndB().ReadByte(kFifo));
  EXPECT_EQ(rest, std::vector<std::uint8_t>(sent.begin() + 20, sent.end()));
}

TEST_F(Faults, CutAtOnceAndCutAfterZero) {
  cable_.Cut();
  cable_.EndA().WriteByte(kFifo, 1);
  EXPECT_EQ(cable_.EndB().ReadByte(kEcr) & reg::ECR_EMPTY, reg::ECR_EMPTY);
  cable_.Mend();
  EXPECT_EQ(cable_.EndB().ReadByte(kFifo), 1);
  // With zero bytes allowed, the cut holds at once, without waiting for another access.
  cable_.CutAfter(0);
  EXPECT_TRUE(cable_.IsCut());
}

TEST(Capture, WritesEveryFifoAccessOfBothEndsInOrder) {
  const std::string path = ::testing::TempDir() + "sim-capture-" + std::to_string(::getpid()) + ".txt";
  std::remove(path.c_str());
  Cable cable(kBase, {.accessCostNs = 0, .capturePath = path});
  MakeSender(cable.EndA());
  MakeReceiver(cable.EndB());
  cable.EndA().WriteByte(kFifo, 0xE8);
  // B reads E8 first, so this word stays whole for its 16-bit read.
  cable.EndA().WriteWord(kFifo, 0x0302);
  cable.EndA().ReadByte(kEcr);  // not a FIFO access
  cable.EndB().ReadByte(kFifo);
  cable.EndB().ReadWord(kFifo);
  cable.EndB().ReadByte(kFifo);  // empty
  cable.EndB().WriteByte(kEcr, 0xF4);
  cable.EndB().ReadByte(kFifo);  // cnfgA, not the FIFO
  cable.SetCapture("");
  cable.EndA().WriteByte(kFifo, 0x01);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Each line gives end, direction, width in bits and hex value; the empty read is recorded too,
  // as ff.
  EXPECT_EQ(lines, (std::vector<std::string>{"A w 8 e8", "A w 16 0302", "B r 8 e8", "B r 16 0302",
                                             "B r 8 ff"}));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace morvane::sim::test
