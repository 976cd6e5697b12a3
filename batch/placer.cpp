#include "batch/placer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "batch/paths.h"
#include "transfer/file_io.h"
#include "transfer/receiving_file.h"

namespace morvane::batch {

Placer::Placer(ReceivingTree& tree, const Manifest& manifest, Done done)
    : tree_(tree), manifest_(manifest), done_(std::move(done)), thread_([this] { Run(); }) {}

Placer::~Placer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
  if (parent_ >= 0) ::close(parent_);
}

void Placer::Add(std::vector<File> files, std::string bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.size() < 2; });
  jobs_.push_back(Job{std::move(files), std::move(bytes)});
  changed_.notify_all();
}

bool Placer::Idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.empty() && !busy_;
}

void Placer::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void Placer::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !jobs_.empty() || ending_; });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    changed_.notify_all();
    for (const File& file : job.files) done_(file.index, PlaceOne(file, job.bytes));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }
}

int Placer::Parent(const std::string& path, std::string* reason) {
  const std::string parent(ParentOf(path));
  if (parent_ >= 0 && parentPath_ == parent) return parent_;
  if (parent_ >= 0) ::close(parent_);
  parent_ = tree_.OpenParent(path, reason);
  parentPath_ = parent_ >= 0 ? parent : std::string();
  return parent_;
}

std::string Placer::PlaceOne(const File& file, const std::string& bytes) {
  const Entry& e = manifest_.entries[file.index];
  std::string reason;
  const int parent = Parent(e.path, &reason);
  if (parent < 0) return reason;
  ReceivingFile out;
  if (!out.CreateIn(parent, LastComponent(e.path), &reason) ||
      !out.Append(reinterpret_cast<const std::uint8_t*>(bytes.data() + file.offset),
                  static_cast<std::int32_t>(file.length), &reason))
    return reason;
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(e.mtimeSeconds), static_cast<long>(e.mtimeNanoseconds)}};
  if (::fchmod(out.Descriptor(), static_cast<mode_t>(e.mode)) != 0 || ::futimens(out.Descriptor(), times) != 0)
    return ErrnoText(errno);
  if (!out.CommitUnflushed(&reason)) return reason;
  return {};
}

}  // namespace morvane::batch
