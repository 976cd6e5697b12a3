// Moving a block's wire image through the data FIFO in chunks of ChunkSize
// (16) bytes: 16 byte accesses, or 8 word accesses while State.Use16Bit is 1,
// word k carrying the chunk's byte 2k as its low half and byte 2k + 1 as its
// high half. The send and the receive operation both use these, so the two
// widths and the two directions share one piece of code.
#pragma once

#include <cstdint>

namespace morvane {

// One chunk to State.FifoPort, no flag test.
void WriteChunk(const std::uint8_t* chunk);
// One chunk from State.FifoPort, no flag test.
void ReadChunk(std::uint8_t* chunk);

// `count` chunks from `start`, each after waiting for the FIFO to be empty
// (ECR bit 0 is 1), at most PollLimit reads of State.EcrPort counted afresh
// for each chunk. On run-out: State.TimedOut = 1, that chunk and the rest are
// not written, returns false.
bool WriteChunks(const std::uint8_t* start, std::int32_t count);
// `count` chunks into `start`, each after waiting for the FIFO to be full
// (ECR bit 1 is 1), as above.
bool ReadChunks(std::uint8_t* start, std::int32_t count);

// The wire image of one block, State.BlockBuffer from position 0, as
// ChunkCount(wireLength) chunks. A wire length outside 2..BlockWireSize
// moves nothing and returns false without touching the port or TimedOut.
bool WriteBlockWire(std::int32_t wireLength);
bool ReadBlockWire(std::int32_t wireLength);

}  // namespace morvane
