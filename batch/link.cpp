#include "batch/link.h"

#include "port/handshakes.h"

namespace morvane::batch {

Step PortLink::Send(const SendSource& source) {
  BetweenTransfers(true);
  const SendResult result = SendFromSource(source);
  return Step{result.outcome, result.peerCame, result.status.text};
}

Step PortLink::Receive(ReceiveSink& sink) {
  BetweenTransfers(false);
  const ReceiveResult result = ReceiveInto(sink);
  return Step{result.outcome, result.peerCame, result.status.text};
}

}  // namespace morvane::batch
