// The transfer header, the block checksum and the chunk arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "port/state.h"
#include "transfer/wire_format.h"

namespace morvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes HeaderBytes(const TransferHeader& h) { return Bytes(h.bytes.begin(), h.bytes.begin() + h.length); }

ShortString NameOf(const std::string& text) {
  ShortString s;
  s.Assign(text);
  return s;
}

// A name of `length` distinct-looking characters, so a shifted copy shows.
std::string NameOfLength(int length) {
  std::string s;
  for (int i = 0; i < length; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

// ---- Block checksum --------------------------------------------------------

struct ChecksumCase {
  const char* what;
  Bytes data;
  std::uint16_t sum;
};

TEST(BlockChecksum, KnownValues) {
  const ChecksumCase cases[] = {
      {"no bytes", {}, 0x0000},
      {"a", {0x61}, 0x00C2},
      {"abc", {0x61, 0x62, 0x63}, 0x0246},
      {"16 x FFh", Bytes(16, 0xFF), 0x0000},
      // Bit 15 must come round to bit 0: 80h rotated 8 times reaches bit 15,
      // the 9th rotation carries it into bit 0.
      {"80h then 8 zeros", {0x80, 0, 0, 0, 0, 0, 0, 0, 0}, 0x0001},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BlockChecksum(c.data.data(), static_cast<std::int32_t>(c.data.size())), c.sum) << c.what;
}

TEST(BlockChecksum, NothingToSumIsZero) {
  const std::uint8_t data[] = {1, 2, 3};
  EXPECT_EQ(BlockChecksum(data, -1), 0);
  EXPECT_EQ(BlockChecksum(nullptr, 3), 0);
}

// Closed form: byte i contributes itself rotated left by (D - i) mod 16, and
// the contributions are XORed.
std::uint16_t ClosedFormChecksum(const Bytes& data) {
  const std::size_t d = data.size();
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < d; ++i) {
    const unsigned r = static_cast<unsigned>((d - i) % 16);
    const std::uint16_t b = data[i];
    sum ^= static_cast<std::uint16_t>(r == 0 ? b : (b << r) | (b >> (16 - r)));
  }
  return sum;
}

TEST(BlockChecksum, MatchesClosedFormOnRandomData) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::int32_t length : {1, 2, 7, 15, 16, 17, 31, 32, 33, 1000, 4097, BlockDataSize - 1, BlockDataSize}) {
    for (int round = 0; round < 3; ++round) {
      Bytes data(static_cast<std::size_t>(length));
      for (auto& b : data) b = static_cast<std::uint8_t>(byte(random));
      ASSERT_EQ(BlockChecksum(data.data(), length), ClosedFormChecksum(data)) << "length " << length;
    }
  }
}

// ---- Chunks ----------------------------------------------------------------

TEST(ChunkCount, WireLengths) {
  const struct {
    std::int32_t wireLength, chunks;
  } cases[] = {{2, 1}, {3, 1}, {16, 1}, {17, 2}, {5492, 344}, {64512, 4032}, {0, 0}, {-16, 0}};
  for (const auto& c : cases) EXPECT_EQ(ChunkCount(c.wireLength), c.chunks) << "wire length " << c.wireLength;
}

// ---- Transfer header -------------------------------------------------------

struct HeaderCase {
  int nameLength;
  std::int32_t n, h, fill, total;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << "name length " << c.nameLength; }

class HeaderByNameLength : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderByNameLength, LayoutAndFill) {
  const HeaderCase c = GetParam();
  const std::string name = NameOfLength(c.nameLength);
  const std::int32_t fileLen = 0x12345678;
  const TransferHeader header = BuildTransferHeader(fileLen, NameOf(name));

  EXPECT_EQ(header.nameCount, c.n);
  EXPECT_EQ(header.headerLength, c.h);
  EXPECT_EQ(HeaderFillCount(c.h), c.fill);
  ASSERT_EQ(header.length, c.total);

  Bytes expected = {0x78, 0x56, 0x34, 0x12, static_cast<std::uint8_t>(c.n),
                    static_cast<std::uint8_t>(c.nameLength)};
  expected.insert(expected.end(), name.begin(), name.begin() + (c.n - 1));
  expected.insert(expected.end(), static_cast<std::size_t>(c.fill), static_cast<std::uint8_t>(c.h & 0xFF));
  EXPECT_EQ(HeaderBytes(header), expected);
}

INSTANTIATE_TEST_SUITE_P(Names, HeaderByNameLength,
                         ::testing::Values(HeaderCase{0, 1, 6, 10, 16}, HeaderCase{9, 10, 15, 1, 16},
                                           HeaderCase{10, 11, 16, 0, 16}, HeaderCase{11, 12, 17, 1, 18},
                                           HeaderCase{250, 251, 256, 0, 256}, HeaderCase{251, 252, 257, 1, 258},
                                           HeaderCase{254, 255, 260, 0, 260},
                                           // Length byte 255, only the first 254 characters.
                                           HeaderCase{255, 255, 260, 0, 260}),
                         [](const auto& info) { return "L" + std::to_string(info.param.nameLength); });

