// The other PC for the cross-process handshake test: runs one side of the
// phase flow (phase_flow.h) over the shared-memory cable, port 378h, and
// prints what it saw on one line:
//
//   handshake_peer sender N       -> "ok verdicts 2 0 ..."
//   handshake_peer receiver V...  -> "ok header 1 chunks K"
//
// (or the phase where it stopped instead of "ok"). Exit status 0 when it ran
// through, 1 when it stopped, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "phase_flow.h"
#include "port/detection.h"
#include "sim/simulated_backend.h"

int main(int argc, char** argv) {
  using namespace morvane;
  const std::string role = argc >= 3 ? argv[1] : "";
  if (role != "sender" && role != "receiver") {
    std::fprintf(stderr, "usage: handshake_peer sender N | handshake_peer receiver V...\n");
    return 2;
  }
  std::unique_ptr<PortAccess> backend = sim::MakeSimulatedPortAccess();
  ScopedPortAccess scoped(*backend);
  ComboBox2Change(1);  // 378h
  if (State.PortValid != 1) {
    std::fprintf(stderr, "handshake_peer: port 378h is not a valid ECP port\n");
    return 1;
  }

  test::FlowResult r;
  std::string line;
  if (role == "sender") {
    r = test::RunSenderFlow(std::atoi(argv[2]));
    line = r.stoppedAt + " verdicts";
    for (int v : r.verdicts) line += " " + std::to_string(v);
  } else {
    std::vector<int> verdicts;
    for (int i = 2; i < argc; ++i) verdicts.push_back(std::atoi(argv[i]));
    r = test::RunReceiverFlow(verdicts);
    line = r.stoppedAt + " header " + std::to_string(r.headerIntact ? 1 : 0) + " chunks " +
           std::to_string(r.chunksIntact);
  }
  std::printf("%s\n", line.c_str());
  return r.stoppedAt == "ok" ? 0 : 1;
}
