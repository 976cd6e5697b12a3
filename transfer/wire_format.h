// What the sending side puts into its FIFO and the receiving side takes out:
// the transfer header (file size and name), the block checksum and the
// cutting of a block's wire image into FIFO chunks. No port access here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "port/state.h"

namespace morvane {

// Register reads allowed to the sender's FIFO waits of the header (the
// chunks and all the receiver's waits use PollLimit).
inline constexpr std::uint32_t HeaderPollLimit = 0x0FFFFFFF;  // before header bytes 0..4: FIFO empty
inline constexpr std::uint32_t NamePollLimit = 0x0FFFFF;      // before each name byte: FIFO not full

// Header layout.
inline constexpr std::int32_t HeaderSizeBytes = 4;      // offsets 0..3: FileLen, low byte first
inline constexpr std::int32_t HeaderNameCountAt = 4;    // offset 4: N
inline constexpr std::int32_t HeaderNameAt = 5;         // offsets 5..4+N: FileName bytes 0..N-1
inline constexpr std::int32_t HeaderMinLength = 16;     // one chunk: the receiver first waits for a full FIFO
inline constexpr std::int32_t HeaderMaxLength = 260;
inline constexpr std::int32_t MaxNameCount = 255;

// Block checksum of `count` bytes from `start`: a 16-bit register, starting
// at 0; each byte is XORed into its low 8 bits, then the register is rotated
// left by one. 0 for no bytes (or a negative count, or a null start).
std::uint16_t BlockChecksum(const std::uint8_t* start, std::int32_t count);

// Chunks of ChunkSize bytes needed for a wire image of `wireLength` bytes:
// the length divided by 16, rounded up. 0 for a length of 0 or less.
std::int32_t ChunkCount(std::int32_t wireLength);

// Fill bytes behind a header of `h` bytes (5 + N): 16 − h below 15, so the
// header is one full chunk; otherwise 1 when h is odd, 0 when even. 0 for h
// outside 6..260, which no header has.
std::int32_t HeaderFillCount(std::int32_t h);

// A header ready to write: bytes[0..length-1].
struct TransferHeader {
  std::array<std::uint8_t, HeaderMaxLength> bytes{};
  std::int32_t length = 0;      // H + fill: 16..260
  std::int32_t nameCount = 0;   // N: 1..255
  std::int32_t headerLength = 0;  // H = 5 + N, the bytes before the fill
};

// The name count N a sender writes for a name of `nameLength` bytes: the
// length byte and at most 254 characters, min(L, 254) + 1 (1 for an empty
// name).
std::int32_t NameCountFor(std::size_t nameLength);

// Header for a file of `fileLen` bytes named `fileName`: N = NameCountFor(L)
// name bytes (the length byte, then N − 1 characters), then
// HeaderFillCount(H) fill bytes holding the low 8 bits of H.
TransferHeader BuildTransferHeader(std::int32_t fileLen, const ShortString& fileName);

// Receiving side: the four size bytes in the order read, the first the least
// significant, as a signed 32-bit number.
std::int32_t DecodeFileLen(const std::uint8_t sizeBytes[HeaderSizeBytes]);

// Receiving side: stores name byte `index` (0 = the length byte) of the
// header into `name`. An index outside 0..255 is ignored.
void StoreNameByte(ShortString& name, std::int32_t index, std::uint8_t value);

// Receiving side, after the N name bytes: a header whose length byte claims
// more characters than the N − 1 that came (the sender's form of a 255-byte
// name) has its length lowered to N − 1, so the name holds only received
// characters. N of 0 leaves an empty name. Returns the number of characters
// dropped from the claimed length (0 for every well-formed name).
std::int32_t TrimReceivedName(ShortString& name, std::int32_t nameCount);

}  // namespace morvane
