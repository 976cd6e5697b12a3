// The two sides of a batch against far ends scripted here: the documents
// the far end sends are written out by this test's own code, and what the
// side under test sends back is read by it, line for line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <deque>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "batch/documents.h"
#include "batch/messages.h"
#include "batch/packing.h"
#include "batch/receiver.h"
#include "batch/sender.h"
#include "transfer/sha256.h"

namespace morvane::test {
namespace {

using batch::Step;

std::string HexOf(const std::string& bytes) {
  Sha256 sha;
  sha.Update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return HexDigest(sha.Finish());
}

// A document as the far end writes it: its lines, then "end" and the
// digest of everything before.
std::string Closed(const std::string& body) { return body + "end " + HexOf(body) + "\n"; }

const std::string kId = "0123456789abcdef0123456789abcdef";

// A document as it travels, packed and unpacked by the far end's own code
// (zlib's one-call functions): the first line as it stands, the rest one
// zlib stream.
std::string Packed(const std::string& document) {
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
std::string Unpacked(const std::string& travelled) {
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

std::string FileLine(const std::string& path, const std::string& content, const char* mode = "0644") {
  return "f " + std::to_string(content.size()) + " " + HexOf(content) + " " + mode + " 1700000000 5 " + path + "\n";
}
std::string DirLine(const std::string& path) { return "d 0755 1700000000 0 " + path + "\n"; }

// Every file alone unless `bundleSize` says otherwise.
std::string ManifestOf(const std::vector<std::string>& entries, std::uint32_t partSize = 2147408880,
                       std::string count = "", std::uint32_t bundleSize = 0) {
  std::string body = "morvane-batch manifest 1 " + kId + "\npart-size " + std::to_string(partSize) +
                     "\nbundle-size " + std::to_string(bundleSize) + "\nentries " +
                     (count.empty() ? std::to_string(entries.size()) : count) + "\n";
  for (const std::string& e : entries) body += e;
  return Closed(body);
}

std::vector<std::string> LinesOf(const std::string& text) {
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
std::vector<std::string> BodyOf(const std::string& document) {
  std::vector<std::string> lines = LinesOf(document);
  EXPECT_GE(lines.size(), 2u) << document;
  if (lines.size() < 2) return {};
  const std::size_t cut = document.rfind("end ");
  EXPECT_EQ(lines.back(), "end " + HexOf(document.substr(0, cut))) << document;
  return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
}

// Reads what a send operation would put on the wire: `size` bytes of the
// descriptor from its position.
std::string ReadSource(const SendSource& s) {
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
Step Feed(ReceiveSink& sink, const std::string& name, const std::string& data, std::int32_t announced = -1) {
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

// ---- The receiver against forged manifests -------------------------------

struct ForgedCase {
  const char* name;
  std::vector<std::string> entries;
  std::string count;       // "" for the number of entries
  const char* refusal;     // a part of the refusal's reason
};

TEST_F(BatchTest, ForgedManifestsAreRefusedWholeAndNothingIsMade) {
  const std::string component256(256, 'c');
  const ForgedCase cases[] = {
      {"dotdot", {FileLine("../x", "a")}, "", "\".\" or \"..\" component"},
      {"absolute", {FileLine(outside_ + "/x", "a")}, "", "the path is absolute"},
      {"climbs", {DirLine("a"), FileLine("a/../../x", "a")}, "", "\".\" or \"..\" component"},
      {"long component", {FileLine(component256, "a")}, "", "longer than 255 bytes"},
      {"control byte", {FileLine("a\x01" "b", "a")}, "", "control byte"},
      {"escape", {FileLine("a\x1b[2Jb", "a")}, "", "control byte"},
      {"invalid UTF-8", {FileLine("a\xff" "b", "a")}, "", "not valid UTF-8"},
      {"overlong UTF-8", {FileLine("\xc0\xaf" "x", "a")}, "", "not valid UTF-8"},
      {"count past the bound", {FileLine("a", "a")}, "200001", "more than the 200000"},
      {"count beyond the lines", {FileLine("a", "a")}, "2", "the entries end early"},
      {"directory not listed", {FileLine("sub/x", "a")}, "", "directory is not listed before"},
      {"listed twice", {FileLine("a", "a"), FileLine("a", "b")}, "", "listed twice"},
      {"set-user-id mode", {FileLine("a", "a", "4755")}, "", "not an entry"},
      {"size past the bound", {"f 1099511627777 " + HexOf("") + " 0644 0 0 a\n"}, "", "not an entry"},
      {"empty component", {DirLine("a"), FileLine("a//x", "a")}, "", "empty component"},
  };
  for (const ForgedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSender far;
    far.files.push_back("a");
    const batch::Report report = Receive(ManifestOf(c.entries, 2147408880, c.count), far);
    EXPECT_EQ(report.end, batch::Report::End::Refused);
    EXPECT_NE(report.problem.find(c.refusal), std::string::npos) << report.problem;
    std::cout << "forged " << c.name << ": " << report.problem << "\n";
    ASSERT_EQ(far.sent.size(), 1u);
    const std::vector<std::string> body = BodyOf(far.sent[0]);
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body[0].rfind("refused ", 0), 0u) << body[0];
    EXPECT_NE(body[0].find(c.refusal), std::string::npos) << body[0];
    EXPECT_EQ(LinesOf(far.sent[0])[0], "morvane-batch answer 1 " + kId);
    EXPECT_EQ(far.files.size(), 1u) << "no file was asked for";
    EXPECT_TRUE(Listing(dir_ + "/in").empty());
    EXPECT_EQ(Listing(outside_), std::vector<std::string>{"./keep"});
    EXPECT_FALSE(Exists(dir_ + "/x"));
  }
}

TEST_F(BatchTest, AManifestDamagedOnTheWayIsRefused) {
  std::string manifest = ManifestOf({FileLine("a", "a")});
  manifest[manifest.find(" a\n") + 1] = 'b';
  ScriptedSender far;
  const batch::Report report = Receive(manifest, far);
  EXPECT_EQ(report.end, batch::Report::End::Refused);
  EXPECT_NE(report.problem.find("closing digest does not match"), std::string::npos) << report.problem;
}

// The packed form both ways against the far end's own packing, and what a
// reader refuses: a damaged or cut packed part, bytes after it, a document
// that unpacks past the bound, no first line.
TEST(BatchPacking, TravelsBothWaysAndRefusesWhatIsNotWhole) {
  const std::string document = ManifestOf({DirLine("d"), FileLine("d/a", "aaa"), FileLine("d/b", "bb")});
  std::string problem;
  EXPECT_EQ(batch::UnpackDocument(Packed(document), batch::kMaxDocumentBytes, &problem), document) << problem;
  const std::string ours = batch::PackDocument(document);
  EXPECT_EQ(Unpacked(ours), document);
  EXPECT_EQ(ours.substr(0, ours.find('\n') + 1), LinesOf(document)[0] + "\n") << "the first line as it stands";
  EXPECT_LT(batch::PackDocument(ManifestOf(std::vector<std::string>(2000, FileLine("same/name", "x")))).size(),
            ManifestOf(std::vector<std::string>(2000, FileLine("same/name", "x"))).size() / 10);

  std::string damaged = ours;
  damaged[damaged.find('\n') + 12] ^= 0xFF;
  const std::string cut = ours.substr(0, ours.size() - 3);
  const std::string large = Packed(LinesOf(document)[0] + "\n" + std::string(3u << 20, 'x'));
  const struct {
    const char* what;
    std::string travelled;
    std::size_t limit;
    const char* problem;
  } cases[] = {
      {"a damaged packed part", damaged, batch::kMaxDocumentBytes, "damaged or cut short"},
      {"a cut packed part", cut, batch::kMaxDocumentBytes, "damaged or cut short"},
      {"bytes after it", ours + "more", batch::kMaxDocumentBytes, "bytes follow"},
      {"past the bound", large, 1u << 20, "more than 1048576 bytes"},
      {"no first line", "morvane-batch manifest", batch::kMaxDocumentBytes, "first line has no end"},
  };
  for (const auto& c : cases) {
    problem.clear();
    EXPECT_EQ(batch::UnpackDocument(c.travelled, c.limit, &problem), std::nullopt) << c.what;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
  }
}

// A manifest whose packed part arrives damaged is known by its first line
// and refused whole, with the reason, in an answer the sender can read.
TEST_F(BatchTest, AManifestWhosePackedPartIsDamagedIsRefusedWhole) {
  std::string travelled = Packed(ManifestOf({FileLine("a", "a")}));
  travelled[travelled.find('\n') + 12] ^= 0xFF;
  batch::FirstSink first;
  ASSERT_EQ(Feed(first, std::string(batch::kManifestName), travelled).outcome, Outcome::Done);
  ASSERT_TRUE(first.IsBatch());
  EXPECT_FALSE(first.Problem().empty());
  ScriptedSender far;
  EXPECT_EQ(::chdir("in"), 0);
  const batch::Report report = batch::ReceiveBatch(far, first.Text(), nullptr, first.Problem());
  EXPECT_EQ(::chdir(".."), 0);
  EXPECT_EQ(report.end, batch::Report::End::Refused);
  EXPECT_NE(report.problem.find("damaged or cut short"), std::string::npos) << report.problem;
  ASSERT_EQ(far.sent.size(), 1u);
  EXPECT_EQ(LinesOf(far.sent[0])[0], "morvane-batch answer 1 " + kId);
  EXPECT_TRUE(Listing(dir_ + "/in").empty());
}

// ---- The receiver against what is in its directory -------------------------

TEST_F(BatchTest, PlantedLinksAndClashesFailTheirEntriesAndNothingIsFollowed) {
  ASSERT_EQ(::symlink(outside_.c_str(), "in/linked"), 0);
  ASSERT_EQ(::symlink((outside_ + "/keep").c_str(), "in/file-link"), 0);
  ASSERT_EQ(::mkdir("in/dir-here", 0755), 0);
  WriteFile("in/file-here", Bytes{'f'});
  const std::vector<std::string> entries = {
      DirLine("linked"),     FileLine("linked/x", "secret"),   // 0, 1
      FileLine("file-link", "over"),                            // 2
      FileLine("dir-here", "over"),                             // 3
      DirLine("file-here"),  FileLine("file-here/y", "y"),      // 4, 5
      FileLine("good", "good data"),                            // 6
  };
  ScriptedSender far;
  far.files.push_back("good data");
  const batch::Report report = Receive(ManifestOf(entries), far);
  ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;

  ASSERT_EQ(far.sent.size(), 2u);  // the answer, one receipt
  const std::string link(batch::msg::EntryLinkInTheWay);
  EXPECT_EQ(BodyOf(far.sent[0]),
            (std::vector<std::string>{"entries 7", "0 fail " + link, "1 fail " + link, "2 fail " + link,
                                      "3 fail " + std::string(batch::msg::EntryNotAFile),
                                      "4 fail " + std::string(batch::msg::EntryNotADirectory),
                                      "5 fail " + std::string(batch::msg::EntryNotADirectory), "6 need"}));
  EXPECT_EQ(LinesOf(far.sent[1])[0], "morvane-batch receipt 1 " + kId + " 1");
  EXPECT_EQ(BodyOf(far.sent[1]), (std::vector<std::string>{"entries 1", "6 ok"}));
  EXPECT_EQ(report.copied, 1u);
  EXPECT_EQ(report.failures.size(), 6u);
  EXPECT_EQ(Listing(outside_), std::vector<std::string>{"./keep"});
  Bytes keep, here;
  ASSERT_TRUE(ReadFileBytes(outside_ + "/keep", &keep));
  EXPECT_EQ(keep, Bytes{'k'});
  ASSERT_TRUE(ReadFileBytes("in/file-here", &here));
  EXPECT_EQ(here, Bytes{'f'});
  Bytes good;
  ASSERT_TRUE(ReadFileBytes("in/good", &good));
  EXPECT_EQ(std::string(good.begin(), good.end()), "good data");
  struct stat st;
  ASSERT_EQ(::stat("in/good", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);
}

// ---- The receiver through its rounds ---------------------------------------

TEST_F(BatchTest, DamagedFilesAreAskedForAgainAndOnlyAWholeOneIsPlaced) {
  const std::string one = "first file", two(300, 't');
  // Parts of 128 bytes: the second file comes in three.
  const std::string manifest =
      ManifestOf({DirLine("d"), FileLine("d/one", one, "0600"), FileLine("two", two), FileLine("empty", "")}, 128);
  std::string bad = two;
  bad[200] ^= 1;
  WriteFile("in/two", Bytes{'o', 'l', 'd'});
  ScriptedSender far;
  // Round 1: one whole; two with a damaged byte in its second part; empty.
  // Round 2: two whole.
  for (const std::string& data : {one, bad.substr(0, 128), bad.substr(128, 128), bad.substr(256), std::string(),
                                  two.substr(0, 128), two.substr(128, 128), two.substr(256)})
    far.files.push_back(data);
  const batch::Report report = Receive(manifest, far);
  ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;
  ASSERT_EQ(far.sent.size(), 3u);
  EXPECT_EQ(BodyOf(far.sent[0]), (std::vector<std::string>{"entries 4", "0 have", "1 need", "2 need", "3 need"}));
  EXPECT_EQ(BodyOf(far.sent[1]), (std::vector<std::string>{"entries 3", "1 ok", "2 damaged", "3 ok"}));
  EXPECT_EQ(LinesOf(far.sent[2])[0], "morvane-batch receipt 1 " + kId + " 2");
  EXPECT_EQ(BodyOf(far.sent[2]), (std::vector<std::string>{"entries 1", "2 ok"}));
  EXPECT_EQ(report.damagedArrivals, 1u);
  EXPECT_EQ(report.resent, 1u);
  EXPECT_TRUE(report.AllInPlace());
  Bytes got;
  ASSERT_TRUE(ReadFileBytes("in/two", &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), two);
  ASSERT_TRUE(ReadFileBytes("in/d/one", &got));
  EXPECT_EQ(std::string(got.begin(), got.end()), one);
  EXPECT_TRUE(Exists("in/empty"));
  // No temporary file is left beside them.
  EXPECT_EQ(Listing(dir_ + "/in"), (std::vector<std::string>{"./d", "./d/one", "./empty", "./two"}));
}

// Files below the bundle size share transfers, in order, while their sum
// fits; a larger one goes alone in parts. A damaged bundle spoils only the
// file whose bytes were hit.
TEST_F(BatchTest, SmallFilesShareTransfersAndEachIsCheckedOnItsOwn) {
  const std::string x(10, 'x'), y(20, 'y'), z(200, 'z'), w(90, 'w'), v(95, 'v');
  const std::string manifest = ManifestOf(
      {FileLine("x", x), FileLine("y", y), FileLine("z", z), FileLine("w", w), FileLine("v", v)}, 128, "", 100);
  std::string badY = y;
  badY[5] ^= 4;
  ScriptedSender far;
  // Round 1: x and y together (30 bytes; w would pass 100), z in two parts,
  // w alone (v does not fit beside it), v alone. Round 2: y alone.
  for (const std::string& data : {x + badY, z.substr(0, 128), z.substr(128), w, v, y}) far.files.push_back(data);
  const batch::Report report = Receive(manifest, far);
  ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;
  EXPECT_TRUE(far.files.empty());
  ASSERT_EQ(far.sent.size(), 3u);
  EXPECT_EQ(BodyOf(far.sent[1]), (std::vector<std::string>{"entries 5", "0 ok", "1 damaged", "2 ok", "3 ok", "4 ok"}));
  EXPECT_EQ(BodyOf(far.sent[2]), (std::vector<std::string>{"entries 1", "1 ok"}));
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{{"x", x}, {"y", y}, {"z", z}, {"w", w}, {"v", v}}) {
    Bytes got;
    ASSERT_TRUE(ReadFileBytes("in/" + name, &got)) << name;
    EXPECT_EQ(std::string(got.begin(), got.end()), data) << name;
  }
}

TEST_F(BatchTest, ATransferThatBringsTooLittleNeverCountsAsOk) {
  const std::string data = "twelve bytes";
  ScriptedSender far;
  // Round after round the size is announced and no byte comes; the file
  // is reported failed after the last round, and nothing is placed.
  struct Lying final : batch::Link {
    ScriptedSender& far;
    explicit Lying(ScriptedSender& f) : far(f) {}
    Step Send(const SendSource& s) override { return far.Send(s); }
    Step Receive(ReceiveSink& sink) override { return Feed(sink, "x", "", 12); }
  } lying(far);
  EXPECT_EQ(::chdir("in"), 0);
  const batch::Report report = batch::ReceiveBatch(lying, ManifestOf({FileLine("f", data)}), nullptr);
  EXPECT_EQ(::chdir(".."), 0);
  ASSERT_EQ(report.end, batch::Report::End::Done);
  ASSERT_EQ(far.sent.size(), 1u + batch::kMaxRounds);
  for (int round = 1; round <= batch::kMaxRounds; ++round)
    EXPECT_EQ(BodyOf(far.sent[static_cast<std::size_t>(round)]), (std::vector<std::string>{"entries 1", "0 damaged"}));
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].reason, batch::msg::DamagedOnEveryRound);
  EXPECT_FALSE(report.AllInPlace());
  EXPECT_FALSE(Exists("in/f"));
}

TEST_F(BatchTest, ASenderThatStopsEndsTheBatch) {
  ScriptedSender far;  // nothing queued: the first file never comes
  const batch::Report report = Receive(ManifestOf({FileLine("f", "data")}), far);
  EXPECT_EQ(report.end, batch::Report::End::Broken);
  EXPECT_FALSE(report.AllInPlace());
  EXPECT_FALSE(Exists("in/f"));
}

// The plan both sides make of a round, by numbers worked out here: a file
// of 4 GiB + 100 bytes in three parts below 2 GiB; small files together
// up to the bundle size; an empty file beside them.
TEST(BatchPlan, PartsBelowTwoGibAndBundlesUpToTheirSize) {
  batch::Manifest m;
  m.partSize = batch::kPartSize;
  m.bundleSize = batch::kBundleSize;
  const std::uint64_t sizes[] = {(std::uint64_t{4} << 30) + 100, 1000, 0, (1u << 20) - 1000, 1, 1u << 20};
  for (const std::uint64_t size : sizes) {
    batch::Entry e;
    e.size = size;
    m.entries.push_back(e);
  }
  const auto plan = batch::PlanRound(m, {0, 1, 2, 3, 4, 5});
  struct Want {
    std::vector<std::uint32_t> files;
    std::uint64_t bytes;
  };
  const Want want[] = {
      {{0}, 2147408880}, {{0}, 2147408880}, {{0}, 149636},  // 4294967396 = 2 x 2147408880 + 149636
      {{1, 2, 3}, 1048576},                                 // 1000 + 0 + 1047576
      {{4}, 1},                                             // would pass 1 MiB beside them
      {{5}, 1048576},                                       // not below the bundle size: alone
  };
  ASSERT_EQ(plan.size(), std::size(want));
  for (std::size_t t = 0; t < plan.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(plan[t].bytes, want[t].bytes);
    ASSERT_EQ(plan[t].pieces.size(), want[t].files.size());
    for (std::size_t p = 0; p < plan[t].pieces.size(); ++p) EXPECT_EQ(plan[t].pieces[p].index, want[t].files[p]);
  }
  EXPECT_EQ(plan[1].pieces[0].offset, 2147408880u);
  EXPECT_FALSE(plan[1].pieces[0].last);
  EXPECT_TRUE(plan[2].pieces[0].last);
  for (const auto& t : plan) EXPECT_LT(t.bytes, std::uint64_t{1} << 31);
}

// ---- The sender against a scripted receiver --------------------------------

class BatchSenderTest : public BatchTest {
 protected:
  // The receiver's documents are built from the manifest the sender sent.
  static std::string IdOf(const std::vector<ScriptedReceiver::Got>& got) {
    return LinesOf(got.at(0).data).at(0).substr(std::string("morvane-batch manifest 1 ").size());
  }
};

TEST_F(BatchSenderTest, SendsWhatIsNeededAndAgainWhatArrivedDamaged) {
  ASSERT_EQ(::mkdir("tree", 0750), 0);
  ASSERT_EQ(::mkdir("tree/sub", 0700), 0);
  WriteFile("tree/a", Bytes{'a', 'a'});
  WriteFile("tree/sub/b", Bytes{'b'});
  WriteFile("tree/sub/c", Bytes{'c', 'c', 'c'});
  ASSERT_EQ(::chmod("tree/a", 0640), 0);
  ASSERT_EQ(::symlink("/etc/passwd", "tree/sub/link"), 0);
  ASSERT_EQ(::mkfifo("tree/fifo", 0600), 0);
  const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 42}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "tree/a", times, 0), 0);

