// Far ends of a batch scripted in the tests: the documents the far end sends
// are written out by the tests' own code (packed with zlib's own one-call
// functions), and what the side under test sends back is read by it, line
// for line.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/documents.h"
#include "batch/receiver.h"
#include "fixture.h"
#include "transfer/sha256.h"

namespace morvane::test {

using batch::Step;

inline std::string HexOf(const std::string& bytes) {
  Sha256 sha;
  sha.Update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return HexDigest(sha.Finish());
}

// A document as the far end writes it: its lines, then "end" and the
// digest of everything before.
inline std::string Closed(const std::string& body) { return body + "end " + HexOf(body) + "\n"; }

inline const std::string kId = "0123456789abcdef0123456789abcdef";

// A document as it travels, packed and unpacked by the far end's own code
// (zlib's one-call functions): the first line as it stands, the rest one
// zlib stream.
inline std::string Packed(const std::string& document) {
  const std::size_t cut = document.find('\n') + 1;
  const std::string rest = document.substr(cut);
  std::string out(compressBound(rest.size()), '\0');
  uLongf length = out.size();
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(rest.data()),
                      rest.size(), Z_BEST_COMPRESSION),
            Z_OK);
  out.resize(length);
  return document.substr(0, cut) + out;
}
inline std::string Unpacked(const std::string& travelled) {
  const std::size_t cut = travelled.find('\n') + 1;
  EXPECT_GT(cut, 0u) << "no first line";
  const std::string rest = travelled.substr(cut);
  for (uLongf room = 4096;; room *= 2) {
    std::string out(room, '\0');
    uLongf length = room;
    const int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                                  reinterpret_cast<const Bytef*>(rest.data()), rest.size());
    if (status == Z_BUF_ERROR && room < (64u << 20)) continue;
    EXPECT_EQ(status, Z_OK) << "the document's packed part";
    out.resize(length);
    return travelled.substr(0, cut) + out;
  }
}

inline std::string FileLine(const std::string& path, const std::string& content, const char* mode = "0644") {
  return "f " + std::to_string(content.size()) + " " + HexOf(content) + " " + mode + " 1700000000 5 " + path + "\n";
}
inline std::string DirLine(const std::string& path) { return "d 0755 1700000000 0 " + path + "\n"; }

// Every file alone unless `bundleSize` says otherwise.
inline std::string ManifestOf(const std::vector<std::string>& entries, std::uint32_t partSize = 2147408880,
                       std::string count = "", std::uint32_t bundleSize = 0) {
  std::string body = "morvane-batch manifest 1 " + kId + "\npart-size " + std::to_string(partSize) +
                     "\nbundle-size " + std::to_string(bundleSize) + "\nentries " +
                     (count.empty() ? std::to_string(entries.size()) : count) + "\n";
  for (const std::string& e : entries) body += e;
  return Closed(body);
}

inline std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The lines of a document the side under test sent, between its first
// line (and its count) and its closing digest, which must match.
inline std::vector<std::string> BodyOf(const std::string& document) {
  std::vector<std::string> lines = LinesOf(document);
  EXPECT_GE(lines.size(), 2u) << document;
  if (lines.size() < 2) return {};
  const std::size_t cut = document.rfind("end ");
  EXPECT_EQ(lines.back(), "end " + HexOf(document.substr(0, cut))) << document;
  return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
}

// Reads what a send operation would put on the wire: `size` bytes of the
// descriptor from its position.
inline std::string ReadSource(const SendSource& s) {
  std::string data(static_cast<std::size_t>(s.size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(s.fd, data.data() + got, data.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

// Feeds one transfer into a sink the way a receive does: the header's name
// and size, the data in blocks, the finish.
inline Step Feed(ReceiveSink& sink, const std::string& name, const std::string& data, std::int32_t announced = -1) {
  std::string reason;
  const std::int32_t size = announced >= 0 ? announced : static_cast<std::int32_t>(data.size());
  if (sink.Begin(name, size, &reason) != ReceiveSink::Choice::Take) return Step{Outcome::Refused, true, {}};
  for (std::size_t at = 0; at < data.size(); at += kFullBlock) {
    const std::string block = data.substr(at, kFullBlock);
    if (!sink.Append(reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<std::int32_t>(block.size()),
                     &reason)) {
      sink.Abandon();
      return Step{Outcome::FileFailed, true, {}};
    }
  }
  if (!sink.Finish(&reason)) {
    sink.Abandon();
    return Step{Outcome::FileFailed, true, {}};
  }
  return Step{Outcome::Done, true, {}};
}

// A far sender: the transfers it has queued for the receiver under test, and
// everything that receiver sent back.
class ScriptedSender final : public batch::Link {
 public:
  std::deque<std::string> files;  // data of the file transfers, in order
  std::vector<std::string> sent;  // the receiver's documents
  Step Send(const SendSource& s) override {
    sent.push_back(Unpacked(ReadSource(s)));
    return Step{Outcome::Done, true, {}};
  }
  Step Receive(ReceiveSink& sink) override {
    if (files.empty()) return Step{Outcome::TimedOut, false, {}};
    const std::string data = files.front();
    files.pop_front();
    return Feed(sink, std::string(batch::kFileName), data);
  }
};

// A far receiver: it gets every transfer the sender under test makes, and
// answers each of its receives with what `reply` writes from them.
class ScriptedReceiver final : public batch::Link {
 public:
  struct Got {
    std::string name, data;
  };
  std::vector<Got> got;
  std::function<std::optional<std::string>(const std::vector<Got>&)> reply;
  Step Send(const SendSource& s) override {
    const std::string data = ReadSource(s);
    got.push_back(Got{s.wireName, s.wireName == batch::kManifestName ? Unpacked(data) : data});
    return Step{Outcome::Done, true, {}};
  }
  Step Receive(ReceiveSink& sink) override {
    const auto document = reply(got);
    if (!document) return Step{Outcome::TimedOut, false, {}};
    return Feed(sink, "reply", Packed(*document));
  }
};

class BatchTest : public OperationTest {
 protected:
  void SetUp() override {
    OperationTest::SetUp();
    ASSERT_EQ(::mkdir("in", 0755), 0);
    ASSERT_EQ(::mkdir("outside", 0755), 0);
    WriteFile("outside/keep", Bytes{'k'});
    outside_ = dir_ + "/outside";
  }
  // Runs the receiver in "in" with `manifest`; back in the test's directory
  // afterwards.
  batch::Report Receive(const std::string& manifest, ScriptedSender& far) {
    EXPECT_EQ(::chdir("in"), 0);
    batch::Report report = batch::ReceiveBatch(far, manifest, nullptr);
    EXPECT_EQ(::chdir(".."), 0);
    return report;
  }
  std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    FILE* p = ::popen(("cd '" + dir + "' && find . -mindepth 1 | sort").c_str(), "r");
    char line[8192];
    while (p && std::fgets(line, sizeof line, p)) {
      std::string n = line;
      n.pop_back();
      names.push_back(n);
    }
    if (p) ::pclose(p);
    return names;
  }
  std::string outside_;
};

}  // namespace morvane::test
