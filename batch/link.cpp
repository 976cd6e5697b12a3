/*
 * Runs each step of a batch as one port operation, begun only after the wait between transfers has
 * succeeded. Long computation goes to a second thread, so that the calling thread can keep
 * signalling the peer. The stop methods hold the stop state and move the peer watch to its closing
 * mode.
 */
#include "batch/link.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "port/handshakes.h"
#include "port/keep_alive.h"
#include "port/peer_watch.h"
#include "port/state.h"

namespace morvane::batch {

Step PortLink::Send(const SendSource& source) {
  if (!BetweenTransfers(true)) return Step{TimeoutOutcome(), false, {}};
  const SendResult result = SendFromSource(source);
  return Step{result.outcome, result.peerCame, result.status.text};
}

Step PortLink::Receive(ReceiveSink& sink) {
  if (!BetweenTransfers(false)) return Step{TimeoutOutcome(), false, {}};
  const ReceiveResult result = ReceiveInto(sink);
  return Step{result.outcome, result.peerCame, result.status.text};
}

void PortLink::Work(const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    work();
    // Set under the mutex, so that the waiting thread cannot test done and then miss the
    // notification.
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_all();
  });
  {
    Working working;
    std::unique_lock<std::mutex> lock(mutex);
    // A beat every millisecond while the work lasts; its end is seen at once.
    while (!finished.wait_for(lock, std::chrono::milliseconds(1), [&] { return done; })) {
      // Released during the port calls, so that the worker can set done meanwhile; wait_for tests
      // it again before it sleeps.
      lock.unlock();
      working.Beat();
      KeepAliveCheck();
      lock.lock();
    }
  }
  // The worker may still be inside notify_all, using this function's locals, so it has to end
  // before they go.
  worker.join();
}

void PortLink::WatchPeer(bool afterArrival) {
  morvane::WatchPeer(afterArrival ? WatchMode::AfterArrival : WatchMode::On, State.DsrPort);
}

bool PortLink::MeetStop() {
  // Raised before the wait, so that two sides stopping together each see the other's state.
  HoldStopState();
  const bool met = AwaitPeerStopState(kStopExchangeLimit);
  // Both hold the stop state while they close: it ends no wait now.
  morvane::WatchPeer(WatchMode::Closing, State.DsrPort);
  return met;
}

void PortLink::HoldBeforeClosing() {
  const auto until = std::chrono::steady_clock::now() + kStopStateBeforeClosing;
  while (std::chrono::steady_clock::now() < until) {
    KeepAliveCheck();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void PortLink::LeaveStopState() { HoldStopState(); }

void PortLink::EndWatch() { morvane::WatchPeer(WatchMode::Off, State.DsrPort); }

}  // namespace morvane::batch
