// What a batch is made of: ordinary single transfers in either direction.
// The batch's two sides run their sequences against this interface; the
// port's own (PortLink) runs each step as a send or receive operation, and
// tests put a scripted far end behind it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/outcome.h"
#include "transfer/receive.h"
#include "transfer/send.h"

namespace morvane::batch {

// How one step of a batch ended, and whether the peer took part at all (a
// send whose first turnaround nobody met, a receive that got no header:
// the peer is gone, stopped, or out of step).
struct Step {
  Outcome outcome = Outcome::NotStarted;
  bool peerCame = false;
  std::string status;  // the transfer's last status text ("03 ECP timeout, ...")
};

class Link {
 public:
  virtual ~Link() = default;
  virtual Step Send(const SendSource& source) = 0;
  virtual Step Receive(ReceiveSink& sink) = 0;
};

// Each step a send or receive operation over the chosen port. The steps
// follow each other at once, so before each the port's rule between
// transfers lets the other side see this one idle (port/handshakes.h).
class PortLink final : public Link {
 public:
  Step Send(const SendSource& source) override;
  Step Receive(ReceiveSink& sink) override;
};

}  // namespace morvane::batch
