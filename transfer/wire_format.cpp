#include "wire_format.h"

#include <algorithm>
#include <cstring>

namespace morvane {

// The checksum register takes each byte into its low half and then turns
// left by one, so byte i of D ends up turned left by (D - i) mod 16 places.
// Bytes whose positions differ by a multiple of 16 are therefore turned
// alike: they are XORed together first, 16 byte lanes at a time, and each
// lane is turned once at the end. Same value, a fraction of the work on the
// path of every block.
std::uint16_t BlockChecksum(const std::uint8_t* start, std::int32_t count) {
  if (start == nullptr || count <= 0) return 0;
  std::uint64_t lanesLow = 0;   // lanes 0..7, lane k in byte k
  std::uint64_t lanesHigh = 0;  // lanes 8..15
  std::int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    std::uint64_t low, high;
    std::memcpy(&low, start + i, 8);
    std::memcpy(&high, start + i + 8, 8);
    lanesLow ^= low;
    lanesHigh ^= high;
  }
  std::uint8_t lanes[16];
  std::memcpy(lanes, &lanesLow, 8);
  std::memcpy(lanes + 8, &lanesHigh, 8);
  for (std::int32_t k = 0; i < count; ++i, ++k) lanes[k] ^= start[i];

  std::uint16_t r = 0;
  for (int k = 0; k < 16; ++k) {
    const unsigned turn = static_cast<unsigned>(count - k) & 15u;
    const std::uint16_t lane = lanes[k];
    r ^= static_cast<std::uint16_t>((lane << turn) | (lane >> ((16u - turn) & 15u)));
  }
  return r;
}

std::int32_t ChunkCount(std::int32_t wireLength) {
  if (wireLength <= 0) return 0;
  return wireLength / ChunkSize + (wireLength % ChunkSize != 0 ? 1 : 0);
}

std::int32_t HeaderFillCount(std::int32_t h) {
  if (h < HeaderNameAt + 1 || h > HeaderMaxLength) return 0;
  if (h < HeaderMinLength - 1) return HeaderMinLength - h;
  return h % 2;
}

std::int32_t NameCountFor(std::size_t nameLength) {
  return static_cast<std::int32_t>(std::min<std::size_t>(nameLength, MaxNameCount - 1)) + 1;
}

TransferHeader BuildTransferHeader(std::int32_t fileLen, const ShortString& fileName) {
  TransferHeader header;
  const auto size = static_cast<std::uint32_t>(fileLen);
  for (std::int32_t i = 0; i < HeaderSizeBytes; ++i)
    header.bytes[i] = static_cast<std::uint8_t>(size >> (8 * i));

  header.nameCount = NameCountFor(fileName.Length());
  header.headerLength = HeaderNameAt + header.nameCount;
  header.bytes[HeaderNameCountAt] = static_cast<std::uint8_t>(header.nameCount);
  std::memcpy(header.bytes.data() + HeaderNameAt, fileName.bytes.data(), header.nameCount);

  const std::int32_t fill = HeaderFillCount(header.headerLength);
  std::fill_n(header.bytes.data() + header.headerLength, fill,
              static_cast<std::uint8_t>(header.headerLength & 0xFF));
  header.length = header.headerLength + fill;
  return header;
}

std::int32_t DecodeFileLen(const std::uint8_t sizeBytes[HeaderSizeBytes]) {
  std::uint32_t size = 0;
  for (std::int32_t i = HeaderSizeBytes - 1; i >= 0; --i) size = (size << 8) | sizeBytes[i];
  return static_cast<std::int32_t>(size);
}

void StoreNameByte(ShortString& name, std::int32_t index, std::uint8_t value) {
  if (index < 0 || index >= static_cast<std::int32_t>(name.bytes.size())) return;
  name.bytes[index] = value;
}

std::int32_t TrimReceivedName(ShortString& name, std::int32_t nameCount) {
  const std::int32_t received = std::clamp<std::int32_t>(nameCount - 1, 0, MaxNameCount - 1);
  if (nameCount <= 0) {
    name.bytes[0] = 0;
    return 0;
  }
  if (name.Length() <= received) return 0;
  const std::int32_t dropped = name.Length() - received;
  name.bytes[0] = static_cast<std::uint8_t>(received);
  return dropped;
}

}  // namespace morvane
