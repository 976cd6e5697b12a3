// The far end's own reading of the batch documents and its planning,
// checked without a cable: every rule of a document that a reader must
// hold a peer to, the packing's bounds, the bundling and splitting of a
// round, and the round rule. A far end that let a broken document through
// would hide the same fault in the program it tests.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "documents.h"
#include "plan.h"
#include "trailer.h"

namespace farend {
namespace {

const std::string kId = "0123456789abcdef0123456789abcdef";

// A manifest of a folder, two files and a skipped and a renamed entry.
Manifest Sample() {
  Manifest m;
  m.batchId = kId;
  m.partSize = 1000;
  m.bundleSize = 100;
  auto dir = [](std::string path) {
    Entry e;
    e.kind = 'd';
    e.mode = 0750;
    e.seconds = 1500000000;
    e.path = std::move(path);
    return e;
  };
  auto file = [](std::string path, std::uint64_t size) {
    Entry e;
    e.kind = 'f';
    e.size = size;
    e.mode = 0644;
    e.seconds = -5;
    e.nanoseconds = 999999999;
    e.path = std::move(path);
    return e;
  };
  m.entries.push_back(dir("top"));
  m.entries.push_back(file("top/a b.txt", 10));
  m.entries.push_back(file("top/café.txt", 5000));
  Entry renamed;
  renamed.kind = 'r';
  renamed.shown = "top/caf\\xE9.txt";
  renamed.path = "top/café.txt";
  m.entries.push_back(renamed);
  Entry skipped;
  skipped.kind = 's';
  skipped.shown = "top/link to it";
  skipped.reason = "a symbolic link, not followed";
  m.entries.push_back(skipped);
  return m;
}

// The sample's document with its line `number` (1-based) replaced by
// `line` (or removed when `line` is "DROP"), sealed again.
std::string WithLine(std::size_t number, const std::string& line) {
  const std::string document = EncodeManifest(Sample());
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < document.size()) {
    const std::size_t lf = document.find('\n', at);
    lines.push_back(document.substr(at, lf - at));
    at = lf + 1;
  }
  lines.pop_back();  // the end line
  if (line == "DROP")
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(number - 1));
  else if (number > lines.size())
    lines.push_back(line);
  else
    lines[number - 1] = line;
  std::string body;
  for (const auto& l : lines) body += l + "\n";
  return Seal(body);
}

TEST(FarEndDocuments, AManifestSurvivesEncodingPackingAndReading) {
  const Manifest m = Sample();
  std::string document, why;
  ASSERT_TRUE(Unpack(Pack(EncodeManifest(m)), &document, &why)) << why;
  EXPECT_EQ(document, EncodeManifest(m));
  Manifest read;
  ASSERT_TRUE(ParseManifest(document, &read, &why)) << why;
  ASSERT_EQ(read.entries.size(), m.entries.size());
  EXPECT_EQ(read.batchId, kId);
  EXPECT_EQ(read.partSize, 1000u);
  EXPECT_EQ(read.bundleSize, 100u);
  for (std::size_t i = 0; i < m.entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.entries[i].kind, m.entries[i].kind);
    EXPECT_EQ(read.entries[i].size, m.entries[i].size);
    EXPECT_EQ(read.entries[i].mode, m.entries[i].mode);
    EXPECT_EQ(read.entries[i].seconds, m.entries[i].seconds);
    EXPECT_EQ(read.entries[i].nanoseconds, m.entries[i].nanoseconds);
    EXPECT_EQ(read.entries[i].path, m.entries[i].path);
    EXPECT_EQ(read.entries[i].shown, m.entries[i].shown);
    EXPECT_EQ(read.entries[i].reason, m.entries[i].reason);
  }
  EXPECT_NE(document.find("\nf 5000 0644 -5 999999999 - top/café.txt\n"), std::string::npos) << document;
  EXPECT_NE(document.find("\nr 15 top/caf\\xE9.txt top/café.txt\n"), std::string::npos) << document;
}

