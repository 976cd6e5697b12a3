// morvane-cli: the send and receive operations for scripts and for machines
// without a desktop.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_args.h"
#include "port/access_choice.h"
#include "port/detection.h"
#include "port/port_access.h"
#include "port/state.h"
#include "sim/simulated_backend.h"
#include "terminal_display.h"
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

}  // namespace

int main(int argc, char** argv) {
  using namespace morvane;
  std::signal(SIGPIPE, SIG_IGN);

  const cli::ParseResult parsed = cli::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgramName, parsed.error.c_str(), kProgramName);
    return cli::kExitUsage;
  }
  const cli::Arguments& a = parsed.arguments;
  if (a.command == cli::Command::Help) {
    std::fputs(cli::UsageText(kProgramName).c_str(), stdout);
    return cli::kExitSuccess;
  }
  if (!a.directory.empty() && ::chdir(a.directory.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot enter the directory \"%s\": %s\n", kProgramName,
                 cli::EscapeForTerminal(a.directory).c_str(), std::strerror(errno));
    return cli::kExitUsage;
  }

  int exitStatus = 0;
  const auto backend = StartPortAccess(sim::MakeSimulatedPortAccess, &exitStatus, kProgramName);
  if (!backend) return exitStatus;
  ScopedPortAccess access(*backend);

  cli::TerminalDisplay display(stdout, stderr, ::isatty(STDERR_FILENO) == 1);
  display.Attach();
  ComboBox2Change(a.portIndex);

  bool succeeded;
  if (a.command == cli::Command::Send) {
    const std::string name = EnterDirectoryOf(a.file);
    State.Edit1->SetText(name);
    State.FilePath = name;
    State.NoFileSelected = 0;
    SendOperation();
    succeeded = State.Label12->Text() == msg::DataTransmitted;
  } else {
    ReceiveOperation();
    succeeded = State.Label12->Text() == msg::DataReceived;
  }
  return succeeded ? cli::kExitSuccess : cli::kExitFailed;
}