  batch::SendList list;
  std::string error;
  ASSERT_TRUE(batch::ListOperands({"tree"}, batch::kPartSize, &list, &error)) << error;

  ScriptedReceiver far;
  int receives = 0;
  far.reply = [&](const std::vector<ScriptedReceiver::Got>& got) -> std::optional<std::string> {
    const std::string id = IdOf(got);
    switch (++receives) {
      case 1:  // entries: tree, tree/a, tree/sub, tree/sub/b, tree/sub/c
        return Closed("morvane-batch answer 1 " + id + "\nentries 5\n0 have\n1 need\n2 have\n3 fail planted\n4 have\n");
      case 2: return Closed("morvane-batch receipt 1 " + id + " 1\nentries 1\n1 damaged\n");
      case 3: return Closed("morvane-batch receipt 1 " + id + " 2\nentries 1\n1 ok\n");
      default: return std::nullopt;
    }
  };
  const batch::Report report = batch::SendBatch(far, list, nullptr);
  ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;

  ASSERT_EQ(far.got.size(), 3u);  // the manifest, tree/a twice
  EXPECT_EQ(far.got[0].name, "morvane-batch.manifest");
  const std::vector<std::string> manifest = BodyOf(far.got[0].data);
  ASSERT_EQ(manifest.size(), 8u);
  EXPECT_EQ(manifest[0], "part-size 2147408880");
  EXPECT_EQ(manifest[1], "bundle-size 1048576");
  EXPECT_EQ(manifest[2], "entries 5");
  EXPECT_EQ(manifest[3].rfind("d 0750 ", 0), 0u) << manifest[3];
  EXPECT_EQ(manifest[3].substr(manifest[3].size() - 5), " tree");
  EXPECT_EQ(manifest[4], "f 2 " + HexOf("aa") + " 0640 1600000000 42 tree/a");
  EXPECT_EQ(manifest[5].rfind("d 0700 ", 0), 0u) << manifest[5];
  EXPECT_EQ(manifest[6].substr(0, 70), "f 1 " + HexOf("b") + " 0");
  EXPECT_EQ(manifest[7].substr(manifest[7].size() - 11), " tree/sub/c");
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(far.got[i].name, "morvane-batch.file");
    EXPECT_EQ(far.got[i].data, "aa");
  }
  EXPECT_EQ(report.files, 3u);
  EXPECT_EQ(report.directories, 2u);
  EXPECT_EQ(report.copied, 1u);
  EXPECT_EQ(report.alreadyThere, 1u);
  EXPECT_EQ(report.damagedArrivals, 1u);
  EXPECT_EQ(report.resent, 1u);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].path, "tree/sub/b");
  EXPECT_EQ(report.failures[0].reason, "planted");
  EXPECT_FALSE(report.AllInPlace());
  // The link is not followed and the FIFO never opened; both are said.
  ASSERT_EQ(report.notes.size(), 2u);
  EXPECT_NE(report.notes[0].find("special file"), std::string::npos) << report.notes[0];
  EXPECT_NE(report.notes[1].find("symbolic link"), std::string::npos) << report.notes[1];
}

