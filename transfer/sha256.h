// SHA-256 (FIPS 180-4) of the bytes a transfer sent or stored, so that the
// users of the two machines can compare one line each. The block checksum
// of the wire format cannot see every damage; this can.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace morvane {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The rounds are OpenSSL's libcrypto (EVP), which uses the processor's SHA
// extensions by itself where it has them.

class Sha256 {
 public:
  Sha256();
  ~Sha256();

  // Back to the hash of no bytes.
  void Reset();
  // Appends `count` bytes to the message.
  void Update(const std::uint8_t* data, std::size_t count);
  // The digest of everything appended since the last Reset. The object is
  // Reset afterwards.
  Sha256Digest Finish();

 private:
  struct FreeContext {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
};

// SHA-256 whose state can be saved between two parts of a message and
// taken up again, by another process on another day: a file received in
// part goes on from where it was cut off without its first part being read
// again. The same rounds as Sha256 (OpenSSL's block function).
class ResumableSha256 {
 public:
  // The saved form, in a layout of this program's own: the eight working
  // words, the message length in bytes, then the bytes of the last
  // incomplete 64-byte block (zeros after them), little-endian throughout.
  static constexpr std::size_t kStateBytes = 8 * 4 + 8 + 64;
  using State = std::array<std::uint8_t, kStateBytes>;
  // The room for the library's own context, held in place (aligned as any
  // object).
  static constexpr std::size_t kContextBytes = 112;
  using ContextSpace = std::array<std::uint8_t, kContextBytes>;

  ResumableSha256();
  void Update(const std::uint8_t* data, std::size_t count);
  // The digest of everything so far; the state is left as it is.
  Sha256Digest Digest() const;
  // Bytes hashed so far.
  std::uint64_t Length() const;
  State Save() const;
  // False (and the hash of no bytes) when `state` is no saved state.
  bool Restore(const State& state);

 private:
  alignas(std::max_align_t) ContextSpace context_;
};

// Two lower-case hexadecimal digits for each of the `count` bytes.
std::string HexText(const std::uint8_t* bytes, std::size_t count);
// 64 lower-case hexadecimal digits.
std::string HexDigest(const Sha256Digest& digest);

}  // namespace morvane
