// Receiving a file: the "Receive" button's operation.
#pragma once

#include <cstdint>
#include <string>

#include "outcome.h"

namespace morvane {

// Receives one file from the peer into the current directory, under the
// final component of the name the peer sends: first phase turnaround,
// transfer header, second turnaround, then every block, verified by its
// checksum and asked for again while it arrives damaged (at most
// DamagedAttemptLimit times in a row). Each block is written before its
// good verdict goes out, and the file is put under its name, whole and
// flushed, before the last one; a failed receive leaves the file of that
// name as it was and keeps the acknowledged blocks as "<name>.part".
// Shows its progress and status through State's display targets ("Data
// received" on success) and returns how it ended.
ReceiveResult ReceiveOperation();

// Where a receive's data may go instead of a file under the received name.
// The wire is the same either way; only the storing differs.
class ReceiveSink {
 public:
  enum class Choice {
    Take,         // the sink takes the data (also of a negative size: as no block)
    StoreAsFile,  // stored as ReceiveOperation stores it
    Refuse,       // refused like a file that cannot be made, with the reason
  };
  virtual ~ReceiveSink() = default;
  // The header has come: its name (Windows-1252 bytes, as received) and size.
  virtual Choice Begin(const std::string& receivedName, std::int32_t size, std::string* reason) = 0;
  // An intact block's data, before its good verdict.
  virtual bool Append(const std::uint8_t* data, std::int32_t count, std::string* reason) = 0;
  // Every block is in, before the last good verdict (for an empty transfer:
  // before the second turnaround). False ends the receive with the reason
  // and gives no verdict.
  virtual bool Finish(std::string* reason) = 0;
  // The receive ended otherwise after Begin took the data, as `outcome`
  // says (a stop: Interrupted or PeerStopped).
  virtual void Abandon(Outcome outcome) = 0;
  // The number of name bytes (the length byte included) that the sender of
  // this transfer writes, when the sink knows it from its place in a
  // sequence: so many are read whatever the header's name count says, and
  // a count damaged on the way neither leaves name bytes behind nor waits
  // for bytes that never come. 0: as the name count says.
  virtual std::int32_t KnownNameCount() const { return 0; }
  // Likewise the size the sender of this transfer announces, when the sink
  // knows it: the blocks are received by it, whatever the header's size
  // field says (Begin is told that field as it came). -1: not known.
  virtual std::int32_t KnownSize() const { return -1; }
};

// ReceiveOperation, with `sink` choosing where the data goes.
ReceiveResult ReceiveInto(ReceiveSink& sink);

}  // namespace morvane
