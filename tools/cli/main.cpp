// morvane-cli: the send and receive operations for scripts and for machines
// without a desktop.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/first_sink.h"
#include "batch/sender.h"
#include "batch_display.h"
#include "cli_args.h"
#include "closing_lines.h"
#include "host/port_report.h"
#include "host/port_start.h"
#include "port/detection.h"
#include "port/port_access.h"
#include "port/read_cost.h"
#include "port/state.h"
#include "port/wait.h"
#include "sim/simulated_backend.h"
#include "terminal_display.h"
#include "test_seams.h"
#include "text/command_line.h"
#include "transfer/file_io.h"
#include "transfer/messages.h"
#include "transfer/receive.h"
#include "transfer/send.h"

namespace {

constexpr const char* kProgramName = "morvane-cli";

// Like the window's file browser: the process stands in the file's directory
// and the file-name box holds the bare name. When the directory cannot be
// entered, the whole path is kept and the open reports the file not found.
std::string EnterDirectoryOf(const std::string& file) {
  const std::size_t slash = file.find_last_of('/');
  if (slash == std::string::npos) return file;
  const std::string directory = slash == 0 ? "/" : file.substr(0, slash);
  if (::chdir(directory.c_str()) != 0) return file;
  return file.substr(slash + 1);
}

// The receiving directory and those above it, made where they are missing
// (as mkdir -p makes them, with the modes of any new directory).
bool MakeDirectories(const std::string& path, std::string* reason) {
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string upTo = path.substr(0, at);
    if (!upTo.empty() && ::mkdir(upTo.c_str(), 0777) != 0 && errno != EEXIST) {
      *reason = std::strerror(errno);
      return false;
    }
    if (at == std::string::npos) return true;
  }
}

extern "C" void NoteStopSignal(int signal) { morvane::StopSignal = signal; }

// SIGINT, SIGTERM and SIGHUP end a transfer at its next wait, like a
// time-out; the same signal once more ends the process at once. A file-size
// limit makes a write fail like a full disk instead of ending the process.
void CatchSignals() {
  struct sigaction action {};
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::string CurrentDirectory() {
  const std::string directory = morvane::CurrentDirectoryOnDisk();
  return directory.empty() ? "." : directory;
}

void PrintLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

// Several paths, or one directory, go as a batch; one path of anything
// else (a file, a missing name) goes as one transfer, as always. The path
// is looked at as the user named it (file_io.h's OpenOperand).
bool SendsBatch(const morvane::cli::Arguments& a) {
  if (a.single) return false;
  if (a.files.size() > 1 || a.checksum) return true;
  const int fd = morvane::OpenOperand(a.files[0], nullptr);
  struct stat st;
  const bool directory = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if (fd >= 0) ::close(fd);
  return directory;
}

// The batch's summary, on lines of their own: every line drawn on the
// terminal is rubbed out first.
int EndBatch(morvane::cli::TerminalDisplay& terminal, morvane::cli::BatchDisplay& display,
             const morvane::batch::Report& report) {
  terminal.Erase();
  display.Erase();
  PrintLines(morvane::cli::BatchSummaryLines(report));
  const int stopSignal = morvane::StopSignal;
  if (!report.AllInPlace() && stopSignal != 0) std::printf("%s\n", std::string(morvane::msg::Interrupted).c_str());
  std::fflush(stdout);
  morvane::cli::TerminalDisplay::StopTellingPeerWaits();
  return morvane::cli::BatchExitStatus(report, stopSignal);
}

// The end of a single transfer: its closing lines, "interrupted" when a
// stop signal ended it, and the exit status.
int EndTransfer(morvane::Outcome outcome, const std::vector<std::string>& closingLines) {
  PrintLines(closingLines);
  morvane::cli::TerminalDisplay::StopTellingPeerWaits();
  const int stopSignal = morvane::StopSignal;
  if (outcome != morvane::Outcome::Done && stopSignal != 0)
    std::printf("%s\n", std::string(morvane::msg::Interrupted).c_str());
  std::fflush(stdout);
  return morvane::cli::ExitStatusOf(outcome, stopSignal);
}

// What the command does once its port is chosen, with the displays it
// writes to.
class Run {
 public:
  Run(const morvane::cli::Arguments& a, morvane::cli::TerminalDisplay& display, bool onTerminal)
      : a_(a), display_(display), batchDisplay_(stdout, stderr, onTerminal) {
    batchDisplay_.whenPlanned = [] { morvane::cli::TerminalDisplay::StopTellingPeerWaits(); };
  }
  int Send();
  int Receive();

 private:
  int SendBatch();
  int SendFile();

  const morvane::cli::Arguments& a_;
  morvane::cli::TerminalDisplay& display_;
  morvane::cli::BatchDisplay batchDisplay_;
  morvane::batch::PortLink link_;
};

int Run::Send() { return SendsBatch(a_) ? SendBatch() : SendFile(); }

int Run::SendBatch() {
  morvane::batch::SendList list;
  std::string error;
  batchDisplay_.Attach();
  const morvane::batch::ListOptions options{morvane::cli::BatchPartSize(), a_.checksum};
  if (!morvane::batch::ListOperands(a_.files, options, &list, &error, batchDisplay_)) {
    batchDisplay_.Erase();
    std::fprintf(stderr, "%s: %s\n", kProgramName, morvane::cli::EscapeForTerminal(error).c_str());
    return morvane::StopSignal != 0 ? morvane::cli::BatchExitStatus({}, morvane::StopSignal) : morvane::cli::kExitFailed;
  }
  if (const std::string id = morvane::cli::BatchId(); !id.empty()) list.manifest.batchId = id;
  return EndBatch(display_, batchDisplay_, morvane::batch::SendBatch(link_, list, &batchDisplay_));
}

int Run::SendFile() {
  using namespace morvane;
  const SendResult result = SendNamedFile(EnterDirectoryOf(a_.file));
  // A file refused before any handshake: its status, with the fuller
  // account behind it ("File not found!" and why), goes to standard error
  // as well.
  if (result.outcome == Outcome::NotStarted) {
    std::string refusal = result.status.text;
    if (!result.status.detail.empty()) refusal += " (" + result.status.detail + ")";
    std::fprintf(stderr, "%s: %s\n", kProgramName, cli::EscapeForTerminal(refusal).c_str());
  }
  return EndTransfer(result.outcome, cli::SendClosingLines(result));
}

int Run::Receive() {
  using namespace morvane;
  if (a_.single) {
    const ReceiveResult result = ReceiveOperation();
    return EndTransfer(result.outcome, cli::ReceiveClosingLines(result, CurrentDirectory()));
  }
  const batch::FirstReceived r =
      batch::ReceiveWhicheverComes(link_, &batchDisplay_, [this] { batchDisplay_.Attach(); });
  if (r.batch) return EndBatch(display_, batchDisplay_, *r.batch);
  return EndTransfer(r.single.outcome, cli::ReceiveClosingLines(r.single, CurrentDirectory()));
}

// `morvane-cli ports`: the hardware as it is, whatever MORVANE_PORT_ACCESS says.
int ReportPorts(const morvane::cli::Arguments& a) {
  using namespace morvane;
  const PortStart s = StartPorts(nullptr, a.portGiven ? std::optional<PortName>(a.port) : std::nullopt,
                                 RealPortStartDeps(sim::MakeSimulatedPortAccess));
  if (!s.access) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, s.failure.c_str());
    return kExitUsageError;
  }
  for (const std::string& line : PortReportLines(s.list)) std::printf("%s\n", cli::EscapeForTerminal(line).c_str());
  return AnyUsableEcpPort(s.list) ? cli::kExitSuccess : cli::kExitFailed;
}

