// What the tests of batches between two morvane-cli processes share: a
// batch run to its end on both sides, and the lines they print.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace morvane::clitest {

struct BatchRun {
  int sent = -1, received = -1;
  std::string so, ro;
};

inline std::string LineStarting(const std::string& out, const std::string& start) {
  for (const auto& l : Lines(out))
    if (l.rfind(start, 0) == 0) return l;
  return {};
}

// The summary's first line, "Batch: ...".
inline std::string BatchLine(const std::string& out) { return LineStarting(out, "Batch: "); }

// The crossed count of the first byte of the first file transfer's header:
// every byte written into a FIFO before it crossed (the capture lists each
// data-FIFO access of both ends in order), and that header is the first
// the sender (end B) writes with the name "morvane-batch.file".
inline std::uint64_t FirstFileHeaderAt(const std::string& capture) {
  std::string written;  // every byte written, both ends, in order
  std::string bWritten;
  std::vector<std::uint64_t> bAt;  // the crossed count of each of B's bytes
  for (const std::string& line : Lines(capture)) {
    if (line.size() < 7 || line[2] != 'w') continue;
    const bool word = line.substr(4, 2) == "16";
    const unsigned long value = std::stoul(line.substr(word ? 7 : 6), nullptr, 16);
    const int count = word ? 2 : 1;
    for (int i = 0; i < count; ++i) {
      const char byte = static_cast<char>((value >> (8 * i)) & 0xFF);
      if (line[0] == 'B') {
        bWritten.push_back(byte);
        bAt.push_back(written.size());
      }
      written.push_back(byte);
    }
  }
  const std::size_t name = bWritten.find(std::string("\x13\x12") + "morvane-batch.file");
  return name == std::string::npos || name < 4 ? 0 : bAt[name - 4];
}

class CliBatch : public CliTransfer {
 protected:
  void SetUp() override {
    CliTransfer::SetUp();
    MakeCable(16, 16);
  }
  // Receiver first, then the sender; both to their end. `during` runs once
  // both have started. A receiver with `sizeLimit` may write no file beyond
  // that many bytes.
  BatchRun Batch(const std::vector<std::string>& sendArgs, const std::function<void(Process&, Process&)>& during = {},
            rlim_t sizeLimit = RLIM_INFINITY, std::vector<std::string> receiveArgs = {}) {
    if (receiveArgs.empty()) receiveArgs = ReceiveArgs();
    std::unique_ptr<Process> receiver;
    WithFileSizeLimit(sizeLimit,
                      [&] { receiver = StartWith(receiverEnvironment_, receiveArgs, dir_ + "/receive.out"); });
    BatchRun r;
    WaitUntilFirstIsWaiting(*receiver);
    if (::testing::Test::HasFatalFailure()) return r;
    Process sender(sendArgs, dir_ + "/send.out");
    if (during) during(sender, *receiver);
    r.sent = sender.Wait();
    r.received = receiver->Wait();
    r.so = sender.Output() + sender.Errors();
    r.ro = receiver->Output() + receiver->Errors();
    return r;
  }
  std::vector<std::string> Send(const std::vector<std::string>& names) const {
    std::vector<std::string> args = {Cli(), "send"};
    for (const auto& n : names) args.push_back(Src(n));
    return args;
  }
  // src/<from> and dst/<to> hold the same bytes, mode and time.
  void ExpectSame(const std::string& from, const std::string& to) {
    SCOPED_TRACE(to);
    struct stat a, b;
    ASSERT_EQ(::lstat(Src(from).c_str(), &a), 0);
    ASSERT_EQ(::lstat(Dst(to).c_str(), &b), 0) << "missing";
    EXPECT_EQ(a.st_mode, b.st_mode);
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
    EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
    if (S_ISREG(a.st_mode)) {
      EXPECT_TRUE(ReadFile(Src(from)) == ReadFile(Dst(to))) << "the bytes differ";
    }
  }
  void ExpectSame(const std::string& path) { ExpectSame(path, path); }
  // What the receiver's environment gets on top of the test's.
  Environment receiverEnvironment_;
  // Data bytes that reached the receiver's end since the counters were set to 0.
  std::uint64_t BytesIn() {
    std::string error;
    const auto info = sim::ShowCable(ns_, kPort, &error);
    EXPECT_TRUE(info.has_value()) << error;
    return info ? info->ends[0].counters.bytesIn : 0;
  }
  // Bytes the cable damaged on the way to either end since the counters were set to 0.
  std::uint64_t BytesCorrupted() {
    std::string error;
    const auto info = sim::ShowCable(ns_, kPort, &error);
    EXPECT_TRUE(info.has_value()) << error;
    return info ? info->ends[0].counters.bytesCorrupted + info->ends[1].counters.bytesCorrupted : 0;
  }
  void ResetCounters(std::optional<std::uint32_t> accessCostNs = std::nullopt) {
    sim::CableChange change;
    change.resetCounters = true;
    change.accessCostNs = accessCostNs;
    Change(change);
  }
  // A new cable in place of the one there, with no counts and no faults.
  void FreshCable(int bits) {
    std::string error;
    sim::RemoveCable(ns_, kPort, &error);
    MakeCable(bits, bits);
  }
  void SetTime(const std::string& path, long seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
};

}  // namespace morvane::clitest
