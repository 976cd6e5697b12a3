// Sending a file: the "Send" button's operation.
#pragma once

#include "outcome.h"

namespace morvane {

// Sends the file named by State.Edit1 (UTF-8, a name in the current
// directory) to the peer: checks, first phase turnaround, transfer header,
// second turnaround, then every block with its checksum, sent again while
// the receiver reports it damaged (at most DamagedAttemptLimit times in a
// row). Shows its progress through State's display targets: the figures,
// the status in Label12 ("Data transmitted" on success) and at the end the
// file and block rates. Returns how it ended.
SendResult SendOperation();

}  // namespace morvane