TEST_F(BatchSenderTest, AFileInPartsGoesAsConsecutiveTransfers) {
  const Bytes data = Pattern(1000, 3);
  WriteFile("big", data);
  WriteFile("small", Bytes{'s'});
  batch::SendList list;
  std::string error;
  ASSERT_TRUE(batch::ListOperands({"big", "small"}, 300, &list, &error)) << error;
  ScriptedReceiver far;
  int receives = 0;
  far.reply = [&](const std::vector<ScriptedReceiver::Got>& got) -> std::optional<std::string> {
    const std::string id = IdOf(got);
    if (++receives == 1) return Closed("morvane-batch answer 1 " + id + "\nentries 2\n0 need\n1 need\n");
    return Closed("morvane-batch receipt 1 " + id + " 1\nentries 2\n0 ok\n1 ok\n");
  };
  const batch::Report report = batch::SendBatch(far, list, nullptr);
  ASSERT_TRUE(report.AllInPlace()) << report.problem;
  ASSERT_EQ(far.got.size(), 6u);  // the manifest, four parts, small
  const std::string whole(data.begin(), data.end());
  EXPECT_EQ(far.got[1].data, whole.substr(0, 300));
  EXPECT_EQ(far.got[2].data, whole.substr(300, 300));
  EXPECT_EQ(far.got[3].data, whole.substr(600, 300));
  EXPECT_EQ(far.got[4].data, whole.substr(900));
  EXPECT_EQ(far.got[5].data, "s");
}

