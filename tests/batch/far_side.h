// Far ends of a batch scripted in the tests: the documents and trailers the
// far end sends are written out by the tests' own code from docs/batch.md
// (framed and packed by the far end's own documents, far_end/, which share
// no code with batch/), and what the side under test sends back is read by
// it, line for line and byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/link.h"
#include "batch/report.h"
#include "far_end/documents.h"
#include "fixture.h"
#include "transfer/sha256.h"

namespace morvane::test {

using batch::Step;

inline std::string HexOf(const std::string& bytes) { return farend::Sha256Hex(bytes); }
inline std::string RawDigestOf(const std::string& bytes) {
  Sha256 sha;
  sha.Update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const Sha256Digest d = sha.Finish();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// A document as the far end writes it: its lines, then "end" and the
// digest of everything before.
inline std::string Closed(const std::string& body) { return farend::Seal(body); }

inline const std::string kId = "0123456789abcdef0123456789abcdef";

// A document as it travels: the first line as it stands, the rest one zlib
// stream.
inline std::string Packed(const std::string& document) {
  const std::string packed = farend::Pack(document);
  EXPECT_FALSE(packed.empty()) << "the document could not be packed";
  return packed;
}
inline std::string Unpacked(const std::string& travelled) {
  std::string document, why;
  EXPECT_TRUE(farend::Unpack(travelled, &document, &why)) << "the document's packed part: " << why;
  return document;
}

// Manifest lines, version 2.
inline std::string FileLine(const std::string& path, const std::string& content, const char* mode = "0644",
                            const std::string& time = "1700000000 5") {
  return "f " + std::to_string(content.size()) + " " + mode + " " + time + " - " + path + "\n";
}
inline std::string SumLine(const std::string& path, const std::string& content, const std::string& time = "1700000000 5") {
  return "f " + std::to_string(content.size()) + " 0644 " + time + " " + HexOf(content) + " " + path + "\n";
}
inline std::string DirLine(const std::string& path) { return "d 0755 1700000000 0 " + path + "\n"; }

struct ManifestShape {
  std::uint32_t partSize = 2147408880;
  std::uint32_t bundleSize = 0;  // every file alone unless a test says otherwise
  bool checksums = false;
  std::string count;             // "" for the number of entries
  int version = 2;
  ManifestShape& Parts(std::uint32_t n) { return partSize = n, *this; }
  ManifestShape& Bundles(std::uint32_t n) { return bundleSize = n, *this; }
  ManifestShape& Checksums(bool on = true) { return checksums = on, *this; }
  ManifestShape& Count(std::string n) { return count = std::move(n), *this; }
  ManifestShape& Version(int v) { return version = v, *this; }
};
inline std::string ManifestOf(const std::vector<std::string>& entries, const ManifestShape& shape = {}) {
  std::string body = "morvane-batch manifest " + std::to_string(shape.version) + " " + kId + "\npart-size " +
                     std::to_string(shape.partSize) + "\nbundle-size " + std::to_string(shape.bundleSize) +
                     "\nchecksums " + (shape.checksums ? "yes" : "no") + "\nentries " +
                     (shape.count.empty() ? std::to_string(entries.size()) : shape.count) + "\n";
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
// line and its closing digest, which must match.
inline std::vector<std::string> BodyOf(const std::string& document) {
  std::vector<std::string> lines = LinesOf(document);
  EXPECT_GE(lines.size(), 2u) << document;
  if (lines.size() < 2) return {};
  const std::size_t cut = document.rfind("end ");
  EXPECT_EQ(lines.back(), "end " + HexOf(document.substr(0, cut))) << document;
  return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
}

// A data transfer as the sender writes it: the pieces, a status byte for
// each, the SHA-256 of all that.
inline std::string WithTrailer(const std::vector<std::string>& pieces, const std::vector<std::uint8_t>& statuses = {}) {
  std::string bytes;
  for (const std::string& p : pieces) bytes += p;
  for (std::size_t i = 0; i < pieces.size(); ++i) bytes += static_cast<char>(i < statuses.size() ? statuses[i] : 0);
  return bytes + RawDigestOf(bytes);
}

// What a sender under test wrote: the pieces' bytes and the status bytes,
// checked against the digest after them (`pieces`: how many).
struct Carried {
  std::string data;
  std::string statuses;
};
inline Carried CarriedBy(const std::string& transfer, std::size_t pieces) {
  EXPECT_GE(transfer.size(), pieces + 32);
  if (transfer.size() < pieces + 32) return {};
  const std::string before = transfer.substr(0, transfer.size() - 32);
  EXPECT_EQ(transfer.substr(transfer.size() - 32), RawDigestOf(before)) << "the trailer's digest";
  return Carried{before.substr(0, before.size() - pieces), before.substr(before.size() - pieces)};
}

// Reads what a send operation would put on the wire: `size` bytes of the
// descriptor from its position, or of the source's data.
inline std::string ReadSource(const SendSource& s) {
  std::string data(static_cast<std::size_t>(s.size), '\0');
  if (s.data) {
    std::string reason;
    for (std::size_t at = 0; at < data.size(); at += 64510) {
      const auto n = static_cast<std::int32_t>(std::min<std::size_t>(64510, data.size() - at));
      EXPECT_TRUE(s.data->Read(reinterpret_cast<std::uint8_t*>(data.data() + at), n, &reason)) << reason;
    }
    return data;
  }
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
// and size, the data in blocks (`upTo` of them at most: the transfer then
// ends early, as `cutAs` says), the finish.
inline Step Feed(ReceiveSink& sink, const std::string& name, const std::string& data, std::size_t upTo = SIZE_MAX,
                 Outcome cutAs = Outcome::TooManyAttempts) {
  std::string reason;
  const std::int32_t known = sink.KnownSize();
  const std::int32_t size = known >= 0 ? known : static_cast<std::int32_t>(data.size());
  if (sink.Begin(name, static_cast<std::int32_t>(data.size()), &reason) != ReceiveSink::Choice::Take)
    return Step{Outcome::Refused, true, {}};
  std::size_t blocks = 0;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size); at += 64510, ++blocks) {
    if (blocks == upTo || at >= data.size()) {
      sink.Abandon(cutAs);
      return Step{cutAs, true, "cut off"};
    }
    const std::string block = data.substr(at, std::min<std::size_t>(64510, static_cast<std::size_t>(size) - at));
    if (!sink.Append(reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<std::int32_t>(block.size()),
                     &reason)) {
      sink.Abandon(Outcome::FileFailed);
      return Step{Outcome::FileFailed, true, {}};
    }
  }
  if (!sink.Finish(&reason)) {
    sink.Abandon(Outcome::FileFailed);
    return Step{Outcome::FileFailed, true, {}};
  }
  return Step{Outcome::Done, true, {}};
}

// A far sender: the transfers it has queued for the receiver under test
// (each a transfer's bytes and how many of its blocks come before it ends
// early), and everything that receiver sent back.
class ScriptedSender final : public batch::Link {
 public:
  struct Queued {
    std::string data;
    std::size_t upTo = SIZE_MAX;
    Outcome ending = Outcome::Done;  // how a receive of it ends when it is not Done
  };
  std::deque<Queued> files;
  std::vector<std::string> sent;  // the receiver's documents
  int stopsMet = 0;
  // The receiver's send of this number (from 0) is cut off by a stop.
  std::size_t stopAtSend = SIZE_MAX;
  void Queue(const std::string& data, std::size_t upTo = SIZE_MAX, Outcome ending = Outcome::Done) {
    files.push_back(Queued{data, upTo, ending});
  }
  Step Send(const SendSource& s) override {
    sent.push_back(Unpacked(ReadSource(s)));
    if (sent.size() - 1 == stopAtSend) return Step{Outcome::PeerStopped, true, {}};
    return Step{Outcome::Done, true, {}};
  }
  Step Receive(ReceiveSink& sink) override {
    if (files.empty()) return Step{Outcome::NoAnswer, false, {}};
    const Queued q = files.front();
    files.pop_front();
    Step step = Feed(sink, "morvane-batch.file", q.data, q.upTo,
                     q.ending != Outcome::Done ? q.ending : Outcome::TooManyAttempts);
    if (q.ending != Outcome::Done && step.outcome != Outcome::Done) step.outcome = q.ending;
    return step;
  }
  bool MeetStop() override {
    ++stopsMet;
    return true;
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
  // The receive after so many sends ends this way instead (a stop).
  std::size_t stopAfterSends = SIZE_MAX;
  int stopsMet = 0;
  // Called at each send, before its data is read.
  std::function<void()> onSend;
  bool MeetStop() override {
    ++stopsMet;
    return true;
  }
  Step Send(const SendSource& s) override {
    if (onSend) onSend();
    const std::string data = ReadSource(s);
    got.push_back(Got{s.wireName, s.wireName == "morvane-batch.manifest" ? Unpacked(data) : data});
    return Step{Outcome::Done, true, {}};
  }
  Step Receive(ReceiveSink& sink) override {
    if (got.size() >= stopAfterSends && stopsMet == 0) return Step{Outcome::PeerStopped, true, {}};
    const auto document = reply(got);
    if (!document) return Step{Outcome::NoAnswer, false, {}};
    return Feed(sink, "reply", Packed(*document));
  }
};

// Lists a directory's tree, "./a", "./a/b", ... sorted.
inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  FILE* p = ::popen(("cd '" + dir + "' && find . -mindepth 1 | LC_ALL=C sort").c_str(), "r");
  char line[8192];
  while (p && std::fgets(line, sizeof line, p)) {
    std::string n = line;
    n.pop_back();
    names.push_back(n);
  }
  if (p) ::pclose(p);
  return names;
}

inline std::string Contents(const std::string& path) {
  Bytes b;
  if (!ReadFileBytes(path, &b)) return "<missing>";
  return std::string(b.begin(), b.end());
}

}  // namespace morvane::test
