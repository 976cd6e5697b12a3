// The phases of one transfer as both sides run them, reduced to what the
// handshakes need around them: a 16-byte header (the shortest, which fits
// the FIFO whole, so nothing but the turnaround keeps the sides in step),
// then one chunk per block with an acknowledgement after each. Used by the
// cross-process test on one side and by handshake_peer on the other.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "port/handshakes.h"
#include "port/port_access.h"
#include "port/registers.h"
#include "port/state.h"
#include "port/wait.h"
#include "transfer/chunk_io.h"
#include "transfer/wire_format.h"

namespace morvane::test {

inline TransferHeader FlowHeader() {
  ShortString name;
  name.Assign("a.txt");
  return BuildTransferHeader(1000, name);
}

// The chunk of block i: sixteen bytes that differ from block to block.
inline std::array<std::uint8_t, ChunkSize> FlowChunk(int block) {
  std::array<std::uint8_t, ChunkSize> chunk{};
  for (int i = 0; i < ChunkSize; ++i) chunk[i] = static_cast<std::uint8_t>(block * 16 + i);
  return chunk;
}

// Where a side stopped and what it saw; "ok" when it ran through.
struct FlowResult {
  std::string stoppedAt = "ok";
  std::vector<int> verdicts;  // sender: ChecksumOk after each acknowledgement
  bool headerIntact = false;  // receiver
  int chunksIntact = 0;       // receiver
};

inline FlowResult RunSenderFlow(int blocks) {
  FlowResult r;
  SyncAsSender();
  if (State.TimedOut) return r.stoppedAt = "first turnaround", r;
  const TransferHeader header = FlowHeader();
  if (!WaitForBits(State.EcrPort, reg::ECR_EMPTY, reg::ECR_EMPTY, HeaderPollLimit))
    return r.stoppedAt = "header", r;
  for (std::int32_t i = 0; i < header.length; ++i) PortWriteByte(State.FifoPort, header.bytes[i]);
  SyncAsSender();
  if (State.TimedOut) return r.stoppedAt = "second turnaround", r;
  for (int b = 0; b < blocks; ++b) {
    const auto chunk = FlowChunk(b);
    if (!WriteChunks(chunk.data(), 1)) return r.stoppedAt = "block " + std::to_string(b), r;
    State.ChecksumOk = 7;
    AckAsSender();
    if (State.TimedOut) return r.stoppedAt = "ack " + std::to_string(b), r;
    r.verdicts.push_back(State.ChecksumOk);
  }
  return r;
}

// verdicts[i] is the receiver's ChecksumOk for block i (1 intact, 0 damaged).
inline FlowResult RunReceiverFlow(const std::vector<int>& verdicts) {
  FlowResult r;
  SyncAsReceiver();
  if (State.TimedOut) return r.stoppedAt = "first turnaround", r;
  const TransferHeader header = FlowHeader();
  std::array<std::uint8_t, HeaderMinLength> got{};
  if (!WaitForBits(State.EcrPort, reg::ECR_FULL, reg::ECR_FULL, PollLimit)) return r.stoppedAt = "header", r;
  for (auto& byte : got) byte = PortReadByte(State.FifoPort);
  r.headerIntact = header.length == HeaderMinLength &&
                   std::equal(got.begin(), got.end(), header.bytes.begin());
  SyncAsReceiver();
  if (State.TimedOut) return r.stoppedAt = "second turnaround", r;
  for (std::size_t b = 0; b < verdicts.size(); ++b) {
    std::array<std::uint8_t, ChunkSize> chunk{};
    if (!ReadChunks(chunk.data(), 1)) return r.stoppedAt = "block " + std::to_string(b), r;
    if (chunk == FlowChunk(static_cast<int>(b))) ++r.chunksIntact;
    State.ChecksumOk = static_cast<std::uint8_t>(verdicts[b]);
    AckAsReceiver();
    if (State.TimedOut) return r.stoppedAt = "ack " + std::to_string(b), r;
  }
  return r;
}

}  // namespace morvane::test
