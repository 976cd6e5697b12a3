#include "batch/file_hash.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "transfer/file_io.h"

namespace morvane::batch {

bool HashFile(int fd, Sha256Digest* digest, std::uint64_t* bytes, std::string* reason, std::uint64_t limit) {
  constexpr std::size_t kChunk = 1 << 20;
  // One buffer for every file: a tree of small files would otherwise pay
  // for a fresh megabyte (mapped, zeroed, unmapped) each.
  static thread_local std::vector<std::uint8_t> buffer(kChunk);
  Sha256 sha;
  *bytes = 0;
  for (off_t at = 0; *bytes < limit;) {
    const ssize_t n = ::pread(fd, buffer.data(), std::min<std::uint64_t>(kChunk, limit - *bytes), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = ErrnoText(errno);
      return false;
    }
    if (n == 0) break;
    sha.Update(buffer.data(), static_cast<std::size_t>(n));
    at += n;
    *bytes += static_cast<std::uint64_t>(n);
  }
  *digest = sha.Finish();
  return true;
}

}  // namespace morvane::batch