struct SenderEndCase {
  const char* name;
  std::function<std::optional<std::string>(const std::string& id)> answer;
  batch::Report::End end;
  std::string problem;  // a part of it
};

TEST_F(BatchSenderTest, AnAnswerThatIsMissingOrWrongEndsTheBatch) {
  WriteFile("f", Bytes{'f'});
  const SenderEndCase cases[] = {
      {"no answer", [](const std::string&) { return std::nullopt; }, batch::Report::End::Broken,
       "the receiver did not answer the batch; it may be another program: send one file at a time"},
      {"another batch",
       [](const std::string&) {
         return Closed("morvane-batch answer 1 " + std::string(32, 'e') + "\nentries 1\n0 need\n");
       },
       batch::Report::End::Broken, "belongs to another batch"},
      {"refused", [](const std::string& id) { return Closed("morvane-batch answer 1 " + id + "\nrefused no room\n"); },
       batch::Report::End::Refused, "no room"},
      {"too few lines", [](const std::string& id) { return Closed("morvane-batch answer 1 " + id + "\nentries 0\n"); },
       batch::Report::End::Broken, "not the manifest's"},
      {"damaged", [](const std::string& id) { return "morvane-batch answer 1 " + id + "\nentries 1\n0 need\nend " +
                                                     std::string(64, '0') + "\n"; },
       batch::Report::End::Broken, "closing digest does not match"},
      {"a need for a directory's place", [](const std::string& id) {
         return Closed("morvane-batch answer 1 " + id + "\nentries 1\n0 maybe\n"); },
       batch::Report::End::Broken, "not \"have\""},
  };
  for (const SenderEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    batch::SendList list;
    std::string error;
    ASSERT_TRUE(batch::ListOperands({"f"}, batch::kPartSize, &list, &error)) << error;
    ScriptedReceiver far;
    far.reply = [&](const std::vector<ScriptedReceiver::Got>& got) { return c.answer(IdOf(got)); };
    const batch::Report report = batch::SendBatch(far, list, nullptr);
    EXPECT_EQ(report.end, c.end);
    EXPECT_NE(report.problem.find(c.problem), std::string::npos) << report.problem;
    EXPECT_EQ(far.got.size(), 1u) << "no file goes before a good answer";
  }
}

}  // namespace
}  // namespace morvane::test
