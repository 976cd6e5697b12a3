#include "port/state.h"

#include <algorithm>
#include <cstring>

#include "port/peer_watch.h"

namespace morvane {

HeadlessDisplay& DefaultDisplay() {
  static HeadlessDisplay display(/*recordEvents=*/false);
  return display;
}

TransferState State;

namespace {
// Points the display targets at the default display; defined after State in
// this file, so it runs after State is constructed.
const bool defaultDisplayAttached = [] {
  DefaultDisplay().Attach();
  return true;
}();
}  // namespace

void ShortString::Assign(std::string_view text) {
  const std::size_t kept = std::min<std::size_t>(text.size(), 255);
  bytes.fill(0);
  bytes[0] = static_cast<std::uint8_t>(kept);
  std::memcpy(bytes.data() + 1, text.data(), kept);
}

void ResetStateForTest() {
  State = TransferState{};
  Limits = WaitLimits{};
  DefaultDisplay().Attach();
  WatchPeer(WatchMode::Off, 0);
  ForgetPeerLines();
}

}  // namespace morvane
