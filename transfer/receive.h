// Receiving a file: the "Receive" button's operation.
#pragma once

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

}  // namespace morvane