// Each case breaks one rule of the manifest on one line; the reader
// refuses it naming that line.
TEST(FarEndDocuments, AManifestThatBreaksARuleIsRefusedNamingTheLine) {
  struct Case {
    const char* rule;
    std::size_t number;
    std::string line;
  };
  const std::string longName(256, 'n');
  const std::vector<Case> cases = {
      {"first line of another kind", 1, "morvane-batch answer 2 " + kId},
      {"another version", 1, "morvane-batch manifest 3 " + kId},
      {"batch id in capitals", 1, "morvane-batch manifest 2 0123456789ABCDEF0123456789ABCDEF"},
      {"part size 0", 2, "part-size 0"},
      {"part size above its bound", 2, "part-size 2147483615"},
      {"part size with a leading zero", 2, "part-size 01000"},
      {"bundle size above the part size", 3, "bundle-size 1001"},
      {"checksums neither yes nor no", 4, "checksums maybe"},
      {"more entries than the count", 5, "entries 4"},
      {"fewer entries than the count", 5, "entries 6"},
      {"more than 200000 entries", 5, "entries 200001"},
      {"size with a sign", 7, "f +10 0644 -5 999999999 - top/a b.txt"},
      {"size above 1 TiB", 7, "f 1099511627777 0644 -5 999999999 - top/a b.txt"},
      {"mode of three digits", 7, "f 10 644 -5 999999999 - top/a b.txt"},
      {"mode with the set-user-id bit", 7, "f 10 4644 -5 999999999 - top/a b.txt"},
      {"mode with an 8", 7, "f 10 0648 -5 999999999 - top/a b.txt"},
      {"minus zero seconds", 7, "f 10 0644 -0 0 - top/a b.txt"},
      {"a billion nanoseconds", 7, "f 10 0644 5 1000000000 - top/a b.txt"},
      {"a digest with checksums no", 7, "f 10 0644 5 0 " + std::string(64, 'a') + " top/a b.txt"},
      {"two spaces", 7, "f 10  0644 5 0 - top/a b.txt"},
      {"a .. component", 7, "f 10 0644 5 0 - top/../x"},
      {"an empty component", 7, "f 10 0644 5 0 - top//x"},
      {"a trailing slash", 7, "f 10 0644 5 0 - top/x/"},
      {"an absolute path", 7, "f 10 0644 5 0 - /top/x"},
      {"a component of 256 bytes", 7, "f 10 0644 5 0 - top/" + longName},
      {"a control byte", 7, "f 10 0644 5 0 - top/a\x01"},
      {"DEL", 7, "f 10 0644 5 0 - top/a\x7F"},
      {"an overlong form", 7, "f 10 0644 5 0 - top/\xC0\xAF"},
      {"a surrogate", 7, "f 10 0644 5 0 - top/\xED\xA0\x80"},
      {"above U+10FFFF", 7, "f 10 0644 5 0 - top/\xF4\x90\x80\x80"},
      {"a path listed twice", 7, "f 10 0644 5 0 - top"},
      {"a directory not listed before", 7, "f 10 0644 5 0 - other/x"},
      {"an unknown kind", 7, "z 10 0644 5 0 - top/a b.txt"},
      {"a shown path's length that does not fit", 10, "s 30 top/link to it a symbolic link, not followed"},
      {"a reason of 301 bytes", 10, "s 14 top/link to it " + std::string(301, 'r')},
      {"a skipped entry with no reason", 10, "s 14 top/link to it "},
      {"a shown path with a raw control byte", 10, "s 14 top/link\tto it a symbolic link"},
      {"a rename of a path not listed", 9, "r 15 top/caf\\xE9.txt top/other.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Manifest m;
    std::string why;
    EXPECT_FALSE(ParseManifest(WithLine(c.number, c.line), &m, &why));
    EXPECT_EQ(why.rfind("line " + std::to_string(c.number) + ": ", 0), 0u) << why;
  }
  // The receiver's own bound on what it holds in memory, on a manifest
  // whose part size allows more.
  std::string document = WithLine(2, "part-size 20000000");
  Manifest m;
  std::string why;
  EXPECT_TRUE(ParseManifest(document, &m, &why)) << why;
  EXPECT_FALSE(ParseManifest(
      [] {
        std::string d = WithLine(2, "part-size 20000000");
        const std::size_t at = d.find("bundle-size 100\n");
        d.replace(at, 16, "bundle-size 16777217\n");
        return Seal(d.substr(0, d.rfind("end ")));
      }(),
      &m, &why));
  EXPECT_EQ(why.rfind("line 3: ", 0), 0u) << why;
}

TEST(FarEndDocuments, TheFramingIsHeldToItsRules) {
  const std::string good = EncodeManifest(Sample());
  struct Case {
    const char* rule;
    std::string document;
  };
  std::string damaged = good;
  damaged[30] ^= 1;
  const std::vector<Case> cases = {
      {"a byte changed", damaged},
      {"a CR", Seal(good.substr(0, good.rfind("end ")) + "x\r\n")},
      {"a byte-order mark", "\xEF\xBB\xBF" + good},
      {"bytes after the end line", good + "x"},
      {"no end line", good.substr(0, good.rfind("end "))},
      {"an end line in capitals", good.substr(0, good.rfind("end ")) + "END " + good.substr(good.rfind("end ") + 4)},
      {"larger than 64 MiB", Seal(std::string(kDocumentLimit, 'x') + "\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    std::vector<std::string_view> lines;
    std::string why;
    EXPECT_FALSE(Unseal(c.document, &lines, &why));
    EXPECT_FALSE(why.empty());
  }
}

TEST(FarEndDocuments, APackedTransferIsHeldToItsRules) {
  const std::string document = EncodeManifest(Sample());
  const std::string packed = Pack(document);
  const std::size_t firstLine = document.find('\n') + 1;
  ASSERT_EQ(packed.substr(0, firstLine), document.substr(0, firstLine)) << "the first line travels as it stands";
  // Far more than the bound when unpacked, a small transfer when packed.
  std::string zeros(kDocumentLimit, '\0');
  uLongf bombSize = compressBound(static_cast<uLong>(zeros.size()));
  std::string bomb(bombSize, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(bomb.data()), &bombSize, reinterpret_cast<const Bytef*>(zeros.data()),
                      static_cast<uLong>(zeros.size()), 9),
            Z_OK);
  bomb.resize(bombSize);
  std::string broken = packed;
  broken[firstLine + 1] ^= 0x55;  // the zlib header's check
  struct Case {
    const char* rule;
    std::string wire;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"no LF in the first line", document.substr(0, firstLine - 1), "the first line has no LF"},
      {"cut short", packed.substr(0, packed.size() - 3), "the zlib stream is cut short"},
      {"bytes after the stream", packed + "x", "bytes follow the zlib stream"},
      {"a damaged stream", broken, "the zlib stream is damaged"},
      {"more than the bound unpacked", "morvane-batch manifest 2 " + kId + "\n" + bomb,
       "the document unpacks to more than 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    std::string out, why;
    EXPECT_FALSE(Unpack(c.wire, &out, &why));
    EXPECT_EQ(why, c.why);
  }
  std::string out, why;
  EXPECT_TRUE(Unpack(packed, &out, &why)) << why;
  EXPECT_EQ(out, document);
}

TEST(FarEndDocuments, AnAnswerIsHeldToTheManifest) {
  const Manifest m = Sample();
  auto answer = [](const std::string& lines, const std::string& id = kId) {
    return Seal("morvane-batch answer 2 " + id + "\nentries 5\n" + lines);
  };
  const std::string digest(64, 'a');
  struct Case {
    const char* rule;
    std::string document;
  };
  const std::vector<Case> cases = {
      {"another batch", answer("1 have\n", std::string(32, '0'))},
      {"another count", Seal("morvane-batch answer 2 " + kId + "\nentries 4\n")},
      {"indices not increasing", answer("2 have\n1 have\n")},
      {"one index twice", answer("1 have\n1 have\n")},
      {"an index past the manifest", answer("5 have\n")},
      {"have for a directory", answer("0 have\n")},
      {"a line for a skipped entry", answer("4 fail no\n")},
      {"a line for a renamed entry", answer("3 have\n")},
      {"part for a file below the bundle size", answer("1 part 5 " + digest + "\n")},
      {"a part of 0 bytes", answer("2 part 0 " + digest + "\n")},
      {"a part beyond the file", answer("2 part 5001 " + digest + "\n")},
      {"a part without a digest", answer("2 part 10\n")},
      {"fail without a reason", answer("1 fail \n")},
      {"need is no answer word of this version", answer("1 need\n")},
      {"lines after a refusal", Seal("morvane-batch answer 2 " + kId + "\nrefused no\n1 have\n")},
      {"an answer of version 1", Seal("morvane-batch answer 1 " + kId + "\nentries 5\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Answer a;
    std::string why;
    EXPECT_FALSE(ParseAnswer(c.document, m, &a, &why));
    EXPECT_FALSE(why.empty());
  }
  Answer a;
  std::string why;
  ASSERT_TRUE(ParseAnswer(answer("0 fail a symbolic link is in the way\n1 have\n2 part 4999 " + digest + "\n"), m, &a, &why))
      << why;
  ASSERT_EQ(a.lines.size(), 3u);
  EXPECT_EQ(a.lines[0].reason, "a symbolic link is in the way");
  EXPECT_EQ(a.lines[2].bytes, 4999u);
  EXPECT_EQ(EncodeAnswer(a), answer("0 fail a symbolic link is in the way\n1 have\n2 part 4999 " + digest + "\n"));
}

TEST(FarEndDocuments, AReceiptIsHeldToItsRound) {
  const Manifest m = Sample();
  const std::vector<std::size_t> round = {1, 2};
  auto receipt = [](const std::string& head, const std::string& lines) {
    return Seal("morvane-batch receipt 2 " + kId + " " + head + lines);
  };
  const std::string digest(64, 'b');
  struct Case {
    const char* rule;
    std::string document;
    bool closing;
  };
  const std::vector<Case> cases = {
      {"another round", receipt("2\nfiles 2\nreached 2\n", ""), false},
      {"round 0", receipt("0\nfiles 2\nreached 2\n", ""), false},
      {"another number of files", receipt("1\nfiles 3\nreached 3\n", ""), false},
      {"reached more than the files", receipt("1\nfiles 2\nreached 3\n", ""), true},
      {"reached fewer without a stop", receipt("1\nfiles 2\nreached 1\n", ""), false},
      {"a line for a file not reached", receipt("1\nfiles 2\nreached 1\n", "2 damaged\n"), true},
      {"a line for a file not of the round", receipt("1\nfiles 2\nreached 2\n", "0 damaged\n"), false},
      {"lines out of the round's order", receipt("1\nfiles 2\nreached 2\n", "2 damaged\n1 damaged\n"), false},
      {"a part of a small file", receipt("1\nfiles 2\nreached 2\n", "1 damaged 5 " + digest + "\n"), false},
      {"a part beyond the file", receipt("1\nfiles 2\nreached 2\n", "2 damaged 5001 " + digest + "\n"), false},
      {"failed without a reason", receipt("1\nfiles 2\nreached 2\n", "1 failed\n"), false},
      {"ok is no receipt word", receipt("1\nfiles 2\nreached 2\n", "1 ok\n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Receipt r;
    std::string why;
    EXPECT_FALSE(ParseReceipt(c.document, m, 1, round, c.closing, &r, &why));
    EXPECT_FALSE(why.empty());
  }
  Receipt r;
  std::string why;
  EXPECT_TRUE(ParseReceipt(receipt("1\nfiles 2\nreached 1\n", "1 withdrawn it changed while it was read\n"), m, 1, round,
                           true, &r, &why))
      << why;
  ASSERT_TRUE(ParseReceipt(receipt("1\nfiles 2\nreached 2\n", "2 damaged 4000 " + digest + "\n"), m, 1, round, false, &r, &why))
      << why;
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_TRUE(r.lines[0].held);
  EXPECT_EQ(EncodeReceipt(r), receipt("1\nfiles 2\nreached 2\n", "2 damaged 4000 " + digest + "\n"));
}

TEST(FarEndDocuments, ShownPathsEscapeWhatATerminalCannotShow) {
  EXPECT_EQ(ShownPath("caf\xE9.txt"), "caf\\xE9.txt");
  EXPECT_EQ(ShownPath("a\tb\x7F"), "a\\x09b\\x7F");
  EXPECT_EQ(ShownPath("Grüße"), "Grüße");
  EXPECT_TRUE(ValidShownPath(ShownPath("\xFF\x01 x")));
}

// ---- Planning ----------------------------------------------------------------

Manifest OfSizes(const std::vector<std::uint64_t>& sizes, std::uint64_t bundle, std::uint64_t part) {
  Manifest m;
  m.batchId = kId;
  m.bundleSize = bundle;
  m.partSize = part;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    Entry e;
    e.size = sizes[i];
    e.path = "f" + std::to_string(i);
    m.entries.push_back(e);
  }
  return m;
}

// Each transfer as its pieces "entry:offset+length", joined by spaces.
std::vector<std::string> Shape(const std::vector<PlannedTransfer>& plan) {
  std::vector<std::string> shape;
  for (const PlannedTransfer& t : plan) {
    std::string s;
    for (const Piece& p : t.pieces)
      s += (s.empty() ? "" : " ") + std::to_string(p.entry) + ":" + std::to_string(p.offset) + "+" + std::to_string(p.length);
    shape.push_back(s);
  }
  return shape;
}

TEST(FarEndPlan, SmallFilesShareATransferAndOthersGoInParts) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint64_t> starts;
    std::uint64_t bundle, part;
    std::vector<std::string> shape;
  };
  const std::vector<Case> cases = {
      {"small files up to the bundle size exactly", {10, 20, 70, 1}, {}, 100, 1000, {"0:0+10 1:0+20 2:0+70", "3:0+1"}},
      {"a file of the bundle size goes alone, and ends the bundle", {5, 100, 5}, {}, 100, 1000, {"0:0+5", "1:0+100", "2:0+5"}},
      {"empty files share a transfer", {0, 0, 3}, {}, 100, 1000, {"0:0+0 1:0+0 2:0+3"}},
      {"no bundle at all: an empty file goes alone", {0, 7}, {}, 0, 1000, {"0:0+0", "1:0+7"}},
      {"a file in parts", {2500}, {}, 100, 1000, {"0:0+1000", "0:1000+1000", "0:2000+500"}},
      {"a file of whole parts", {2000}, {}, 100, 1000, {"0:0+1000", "0:1000+1000"}},
      {"from the receiver's part", {2500}, {1200}, 100, 1000, {"0:1200+1000", "0:2200+300"}},
      {"a part that is the whole file", {2500}, {2500}, 100, 1000, {"0:2500+0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Manifest m = OfSizes(c.sizes, c.bundle, c.part);
    std::vector<RoundFile> round;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) round.push_back({i, i < c.starts.size() ? c.starts[i] : 0});
    const auto plan = PlanRound(m, round);
    EXPECT_EQ(Shape(plan), c.shape);
    for (const PlannedTransfer& t : plan) EXPECT_EQ(t.Bytes(), t.DataBytes() + t.pieces.size() + 32);
  }
}

TEST(FarEndPlan, RoundsGoOnWhileTheyMoveAndDamagedFilesFailAfterThreeThatDoNot) {
  const Manifest m = OfSizes({2000, 10}, 100, 1000);
  Ledger ledger(m);
  Answer answer;
  answer.batchId = kId;
  answer.entries = 2;
  std::vector<RoundFile> round = ledger.TakeAnswer(answer);
  ASSERT_EQ(round.size(), 2u);
  auto receipt = [&](std::uint64_t number, std::vector<ReceiptLine> lines) {
    Receipt r;
    r.batchId = kId;
    r.round = number;
    r.files = round.size();
    r.reached = round.size();
    r.lines = std::move(lines);
    return r;
  };
  ReceiptLine damagedWith500;
  damagedWith500.index = 0;
  damagedWith500.held = true;
  damagedWith500.bytes = 500;
  damagedWith500.digest = std::string(64, 'c');
  // Round 1 moves: the small file ends. The large one goes on from 500.
  round = ledger.TakeReceipt(receipt(1, {damagedWith500}), round, false);
  ASSERT_EQ(round.size(), 1u);
  EXPECT_EQ(round[0].start, 500u);
  EXPECT_EQ(ledger.FateOf(1), Fate::Ok);
  // Rounds 2, 3 and 4 move nothing: the part stays at 500.
  for (std::uint64_t r = 2; r <= 4; ++r) {
    SCOPED_TRACE(r);
    round = ledger.TakeReceipt(receipt(r, {damagedWith500}), round, false);
    EXPECT_EQ(round.empty(), r == 4);
  }
  EXPECT_EQ(ledger.FateOf(0), Fate::Failed);
  const Ledger::Counts c = ledger.Count();
  EXPECT_EQ(c.copied, 1u);
  EXPECT_EQ(c.failed, 1u);
  EXPECT_EQ(c.damaged, 4u);
  EXPECT_EQ(ledger.Rounds(), 4u);
  EXPECT_EQ(ExitStatus(c, Ending::Done), 1);
}

TEST(FarEndPlan, AGrowingPartKeepsTheRoundsGoing) {
  const Manifest m = OfSizes({5000}, 100, 1000);
  Ledger ledger(m);
  Answer answer;
  answer.batchId = kId;
  answer.entries = 1;
  std::vector<RoundFile> round = ledger.TakeAnswer(answer);
  for (std::uint64_t r = 1; r <= 6; ++r) {
    SCOPED_TRACE(r);
    ReceiptLine l;
    l.index = 0;
    l.held = true;
    l.bytes = 700 * r;
    l.digest = std::string(64, 'd');
    Receipt receipt;
    receipt.batchId = kId;
    receipt.round = r;
    receipt.files = receipt.reached = 1;
    receipt.lines = {l};
    round = ledger.TakeReceipt(receipt, round, false);
    ASSERT_EQ(round.size(), 1u);
    EXPECT_EQ(round[0].start, 700 * r);
  }
}

TEST(FarEndTrailer, EachStatusByteMeansWhatTheTableSays) {
  struct Case {
    std::uint8_t status;
    StatusMeaning::Fate fate;
    const char* reason;
    bool dropPart;
  };
  const Case cases[] = {
      {0, StatusMeaning::Good, "", false},
      {1, StatusMeaning::Withdrawn, "it changed while it was read", true},
      {2, StatusMeaning::Failed, "the sender may not read it", true},
      {3, StatusMeaning::Withdrawn, "it was gone when the sender came to read it", true},
      {4, StatusMeaning::Failed, "the sender could not read it", true},
      {5, StatusMeaning::Damaged, "", false},
      {6, StatusMeaning::Damaged, "", true},
      {7, StatusMeaning::Damaged, "", false},
      {255, StatusMeaning::Damaged, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    const StatusMeaning m = MeaningOf(c.status);
    EXPECT_EQ(m.fate, c.fate);
    EXPECT_EQ(m.reason, c.reason);
    EXPECT_EQ(m.dropPart, c.dropPart);
  }
}

}  // namespace
}  // namespace farend
