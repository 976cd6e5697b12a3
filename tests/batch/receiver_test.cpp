// The receiving side of a batch against a far sender scripted here.
#include <sys/stat.h>

#include <iostream>

#include "batch/first_sink.h"
#include "batch/messages.h"
#include "batch/receiver.h"
#include "far_side.h"

namespace morvane::test {
namespace {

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
  std::string outside_;
};

// ---- The receiver against forged manifests -------------------------------

TEST_F(BatchTest, ForgedManifestsAreRefusedWholeAndNothingIsMade) {
  const std::string component256(256, 'c');
  const struct {
    const char* name;
    std::vector<std::string> entries;
    ManifestShape shape;
    const char* refusal;  // a part of the refusal's reason
  } cases[] = {
      {"dotdot", {DirLine("d"), FileLine("../x", "a")}, {}, "\".\" or \"..\" component"},
      {"absolute", {FileLine(outside_ + "/x", "a")}, {}, "the path is absolute"},
      {"climbs", {DirLine("a"), FileLine("a/../../x", "a")}, {}, "\".\" or \"..\" component"},
      {"long component", {FileLine(component256, "a")}, {}, "longer than 255 bytes"},
      {"control byte", {FileLine("a\x01" "b", "a")}, {}, "control byte"},
      {"escape", {FileLine("a\x1b[2Jb", "a")}, {}, "control byte"},
      {"invalid UTF-8", {FileLine("a\xff" "b", "a")}, {}, "not valid UTF-8"},
      {"overlong UTF-8", {FileLine("\xc0\xaf" "x", "a")}, {}, "not valid UTF-8"},
      {"count past the bound", {FileLine("a", "a")}, ManifestShape().Count("200001"), "more than the 200000"},
      {"count beyond the lines", {FileLine("a", "a")}, ManifestShape().Count("2"), "the entries end early"},
      {"directory not listed", {FileLine("sub/x", "a")}, {}, "directory is not listed before"},
      {"listed twice", {FileLine("a", "a"), FileLine("a", "b")}, {}, "listed twice"},
      {"set-user-id mode", {FileLine("a", "a", "4755")}, {}, "not an entry"},
      {"size past the bound", {"f 1099511627777 0644 0 0 - a\n"}, {}, "not an entry"},
      {"empty component", {DirLine("a"), FileLine("a//x", "a")}, {}, "empty component"},
      {"a digest where none is listed", {SumLine("a", "a")}, {}, "not an entry"},
      {"no digest where checksums are", {FileLine("a", "a")}, ManifestShape().Checksums(), "not an entry"},
      {"a bundle past what a receiver holds", {FileLine("a", "a")}, ManifestShape().Bundles((16u << 20) + 1), "bundle size above"},
      {"a part size past 2 GiB with its trailer", {FileLine("a", "a")}, ManifestShape().Parts(2147483615), "part-size"},
      {"a shown path longer than its count", {"s 9 short why\n"}, {}, "not an entry"},
      {"a rename of no entry", {"r 7 caf\\xE9 café\n"}, {}, "renamed entry is not listed"},
      {"a skip without a reason", {"s 4 link \n"}, {}, "not an entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSender far;
    far.Queue(WithTrailer({"a"}));
    const batch::Report report = Receive(ManifestOf(c.entries, c.shape), far);
    EXPECT_EQ(report.end, batch::Report::End::Refused);
    EXPECT_NE(report.problem.find(c.refusal), std::string::npos) << report.problem;
    std::cout << "forged " << c.name << ": " << report.problem << "\n";
    ASSERT_EQ(far.sent.size(), 1u);
    const std::vector<std::string> body = BodyOf(far.sent[0]);
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body[0].rfind("refused ", 0), 0u) << body[0];
    EXPECT_EQ(LinesOf(far.sent[0])[0], "morvane-batch answer 2 " + kId);
    EXPECT_EQ(far.files.size(), 1u) << "no file was asked for";
    EXPECT_TRUE(Listing(dir_ + "/in").empty());
    EXPECT_EQ(Listing(outside_), std::vector<std::string>{"./keep"});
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

// A manifest of another version is refused, naming both, in an answer the
// sender of that version reads; nothing is made.
TEST_F(BatchTest, AManifestOfAnotherVersionIsRefusedInItsOwnVersion) {
  for (const int version : {1, 3}) {
    SCOPED_TRACE(version);
    ScriptedSender far;
    const batch::Report report = Receive(ManifestOf({DirLine("d"), FileLine("d/a", "a")}, ManifestShape().Version(version)), far);
    EXPECT_EQ(report.end, batch::Report::End::Refused);
    ASSERT_EQ(far.sent.size(), 1u);
    EXPECT_EQ(LinesOf(far.sent[0])[0], "morvane-batch answer " + std::to_string(version == 1 ? 1 : 2) + " " + kId);
    const std::vector<std::string> body = BodyOf(far.sent[0]);
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body[0], "refused this receiver speaks batch version 2, the sender's manifest is version " +
                           std::to_string(version) + ": run the same Morvane on both sides");
    EXPECT_TRUE(Listing(dir_ + "/in").empty());
  }
}

// A manifest whose packed part arrives damaged, or that is larger than the
// bound, is known by its first line and refused with the reason; a file of
// that name that is no manifest is stored as any file.
TEST_F(BatchTest, AManifestThatCannotBeReadIsRefusedAndOtherFilesOfItsNameAreStored) {
  std::string damaged = Packed(ManifestOf({FileLine("a", "a")}));
  damaged[damaged.find('\n') + 12] ^= 0xFF;
  const std::string oversized = "morvane-batch manifest 2 " + kId + "\n" + std::string((64u << 20) + 10, 'x');
  const struct {
    const char* what;
    std::string travelled;
    const char* problem;
  } cases[] = {
      {"damaged", damaged, "damaged or cut short"},
      {"oversized", oversized, "larger than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(::chdir("in"), 0);
    batch::FirstSink first;
    ASSERT_EQ(Feed(first, std::string(batch::kManifestName), c.travelled).outcome, Outcome::Done);
    ASSERT_TRUE(first.IsBatch());
    EXPECT_NE(first.Problem().find(c.problem), std::string::npos) << first.Problem();
    ScriptedSender far;
    const batch::Report report = batch::ReceiveBatch(far, first.Text(), nullptr, first.Problem());
    EXPECT_EQ(::chdir(".."), 0);
    EXPECT_EQ(report.end, batch::Report::End::Refused);
    ASSERT_EQ(far.sent.size(), 1u);
    EXPECT_EQ(LinesOf(far.sent[0])[0], "morvane-batch answer 2 " + kId);
    EXPECT_TRUE(Listing(dir_ + "/in").empty());
  }
  EXPECT_EQ(::chdir("in"), 0);
  batch::FirstSink other;
  ASSERT_EQ(Feed(other, std::string(batch::kManifestName), "not a manifest\n").outcome, Outcome::Done);
  EXPECT_EQ(::chdir(".."), 0);
  EXPECT_FALSE(other.IsBatch());
  EXPECT_EQ(Contents("in/morvane-batch.manifest"), "not a manifest\n");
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
  far.Queue(WithTrailer({"good data"}));
  const batch::Report report = Receive(ManifestOf(entries), far);
  ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;

  ASSERT_EQ(far.sent.size(), 2u);  // the answer, one receipt
  const std::string link(batch::msg::EntryLinkInTheWay);
  EXPECT_EQ(BodyOf(far.sent[0]),
            (std::vector<std::string>{"entries 7", "0 fail " + link, "1 fail " + link, "2 fail " + link,
                                      "3 fail " + std::string(batch::msg::EntryNotAFile),
                                      "4 fail " + std::string(batch::msg::EntryNotADirectory),
                                      "5 fail " + std::string(batch::msg::EntryNotADirectory)}));
  EXPECT_EQ(LinesOf(far.sent[1])[0], "morvane-batch receipt 2 " + kId + " 1");
  EXPECT_EQ(BodyOf(far.sent[1]), (std::vector<std::string>{"files 1", "reached 1"}));
  EXPECT_EQ(report.copied, 1u);
  EXPECT_EQ(report.FailedFiles(), 4u);
  EXPECT_EQ(report.FailedFolders(), 2u);
  EXPECT_EQ(Listing(outside_), std::vector<std::string>{"./keep"});
  EXPECT_EQ(Contents(outside_ + "/keep"), "k");
  EXPECT_EQ(Contents("in/file-here"), "f");
  EXPECT_EQ(Contents("in/good"), "good data");
  struct stat st;
  ASSERT_EQ(::stat("in/good", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);
}

// What the receiver already has: by size and time, or with checksums by
// content. A file there takes the manifest's mode and time.
TEST_F(BatchTest, AFileAlreadyThereIsKnownBySizeAndTimeOrByContent) {
  const struct {
    const char* what;
    std::string there;       // the receiver's file
    long long thereSeconds;  // its time
    bool checksums;
    bool have;
  } cases[] = {
      {"same size and time", "old!", 1700000000, false, true},
      {"same size and time, other content: the quick check keeps it", "diff", 1700000000, false, true},
      {"same size, other time", "old!", 1600000000, false, false},
      {"other size", "old", 1700000000, false, false},
      {"checksums: same content, other time", "old!", 1600000000, true, true},
      {"checksums: other content, same size and time", "diff", 1700000000, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Renew();
    WriteFile("in/f", Bytes(c.there.begin(), c.there.end()));
    ASSERT_EQ(::chmod("in/f", 0644), 0);
    const timespec times[2] = {{0, UTIME_OMIT}, {c.thereSeconds, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "in/f", times, 0), 0);
    const std::string line = c.checksums ? SumLine("f", "old!") : FileLine("f", "old!", "0600");
    ScriptedSender far;
    far.Queue(WithTrailer({"old!"}));
    const batch::Report report = Receive(ManifestOf({line}, ManifestShape().Checksums(c.checksums)), far);
    ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;
    const std::vector<std::string> answer =
        c.have ? std::vector<std::string>{"entries 1", "0 have"} : std::vector<std::string>{"entries 1"};
    EXPECT_EQ(BodyOf(far.sent.at(0)), answer);
    EXPECT_EQ(report.alreadyThere, c.have ? 1u : 0u);
    EXPECT_EQ(report.copied, c.have ? 0u : 1u);
    struct stat st;
    ASSERT_EQ(::stat("in/f", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.checksums ? 0644u : 0600u) << "the manifest's mode";
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000) << "the manifest's time";
  }
}

// A batch refused for too little space leaves nothing made, not even the
// directories the answer had made.
TEST_F(BatchTest, ABatchRefusedForTooLittleSpaceLeavesNothingMade) {
  ScriptedSender far;
  const batch::Report report =
      Receive(ManifestOf({DirLine("d"), DirLine("d/e"), "f 1099511627776 0644 0 0 - d/e/huge\n"}), far);
  EXPECT_EQ(report.end, batch::Report::End::Refused);
  EXPECT_NE(report.problem.find("too little free space"), std::string::npos) << report.problem;
  EXPECT_TRUE(Listing(dir_ + "/in").empty());
}

// ---- The receiver through its rounds ---------------------------------------

// A transfer whose digest disagrees is damaged and asked for again; only
// a file whose every digest agrees is placed, with nothing left beside it.
TEST_F(BatchTest, AFileWhoseDigestDisagreesIsAskedForAgainAndOnlyAWholeOneIsPlaced) {
  const std::string one = "first file", two(300, 't');
  // Parts of 128 bytes: the second file comes in three.
  const std::string manifest = ManifestOf(
      {DirLine("d"), FileLine("d/one", one, "0600"), FileLine("two", two), FileLine("empty", "")}, ManifestShape().Parts(128));
  WriteFile("in/two", Bytes{'o', 'l', 'd'});
  ScriptedSender far;
  std::string badPart = WithTrailer({two.substr(128, 128)});
  badPart[5] ^= 1;  // the block came through its checksum, the digest sees it
  for (const std::string& data : {WithTrailer({one}), WithTrailer({two.substr(0, 128)}), badPart,
                                  WithTrailer({two.substr(256)}), WithTrailer({""})})
    far.Queue(data);
  // Round 2: two again, from its first part, which the receiver kept.
  for (const std::string& data : {WithTrailer({two.substr(128, 128)}), WithTrailer({two.substr(256)})})
    far.Queue(data);
  const batch::Report report = Receive(manifest, far);
  ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;
  ASSERT_EQ(far.sent.size(), 3u);
  EXPECT_EQ(BodyOf(far.sent[0]), (std::vector<std::string>{"entries 4"}));
  EXPECT_EQ(BodyOf(far.sent[1]),
            (std::vector<std::string>{"files 3", "reached 3", "2 damaged 128 " + HexOf(two.substr(0, 128))}));
  EXPECT_EQ(LinesOf(far.sent[2])[0], "morvane-batch receipt 2 " + kId + " 2");
  EXPECT_EQ(BodyOf(far.sent[2]), (std::vector<std::string>{"files 1", "reached 1"}));
  EXPECT_EQ(report.damagedArrivals, 1u);
  EXPECT_EQ(report.resent, 1u);
  EXPECT_TRUE(report.AllInPlace());
  EXPECT_EQ(Contents("in/two"), two);
  EXPECT_EQ(Contents("in/d/one"), one);
  EXPECT_EQ(Contents("in/empty"), "");
  EXPECT_EQ(Listing(dir_ + "/in"), (std::vector<std::string>{"./d", "./d/one", "./empty", "./two"}));
}

// Files below the bundle size share transfers by their bytes; a bundle
// whose digest disagrees spoils all its files, which go again.
TEST_F(BatchTest, SmallFilesShareTransfersByBytesAndEachBundleIsCheckedWhole) {
  const std::string x(10, 'x'), y(20, 'y'), z(200, 'z'), w(90, 'w'), v(95, 'v');
  const std::string manifest = ManifestOf(
      {FileLine("x", x), FileLine("y", y), FileLine("z", z), FileLine("w", w), FileLine("v", v)},
      ManifestShape().Parts(128).Bundles(100));
  std::string bad = WithTrailer({x, y});
  bad[12] ^= 4;
  ScriptedSender far;
  // Round 1: x and y together (30 bytes; w would pass 100), z in two parts,
  // w alone (v does not fit beside it), v alone. Round 2: x and y again.
  for (const std::string& data : {bad, WithTrailer({z.substr(0, 128)}), WithTrailer({z.substr(128)}),
                                  WithTrailer({w}), WithTrailer({v}), WithTrailer({x, y})})
    far.Queue(data);
  const batch::Report report = Receive(manifest, far);
  ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;
  EXPECT_TRUE(far.files.empty());
  ASSERT_EQ(far.sent.size(), 3u);
  EXPECT_EQ(BodyOf(far.sent[1]), (std::vector<std::string>{"files 5", "reached 5", "0 damaged", "1 damaged"}));
  EXPECT_EQ(BodyOf(far.sent[2]), (std::vector<std::string>{"files 2", "reached 2"}));
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
           {"x", x}, {"y", y}, {"z", z}, {"w", w}, {"v", v}})
    EXPECT_EQ(Contents("in/" + name), data) << name;
}

// The trailer's status bytes: a file withdrawn or not read by the sender is
// not placed and not asked for again; a part the sender's file does not
// begin with is dropped and the file asked for whole.
TEST_F(BatchTest, TheTrailersStatusBytesAreReportedAndNothingOfSuchAFileIsPlaced) {
  const struct {
    std::uint8_t status;
    const char* line;  // the receipt's line for the file, "" for ok
  } cases[] = {
      {0, ""},
      {1, "0 withdrawn it changed while it was read"},
      {2, "0 failed the sender may not read it"},
      {3, "0 withdrawn it was gone when the sender came to read it"},
      {4, "0 failed the sender could not read it"},
      {6, "0 damaged"},
      {9, "0 damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    Renew();
    for (const bool bundle : {false, true}) {
      ScriptedSender far;
      far.Queue(WithTrailer({"data"}, {c.status}));
      if (c.status >= 6) far.Queue(WithTrailer({"data"}));  // sent again, whole
      const batch::Report report = Receive(ManifestOf({FileLine("f", "data")}, ManifestShape().Bundles(bundle ? 100u : 0u)), far);
      ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;
      std::vector<std::string> receipt{"files 1", "reached 1"};
      if (*c.line) receipt.push_back(c.line);
      EXPECT_EQ(BodyOf(far.sent.at(1)), receipt);
      EXPECT_EQ(Contents("in/f"), c.status == 0 || c.status >= 6 ? "data" : "<missing>");
      EXPECT_EQ(report.AllInPlace(), c.status == 0 || c.status >= 6);
      EXPECT_TRUE(far.files.empty());
      ::unlink("in/f");
    }
  }
}

// A larger file cut off keeps the whole blocks that came, in a hidden file
// of its own with its record; the receipt says how much, the next round
// goes on from there, and nothing incomplete stands under the file's name.
TEST_F(BatchTest, ACutFileKeepsItsPartAndTheNextRoundGoesOnFromIt) {
  const Bytes content = Pattern(3 * 64510 + 100, 7);
  const std::string data(content.begin(), content.end());
  const std::string manifest = ManifestOf({FileLine("big", data)});
  ScriptedSender far;
  far.Queue(WithTrailer({data}), 2);  // two blocks come, then the transfer ends
  far.Queue(WithTrailer({data.substr(2 * 64510)}));
  const batch::Report report = Receive(manifest, far);
  ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;
  EXPECT_EQ(BodyOf(far.sent.at(1)), (std::vector<std::string>{
                                        "files 1", "reached 1", "0 damaged 129020 " + HexOf(data.substr(0, 129020))}));
  EXPECT_EQ(Contents("in/big"), data);
  EXPECT_EQ(Listing(dir_ + "/in"), std::vector<std::string>{"./big"});
}

// Kept across runs: a batch that ended with a file cut off leaves its part,
// and the same manifest path's next batch answers "part" for it; another
// version of the file (its time in the manifest differs) drops it.
TEST_F(BatchTest, APartKeptByOneBatchIsAnsweredByTheNextOrDroppedForAnotherVersion) {
  const Bytes content = Pattern(3 * 64510, 9);
  const std::string data(content.begin(), content.end());
  {
    ScriptedSender far;
    far.Queue(WithTrailer({data}), 2, Outcome::NoAnswer);  // then the sender falls silent
    const batch::Report report = Receive(ManifestOf({DirLine("d"), FileLine("d/big", data)}), far);
    EXPECT_EQ(report.end, batch::Report::End::NoAnswer);
    EXPECT_EQ(Contents("in/d/big"), "<missing>");
    EXPECT_EQ(Listing(dir_ + "/in").size(), 3u) << "the folder, the hidden file, its record";
  }
  {
    ScriptedSender far;  // a second batch, the same file: it goes on
    far.Queue(WithTrailer({data.substr(129020)}));
    const batch::Report report = Receive(ManifestOf({DirLine("d"), FileLine("d/big", data)}), far);
    ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;
    EXPECT_EQ(BodyOf(far.sent.at(0)), (std::vector<std::string>{"entries 2", "1 part 129020 " + HexOf(data.substr(0, 129020))}));
    EXPECT_EQ(Contents("in/d/big"), data);
    EXPECT_EQ(Listing(dir_ + "/in"), (std::vector<std::string>{"./d", "./d/big"}));
  }
  ::unlink("in/d/big");
  {
    ScriptedSender far;
    far.Queue(WithTrailer({data}), 1, Outcome::NoAnswer);
    Receive(ManifestOf({DirLine("d"), FileLine("d/big", data)}), far);
  }
  ScriptedSender far;  // the file changed on the sender: its time differs
  far.Queue(WithTrailer({data}));
  const batch::Report report = Receive(ManifestOf({DirLine("d"), FileLine("d/big", data, "0644", "1800000000 0")}), far);
  ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;
  EXPECT_EQ(BodyOf(far.sent.at(0)), std::vector<std::string>{"entries 2"});
  EXPECT_EQ(Contents("in/d/big"), data);
  EXPECT_EQ(Listing(dir_ + "/in"), (std::vector<std::string>{"./d", "./d/big"}));
}

// Whole blocks of zeros are left as holes.
TEST_F(BatchTest, ASparseFileStaysSparse) {
  std::string data(40 * 64510, '\0');
  data.replace(20 * 64510 + 7, 5, "hello");
  ScriptedSender far;
  far.Queue(WithTrailer({data}));
  const batch::Report report = Receive(ManifestOf({FileLine("sparse", data)}), far);
  ASSERT_TRUE(report.AllInPlace()) << report.problem;
  EXPECT_EQ(Contents("in/sparse"), data);
  struct stat st;
  ASSERT_EQ(::stat("in/sparse", &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), data.size());
  EXPECT_LT(st.st_blocks * 512, 4 * 64510) << "allocated: " << st.st_blocks * 512;
}

// A file that arrives damaged round after round, moving nothing forward,
// fails once three rounds in a row moved nothing; nothing is placed.
TEST_F(BatchTest, AFileThatNeverArrivesWholeFailsAfterRoundsThatMoveNothing) {
  ScriptedSender far;
  for (int round = 0; round < 5; ++round) {
    std::string bad = WithTrailer({"twelve bytes"});
    bad[0] ^= 1;
    far.Queue(bad);
  }
  const batch::Report report = Receive(ManifestOf({FileLine("f", "twelve bytes")}, ManifestShape().Bundles(100)), far);
  ASSERT_EQ(report.end, batch::Report::End::Done);
  ASSERT_EQ(far.sent.size(), 1u + 3);  // the answer and the receipts of rounds 1 to 3
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].reason, batch::msg::DamagedWithoutProgress);
  EXPECT_EQ(report.copied, 0u);
  EXPECT_FALSE(report.AllInPlace());
  EXPECT_EQ(Contents("in/f"), "<missing>");
}

// A stop during a round: the receiver meets the stop and sends the closing
// receipt, reached as far as it got; the transfer the stop cut off reaches
// none of its files.
TEST_F(BatchTest, AStopDuringARoundEndsWithTheClosingReceipt) {
  const std::string manifest = ManifestOf({FileLine("a", "aa"), FileLine("b", "bb"), FileLine("c", "cc")});
  ScriptedSender far;
  far.Queue(WithTrailer({"aa"}));
  far.Queue(WithTrailer({"bb"}), 0, Outcome::PeerStopped);
  const batch::Report report = Receive(manifest, far);
  EXPECT_EQ(report.end, batch::Report::End::PeerStopped);
  EXPECT_EQ(far.stopsMet, 1);
  ASSERT_EQ(far.sent.size(), 2u);  // the answer, the closing receipt
  EXPECT_EQ(BodyOf(far.sent[1]), (std::vector<std::string>{"files 3", "reached 1"}));
  EXPECT_EQ(report.copied, 1u);
  EXPECT_EQ(report.damagedArrivals, 0u) << "cut off, not damaged";
  EXPECT_EQ(Contents("in/a"), "aa");
}

// A file that goes alone, cut off by a stop in its second part: not
// reached, and its first part stays beside it for a rerun.
TEST_F(BatchTest, AFileAStopCutsOffIsNotReachedAndKeepsItsPart) {
  const std::string two(300, 't');
  const std::string manifest = ManifestOf({FileLine("two", two)}, ManifestShape().Parts(128));
  ScriptedSender far;
  far.Queue(WithTrailer({two.substr(0, 128)}));
  far.Queue(WithTrailer({two.substr(128, 128)}), 0, Outcome::PeerStopped);
  const batch::Report report = Receive(manifest, far);
  EXPECT_EQ(report.end, batch::Report::End::PeerStopped);
  ASSERT_EQ(far.sent.size(), 2u);  // the answer, the closing receipt
  EXPECT_EQ(BodyOf(far.sent[1]), (std::vector<std::string>{"files 1", "reached 0"}));
  EXPECT_EQ(report.damagedArrivals, 0u);
  const std::vector<std::string> kept = Listing(dir_ + "/in");
  ASSERT_EQ(kept.size(), 2u) << "the part and its record";
  EXPECT_EQ(kept[0].rfind("./.morvane-part-", 0), 0u) << kept[0];
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/in/" + kept[0].substr(2)).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 128);
}

// A stop that cuts off the receipt itself: the same receipt goes again as
// the closing one, and the receiver counts it as the sender counts a
// closing receipt (what arrived damaged is not said as damaged on arrival).
TEST_F(BatchTest, AStopDuringTheReceiptClosesWithThatReceiptCountedAsTheSenderCountsIt) {
  const std::string manifest = ManifestOf({FileLine("a", "aa"), FileLine("b", "bb")});
  ScriptedSender far;
  far.Queue(WithTrailer({"aa"}));
  std::string bad = WithTrailer({"bb"});
  bad[5] ^= 1;  // through the block checksum; the digest sees it
  far.Queue(bad);
  far.stopAtSend = 1;  // the answer goes, the receipt of round 1 is cut off
  const batch::Report report = Receive(manifest, far);
  EXPECT_EQ(report.end, batch::Report::End::PeerStopped);
  ASSERT_EQ(far.sent.size(), 3u);  // the answer, the receipt cut off, the closing receipt
  EXPECT_EQ(far.sent[2], far.sent[1]);
  EXPECT_EQ(BodyOf(far.sent[2]).size(), 3u) << "files, reached and the damaged line";
  EXPECT_EQ(report.copied, 1u);
  EXPECT_EQ(report.damagedArrivals, 0u);
  EXPECT_EQ(report.resent, 0u);
}

}  // namespace
}  // namespace morvane::test
