// SHA-256 (FIPS 180-4) of the bytes a transfer sent or stored, so that the
// users of the two machines can compare one line each. The block checksum
// of the wire format cannot see every damage; this can.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane {

using Sha256Digest = std::array<std::uint8_t, 32>;

// How the rounds are computed: by plain integer arithmetic, or with the
// processor's SHA extensions (x86) where it has them. Both give the same
// digest; the extensions are several times faster.
enum class Sha256Engine { Portable, ShaExtensions };
bool Sha256EngineAvailable(Sha256Engine engine);

class Sha256 {
 public:
  // The fastest engine this processor has.
  Sha256();
  // The given engine, or Portable where it is not available.
  explicit Sha256(Sha256Engine engine);

  // Back to the hash of no bytes.
  void Reset();
  // Appends `count` bytes to the message.
  void Update(const std::uint8_t* data, std::size_t count);
  // The digest of everything appended since the last Reset. The object is
  // Reset afterwards.
  Sha256Digest Finish();

 private:
  void Compress(const std::uint8_t* blocks, std::size_t count);

  Sha256Engine engine_ = Sha256Engine::Portable;
  std::array<std::uint32_t, 8> h_{};
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingBytes_ = 0;
  std::uint64_t totalBytes_ = 0;
};

// 64 lower-case hexadecimal digits.
std::string HexDigest(const Sha256Digest& digest);

}  // namespace morvane
