// The relative paths of a batch: what one may be, checked on every path a
// peer sends before anything is made under it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::batch {

inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxComponentBytes = 255;

// Why `path` cannot name an entry under the receiving directory, or nullopt
// when it can: it must be valid UTF-8 with no control byte (00h..1Fh, 7Fh),
// 1 to 4096 bytes, relative, its components separated by single "/", none
// of them empty, "." or "..", each at most 255 bytes.
std::optional<std::string_view> PathProblem(std::string_view path);

// The components of a path that passed PathProblem.
std::vector<std::string_view> Components(std::string_view path);

// The path without its last component; empty for a top-level entry.
std::string_view ParentOf(std::string_view path);
// The last component of the path.
std::string LastComponent(std::string_view path);

}  // namespace morvane::batch
