/*
 * Turns the outcome of a receive into single English lines, picking the wording by which fields of
 * the result are set. An empty string means there is nothing to tell. Full paths are joined first
 * and then passed through shownPath, while StoredAsText quotes its two arguments as they come.
 */
#include "kept_text.h"

namespace morvane {
namespace {

std::string Blocks(std::int32_t n) { return std::to_string(n) + (n == 1 ? " whole block" : " whole blocks"); }

std::string QuotedPath(const std::string& directory, const std::string& name,
                       const std::function<std::string(const std::string&)>& shownPath) {
  std::string path = directory;
  // Keeps the root directory from getting a second slash: "/" and "a" give "/a".
  if (path.empty() || path.back() != '/') path += '/';
  return "\"" + shownPath(path + name) + "\"";
}

}  // namespace

std::string KeptText(const ReceiveResult& result, const std::string& directory,
                     const std::function<std::string(const std::string&)>& shownPath) {
  if (result.outcome == Outcome::Done || !result.storageMade) return {};
  const auto quoted = [&](const std::string& name) { return QuotedPath(directory, name, shownPath); };
  // Tested before the kept part, because a failure after placing leaves the whole file under its
  // final name.
  if (result.placed) return "Kept: the whole file, in place as " + quoted(result.fileName) + " before the failure";
  const KeptPart& kept = result.kept;
  if (kept.blocks > 0)
    return "Kept: " + Blocks(kept.blocks) + " (" + std::to_string(kept.bytes) + " bytes) in " + quoted(kept.name);
  // Reached only with no blocks kept, so a problem noted beside kept blocks is not shown.
  if (!kept.problem.empty())
    return "Kept: nothing, the blocks that arrived cannot be kept in " + quoted(kept.name) + " (" +
           shownPath(kept.problem) + ")";
  return "Kept: nothing, no whole block arrived";
}

std::string StalePartText(const StalePart& stale, const std::string& directory,
                          const std::function<std::string(const std::string&)>& shownPath) {
  if (stale.name.empty()) return {};
  const std::string what = QuotedPath(directory, stale.name, shownPath) + ", left by an earlier failed transfer of this name";
  if (stale.removed) return "Removed: " + what;
  return "Not removed: " + what + " (" + shownPath(stale.problem) + ")";
}

std::string StoredAsText(const std::string& fileName, const std::string& directory) {
  return "Stored as \"" + fileName + "\" in \"" + directory + "\"";
}

}  // namespace morvane
