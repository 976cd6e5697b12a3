#include "sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace morvane {
namespace {

// libcrypto fails here only when it cannot allocate or its default provider
// cannot be loaded (a broken OpenSSL configuration): no digest can be
// promised then, so the program stops and says why.
void Require(int ok, const char* step) {
  if (ok == 1) return;
  char reason[256] = "no reason given";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
  std::fprintf(stderr, "SHA-256 from OpenSSL's libcrypto failed (%s): %s\n", step, reason);
  std::abort();
}

}  // namespace

void Sha256::FreeContext::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  Require(context_ != nullptr, "a digest context");
  Reset();
}

Sha256::~Sha256() = default;

void Sha256::Reset() { Require(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr), "starting"); }

void Sha256::Update(const std::uint8_t* data, std::size_t count) {
  if (count == 0) return;
  Require(EVP_DigestUpdate(context_.get(), data, count), "adding bytes");
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  Require(EVP_DigestFinal_ex(context_.get(), digest.data(), &length), "finishing");
  Require(length == digest.size(), "the digest's length");
  Reset();
  return digest;
}

std::string HexDigest(const Sha256Digest& digest) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (std::uint8_t byte : digest) {
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
  }
  return out;
}

}  // namespace morvane
