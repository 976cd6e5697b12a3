// How a batch ended on either side, as values the front end tests and
// prints, and what it is told while the batch runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/documents.h"

namespace morvane::batch {

struct Failure {
  std::string path;    // UTF-8 as listed (a sender's "x" entry: as shown)
  std::string reason;
  bool folder = false;  // a directory entry
};
// An entry the sender left out ("s"), or renamed ("r").
struct Skip {
  std::string path;    // as shown
  std::string reason;
};
struct Rename {
  std::string from;    // as shown
  std::string to;      // the path it crossed under
};

struct Report {
  enum class End {
    Done,         // every round ran; `failures` says whether all is in place
    Refused,      // the receiver refused the whole batch (`problem`)
    Broken,       // a step failed or a document was not right (`problem`)
    Stopped,      // a stop signal on this side ended it
    PeerStopped,  // the other side stopped it
    NoAnswer,     // the other side fell silent (cut, killed, stopped machine)
  };
  End end = End::Broken;
  std::string problem;
  std::uint64_t files = 0;        // file entries in the manifest
  std::uint64_t directories = 0;  // directory entries
  std::uint64_t copied = 0;       // placed by this batch
  std::uint64_t alreadyThere = 0; // "have" in the answer
  std::uint64_t damagedArrivals = 0;  // receipt lines "damaged", over all rounds
  std::uint64_t resent = 0;           // files sent again
  std::uint64_t bytesSent = 0;        // data of the files that moved, every round
  // The sender, when the batch ended after files went for which no receipt
  // came: so many may be in place on the receiver.
  std::uint64_t unconfirmed = 0;
  std::vector<Failure> failures;      // entries not in place, with the reason
  std::vector<Skip> skipped;
  std::vector<Rename> renamed;

  std::uint64_t FailedFolders() const;
  std::uint64_t FailedFiles() const { return failures.size() - FailedFolders(); }
  // Exit status 0: every entry is in place with its digest.
  bool AllInPlace() const { return end == End::Done && failures.empty(); }
};

// Told while a batch runs (the front end's progress line); every call has
// a default that does nothing.
class Observer {
 public:
  virtual ~Observer() = default;
  // The sender lists its tree: so many entries so far.
  virtual void Listing(std::uint64_t entries) { (void)entries; }
  // What will move in the first round: files and bytes.
  virtual void Planned(std::uint64_t files, std::uint64_t bytes) { (void)files, (void)bytes; }
  // A transfer of `bytes` data bytes begins, with the file `path` first in
  // it (`round` from 1).
  virtual void TransferBegins(const std::string& path, std::uint64_t bytes, int round) {
    (void)path, (void)bytes, (void)round;
  }
  // It ended, and `files` files with it.
  virtual void TransferEnds(std::uint64_t files) { (void)files; }
  // Something the side says once as it happens (the sender: a file
  // withdrawn, or one it could not read).
  virtual void Said(const std::string& text) { (void)text; }
};

// An observer that is told nothing, for a caller that passes none.
Observer& NoObserver();

// `report` as it ends with `end` and `problem`; a stop signal on this side
// makes any ending Stopped, "interrupted".
Report Ended(Report report, Report::End end, std::string problem);

}  // namespace morvane::batch
