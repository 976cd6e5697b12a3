// One directory held open while the entries of that directory follow each
// other, so that it is not opened afresh for each of them.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

namespace morvane::batch {

class HeldDirectory {
 public:
  HeldDirectory() = default;
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  ~HeldDirectory() { Close(); }

  // The descriptor held for `key` (the directory's path, or whatever names
  // it for the caller) when that is the one held; else the one held before
  // is closed and `open()` opens the directory, held for `key` when it
  // gives a descriptor (-1: nothing is held, and -1 returned). The caller
  // never closes it.
  template <typename Open>
  int For(std::string_view key, Open&& open) {
    if (fd_ >= 0 && key_ == key) return fd_;
    Close();
    fd_ = std::forward<Open>(open)();
    if (fd_ >= 0) key_ = key;
    return fd_;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    key_.clear();
  }

 private:
  std::string key_;
  int fd_ = -1;
};

}  // namespace morvane::batch
