#include "closing_lines.h"

#include "cli_args.h"
#include "terminal_display.h"

namespace morvane::cli {
namespace {

std::string Sha256Line(const Sha256Digest& digest) { return "sha256: " + HexDigest(digest); }

std::string QuotedPath(const std::string& directory, const std::string& name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  std::string quoted = "\"";
  quoted += EscapeForTerminal(path + name);
  quoted += '"';
  return quoted;
}

std::string Blocks(std::int32_t n) { return std::to_string(n) + (n == 1 ? " whole block" : " whole blocks"); }

}  // namespace

std::vector<std::string> SendClosingLines(const SendResult& result) {
  if (result.outcome != Outcome::Done) return {};
  return {Sha256Line(result.sha256)};
}

std::vector<std::string> ReceiveClosingLines(const ReceiveResult& result, const std::string& directory) {
  if (result.outcome == Outcome::Done) return {Sha256Line(result.sha256)};
  if (!result.storageMade) return {};
  if (result.placed)
    return {"Kept: the whole file, in place as " + QuotedPath(directory, result.fileName) +
            " before the failure"};
  const KeptPart& kept = result.kept;
  if (kept.blocks > 0)
    return {"Kept: " + Blocks(kept.blocks) + " (" + std::to_string(kept.bytes) + " bytes) in " +
            QuotedPath(directory, kept.name)};
  if (!kept.problem.empty())
    return {"Kept: nothing, the blocks that arrived cannot be kept in " + QuotedPath(directory, kept.name) +
            " (" + EscapeForTerminal(kept.problem) + ")"};
  return {"Kept: nothing, no whole block arrived"};
}

int ExitStatusOf(Outcome outcome, int stopSignal) {
  if (outcome == Outcome::Done) return kExitSuccess;
  if (stopSignal > 0 && stopSignal < 128) return 128 + stopSignal;
  return kExitFailed;
}

}  // namespace morvane::cli
