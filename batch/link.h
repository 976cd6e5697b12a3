// What a batch is made of: ordinary single transfers in either direction,
// and the lines between them. The batch's two sides run their sequences
// against this interface; the port's own (PortLink) runs each step as a
// send or receive operation with the port's rules between steps, and tests
// put a scripted far end behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
  // Runs `work` (which touches neither the port nor the display) to its end
  // while the peer is shown that this side works.
  virtual void Work(const std::function<void()>& work) { work(); }
  // From the next step on the waits are the batch's (port/peer_watch.h):
  // `afterArrival`: once the peer meets the next first turnaround.
  virtual void WatchPeer(bool afterArrival) { (void)afterArrival; }
  // The stop: holds the stop state and waits for the peer's. False when the
  // peer did not show it in time.
  virtual bool MeetStop() { return true; }
  // The batch's receiver, before its closing document: holds the stop state
  // a little longer, so that the sender has seen it.
  virtual void HoldBeforeClosing() {}
  // The side that was stopped, at its end: the stop state stays up.
  virtual void LeaveStopState() {}
  // The batch ended: the waits are counted again.
  virtual void EndWatch() {}
};

// Each step a send or receive operation over the chosen port, with the
// port's rule between transfers before it (port/handshakes.h).
class PortLink final : public Link {
 public:
  Step Send(const SendSource& source) override;
  Step Receive(ReceiveSink& sink) override;
  void Work(const std::function<void()>& work) override;
  void WatchPeer(bool afterArrival) override;
  bool MeetStop() override;
  void HoldBeforeClosing() override;
  void LeaveStopState() override;
  void EndWatch() override;
};

}  // namespace morvane::batch
