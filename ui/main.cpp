// The window program: answers --help and --version and checks for a
// display, which needs nothing but its arguments and environment; then takes
// its port permissions and gives up every capability, chooses the port
// access, shows the one window and runs the event loop until the window is
// closed. It saves nothing.
#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/port_start.h"
#include "port/port_access.h"
#include "sim/simulated_backend.h"
#include "ui/form1.h"
#include "ui/startup_args.h"

namespace {

const char* Variable(const char* name) { return std::getenv(name); }

// While the platform starts: a fatal message means the display could not be
// reached, which ends the program with one clear line instead of an abort.
QtMessageHandler previousHandler = nullptr;
void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fputs(morvane::ui::DisplayUnreachableMessage(Variable).c_str(), stderr);
    std::_Exit(morvane::ui::kExitNoDisplay);
  }
  if (previousHandler) previousHandler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: the arguments and the environment alone, no
  // file, no thread.
  const morvane::ui::StartupDecision startup =
      morvane::ui::DecideStartup(std::vector<std::string>(argv + 1, argv + argc), Variable);
  if (!startup.openWindow) {
    std::fputs(startup.out.c_str(), stdout);
    std::fputs(startup.err.c_str(), stderr);
    return startup.exitStatus;
  }
  // Then, before any thread, plugin or file of the user's exists: the ports.
  morvane::PortStart start = morvane::StartProgramPorts(
      "morvane", std::nullopt, [] { return morvane::sim::MakeSimulatedPortAccess(); });
  if (!start.access) return start.exitStatus;
  morvane::SetPortAccess(start.access.get());
  // A file-size limit makes a received block's write fail, which the
  // receive reports like a full disk, instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);

  previousHandler = qInstallMessageHandler(StartupMessage);
  QApplication application(argc, argv);
  qInstallMessageHandler(previousHandler);
  // A style that draws with the window's own colours (ui/look.h), whatever
  // style and palette the desktop sets.
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
  int status = 0;
  {
    morvane::ui::TForm1 Form1;
    Form1.show();
    status = QApplication::exec();
  }
  morvane::SetPortAccess(nullptr);
  return status;
}
