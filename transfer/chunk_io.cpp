/*
 * Moves a block's bytes between State.BlockBuffer and the data FIFO. The block functions check the
 * wire length and turn it into a chunk count, the chunk loops wait for a status flag before each
 * chunk, and the innermost functions do the raw port accesses. A failed wait ends the loop at
 * once, leaving the earlier chunks already moved.
 */
#include "chunk_io.h"

#include "port/port_access.h"
#include "port/registers.h"
#include "port/state.h"
#include "port/wait.h"
#include "wire_format.h"

namespace morvane {
namespace {

constexpr std::int32_t kWordsPerChunk = ChunkSize / 2;

bool ValidWireLength(std::int32_t wireLength) {
  return wireLength >= 2 && wireLength <= BlockWireSize;
}

}  // namespace

void WriteChunk(const std::uint8_t* chunk) {
  const std::uint16_t fifo = State.FifoPort;
  if (State.Use16Bit == 1) {
    // Shifts make the word independent of the host's byte order: bytes 34h, 12h go out as 1234h.
    for (std::int32_t k = 0; k < kWordsPerChunk; ++k)
      PortWriteWord(fifo, static_cast<std::uint16_t>(chunk[2 * k] | (chunk[2 * k + 1] << 8)));
  } else {
    for (std::int32_t i = 0; i < ChunkSize; ++i) PortWriteByte(fifo, chunk[i]);
  }
}

void ReadChunk(std::uint8_t* chunk) {
  const std::uint16_t fifo = State.FifoPort;
  if (State.Use16Bit == 1) {
    for (std::int32_t k = 0; k < kWordsPerChunk; ++k) {
      const std::uint16_t word = PortReadWord(fifo);
      chunk[2 * k] = static_cast<std::uint8_t>(word & 0xFF);
      chunk[2 * k + 1] = static_cast<std::uint8_t>(word >> 8);
    }
  } else {
    for (std::int32_t i = 0; i < ChunkSize; ++i) chunk[i] = PortReadByte(fifo);
  }
}

bool WriteChunks(const std::uint8_t* start, std::int32_t count) {
  const std::uint16_t ecr = State.EcrPort;
  for (std::int32_t c = 0; c < count; ++c) {
    // WriteChunk tests no flag, so this wait is what keeps a chunk from overrunning the FIFO.
    if (!WaitForBits(ecr, reg::ECR_EMPTY, reg::ECR_EMPTY, Limits.poll)) return false;
    WriteChunk(start + c * ChunkSize);
  }
  return true;
}

bool ReadChunks(std::uint8_t* start, std::int32_t count) {
  const std::uint16_t ecr = State.EcrPort;
  for (std::int32_t c = 0; c < count; ++c) {
    // Waits for full, not merely for some data, because ReadChunk takes a whole chunk without
    // testing again.
    if (!WaitForBits(ecr, reg::ECR_FULL, reg::ECR_FULL, Limits.poll)) return false;
    ReadChunk(start + c * ChunkSize);
  }
  return true;
}

bool WriteBlockWire(std::int32_t wireLength) {
  if (!ValidWireLength(wireLength)) return false;
  return WriteChunks(State.BlockBuffer.data(), ChunkCount(wireLength));
}

bool ReadBlockWire(std::int32_t wireLength) {
  if (!ValidWireLength(wireLength)) return false;
  return ReadChunks(State.BlockBuffer.data(), ChunkCount(wireLength));
}

}  // namespace morvane
