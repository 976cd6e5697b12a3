// morvane-test-far-batch: a far end of the batch protocol, version 2,
// written from docs/batch.md alone, for the tests of morvane-cli's batches.
// It shares none of the batch layer's code; it uses the single transfer
// (transfer/) for each step, and drives the lines between the steps itself.
//
//   morvane-test-far-batch send [--withdraw NAME] [--lie-prefix NAME]
//       [--manifest-version N] [--stop-after-transfers N]
//       [--bundle-size N] [--part-size N] PATH...
//       (the bundle size is Morvane's 1 MiB, or the part size where that
//       is smaller, unless given)
//   morvane-test-far-batch receive [--dir DIR] [--hold PATH=BYTES]
//       [--stop-after-transfers N] [--stop-after-bytes N]
//
// It talks over the simulated cable in shared memory at port 378h (the
// cable's namespace from MORVANE_CABLE_NAMESPACE) and ends with one
// summary line on standard output (plan.h: SummaryLine); what failed and
// why goes to standard error, each line starting "far: ". Exit status 0
// when the batch ran to its end with every file and folder in place, 1
// otherwise, 2 on a usage error.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "documents.h"
#include "lines.h"
#include "port/detection.h"
#include "port/state.h"
#include "receiver.h"
#include "sender.h"
#include "sim/simulated_backend.h"

namespace {

int Usage(const std::string& what) {
  std::fprintf(stderr,
               "morvane-test-far-batch: %s\n"
               "usage: morvane-test-far-batch send [--withdraw NAME] [--lie-prefix NAME] [--manifest-version N]\n"
               "           [--stop-after-transfers N] [--bundle-size N] [--part-size N] PATH...\n"
               "       morvane-test-far-batch receive [--dir DIR] [--hold PATH=BYTES] [--stop-after-transfers N]\n"
               "           [--stop-after-bytes N]\n",
               what.c_str());
  return 2;
}

bool ReadNumber(const char* text, std::uint64_t max, std::uint64_t* value) {
  const auto n = farend::Number(text, max);
  if (!n) return false;
  *value = *n;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace farend;
  if (argc < 2) return Usage("send or receive?");
  const std::string role = argv[1];
  SenderOptions send;
  ReceiverOptions receive;
  bool bundleGiven = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    std::uint64_t n = 0;
    if (arg == "--stop-after-transfers" && hasValue) {
      if (!ReadNumber(argv[++i], 1000000000, &n)) return Usage("not a number of transfers: " + std::string(argv[i]));
      send.stopAfterTransfers = receive.stopAfterTransfers = static_cast<std::int64_t>(n);
    } else if (role == "send" && arg == "--withdraw" && hasValue) {
      send.withdraw.push_back(argv[++i]);
    } else if (role == "send" && arg == "--lie-prefix" && hasValue) {
      send.liePrefix.push_back(argv[++i]);
    } else if (role == "send" && arg == "--manifest-version" && hasValue) {
      if (!ReadNumber(argv[++i], 1000000, &send.manifestVersion)) return Usage("not a version: " + std::string(argv[i]));
    } else if (role == "send" && arg == "--bundle-size" && hasValue) {
      if (!ReadNumber(argv[++i], kReceiverBundleLimit, &send.bundleSize)) return Usage("not a bundle size: " + std::string(argv[i]));
      bundleGiven = true;
    } else if (role == "send" && arg == "--part-size" && hasValue) {
      if (!ReadNumber(argv[++i], kMaxPartSize, &send.partSize) || send.partSize == 0)
        return Usage("not a part size: " + std::string(argv[i]));
    } else if (role == "receive" && arg == "--stop-after-bytes" && hasValue) {
      if (!ReadNumber(argv[++i], kMaxFileSize, &n)) return Usage("not a number of bytes: " + std::string(argv[i]));
      receive.stopAfterBytes = static_cast<std::int64_t>(n);
    } else if (role == "receive" && arg == "--dir" && hasValue) {
      receive.dir = argv[++i];
    } else if (role == "receive" && arg == "--hold" && hasValue) {
      const std::string hold = argv[++i];
      const std::size_t equals = hold.rfind('=');
      if (equals == std::string::npos || equals == 0 || !ReadNumber(hold.c_str() + equals + 1, kMaxFileSize, &n))
        return Usage("not PATH=BYTES: " + hold);
      receive.hold.emplace_back(hold.substr(0, equals), n);
    } else if (role == "send" && (arg.empty() || arg[0] != '-')) {
      send.operands.push_back(arg);
    } else {
      return Usage("unknown argument: " + arg);
    }
  }
  if (role != "send" && role != "receive") return Usage("send or receive?");
  if (role == "send" && send.operands.empty()) return Usage("nothing to send");
  // Morvane's bundle size, or the part size where that is smaller.
  if (!bundleGiven) send.bundleSize = std::min(send.bundleSize, send.partSize);
  if (send.bundleSize > send.partSize) return Usage("the bundle size is above the part size");

  std::unique_ptr<morvane::PortAccess> backend = morvane::sim::MakeSimulatedPortAccess();
  morvane::ScopedPortAccess scoped(*backend);
  morvane::ComboBox2Change(1);  // 378h
  if (morvane::State.PortValid != 1) {
    std::fprintf(stderr, "morvane-test-far-batch: port 378h is not a valid ECP port\n");
    return 1;
  }
  InstallStopSignals();
  return role == "send" ? RunSender(send) : RunReceiver(receive);
}
