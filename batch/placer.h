// Puts the small files of a bundle in place, on a thread of its own, so that
// the cable never waits for the disk: each file is written, as soon as its
// bytes are in, into a file under a hidden name of its own beside the
// target (with the manifest's mode and time), through directory
// descriptors opened afresh, never through a link; once the bundle's
// trailer is checked, those it may place are renamed over the old files of
// their names and the others removed. At most two bundles are held at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/documents.h"
#include "batch/held_directory.h"
#include "batch/receiving_tree.h"

namespace morvane::batch {

class Placer {
 public:
  // One file of a bundle: its entry and where its bytes lie in the bundle.
  struct File {
    std::uint32_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  // Told for each file it was asked to place: "" when it is in place, else
  // why not (on the placer's thread).
  using Done = std::function<void(std::uint32_t index, const std::string& failure)>;

  Placer(ReceivingTree& tree, const Manifest& manifest, Done done);
  // Ends what is under way (a bundle not ended is dropped), then the thread.
  ~Placer();
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;

  // A bundle begins: its files and room for its `bytes` bytes, which the
  // caller writes at Data() as they come; waits while two are held.
  void Begin(std::vector<File> files, std::uint64_t bytes);
  std::uint8_t* Data();
  // So many of the bundle's bytes are in.
  void Arrived(std::uint64_t bytes);
  // The bundle's trailer is checked: the files whose place in `place` (by
  // position, as in Begin's `files`; missing ones count as false) is true go
  // in place, the rest of what was written goes.
  void End(std::vector<bool> place);
  // Waits until every bundle ended is placed.
  void Drain();

 private:
  struct Bundle {
    std::vector<File> files;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint64_t arrived = 0;
    bool ended = false;
    std::vector<bool> place;  // by position in `files`: to go in place
    std::vector<std::string> hidden;  // for each file: the hidden name it was written under ("": not yet, or failed)
    std::vector<std::string> failure; // for each file: why it could not be written
    bool Places(std::size_t i) const { return i < place.size() && place[i]; }
  };
  void Run();
  // Writes the files of `b` whose bytes are in (the lock is let go meanwhile).
  void WriteArrived(Bundle& b, std::size_t* next, std::unique_lock<std::mutex>& lock);
  void Finish(Bundle& b);
  int Parent(const std::string& path, std::string* reason);

  ReceivingTree& tree_;
  const Manifest& manifest_;
  Done done_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Bundle>> bundles_;  // the first is the placer's
  bool busy_ = false;
  bool ending_ = false;
  // The placer's own directory, held while files of one directory follow
  // each other.
  HeldDirectory parent_;
  std::thread thread_;
};

}  // namespace morvane::batch
