// The window program: chooses the port access, then shows the one window
// and runs the event loop until the window is closed. It takes no
// arguments of its own and saves nothing.
#include <QApplication>
#include <memory>

#include "port/access_choice.h"
#include "port/port_access.h"
#include "sim/simulated_backend.h"
#include "ui/form1.h"

int main(int argc, char** argv) {
  int exitStatus = 0;
  std::unique_ptr<morvane::PortAccess> access = morvane::StartPortAccess(
      [] { return morvane::sim::MakeSimulatedPortAccess(); }, &exitStatus, "morvane");
  if (!access) return exitStatus;
  morvane::SetPortAccess(access.get());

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
