/*
 * Checks and takes apart slash-separated relative paths by searching for "/" and cutting views,
 * without touching the file system. PathProblem holds the rules; the splitting functions check
 * nothing themselves and rely on a path that has passed it. Components and ParentOf return views
 * into the caller's characters, which must outlive them.
 */
#include "batch/paths.h"

#include "batch/messages.h"
#include "text/utf8.h"

namespace morvane::batch {

std::optional<std::string_view> PathProblem(std::string_view path) {
  if (path.empty()) return msg::PathEmpty;
  if (path.size() > kMaxPathBytes) return msg::PathTooLong;
  if (HasControlByte(path)) return msg::PathControlByte;
  if (!IsValidUtf8(path)) return msg::PathNotUtf8;
  if (path.front() == '/') return msg::PathAbsolute;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "a//b" stops here at its second component, and "a/" at the empty one after its last slash:
    // start then equals the size, which substr still accepts.
    if (component.empty()) return msg::PathEmptyComponent;
    if (component == "." || component == "..") return msg::PathDotComponent;
    if (component.size() > kMaxComponentBytes) return msg::PathComponentTooLong;
    if (slash == std::string_view::npos) return std::nullopt;
    start = slash + 1;
  }
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string_view ParentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // "a/b/c" gives "a/b"; "c" gives an empty view.
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string LastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace morvane::batch
