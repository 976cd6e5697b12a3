// Puts the small files of a bundle in place once its digest agrees, on a
// thread of its own, so that the next transfer arrives meanwhile. Each file
// is written into a file of its own beside the target (O_TMPFILE, or a
// hidden name made with O_EXCL), given the manifest's mode and time and
// renamed over the old file of that name, through directory descriptors
// opened afresh, never through a link. At most two bundles wait at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/documents.h"
#include "batch/receiving_tree.h"

namespace morvane::batch {

class Placer {
 public:
  // One file of a bundle: its entry, where its bytes lie in the bundle, and
  // what is told once it is placed or failed (on the placer's thread).
  struct File {
    std::uint32_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  // Told for each file: "" when it is in place, else why not.
  using Done = std::function<void(std::uint32_t index, const std::string& failure)>;

  Placer(ReceivingTree& tree, const Manifest& manifest, Done done);
  // Places what is queued, then ends the thread.
  ~Placer();
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;

  // Queues a bundle (its bytes move in); waits while two are queued.
  void Add(std::vector<File> files, std::string bytes);
  // True when nothing is queued or being placed.
  bool Idle();
  // Waits until everything queued is placed.
  void Drain();

 private:
  struct Job {
    std::vector<File> files;
    std::string bytes;
  };
  void Run();
  std::string PlaceOne(const File& file, const std::string& bytes);
  int Parent(const std::string& path, std::string* reason);

  ReceivingTree& tree_;
  const Manifest& manifest_;
  Done done_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool ending_ = false;
  // The placer's own directory, held while files of one directory follow
  // each other.
  std::string parentPath_;
  int parent_ = -1;
  std::thread thread_;
};

}  // namespace morvane::batch
