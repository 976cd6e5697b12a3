// SHA-256 against the standard's example messages, whole and fed in pieces
// that cross its 64-byte blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/sha256.h"

namespace morvane {
namespace {

std::string Digest(const std::string& message, std::size_t piece = 0) {
  Sha256 hash;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  if (piece == 0) {
    hash.Update(bytes, message.size());
  } else {
    for (std::size_t at = 0; at < message.size(); at += piece)
      hash.Update(bytes + at, std::min(piece, message.size() - at));
  }
  return HexDigest(hash.Finish());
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
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.message.size()) + " bytes";
    EXPECT_EQ(Digest(c.message), c.digest) << what;
    // Pieces that end inside, on and across the 64-byte blocks.
    for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 1000u})
      EXPECT_EQ(Digest(c.message, piece), c.digest) << what << " in pieces of " << piece;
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
