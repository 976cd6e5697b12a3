// Receiving a file: the "Receive" button's operation.
#pragma once

namespace morvane {

// Receives one file from the peer into the current directory, under the
// final component of the name the peer sends: first phase turnaround,
// transfer header, second turnaround, then every block, verified by its
// checksum and asked for again while it arrives damaged. Reports only
// through State's display targets ("Data received" on success).
void ReceiveOperation();

}  // namespace morvane
