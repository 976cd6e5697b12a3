// How a send or receive operation ended, as values its callers test (the
// window shows only Label12's text; morvane-cli turns these into its exit
// status and its closing lines).
#pragma once

#include <cstdint>
#include <string>

#include "port/wait.h"
#include "sha256.h"

namespace morvane {

// A block that arrives damaged on this many attempts in a row ends the
// transfer on both sides. A working but noisy cable never needs so many;
// a block the two sides do not agree on (a header whose size arrived
// damaged) would otherwise be sent for ever.
inline constexpr std::int32_t DamagedAttemptLimit = 16;

enum class Outcome {
  Done,             // "Data transmitted" / "Data received"
  NotStarted,       // a check before the first handshake: no port, no file to send
  TimedOut,         // a wait ran out: the numbered time-out message
  Interrupted,      // StopSignal ended a wait; shown like a time-out
  Refused,          // the receiver refused the header: its size, its name, or the file cannot be made
  FileFailed,       // the file could not be read, written or put in place
  TooManyAttempts,  // a block arrived damaged DamagedAttemptLimit times in a row
  // While a batch watches its peer (port/peer_watch.h); shown like a time-out.
  PeerStopped,      // the peer held its stop state
  NoAnswer,         // the peer showed no sign for the watch's limit
};

// How an operation ends when one of its waits stopped: a signal asked for
// it, the peer stopped or fell silent, or the wait ran out.
inline Outcome TimeoutOutcome() {
  if (StopSignal != 0) return Outcome::Interrupted;
  switch (LastWaitEnd) {
    case WaitEnd::PeerStopped: return Outcome::PeerStopped;
    case WaitEnd::NoAnswer: return Outcome::NoAnswer;
    case WaitEnd::Signal: return Outcome::Interrupted;
    case WaitEnd::RanOut: break;
  }
  return Outcome::TimedOut;
}

// What an operation said at its end, as it showed it: the status text
// (Label12's) and the fuller account behind it (empty: none).
struct StatusText {
  std::string text;
  std::string detail;
};

struct SendResult {
  Outcome outcome = Outcome::NotStarted;
  StatusText status;
  Sha256Digest sha256{};  // of the bytes sent; set when Done
  bool peerCame = false;  // the receiver met the first turnaround
  std::int32_t fileSize = 0;    // as announced in the header (once the receiver came)
  std::int32_t blockCount = 0;
  double fileRate = 0;    // KiB/s of the whole transfer; set when Done
  double blockRate = 0;   // KiB/s of the first block; set when Done
};

// The whole blocks of a failed receive, kept beside the file's name.
struct KeptPart {
  std::string name;          // UTF-8, in the receiving directory: "<name>.part"
  std::int32_t blocks = 0;   // 0: nothing kept
  std::int64_t bytes = 0;
  std::string problem;       // why blocks that arrived could not be kept; empty otherwise
};

// A "<name>.part" that an earlier failed transfer of the name left: once
// the whole file is in place it is no prefix of it any more, and goes.
struct StalePart {
  std::string name;      // UTF-8, in the receiving directory; empty: there was none
  bool removed = false;
  std::string problem;   // why it could not be removed; empty otherwise
};

struct ReceiveResult {
  Outcome outcome = Outcome::NotStarted;
  StatusText status;
  Sha256Digest sha256{};    // of the bytes stored; set when Done
  std::string fileName;     // UTF-8, the final component stored under; empty before the header's checks
  std::string shownName;    // the received name as shown (control bytes escaped); empty before the header
  bool peerCame = false;    // the sender met the first turnaround
  bool storageMade = false; // the receive got as far as making room for the file
  std::int32_t fileSize = 0;   // as received in the header (once it came)
  std::int32_t blockCount = 0;
  // The whole file was put under its name before a failure that came after
  // (the last acknowledgement ran out): the old file of that name is gone.
  bool placed = false;
  KeptPart kept;            // set when a failure ended the receive after storageMade
  StalePart stalePart;      // set once the file was put in place
};

}  // namespace morvane
