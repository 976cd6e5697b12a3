// What holds while a send or a receive runs inside its button handler. The
// window takes no input, shows a busy cursor over itself, and yet stays
// alive: the keep-alive of the waits (port/keep_alive.h) hands it its
// pending events, so it repaints and answers its window manager (the close
// box among them). While a wait for the other side lasts, the status
// label's tool tip says whom it waits for and how long it may last.
#pragma once

#include "transfer/peer_wait.h"
#include "ui/display_targets.h"
#include "ui/window_input.h"

namespace morvane::ui {

class OperationScope final {
 public:
  // `status`: the label whose tool tip tells the wait; `peer`: whom the
  // operation's waits wait for; `secondsPerRead`: what a read of the port
  // costs (0: unknown, the bound is told in reads).
  OperationScope(LabelTarget& status, Peer peer, double secondsPerRead);
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

  // Whether an operation runs now.
  static bool Running();
  // From now on until the operation ends its waits are not told: a batch's
  // own figures say how it goes once its first round is planned.
  static void StopTellingWaits();

 private:
  static void HandOff();
  static void WaitBegins(std::uint32_t reads);
  static void WaitEnds();

  OperationInputGuard noInput_;
  LabelTarget& status_;
  Peer peer_;
  double secondsPerRead_;
  bool tellsWaits_ = true;
};

}  // namespace morvane::ui
