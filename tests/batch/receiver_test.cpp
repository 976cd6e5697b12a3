// The receiving side of a batch against a far sender scripted here.
#include <iostream>

#include "batch/first_sink.h"
#include "batch/messages.h"
#include "batch/receiver.h"
#include "far_side.h"

namespace morvane::test {
namespace {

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

}  // namespace
}  // namespace morvane::test
