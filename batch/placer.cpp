/*
 * Runs a queue of bundles between a calling thread and one worker, shared under mutex_, with
 * changed_ telling of each change. The caller goes through Begin, Data with Arrived, then End, all
 * on the newest bundle, while Run works on the oldest. Run writes files under hidden names as
 * their bytes come, and Finish renames or removes them once the bundle has ended. Disk work and
 * the done_ call happen with the mutex released.
 */
#include "batch/placer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "batch/mode_and_time.h"
#include "batch/paths.h"
#include "transfer/file_io.h"
#include "transfer/receiving_file.h"

namespace morvane::batch {

// The thread starts here at once and uses the other members, so thread_ must stay the last one
// declared in the class.
Placer::Placer(ReceivingTree& tree, const Manifest& manifest, Done done)
    : tree_(tree), manifest_(manifest), done_(std::move(done)), thread_([this] { Run(); }) {}

// A bundle ended here without End has an empty place list, so Finish removes its hidden files; one
// already ended is still placed, because Run returns only when the queue is empty.
Placer::~Placer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    // A bundle whose trailer never came is dropped.
    for (auto& b : bundles_) b->ended = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Placer::Begin(std::vector<File> files, std::uint64_t bytes) {
  auto b = std::make_unique<Bundle>();
  b->hidden.resize(files.size());
  b->failure.resize(files.size());
  b->files = std::move(files);
  b->bytes = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(std::max<std::uint64_t>(bytes, 1)));
  std::unique_lock<std::mutex> lock(mutex_);
  // The bundle being finished still counts, since Run pops it only after Finish.
  changed_.wait(lock, [this] { return bundles_.size() < 2; });
  bundles_.push_back(std::move(b));
  changed_.notify_all();
}

// The pointer stays good until the bundle is popped, which cannot happen before it has ended.
// Bytes are written there without the lock; taking the mutex in Arrived is what makes them visible
// to the worker.
std::uint8_t* Placer::Data() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bundles_.back()->bytes.get();
}

void Placer::Arrived(std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bundles_.back()->arrived = bytes;
  }
  changed_.notify_all();
}

void Placer::End(std::vector<bool> place) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Bundle& b = *bundles_.back();
    b.place = std::move(place);
    b.ended = true;
  }
  changed_.notify_all();
}

void Placer::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] {
    return std::all_of(bundles_.begin(), bundles_.end(), [](const auto& b) { return !b->ended; }) && !busy_;
  });
}

void Placer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !bundles_.empty() || ending_; });
    if (bundles_.empty()) return;
    Bundle& b = *bundles_.front();
    busy_ = true;
    std::size_t next = 0;
    // Each file as soon as its bytes are in, until the trailer is checked.
    while (!b.ended || next < b.files.size()) {
      // A file at offset 100 with length 50 waits until 150 bytes are in.
      if (next < b.files.size() && b.files[next].offset + b.files[next].length <= b.arrived) {
        WriteArrived(b, &next, lock);
        continue;
      }
      // The bundle ended before this file's bytes came; if it was to be placed, Finish reports it
      // as not written.
      if (b.ended) break;
      changed_.wait(lock);
    }
    lock.unlock();
    Finish(b);
    lock.lock();
    bundles_.pop_front();
    busy_ = false;
    changed_.notify_all();
  }
}

void Placer::WriteArrived(Bundle& b, std::size_t* next, std::unique_lock<std::mutex>& lock) {
  const std::size_t i = (*next)++;
  // Once the verdict is known, a file that is not to be placed is never written.
  if (b.ended && !b.Places(i)) return;
  const File file = b.files[i];
  const std::uint8_t* data = b.bytes.get() + file.offset;
  lock.unlock();
  const Entry& e = manifest_.entries[file.index];
  std::string reason, hidden;
  const int parent = Parent(e.path, &reason);
  int fd = parent >= 0 ? MakeHiddenFileIn(parent, 0600, &hidden, &reason) : -1;
  if (fd >= 0) {
    if (WriteFully(fd, data, static_cast<std::int32_t>(file.length), &reason) && !GiveModeAndTime(fd, e))
      reason = ErrnoText(errno);
    std::string closing;
    // A failed close counts as a failed write, but does not hide an earlier reason.
    if (!CloseFile(&fd, &closing) && reason.empty()) reason = closing;
    if (!reason.empty()) {
      ::unlinkat(parent, hidden.c_str(), 0);
      hidden.clear();
    }
  }
  lock.lock();
  b.hidden[i] = hidden;
  b.failure[i] = reason;
}

void Placer::Finish(Bundle& b) {
  for (std::size_t i = 0; i < b.files.size(); ++i) {
    const File& file = b.files[i];
    const bool placing = b.Places(i);
    const Entry& e = manifest_.entries[file.index];
    std::string reason = b.failure[i];
    const int parent = Parent(e.path, &reason);
    if (!placing) {
      if (!b.hidden[i].empty() && parent >= 0) ::unlinkat(parent, b.hidden[i].c_str(), 0);
      continue;
    }
    if (reason.empty() && b.hidden[i].empty()) reason = "it was not written";
    // Both names are in one directory, so the rename replaces an old file in a single step.
    if (reason.empty() && ::renameat(parent, b.hidden[i].c_str(), parent, LastComponent(e.path).c_str()) != 0) {
      reason = ErrnoText(errno);
      ::unlinkat(parent, b.hidden[i].c_str(), 0);
    }
    done_(file.index, reason);
  }
}

int Placer::Parent(const std::string& path, std::string* reason) {
  return parent_.For(ParentOf(path), [&] { return tree_.OpenParent(path, reason); });
}

}  // namespace morvane::batch
