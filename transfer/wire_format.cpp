#include "wire_format.h"

#include <algorithm>
#include <cstring>

namespace morvane {

std::uint16_t BlockChecksum(const std::uint8_t* start, std::int32_t count) {
  if (start == nullptr || count <= 0) return 0;
  std::uint16_t r = 0;
  for (const std::uint8_t* p = start, *end = start + count; p != end; ++p) {
    r = static_cast<std::uint16_t>(r ^ *p);
    r = static_cast<std::uint16_t>((r << 1) | (r >> 15));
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

TransferHeader BuildTransferHeader(std::int32_t fileLen, const ShortString& fileName) {
  TransferHeader header;
  const auto size = static_cast<std::uint32_t>(fileLen);
  for (std::int32_t i = 0; i < HeaderSizeBytes; ++i)
    header.bytes[i] = static_cast<std::uint8_t>(size >> (8 * i));

  header.nameCount = std::min<std::int32_t>(fileName.Length(), MaxNameCount - 1) + 1;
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
