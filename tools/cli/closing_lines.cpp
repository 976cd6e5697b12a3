/*
 * Turns the result of a transfer or a batch into the lines to print and the exit status; the
 * printing is left to the caller.
 */
#include "closing_lines.h"

#include "cli_args.h"
#include "terminal_display.h"
#include "batch/summary.h"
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
  // The three lines are tested apart from each other, so one result may give several of them, or
  // none.
  if (result.outcome == Outcome::Done) lines.push_back(Sha256Line(result.sha256));
  if (const std::string kept = KeptText(result, directory, escaped); !kept.empty()) lines.push_back(kept);
  if (const std::string stale = StalePartText(result.stalePart, directory, escaped); !stale.empty())
    lines.push_back(stale);
  return lines;
}

std::vector<std::string> BatchSummaryLines(const batch::Report& r) {
  std::vector<std::string> lines = batch::SummaryLines(r);
  for (std::string& line : lines) line = EscapeForTerminal(line);
  return lines;
}

int BatchExitStatus(const batch::Report& report, int stopSignal) {
  // Asked before the signal, so a signal that came once everything was in place still gives 0.
  if (report.AllInPlace()) return kExitSuccess;
  // The bounds keep the sum within 129 to 255, which fits the eight bits of an exit status: SIGINT
  // (2) gives 130.
  if (stopSignal > 0 && stopSignal < 128) return 128 + stopSignal;
  return kExitFailed;
}

int ExitStatusOf(Outcome outcome, int stopSignal) {
  // The order is that of BatchExitStatus: success outranks a signal.
  if (outcome == Outcome::Done) return kExitSuccess;
  if (stopSignal > 0 && stopSignal < 128) return 128 + stopSignal;
  return kExitFailed;
}

}  // namespace morvane::cli
