/*
 * Gives the last word on how a batch ended: a stop signal set by then replaces both the ending and
 * the problem passed in; beside it are a folder count and a shared silent observer.
 */
#include "batch/report.h"

#include "port/wait.h"
#include "transfer/messages.h"

namespace morvane::batch {

Observer& NoObserver() {
  static Observer nobody;
  return nobody;
}

std::uint64_t Report::FailedFolders() const {
  std::uint64_t n = 0;
  for (const Failure& f : failures) n += f.folder ? 1 : 0;
  return n;
}

Report Ended(Report report, Report::End end, std::string problem) {
  const bool stopped = StopSignal != 0;
  report.end = stopped ? Report::End::Stopped : end;
  report.problem = stopped ? std::string(msg::Interrupted) : std::move(problem);
  return report;
}

}  // namespace morvane::batch
