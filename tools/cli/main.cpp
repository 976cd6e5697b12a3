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
#include "text/command_line.h"
#include "batch/receiver.h"
#include "batch/sender.h"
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
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

void PrintLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

// The display that says so when a wait for the peer begins; not once a
// batch has begun to move its files (its own line shows how it goes).
morvane::cli::TerminalDisplay* waitShower = nullptr;
bool batchUnderWay = false;
void ShowPeerWait(std::uint32_t reads) {
  if (!batchUnderWay) waitShower->ShowPeerWait(reads);
}

// Several paths, or one directory, go as a batch; one path of anything
// else (a file, a missing name) goes as one transfer, as always.
bool SendsBatch(const morvane::cli::Arguments& a) {
  if (a.single) return false;
  if (a.files.size() > 1) return true;
  struct stat st;
  return ::stat(a.files[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The part size a batch's sender uses: below 2 GiB always; tests may ask
// for smaller parts so that a file in several parts stays quick to move.
std::uint32_t PartSize() {
  const char* asked = std::getenv("MORVANE_TEST_PART_SIZE");
  if (!asked) return morvane::batch::kPartSize;
  const unsigned long long value = std::strtoull(asked, nullptr, 10);
  return value >= 1 && value <= morvane::batch::kPartSize ? static_cast<std::uint32_t>(value) : morvane::batch::kPartSize;
}

class BatchObserver final : public morvane::batch::Observer {
 public:
  explicit BatchObserver(morvane::cli::BatchDisplay& display) : display_(display) {}
  void Planned(std::uint64_t files, std::uint64_t bytes) override {
    batchUnderWay = true;
    display_.Planned(files, bytes);
  }
  void TransferBegins(const std::string& path, std::uint64_t bytes, int round) override {
    display_.TransferBegins(path, bytes, round);
  }
  void TransferEnds(std::uint64_t files) override { display_.TransferEnds(files); }

 private:
  morvane::cli::BatchDisplay& display_;
};

int EndBatch(morvane::cli::BatchDisplay& display, const morvane::batch::Report& report) {
  display.Erase();
  PrintLines(morvane::cli::BatchSummaryLines(report));
  const int stopSignal = morvane::StopSignal;
  if (!report.AllInPlace() && stopSignal != 0) std::printf("%s\n", std::string(morvane::msg::Interrupted).c_str());
  std::fflush(stdout);
  morvane::PeerWaitBegins = nullptr;
  return morvane::cli::BatchExitStatus(report, stopSignal);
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
  if (a.command == cli::Command::Help) {
    std::fputs(cli::UsageText(kProgramName).c_str(), stdout);
    return cli::kExitSuccess;
  }
  if (a.command == cli::Command::Version) {
    std::fputs(VersionLine(kProgramName).c_str(), stdout);
    return cli::kExitSuccess;
  }

  // Before anything else: the port permissions, then no capability at all.
  if (a.command == cli::Command::Ports) {
    // The hardware as it is, whatever MORVANE_PORT_ACCESS says.
    const PortStart s = StartPorts(nullptr, a.portGiven ? std::optional<PortName>(a.port) : std::nullopt,
                                   RealPortStartDeps(sim::MakeSimulatedPortAccess));
    if (!s.access) {
      std::fprintf(stderr, "%s: %s\n", kProgramName, s.failure.c_str());
      return kExitUsageError;
    }
    for (const std::string& line : PortReportLines(s.list))
      std::printf("%s\n", cli::EscapeForTerminal(line).c_str());
    return AnyUsableEcpPort(s.list) ? cli::kExitSuccess : cli::kExitFailed;
  }
  PortStart start = StartProgramPorts(kProgramName, a.port, sim::MakeSimulatedPortAccess);
  if (!start.access) return start.exitStatus;
  if (start.list.named < 0) {
    std::fprintf(stderr, "%s: the kernel lists no port %s\n", kProgramName,
                 cli::PortNameText(a.port).c_str());
    return kExitUsageError;
  }
  const PortEntry chosen = start.list.ports[static_cast<std::size_t>(start.list.named)];

  if (!a.directory.empty() && ::chdir(a.directory.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot enter the directory \"%s\": %s\n", kProgramName,
                 cli::EscapeForTerminal(a.directory).c_str(), std::strerror(errno));
    return kExitUsageError;
  }

  ScopedPortAccess access(*start.access);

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
    waitShower = &display;
    PeerWaitBegins = ShowPeerWait;
  }

  cli::BatchDisplay batchDisplay(stderr, onTerminal);
  BatchObserver observer(batchDisplay);
  batch::PortLink link;
  Outcome outcome;
  if (a.command == cli::Command::Send && SendsBatch(a)) {
    batch::SendList list;
    std::string error;
    if (!batch::ListOperands(a.files, PartSize(), &list, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgramName, cli::EscapeForTerminal(error).c_str());
      return cli::kExitFailed;
    }
    batchDisplay.Attach();
    return EndBatch(batchDisplay, batch::SendBatch(link, list, &observer));
  }
  if (a.command == cli::Command::Send) {
    const std::string name = EnterDirectoryOf(a.file);
    State.Edit1->SetText(name);
    State.FilePath = name;
    State.NoFileSelected = 0;
    const SendResult result = SendOperation();
    outcome = result.outcome;
    // A file refused before any handshake: its status, with the fuller
    // account behind it ("File not found!" and why), goes to standard error
    // as well.
    if (outcome == Outcome::NotStarted) {
      std::string refusal = display.Label12.Text();
      if (const std::string detail = display.Label12.Detail(); !detail.empty()) refusal += " (" + detail + ")";
      std::fprintf(stderr, "%s: %s\n", kProgramName, cli::EscapeForTerminal(refusal).c_str());
    }
    PrintLines(cli::SendClosingLines(result));
  } else if (a.single) {
    const ReceiveResult result = ReceiveOperation();
    outcome = result.outcome;
    PrintLines(cli::ReceiveClosingLines(result, CurrentDirectory()));
  } else {
    batch::FirstSink first;
    first.whenBatchBegins = [&] { batchDisplay.Attach(); };
    const ReceiveResult result = ReceiveInto(first);
    if (result.outcome == Outcome::Done && first.IsBatch())
      return EndBatch(batchDisplay, batch::ReceiveBatch(link, first.Text(), &observer, first.Problem()));
    outcome = result.outcome;
    PrintLines(cli::ReceiveClosingLines(result, CurrentDirectory()));
  }
  PeerWaitBegins = nullptr;
  const int stopSignal = StopSignal;
  if (outcome != Outcome::Done && stopSignal != 0) std::printf("%s\n", std::string(msg::Interrupted).c_str());
  std::fflush(stdout);
  return cli::ExitStatusOf(outcome, stopSignal);
}
