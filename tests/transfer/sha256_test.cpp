// SHA-256 against the standard's example messages, with both engines, and
// fed in pieces that cross its 64-byte blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/sha256.h"

namespace morvane {
namespace {

std::string Digest(Sha256Engine engine, const std::string& message, std::size_t piece = 0) {
  Sha256 hash(engine);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  if (piece == 0) {
    hash.Update(bytes, message.size());
  } else {
    for (std::size_t at = 0; at < message.size(); at += piece)
      hash.Update(bytes + at, std::min(piece, message.size() - at));
  }
  return HexDigest(hash.Finish());
}

std::vector<Sha256Engine> Engines() {
  std::vector<Sha256Engine> engines{Sha256Engine::Portable};
  if (Sha256EngineAvailable(Sha256Engine::ShaExtensions)) engines.push_back(Sha256Engine::ShaExtensions);
  return engines;
}

TEST(Sha256, StandardVectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (Sha256Engine engine : Engines()) {
    for (const auto& c : cases) {
      const std::string what = "engine " + std::to_string(static_cast<int>(engine)) + ", " +
                               std::to_string(c.message.size()) + " bytes";
      EXPECT_EQ(Digest(engine, c.message), c.digest) << what;
      // Pieces that end inside, on and across the 64-byte blocks.
      for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 1000u})
        EXPECT_EQ(Digest(engine, c.message, piece), c.digest) << what << " in pieces of " << piece;
    }
  }
}

// The padding's edge: 55 bytes fit one final block, 56 need a second.
TEST(Sha256, LengthsAroundThePaddingEdgeAgreeBetweenEngines) {
  if (!Sha256EngineAvailable(Sha256Engine::ShaExtensions)) GTEST_SKIP() << "no SHA extensions here";
  std::string message;
  for (int n = 0; n <= 200; ++n) {
    EXPECT_EQ(Digest(Sha256Engine::Portable, message), Digest(Sha256Engine::ShaExtensions, message)) << n;
    message += static_cast<char>(n * 37 + 11);
  }
}

TEST(Sha256, FinishStartsAnew) {
  Sha256 hash;
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  hash.Update(abc, 3);
  hash.Finish();
  hash.Update(abc, 3);
  EXPECT_EQ(HexDigest(hash.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// An empty file's buffer may be a null pointer with no bytes.
TEST(Sha256, NothingFromANullBuffer) {
  Sha256 hash;
  hash.Update(nullptr, 0);
  EXPECT_EQ(HexDigest(hash.Finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace morvane
