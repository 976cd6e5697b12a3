// The window program: takes its port permissions and gives up every
// capability, chooses the port access, then shows the one window and runs
// the event loop until the window is closed. It takes no arguments of its
// own and saves nothing.
#include <QApplication>
#include <csignal>
#include <memory>

#include "port/port_access.h"
#include "port/port_start.h"
#include "sim/simulated_backend.h"
#include "ui/form1.h"

int main(int argc, char** argv) {
  // First of all: no thread, no plugin and no file of the user's exists yet.
  morvane::PortStart start = morvane::StartProgramPorts(
      "morvane", std::nullopt, [] { return morvane::sim::MakeSimulatedPortAccess(); });
  if (!start.access) return start.exitStatus;
  morvane::SetPortAccess(start.access.get());
  // A file-size limit makes a received block's write fail, which the
  // receive reports like a full disk, instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);

  QApplication application(argc, argv);
  int status = 0;
  {
    morvane::ui::TForm1 Form1;
    Form1.show();
    status = QApplication::exec();
  }
  morvane::SetPortAccess(nullptr);
  return status;
}
