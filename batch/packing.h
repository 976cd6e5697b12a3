// How a batch document travels: its first line as it stands, so that a
// receiver knows the document by it, then the rest of the text as one zlib
// stream (RFC 1950: deflate with its Adler-32 check), which makes a manifest
// of many similar paths well under half its size on the cable.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::batch {

// The packed form of `text`, a document whose first line ends in LF.
std::string PackDocument(std::string_view text);

// The document a packed form holds, of at most `limit` bytes; nullopt with
// `problem` set when it is no packed document or unpacks to more.
std::optional<std::string> UnpackDocument(std::string_view packed, std::size_t limit, std::string* problem);

}  // namespace morvane::batch
