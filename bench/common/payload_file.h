// The file a benchmark sends and the check that it arrived: the same
// varied bytes for every benchmark, written and compared without holding
// the file in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace morvane::bench {

// Writes an N-byte file of varied bytes (a fixed linear congruential
// sequence, so every run sends the same file).
inline bool MakePayloadFile(const std::string& path, std::uint64_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<unsigned char> buf(1 << 20);
  std::uint32_t x = 12345;
  for (std::uint64_t done = 0; done < bytes;) {
    for (auto& b : buf) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<unsigned char>(x >> 24);
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), bytes - done));
    if (std::fwrite(buf.data(), 1, n, f) != n) {
      std::fclose(f);
      return false;
    }
    done += n;
  }
  return std::fclose(f) == 0;
}

// True when the two files hold the same bytes.
inline bool SameFiles(const std::string& a, const std::string& b) {
  std::FILE* x = std::fopen(a.c_str(), "rb");
  std::FILE* y = std::fopen(b.c_str(), "rb");
  bool same = x && y;
  std::vector<unsigned char> bx(1 << 16), by(1 << 16);
  while (same) {
    const std::size_t nx = std::fread(bx.data(), 1, bx.size(), x);
    const std::size_t ny = std::fread(by.data(), 1, by.size(), y);
    same = nx == ny && std::equal(bx.begin(), bx.begin() + static_cast<std::ptrdiff_t>(nx), by.begin());
    if (nx < bx.size()) break;
  }
  same = same && std::ferror(x) == 0 && std::ferror(y) == 0;
  if (x) std::fclose(x);
  if (y) std::fclose(y);
  return same;
}

}  // namespace morvane::bench