TEST(TransferHeader, WorkedFiles) {
  EXPECT_EQ(HeaderBytes(BuildTransferHeader(1000, NameOf("a.txt"))),
            (Bytes{0xE8, 0x03, 0x00, 0x00, 0x06, 0x05, 0x61, 0x2E, 0x74, 0x78, 0x74, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B}));
  EXPECT_EQ(HeaderBytes(BuildTransferHeader(70000, NameOf("report.doc"))),
            (Bytes{0x70, 0x11, 0x01, 0x00, 0x0B, 0x0A, 'r', 'e', 'p', 'o', 'r', 't', '.', 'd', 'o', 'c'}));
  EXPECT_EQ(HeaderBytes(BuildTransferHeader(0, NameOf(""))),
            (Bytes{0, 0, 0, 0, 0x01, 0x00, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}));
}

// Over every name length: the total is the larger of 16 and H rounded up to
// an even number, and the header is never longer than its buffer.
TEST(TransferHeader, TotalLengthRuleForEveryNameLength) {
  for (int l = 0; l <= 255; ++l) {
    const TransferHeader header = BuildTransferHeader(1, NameOf(NameOfLength(l)));
    const std::int32_t h = 5 + std::min(l, 254) + 1;
    EXPECT_EQ(header.length, std::max(16, (h + 1) / 2 * 2)) << "L " << l;
  }
}

TEST(HeaderFillCount, OutsideAnyHeaderIsZero) {
  for (std::int32_t h : {std::numeric_limits<std::int32_t>::min(), -1, 0, 5, 261, 100000})
    EXPECT_EQ(HeaderFillCount(h), 0) << "H " << h;
}

// ---- Decoding at the receiving side ----------------------------------------

TEST(DecodeFileLen, LittleEndianSigned) {
  const struct {
    std::uint8_t bytes[4];
    std::int32_t value;
  } cases[] = {
      {{0xE8, 0x03, 0x00, 0x00}, 1000},
      {{0x70, 0x11, 0x01, 0x00}, 70000},
      {{0xFF, 0xFF, 0xFF, 0x7F}, std::numeric_limits<std::int32_t>::max()},
      {{0x00, 0x00, 0x00, 0x80}, std::numeric_limits<std::int32_t>::min()},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeFileLen(c.bytes), c.value);
    EXPECT_EQ(DecodeFileLen(BuildTransferHeader(c.value, ShortString{}).bytes.data()), c.value);
  }
}

// The receiver stores the N name bytes from position 0 and gets back the
// name the sender had, except that a 255-byte name arrives as its first 254
// characters.
TEST(ReceivedName, RoundTripThroughTheHeader) {
  for (int l : {0, 1, 10, 254, 255}) {
    const std::string sent = NameOfLength(l);
    const TransferHeader header = BuildTransferHeader(5, NameOf(sent));
    ShortString received;
    received.Assign(std::string(255, '?'));  // what an earlier transfer left
    received.bytes[0] = 0;
    const std::int32_t n = header.bytes[HeaderNameCountAt];
    for (std::int32_t i = 0; i < n; ++i) StoreNameByte(received, i, header.bytes[HeaderNameAt + i]);
    EXPECT_EQ(TrimReceivedName(received, n), l == 255 ? 1 : 0);
    EXPECT_EQ(received.Characters(), sent.substr(0, 254)) << "L " << l;
  }
}

TEST(ReceivedName, MalformedCountsStayInsideTheName) {
  ShortString name = NameOf("keep");
  StoreNameByte(name, -1, 'x');
  StoreNameByte(name, 256, 'x');
  EXPECT_EQ(name.Characters(), "keep");

  // Length byte 9 but only 3 characters came: the name is those 3.
  ShortString shortCount = NameOf("abcdefghi");
  EXPECT_EQ(TrimReceivedName(shortCount, 4), 6);
  EXPECT_EQ(shortCount.Characters(), "abc");

  // A count of 0 brings no length byte: the name is empty.
  ShortString none = NameOf("stale");
  EXPECT_EQ(TrimReceivedName(none, 0), 0);
  EXPECT_EQ(none.Length(), 0);

  // A count larger than the name needs leaves it as it is.
  ShortString longCount = NameOf("ab");
  EXPECT_EQ(TrimReceivedName(longCount, 200), 0);
  EXPECT_EQ(longCount.Characters(), "ab");
}

}  // namespace
}  // namespace morvane
