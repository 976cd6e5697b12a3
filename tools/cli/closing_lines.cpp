/*
 * Builds the closing lines of a transfer or a batch and works out the exit status that goes with
 * them. The line functions return their text and leave the printing to the caller. A digest line
 * appears only for a transfer that is Done, and paths and reasons are escaped before they reach a
 * line.
 */
#include "closing_lines.h"

#include "cli_args.h"
#include "terminal_display.h"
#include "transfer/kept_text.h"

namespace morvane::cli {
namespace {

std::string Sha256Line(const Sha256Digest& digest) { return "sha256: " + HexDigest(digest); }

}  // namespace

std::vector<std::string> SendClosingLines(const SendResult& result) {
  if (result.outcome != Outcome::Done) return {};
  return {Sha256Line(result.sha256)};
}

std::vector<std::string> ReceiveClosingLines(const ReceiveResult& result, const std::string& directory) {
  const auto escaped = [](const std::string& text) { return EscapeForTerminal(text); };
  std::vector<std::string> lines;
  if (result.outcome == Outcome::Done) lines.push_back(Sha256Line(result.sha256));
  // An empty text means there is nothing to report and adds no line. Kept and stale parts are
  // looked at whatever the outcome.
  if (const std::string kept = KeptText(result, directory, escaped); !kept.empty()) lines.push_back(kept);
  if (const std::string stale = StalePartText(result.stalePart, directory, escaped); !stale.empty())
    lines.push_back(stale);
  return lines;
}

std::vector<std::string> BatchSummaryLines(const batch::Report& r) {
  auto count = [](std::uint64_t n, const char* one, const char* many) {
    // Only 1 takes the singular: "1 file", but "0 files".
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::vector<std::string> lines;
  lines.push_back("Batch: " + count(r.files, "file", "files") + ", " + count(r.directories, "folder", "folders") +
                  ": " + std::to_string(r.copied) + " copied, " + std::to_string(r.alreadyThere) +
                  " already there, " + std::to_string(r.failures.size()) + " failed");
  if (r.damagedArrivals > 0 || r.resent > 0)
    lines.push_back("Damaged on arrival: " + std::to_string(r.damagedArrivals) + "; sent again: " +
                    std::to_string(r.resent));
  for (const batch::Failure& f : r.failures)
    lines.push_back("Failed: \"" + EscapeForTerminal(f.path) + "\": " + EscapeForTerminal(f.reason));
  for (const std::string& note : r.notes) lines.push_back("Skipped: " + EscapeForTerminal(note));
  // A batch that ended as Done gets no further line, even if single files failed.
  if (r.end == batch::Report::End::Refused) lines.push_back("Batch refused: " + EscapeForTerminal(r.problem));
  else if (r.end != batch::Report::End::Done) lines.push_back("Batch ended early: " + EscapeForTerminal(r.problem));
  return lines;
}

int BatchExitStatus(const batch::Report& report, int stopSignal) {
  // This comes before the signal, so a batch with everything in place exits with 0 even if a
  // signal arrived.
  if (report.AllInPlace()) return kExitSuccess;
  if (stopSignal > 0 && stopSignal < 128) return 128 + stopSignal;
  return kExitFailed;
}

int ExitStatusOf(Outcome outcome, int stopSignal) {
  if (outcome == Outcome::Done) return kExitSuccess;
  // Signal 2 gives 130. The range keeps the sum at 255 or less, which fits an exit status of eight
  // bits; 0 falls through to the plain failure.
  if (stopSignal > 0 && stopSignal < 128) return 128 + stopSignal;
  return kExitFailed;
}

}  // namespace morvane::cli
