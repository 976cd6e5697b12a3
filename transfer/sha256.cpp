/*
 * Hashes with SHA-256 through OpenSSL's libcrypto in two ways. Sha256 drives an EVP context on the
 * heap; ResumableSha256 holds an SHA256_CTX inside the object, so that its fields can be written
 * out and loaded again. Save and Restore share one byte layout and must change together. A library
 * failure ends the process through Require, while a state that Restore rejects is only reported to
 * the caller.
 */
#include "sha256.h"

// The resumable hash keeps the library's own context, whose fields are
// declared with the older interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvane {
namespace {

// libcrypto fails here only when it cannot allocate or its default provider
// cannot be loaded (a broken OpenSSL configuration): no digest can be
// promised then, so the program stops and says why.
void Require(int ok, const char* step) {
  // The library calls return 1 for success, and a comparison passed in converts to 1 or 0. A
  // failed comparison may leave OpenSSL's error queue empty, and then the default text is printed.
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

namespace {

static_assert(sizeof(SHA256_CTX) <= ResumableSha256::kContextBytes, "the context fits the space held for it");
static_assert(alignof(SHA256_CTX) <= alignof(std::max_align_t), "the space is aligned for the context");

SHA256_CTX* Ctx(ResumableSha256::ContextSpace& space) { return reinterpret_cast<SHA256_CTX*>(space.data()); }
const SHA256_CTX* Ctx(const ResumableSha256::ContextSpace& space) {
  return reinterpret_cast<const SHA256_CTX*>(space.data());
}

// Shifting makes the byte order independent of the host: 0x0102 in 2 bytes is stored as 02 01.
void PutLittle(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t GetLittle(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

}  // namespace

ResumableSha256::ResumableSha256() {
  context_.fill(0);
  Require(SHA256_Init(Ctx(context_)), "starting");
}

void ResumableSha256::Update(const std::uint8_t* data, std::size_t count) {
  if (count == 0) return;
  Require(SHA256_Update(Ctx(context_), data, count), "adding bytes");
}

Sha256Digest ResumableSha256::Digest() const {
  // SHA256_Final pads and changes the context it is given, so it gets a copy and Update can go on
  // afterwards.
  SHA256_CTX copy = *Ctx(context_);
  Sha256Digest digest{};
  Require(SHA256_Final(digest.data(), &copy), "finishing");
  return digest;
}

std::uint64_t ResumableSha256::Length() const {
  const SHA256_CTX* c = Ctx(context_);
  // Nh and Nl are the high and low halves of a count in bits: after 100 bytes Nl is 800, and 800 /
  // 8 gives 100.
  return ((static_cast<std::uint64_t>(c->Nh) << 32) | c->Nl) / 8;
}

ResumableSha256::State ResumableSha256::Save() const {
  const SHA256_CTX* c = Ctx(context_);
  State state{};
  for (int i = 0; i < 8; ++i) PutLittle(state.data() + 4 * i, c->h[i], 4);
  PutLittle(state.data() + 32, Length(), 8);
  // After 100 bytes num is 36: bytes 40 to 75 are filled, and the rest stay zero, as Restore
  // demands.
  std::memcpy(state.data() + 40, c->data, c->num);
  return state;
}

bool ResumableSha256::Restore(const State& state) {
  context_.fill(0);
  // Runs before the checks so that a rejected state leaves the empty hash; it also sets the
  // context's digest length, which the state doesn't carry.
  Require(SHA256_Init(Ctx(context_)), "starting");
  const std::uint64_t length = GetLittle(state.data() + 32, 8);
  // A greater length would overflow when multiplied by 8 below.
  if (length > (UINT64_MAX >> 3)) return false;
  const unsigned int num = static_cast<unsigned int>(length % 64);
  for (std::size_t i = 40 + num; i < state.size(); ++i)
    if (state[i] != 0) return false;
  SHA256_CTX* c = Ctx(context_);
  for (int i = 0; i < 8; ++i) c->h[i] = static_cast<SHA_LONG>(GetLittle(state.data() + 4 * i, 4));
  // 2^29 bytes are 2^32 bits, giving Nl 0 and Nh 1.
  const std::uint64_t bits = length * 8;
  c->Nl = static_cast<SHA_LONG>(bits & 0xFFFFFFFFu);
  c->Nh = static_cast<SHA_LONG>(bits >> 32);
  c->num = num;
  std::memcpy(c->data, state.data() + 40, num);
  return true;
}

std::string HexText(const std::uint8_t* bytes, std::size_t count) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0xF];
  }
  return out;
}

std::string HexDigest(const Sha256Digest& digest) { return HexText(digest.data(), digest.size()); }

}  // namespace morvane