// Sends or receives over the port the arguments name, once it is reached
// (its permissions taken, every capability given up).
int Transfer(const morvane::cli::Arguments& a) {
  using namespace morvane;
  PortStart start = StartProgramPorts(kProgramName, a.port, sim::MakeSimulatedPortAccess);
  if (!start.access) return start.exitStatus;
  if (start.list.named < 0) {
    std::fprintf(stderr, "%s: the kernel lists no port %s\n", kProgramName, cli::PortNameText(a.port).c_str());
    return kExitUsageError;
  }
  const PortEntry chosen = start.list.ports[static_cast<std::size_t>(start.list.named)];
  if (!a.directory.empty()) {
    std::string reason;
    if (!MakeDirectories(a.directory, &reason) || ::chdir(a.directory.c_str()) != 0) {
      if (reason.empty()) reason = std::strerror(errno);
      std::fprintf(stderr, "%s: cannot enter the directory \"%s\": %s\n", kProgramName,
                   cli::EscapeForTerminal(a.directory).c_str(), reason.c_str());
      return cli::kExitFailed;
    }
  }
  ScopedPortAccess access(*start.access);
  cli::TakeTestWaitLimits();

  const bool onTerminal = ::isatty(STDERR_FILENO) == 1;
  cli::TerminalDisplay display(stdout, stderr, onTerminal);
  display.Attach();
  if (const PortSelection taken = ChoosePort(chosen.base, chosen.ecpBlock); !taken.Usable())
    std::fprintf(stderr, "%s: the port %s cannot be used: %s\n", kProgramName, chosen.name.c_str(),
                 taken.reason.c_str());
  // On a terminal the waits for the other side are told in time: a wait is
  // counted in reads, so what a read of the status register costs here
  // (the port's bus, or the simulated cable's setting) gives its bound.
  if (onTerminal && State.PortValid != 0) {
    display.ExpectPeer(a.command == cli::Command::Send ? cli::Peer::Receiver : cli::Peer::Sender,
                       SecondsPerRead(State.DsrPort));
    display.TellPeerWaits();
  }
  Run run(a, display, onTerminal);
  return a.command == cli::Command::Send ? run.Send() : run.Receive();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace morvane;
  std::signal(SIGPIPE, SIG_IGN);
  CatchSignals();

  const cli::ParseResult parsed = cli::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok) {
    std::fputs(UsageErrorLines(kProgramName, parsed.error).c_str(), stderr);
    return kExitUsageError;
  }
  const cli::Arguments& a = parsed.arguments;
  switch (a.command) {
    case cli::Command::Help: std::fputs(cli::UsageText(kProgramName).c_str(), stdout); return cli::kExitSuccess;
    case cli::Command::Version: std::fputs(VersionLine(kProgramName).c_str(), stdout); return cli::kExitSuccess;
    // Before anything else: the port permissions, then no capability at all.
    case cli::Command::Ports: return ReportPorts(a);
    case cli::Command::Send:
    case cli::Command::Receive: return Transfer(a);
  }
  return kExitUsageError;
}
