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

// 64 lower-case hexadecimal digits.
std::string HexDigest(const Sha256Digest& digest);

}  // namespace morvane
