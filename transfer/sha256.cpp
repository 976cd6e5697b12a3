#include "sha256.h"

#include <algorithm>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace morvane {
namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The first 32 bits of the fractional parts of the square roots of the
// first 8 primes.
constexpr std::uint32_t kInitial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr std::size_t kBlockBytes = 64;

inline std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline std::uint32_t Ch(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) ^ (~x & z); }
inline std::uint32_t Maj(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (x & y) ^ (x & z) ^ (y & z);
}
inline std::uint32_t BigSigma0(std::uint32_t x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
inline std::uint32_t BigSigma1(std::uint32_t x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
inline std::uint32_t SmallSigma0(std::uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
inline std::uint32_t SmallSigma1(std::uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

inline std::uint32_t LoadBigEndian(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// The 64 rounds over `count` blocks of 64 bytes, one round at a time.
void CompressPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
  std::uint32_t w[64];
  for (std::size_t b = 0; b < count; ++b, blocks += kBlockBytes) {
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(blocks + 4 * t);
    for (int t = 16; t < 64; ++t)
      w[t] = SmallSigma1(w[t - 2]) + w[t - 7] + SmallSigma0(w[t - 15]) + w[t - 16];
    std::uint32_t a = state[0], bb = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 = h + BigSigma1(e) + Ch(e, f, g) + kRound[t] + w[t];
      const std::uint32_t t2 = BigSigma0(a) + Maj(a, bb, c);
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = bb;
      bb = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += bb;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef MORVANE_SHA256_X86
// The same with the processor's SHA extensions, two rounds an instruction.
// They keep the working variables as two vectors, (A, B, E, F) and
// (C, D, G, H), A and C in the highest lane; the message schedule is four
// words a vector, W[t] in the lowest lane.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressShaExtensions(std::uint32_t* state,
                                                                        const std::uint8_t* blocks,
                                                                        std::size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
  __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);

  for (std::size_t b = 0; b < count; ++b, blocks += kBlockBytes) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
    for (int g = 0; g < 16; ++g) {
      if (g >= 4) {
        // W[4g..4g+3] from W[4g-16..4g-1], held in m[g & 3] and the three after it.
        __m128i t = _mm_sha256msg1_epu32(m[g & 3], m[(g + 1) & 3]);
        t = _mm_add_epi32(t, _mm_alignr_epi8(m[(g + 3) & 3], m[(g + 2) & 3], 4));
        m[g & 3] = _mm_sha256msg2_epu32(t, m[(g + 3) & 3]);
      }
      __m128i wk = _mm_add_epi32(m[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
      // After two rounds the old (A, B, E, F) is the new (C, D, G, H).
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      wk = _mm_shuffle_epi32(wk, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  const __m128i abefInOrder = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(abefInOrder, ghcd, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(ghcd, abefInOrder, 8));
}

bool ProcessorHasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}
#endif

}  // namespace

bool Sha256EngineAvailable(Sha256Engine engine) {
  switch (engine) {
    case Sha256Engine::Portable: return true;
    case Sha256Engine::ShaExtensions:
#ifdef MORVANE_SHA256_X86
    {
      static const bool available = ProcessorHasShaExtensions();
      return available;
    }
#else
      return false;
#endif
  }
  return false;
}

Sha256::Sha256(Sha256Engine engine) : engine_(engine) {
  if (!Sha256EngineAvailable(engine_)) engine_ = Sha256Engine::Portable;
  Reset();
}

Sha256::Sha256()
    : Sha256(Sha256EngineAvailable(Sha256Engine::ShaExtensions) ? Sha256Engine::ShaExtensions
                                                                 : Sha256Engine::Portable) {}

void Sha256::Compress(const std::uint8_t* blocks, std::size_t count) {
  if (count == 0) return;
#ifdef MORVANE_SHA256_X86
  if (engine_ == Sha256Engine::ShaExtensions) {
    CompressShaExtensions(h_.data(), blocks, count);
    return;
  }
#endif
  CompressPortable(h_.data(), blocks, count);
}

void Sha256::Reset() {
  std::memcpy(h_.data(), kInitial, sizeof kInitial);
  pendingBytes_ = 0;
  totalBytes_ = 0;
}

void Sha256::Update(const std::uint8_t* data, std::size_t count) {
  // Nothing to add (an empty buffer may come as a null pointer).
  if (count == 0) return;
  totalBytes_ += count;
  if (pendingBytes_ > 0) {
    const std::size_t take = std::min(count, kBlockBytes - pendingBytes_);
    std::memcpy(pending_.data() + pendingBytes_, data, take);
    pendingBytes_ += take;
    data += take;
    count -= take;
    if (pendingBytes_ < kBlockBytes) return;
    Compress(pending_.data(), 1);
    pendingBytes_ = 0;
  }
  const std::size_t whole = count / kBlockBytes;
  Compress(data, whole);
  data += whole * kBlockBytes;
  count -= whole * kBlockBytes;
  std::memcpy(pending_.data(), data, count);
  pendingBytes_ = count;
}

Sha256Digest Sha256::Finish() {
  // Padding: a 1 bit, zeros up to 56 bytes mod 64, the length in bits as a
  // 64-bit big-endian number.
  const std::uint64_t bits = totalBytes_ * 8;
  std::uint8_t tail[2 * kBlockBytes] = {};
  std::memcpy(tail, pending_.data(), pendingBytes_);
  tail[pendingBytes_] = 0x80;
  const std::size_t length = pendingBytes_ + 1 + 8 <= kBlockBytes ? kBlockBytes : 2 * kBlockBytes;
  for (int i = 0; i < 8; ++i) tail[length - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  Compress(tail, length / kBlockBytes);

  Sha256Digest digest;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * k));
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
