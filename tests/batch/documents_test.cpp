// The batch documents as they travel, and the plan of a round, against the
// tests' own packing and numbers worked out here.
#include "batch/messages.h"
#include "batch/packing.h"
#include "batch/paths.h"
#include "batch/plan.h"
#include "far_side.h"

namespace morvane::test {
namespace {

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

  // The bound itself, for a short document and one of many unpacked pieces:
  // one of exactly `limit` bytes is whole, one byte more is not.
  const std::string longer = LinesOf(document)[0] + "\n" + std::string(3u << 20, 'x');
  for (const std::string& text : {document, longer}) {
    problem.clear();
    EXPECT_EQ(batch::UnpackDocument(Packed(text), text.size(), &problem), text) << text.size() << ": " << problem;
    EXPECT_EQ(batch::UnpackDocument(Packed(text), text.size() - 1, &problem), std::nullopt) << text.size();
    EXPECT_NE(problem.find("more than " + std::to_string(text.size() - 1) + " bytes"), std::string::npos) << problem;
  }
}

// The plan both sides make of a round, by numbers worked out here: a file
// of 4 GiB + 100 bytes in three parts below 2 GiB; small files together by
// their bytes up to the bundle size, however many; a file sent from its
// part; a file whose part is all of it, in one transfer of no data.
TEST(BatchPlan, PartsBelowTwoGibAndBundlesByTheirBytes) {
  batch::Manifest m;
  m.partSize = batch::kPartSize;
  m.bundleSize = batch::kBundleSize;
  std::vector<std::uint64_t> sizes = {(std::uint64_t{4} << 30) + 100, 1000, 0, (1u << 20) - 1000, 1, 1u << 20,
                                      3u << 20, 5u << 20};
  for (int i = 0; i < 300; ++i) sizes.push_back(100);  // 300 small files, one bundle
  std::vector<batch::RoundFile> round;
  for (std::uint32_t i = 0; i < sizes.size(); ++i) {
    batch::Entry e;
    e.size = sizes[i];
    m.entries.push_back(e);
    round.push_back(batch::RoundFile{i, i == 6 ? 1000000u : i == 7 ? sizes[i] : 0});
  }
  const auto plan = batch::PlanRound(m, round, 1);
  struct Want {
    std::vector<std::uint32_t> files;
    std::uint64_t offset, bytes;
  };
  const Want want[] = {
      {{0}, 0, 2147408880}, {{0}, 2147408880, 2147408880}, {{0}, 4294817760, 149636},  // 4294967396 = 2 x 2147408880 + 149636
      {{1, 2, 3}, 0, 1048576},                                 // 1000 + 0 + 1047576
      {{4}, 0, 1},                                             // would pass 1 MiB beside them
      {{5}, 0, 1048576},                                       // not below the bundle size: alone
      {{6}, 1000000, (3u << 20) - 1000000},                    // from its part
      {{7}, 5u << 20, 0},                                      // all of it held: no data
      {{}, 0, 300 * 100},                                      // the 300 small files
  };
  ASSERT_EQ(plan.size(), std::size(want));
  for (std::size_t t = 0; t < plan.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(plan[t].bytes, want[t].bytes);
    if (t + 1 == plan.size()) {
      EXPECT_EQ(plan[t].pieces.size(), 300u);
      EXPECT_TRUE(plan[t].bundle);
      EXPECT_EQ(plan[t].Size(), 300u * 100 + 300 + 32) << "the pieces, a status byte each, the digest";
      continue;
    }
    ASSERT_EQ(plan[t].pieces.size(), want[t].files.size());
    for (std::size_t p = 0; p < plan[t].pieces.size(); ++p) EXPECT_EQ(plan[t].pieces[p].index, want[t].files[p]);
    EXPECT_EQ(plan[t].pieces[0].offset, want[t].offset);
  }
  EXPECT_FALSE(plan[1].pieces[0].last);
  EXPECT_TRUE(plan[2].pieces[0].last);
  for (const auto& t : plan) EXPECT_LT(t.Size(), std::uint64_t{1} << 31);
}

// In each round after the first the bundle size halves, so that files that
// keep arriving damaged in a bundle soon go alone; a file of which the
// receiver holds a part always goes alone, from there.
TEST(BatchPlan, LaterRoundsBundleLessAndAPartGoesAlone) {
  batch::Manifest m;
  m.bundleSize = 1000;
  for (const std::uint64_t size : {400u, 400u, 400u, 100u}) {
    batch::Entry e;
    e.size = size;
    m.entries.push_back(e);
  }
  const struct {
    int round;
    std::vector<batch::RoundFile> files;
    std::vector<std::vector<std::uint32_t>> transfers;
  } cases[] = {
      {1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{0, 1}, {2, 3}}},
      {2, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{0}, {1}, {2, 3}}},  // 500: 400 + 400 do not fit
      {3, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{0}, {1}, {2}, {3}}},  // 250: each 400 alone
      {1, {{0, 0}, {1, 50}, {2, 0}, {3, 0}}, {{0}, {1}, {2, 3}}},   // a part: alone
      {40, {{3, 0}}, {{3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.round);
    std::vector<std::vector<std::uint32_t>> got;
    for (const batch::Transfer& t : batch::PlanRound(m, c.files, c.round)) {
      got.emplace_back();
      for (const batch::Piece& p : t.pieces) got.back().push_back(p.index);
    }
    EXPECT_EQ(got, c.transfers);
  }
  EXPECT_EQ(batch::RoundBundleSize(m, 2), 500u);
  EXPECT_EQ(batch::RoundBundleSize(m, 40), 0u);
}

// What a relative path may be: each reason a path is refused for, the
// control bytes at both ends of their range among them, and paths that pass.
TEST(BatchPaths, EachProblemOfAPath) {
  struct Case {
    std::string path;
    std::optional<std::string_view> problem;
  };
  const Case cases[] = {
      {"a", std::nullopt},
      {"d/e/f.txt", std::nullopt},
      {"caf\xC3\xA9 \x7E", std::nullopt},
      {std::string(255, 'c') + "/" + std::string(255, 'c'), std::nullopt},
      {"", batch::msg::PathEmpty},
      {std::string(4097, 'a'), batch::msg::PathTooLong},
      {std::string("a\0b", 3), batch::msg::PathControlByte},
      {"a\x1F", batch::msg::PathControlByte},
      {"a\x7F/b", batch::msg::PathControlByte},
      {"\xFF", batch::msg::PathNotUtf8},
      {"/a", batch::msg::PathAbsolute},
      {"a//b", batch::msg::PathEmptyComponent},
      {"a/", batch::msg::PathEmptyComponent},
      {"a/../b", batch::msg::PathDotComponent},
      {".", batch::msg::PathDotComponent},
      {"a/" + std::string(256, 'c'), batch::msg::PathComponentTooLong},
  };
  for (const Case& c : cases) EXPECT_EQ(batch::PathProblem(c.path), c.problem) << c.path;
}

}  // namespace
}  // namespace morvane::test
