// Sending a file: the "Send" button's operation.
#pragma once

#include <cstdint>
#include <string>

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

// The same for the file `name` (UTF-8, in the current directory) given by
// the caller instead of the file-name box and the file list's choice.
SendResult SendNamedFile(const std::string& name);

// SendOperation for the file chosen in the file list by its name on disk
// (in the current directory, any bytes), when the file-name box cannot hold
// that name as it stands. A name that is not UTF-8 goes under its
// Windows-1252 reading, the wire's code page ("caf\xE9.txt" as "café.txt");
// one with a byte Windows-1252 leaves undefined, or one the receiver would
// refuse, is refused at once with the reason.
SendResult SendFileOnDisk(const std::string& onDisk);

// Where a send's data comes from when not from a descriptor: the bytes of
// each block, in order.
class SendData {
 public:
  virtual ~SendData() = default;
  // The next `want` bytes into `buffer`; false with the reason when they
  // cannot be had (the send ends as after a short read).
  virtual bool Read(std::uint8_t* buffer, std::int32_t want, std::string* reason) = 0;
};

// What a send takes from its caller instead of the file-name box: the name
// for the transfer header, the name to show, and `size` bytes to read from
// the open descriptor `fd` from its current position on (a copy of it is
// used and closed; the caller keeps `fd`). Everything on the wire is as for
// SendOperation.
struct SendSource {
  std::string wireName;   // Windows-1252 bytes, at most 255
  std::string shownName;  // UTF-8
  int fd = -1;
  std::int32_t size = 0;
  SendData* data = nullptr;  // when set, the bytes come from it and `fd` is not used
  // A whole file read from its start: its size is taken again after the
  // wait for the receiver, as for a file chosen in the window.
  bool wholeFile = false;
};
SendResult SendFromSource(const SendSource& source);

}  // namespace morvane
