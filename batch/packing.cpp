#include "batch/packing.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace morvane::batch {
namespace {

// zlib fails here only when it cannot allocate: no document can be sent or
// read then, so the program stops and says why.
void Require(int status, const char* step) {
  if (status == Z_OK || status == Z_STREAM_END) return;
  std::fprintf(stderr, "zlib failed (%s): status %d\n", step, status);
  std::abort();
}

constexpr std::size_t kPiece = 1 << 16;

// Unpacks the zlib stream `packed` into `out` (nullptr: only counts), at
// most `limit` bytes; sets `*size` to what it holds. nullopt when whole;
// otherwise what is wrong (empty: more than `limit`).
std::optional<std::string_view> Inflate(std::string_view packed, std::size_t limit, char* out, std::size_t* size) {
  z_stream z{};
  Require(inflateInit(&z), "starting to unpack");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());  // a transfer's size fits in 31 bits
  char scratch[kPiece];
  *size = 0;
  int status = Z_OK;
  while (status == Z_OK && *size <= limit) {
    char* to = out != nullptr ? out + *size : scratch;
    const std::size_t room = out != nullptr ? std::min(kPiece, limit - *size) : kPiece;
    if (out != nullptr && room == 0) break;
    z.next_out = reinterpret_cast<Bytef*>(to);
    z.avail_out = static_cast<uInt>(room);
    status = inflate(&z, Z_NO_FLUSH);
    *size += room - z.avail_out;
  }
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (status == Z_MEM_ERROR) Require(status, "unpacking");
  if (*size > limit || (status == Z_OK && out == nullptr)) return std::string_view();
  if (whole) return std::nullopt;
  return status == Z_STREAM_END ? std::string_view("bytes follow its packed part")
                                : std::string_view("its packed part is damaged or cut short");
}

}  // namespace

std::string PackDocument(std::string_view text) {
  const std::size_t lineEnd = text.find('\n');
  const std::size_t cut = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
  std::string packed(text.substr(0, cut));
  const std::string_view rest = text.substr(cut);

  z_stream z{};
  Require(deflateInit(&z, Z_DEFAULT_COMPRESSION), "starting to pack");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
  std::size_t left = rest.size();
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    const uInt take = static_cast<uInt>(std::min<std::size_t>(left, kPiece));
    z.avail_in = take;
    left -= take;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      const std::size_t had = packed.size();
      packed.resize(had + kPiece);
      z.next_out = reinterpret_cast<Bytef*>(packed.data() + had);
      z.avail_out = kPiece;
      status = deflate(&z, flush);
      if (status == Z_BUF_ERROR) status = Z_OK;  // nothing to do until more input or room comes
      Require(status, "packing");
      packed.resize(had + kPiece - z.avail_out);
    } while (z.avail_out == 0 && status != Z_STREAM_END);
    if (flush != Z_FINISH && z.avail_in != 0) Require(Z_STREAM_ERROR, "packing: input left over");
  }
  deflateEnd(&z);
  return packed;
}

std::optional<std::string> UnpackDocument(std::string_view packed, std::size_t limit, std::string* problem) {
  const std::size_t lineEnd = packed.find('\n');
  if (lineEnd == std::string_view::npos) {
    *problem = "its first line has no end";
    return std::nullopt;
  }
  std::string text(packed.substr(0, lineEnd + 1));
  if (text.size() > limit) {
    *problem = "it unpacks to more than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  const std::string_view rest = packed.substr(lineEnd + 1);

  // Once to learn the size (into a small buffer, so that a stream that
  // unpacks past the bound costs no memory), once into a text of that size.
  std::size_t size = 0;
  const std::optional<std::string_view> failure = Inflate(rest, limit - text.size(), nullptr, &size);
  if (failure) {
    *problem = failure->empty() ? "it unpacks to more than " + std::to_string(limit) + " bytes" : std::string(*failure);
    return std::nullopt;
  }
  const std::size_t had = text.size();
  text.resize(had + size);
  Inflate(rest, size, text.data() + had, &size);
  return text;
}

}  // namespace morvane::batch
