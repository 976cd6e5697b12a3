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

// Every document built below carries this batch id: 32 hexadecimal digits in lower case. Case
// matters, since the same digits in capitals are among the refused first lines.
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
    // A negative time with the largest nanosecond count that fits under a billion puts both limits
    // of the time fields through the encoder and the reader.
    e.seconds = -5;
    e.nanoseconds = 999999999;
    e.path = std::move(path);
    return e;
  };
  m.entries.push_back(dir("top"));
  m.entries.push_back(file("top/a b.txt", 10));
  m.entries.push_back(file("top/café.txt", 5000));
  // A rename names a path that an earlier entry lists, here the file just above. Its shown form
  // holds the old byte 0xE9 as the four characters \xE9, so it counts 15 bytes in the document.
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
  // Starting from a correct document keeps every line but the replaced one valid, so a refusal can
  // be put down to that line.
  const std::string document = EncodeManifest(Sample());
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < document.size()) {
    // Each line, the last one included, has to end in LF for this loop to move on to the end of
    // the document. The LF itself is left out of the stored line and put back when the body is
    // joined.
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
  // Sealing again gives the changed body an end line that fits it. With the old end line the
  // reader would refuse the document for its framing and never reach the rule under test.
  return Seal(body);
}

TEST(FarEndDocuments, AManifestSurvivesEncodingPackingAndReading) {
  const Manifest m = Sample();
  std::string document, why;
  // The whole way of a manifest is taken here: encode, pack, unpack, then parse. These steps are
  // ASSERTs because the checks after them read what they fill in.
  ASSERT_TRUE(Unpack(Pack(EncodeManifest(m)), &document, &why)) << why;
  EXPECT_EQ(document, EncodeManifest(m));
  Manifest read;
  ASSERT_TRUE(ParseManifest(document, &read, &why)) << why;
  // The counts must agree before the loop, which indexes the entries read by the number of entries
  // written.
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
  // The literal lines pin the form on the wire. A round trip alone would still pass if the encoder
  // and the reader shared the same mistake, such as two fields swapped in both.
  EXPECT_NE(document.find("\nf 5000 0644 -5 999999999 - top/café.txt\n"), std::string::npos) << document;
  // The 15 is the length of the shown path in bytes. A shown path may contain spaces, as the
  // skipped entry's does, so a reader needs the length to know where it ends and the next field
  // begins.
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
  // One byte more than a path component may have.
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
  // This control shows that the large part size is accepted by itself, so that the refusal that
  // follows can come only from the bundle size.
  EXPECT_TRUE(ParseManifest(document, &m, &why)) << why;
  EXPECT_FALSE(ParseManifest(
      [] {
        // The bundle size becomes 16777217, one byte above 16 MiB yet below the part size of
        // 20000000, so the rule that a bundle may not exceed a part does not apply. The 16 is the
        // length of the replaced text with its LF. The old end line is then cut off and the text
        // sealed again.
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
  // Byte 30 lies inside the batch id, which starts at byte 25 of the first line. Flipping its
  // lowest bit turns the digit 5 into 4, so the line still reads as a proper first line and only
  // the end line can give the change away.
  damaged[30] ^= 1;
  // The CR and the oversized document are sealed after they are built, so their end lines fit and
  // the named rule alone is left to refuse them. The other cases disturb a good document without
  // sealing it again.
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
  // The offset just past the first LF. The packed form carries the bytes before it unchanged and
  // the zlib stream starts there, so the cases below use it to cut or damage one side without
  // touching the other.
  const std::size_t firstLine = document.find('\n') + 1;
  ASSERT_EQ(packed.substr(0, firstLine), document.substr(0, firstLine)) << "the first line travels as it stands";
  // Far more than the bound when unpacked, a small transfer when packed.
  std::string zeros(kDocumentLimit, '\0');
  // compressBound gives the worst case, which the buffer must hold before the call. compress2 then
  // writes the real length back into the same variable.
  uLongf bombSize = compressBound(static_cast<uLong>(zeros.size()));
  std::string bomb(bombSize, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(bomb.data()), &bombSize, reinterpret_cast<const Bytef*>(zeros.data()),
                      static_cast<uLong>(zeros.size()), 9),
            Z_OK);
  // Without this cut the unused rest of the buffer would follow the stream, and the case could be
  // refused for trailing bytes instead of its size.
  bomb.resize(bombSize);
  std::string broken = packed;
  broken[firstLine + 1] ^= 0x55;  // the zlib header's check
  // The exact reason is compared here, since all these faults end in the same refusal and only the
  // text shows that the right rule caught each one.
  struct Case {
    const char* rule;
    std::string wire;
    const char* why;
  };
  // Three bytes cut from the end fall within the four-byte checksum that closes a zlib stream, so
  // all the data is there and only the end is missing. In the last case the zeros alone fill the
  // bound exactly, and the 58 bytes of the first line take the whole document over it.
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
  // The untouched transfer must still unpack to the very bytes that were packed, which shows that
  // the refusals above come from the changes made.
  std::string out, why;
  EXPECT_TRUE(Unpack(packed, &out, &why)) << why;
  EXPECT_EQ(out, document);
}

TEST(FarEndDocuments, AnAnswerIsHeldToTheManifest) {
  const Manifest m = Sample();
  // The count of 5 covers all entries of the sample, not just its files. Indices count from 0: 0
  // is the directory, 1 the file of 10 bytes, 2 the file of 5000, 3 the rename and 4 the skipped
  // entry.
  auto answer = [](const std::string& lines, const std::string& id = kId) {
    return Seal("morvane-batch answer 2 " + id + "\nentries 5\n" + lines);
  };
  const std::string digest(64, 'a');
  struct Case {
    const char* rule;
    std::string document;
  };
  // The part cases sit at both edges of the allowed range, 1 up to the file's size: 0 is refused,
  // and so are 11 for the file of 10 bytes and 5001 for the file of 5000.
  const std::vector<Case> cases = {
      {"another batch", answer("1 have\n", std::string(32, '0'))},
      {"another count", Seal("morvane-batch answer 2 " + kId + "\nentries 4\n")},
      {"indices not increasing", answer("2 have\n1 have\n")},
      {"one index twice", answer("1 have\n1 have\n")},
      {"an index past the manifest", answer("5 have\n")},
      {"have for a directory", answer("0 have\n")},
      {"a line for a skipped entry", answer("4 fail no\n")},
      {"a line for a renamed entry", answer("3 have\n")},
      {"a part of 0 bytes", answer("2 part 0 " + digest + "\n")},
      {"a part beyond a small file", answer("1 part 11 " + digest + "\n")},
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
  // A directory may fail although it may not be answered with have, and entries without a line,
  // here 3 and 4, are no fault.
  ASSERT_TRUE(ParseAnswer(answer("0 fail a symbolic link is in the way\n1 have\n2 part 4999 " + digest + "\n"), m, &a, &why))
      << why;
  ASSERT_EQ(a.lines.size(), 3u);
  EXPECT_EQ(a.lines[0].reason, "a symbolic link is in the way");
  EXPECT_EQ(a.lines[2].bytes, 4999u);
  // Encoding what was read must give back the same bytes, end line included, so the reader loses
  // nothing and both sides agree on one form.
  EXPECT_EQ(EncodeAnswer(a), answer("0 fail a symbolic link is in the way\n1 have\n2 part 4999 " + digest + "\n"));
  // A part is for any file, below the bundle size too, up to all of it.
  for (const std::string bytes : {"1", "10"}) {
    SCOPED_TRACE(bytes);
    ASSERT_TRUE(ParseAnswer(answer("1 part " + bytes + " " + digest + "\n"), m, &a, &why)) << why;
    // The same Answer held three lines before, so a count of 1 also shows that parsing replaces
    // old lines instead of adding to them.
    ASSERT_EQ(a.lines.size(), 1u);
    EXPECT_EQ(a.lines[0].kind, AnswerLine::Part);
    EXPECT_EQ(std::to_string(a.lines[0].bytes), bytes);
  }
}

TEST(FarEndDocuments, AReceiptIsHeldToItsRound) {
  const Manifest m = Sample();
  // The small file 1 in a bundle, the large file 2 alone.
  const std::vector<RoundEntry> round = RoundEntries(m, 1, {{1, 0}, {2, 0}});
  ASSERT_FALSE(round[0].alone);
  ASSERT_TRUE(round[1].alone);
  auto receipt = [](const std::string& head, const std::string& lines) {
    return Seal("morvane-batch receipt 2 " + kId + " " + head + lines);
  };
  const std::string digest(64, 'b');
  struct Case {
    const char* rule;
    std::string document;
    // Whether the receipt closes a batch that was stopped. Only then may it reach fewer files than
    // the round has, so the cases about reached files set it where the count alone would otherwise
    // be refused first.
    bool closing;
  };
  // Reached counts from the front of the round: with reached 1 only file 1 was reached, so a line
  // for file 2 is refused. Lines must follow the round's order and name its files; entry 0, the
  // directory, is never among them.
  const std::vector<Case> cases = {
      {"another round", receipt("2\nfiles 2\nreached 2\n", ""), false},
      {"round 0", receipt("0\nfiles 2\nreached 2\n", ""), false},
      {"another number of files", receipt("1\nfiles 3\nreached 3\n", ""), false},
      {"reached more than the files", receipt("1\nfiles 2\nreached 3\n", ""), true},
      {"reached fewer without a stop", receipt("1\nfiles 2\nreached 1\n", ""), false},
      {"a line for a file not reached", receipt("1\nfiles 2\nreached 1\n", "2 damaged\n"), true},
      {"a line for a file not of the round", receipt("1\nfiles 2\nreached 2\n", "0 damaged\n"), false},
      {"lines out of the round's order", receipt("1\nfiles 2\nreached 2\n", "2 damaged\n1 damaged\n"), false},
      {"a part of a file that went in a bundle", receipt("1\nfiles 2\nreached 2\n", "1 damaged 5 " + digest + "\n"), false},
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
  // The same count of 1 out of 2 that is refused in an ordinary receipt passes in a closing one.
  EXPECT_TRUE(ParseReceipt(receipt("1\nfiles 2\nreached 1\n", "1 withdrawn it changed while it was read\n"), m, 1, round,
                           true, &r, &why))
      << why;
  ASSERT_TRUE(ParseReceipt(receipt("1\nfiles 2\nreached 2\n", "2 damaged 4000 " + digest + "\n"), m, 1, round, false, &r, &why))
      << why;
  ASSERT_EQ(r.lines.size(), 1u);
  // Held is set because the line gives a length and a digest: the receiver keeps the first 4000
  // bytes of the file.
  EXPECT_TRUE(r.lines[0].held);
  EXPECT_EQ(EncodeReceipt(r), receipt("1\nfiles 2\nreached 2\n", "2 damaged 4000 " + digest + "\n"));
  // A small file that went alone (it was sent from a part) may keep one.
  const std::vector<RoundEntry> fromPart = RoundEntries(m, 1, {{1, 3}, {2, 0}});
  ASSERT_TRUE(fromPart[0].alone);
  ASSERT_TRUE(ParseReceipt(receipt("1\nfiles 2\nreached 2\n", "1 damaged 5 " + digest + "\n"), m, 1, fromPart, false, &r,
                           &why))
      << why;
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_TRUE(r.lines[0].held);
  EXPECT_EQ(r.lines[0].bytes, 5u);
}

TEST(FarEndDocuments, ShownPathsEscapeWhatATerminalCannotShow) {
  // A lone 0xE9 is not valid UTF-8, so it is written as a backslash, x and two capital hexadecimal
  // digits. Control bytes and DEL are treated the same way, while well-formed UTF-8 beyond ASCII
  // stays as it is.
  EXPECT_EQ(ShownPath("caf\xE9.txt"), "caf\\xE9.txt");
  EXPECT_EQ(ShownPath("a\tb\x7F"), "a\\x09b\\x7F");
  EXPECT_EQ(ShownPath("Grüße"), "Grüße");
  // What ShownPath writes must pass the check for shown paths, or an encoder could produce
  // manifests that a reader refuses.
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
    // The entry's index is also its name, so file i is "f" plus i and the numbers in the expected
    // shapes lead straight back to the sizes. Kind, mode and time keep their defaults.
    e.path = "f" + std::to_string(i);
    m.entries.push_back(e);
  }
  return m;
}

// Each transfer as its pieces "entry:offset+length", joined by spaces, a
// bundle in brackets (a bundle of one file and a file alone cross alike,
// but only the file alone arrives in a part that may be kept).
std::vector<std::string> Shape(const std::vector<PlannedTransfer>& plan) {
  std::vector<std::string> shape;
  for (const PlannedTransfer& t : plan) {
    std::string s;
    for (const Piece& p : t.pieces)
      s += (s.empty() ? "" : " ") + std::to_string(p.entry) + ":" + std::to_string(p.offset) + "+" + std::to_string(p.length);
    shape.push_back(t.bundle ? "[" + s + "]" : s);
  }
  return shape;
}

// The plan of a round of every file of the manifest, from `starts` (0 for
// those past its end); the receipt's view of the round agrees with it.
std::vector<std::string> PlanOf(const Manifest& m, std::uint64_t round, const std::vector<std::uint64_t>& starts) {
  std::vector<RoundFile> files;
  // A file's position in the round equals its entry index, because every file is listed in order.
  // The lookup by p.entry below depends on that.
  for (std::size_t i = 0; i < m.entries.size(); ++i) files.push_back({i, i < starts.size() ? starts[i] : 0});
  const auto plan = PlanRound(m, round, files);
  const auto entries = RoundEntries(m, round, files);
  for (const PlannedTransfer& t : plan) {
    // A transfer costs its data, one byte for each piece and 32 bytes more. The bundle of 10, 20
    // and 70 bytes therefore comes to 100 + 3 + 32 = 135, and an empty file still adds its one
    // byte.
    EXPECT_EQ(t.Bytes(), t.DataBytes() + t.pieces.size() + 32);
    // The planner and the receipt reader decide separately whether a file went alone. If they
    // disagreed, a receipt could be refused for a part the receiver was right to keep.
    for (const Piece& p : t.pieces) EXPECT_EQ(entries[p.entry].alone, !t.bundle) << p.entry;
  }
  return Shape(plan);
}

TEST(FarEndPlan, SmallFilesShareATransferAndOthersGoInParts) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint64_t> starts;
    std::uint64_t bundle, part;
    std::vector<std::string> shape;
  };
  // A file joins a bundle only if it is smaller than the bundle size, and the bundle may fill up
  // to exactly that size: 10 + 20 + 70 = 100 fits, and the next byte opens another. Parts are
  // counted from the start offset, so 1200 gives 1200+1000 and 2200+300. A file already held in
  // full still gets one piece of no bytes, while a file of whole parts gets no empty piece at its
  // end.
  const std::vector<Case> cases = {
      {"small files up to the bundle size exactly", {10, 20, 70, 1}, {}, 100, 1000, {"[0:0+10 1:0+20 2:0+70]", "[3:0+1]"}},
      {"a file of the bundle size goes alone, and ends the bundle", {5, 100, 5}, {}, 100, 1000, {"[0:0+5]", "1:0+100", "[2:0+5]"}},
      {"empty files share a transfer", {0, 0, 3}, {}, 100, 1000, {"[0:0+0 1:0+0 2:0+3]"}},
      {"no bundle at all: an empty file goes alone", {0, 7}, {}, 0, 1000, {"0:0+0", "1:0+7"}},
      {"a file in parts", {2500}, {}, 100, 1000, {"0:0+1000", "0:1000+1000", "0:2000+500"}},
      {"a file of whole parts", {2000}, {}, 100, 1000, {"0:0+1000", "0:1000+1000"}},
      {"from the receiver's part", {2500}, {1200}, 100, 1000, {"0:1200+1000", "0:2200+300"}},
      {"a part that is the whole file", {2500}, {2500}, 100, 1000, {"0:2500+0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PlanOf(OfSizes(c.sizes, c.bundle, c.part), 1, c.starts), c.shape);
  }
}

// Files of 1, 50, 30 and 15 bytes under bundle sizes of 100 and 101: round
// 2 plans with half the bundle size, rounded down, so that the file of 50
// goes alone there; a small file the receiver holds a part of goes alone
// from its part in any round.
TEST(FarEndPlan, EachRoundHalvesTheBundleSizeAndAFileWithAPartGoesAlone) {
  struct Case {
    const char* what;
    std::uint64_t bundle, round;
    std::vector<std::uint64_t> sizes, starts;
    std::vector<std::string> shape;
  };
  const std::vector<std::uint64_t> halves = {1, 50, 30, 15};
  // The order of the files is kept, so a file that goes alone closes the bundle before it. In
  // round 2 the limit is 50: the file of 50 goes alone, and 30 + 15 = 45 share the next transfer.
  // In round 3 the limit is 25, so 30 goes alone too. A file of 40 starting at 15 sends the
  // remaining 25 bytes alone, and its neighbours end up in two bundles.
  const std::vector<Case> cases = {
      {"round 1: the bundle size", 100, 1, halves, {}, {"[0:0+1 1:0+50 2:0+30 3:0+15]"}},
      {"round 2: half of it", 100, 2, halves, {}, {"[0:0+1]", "1:0+50", "[2:0+30 3:0+15]"}},
      {"round 2: half of an odd size, rounded down", 101, 2, halves, {}, {"[0:0+1]", "1:0+50", "[2:0+30 3:0+15]"}},
      {"round 3: a quarter", 100, 3, halves, {}, {"[0:0+1]", "1:0+50", "2:0+30", "[3:0+15]"}},
      {"round 3 of 101: 25", 101, 3, {25, 24, 1}, {}, {"0:0+25", "[1:0+24 2:0+1]"}},
      {"round 8: no bundle left, an empty file goes alone", 100, 8, {0, 0, 1}, {}, {"0:0+0", "1:0+0", "2:0+1"}},
      {"the last round of the largest bundle size", 16777216, 100000, {0, 1}, {}, {"0:0+0", "1:0+1"}},
      {"a small file with a part, between small ones", 100, 1, {10, 40, 20}, {0, 15, 0}, {"[0:0+10]", "1:15+25", "[2:0+20]"}},
      {"a small file whose part is all of it", 100, 1, {10, 40, 20}, {0, 40, 0}, {"[0:0+10]", "1:40+0", "[2:0+20]"}},
      {"a part in a later round", 100, 2, {10, 40, 20}, {0, 5, 0}, {"[0:0+10]", "1:5+35", "[2:0+20]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PlanOf(OfSizes(c.sizes, c.bundle, 1000), c.round, c.starts), c.shape);
  }
  struct Size {
    std::uint64_t bundle, round, size;
  };
  // Round r divides the size by 2 to the power r - 1, so 101 gives 50 and then 25. Round 65 would
  // mean a shift by 64, which C++ leaves undefined for a 64-bit value, so the result of 0 has to
  // be reached in another way.
  for (const Size& c : std::vector<Size>{{100, 1, 100}, {100, 2, 50}, {101, 2, 50}, {101, 3, 25}, {1, 2, 0}, {7, 65, 0}}) {
    SCOPED_TRACE(std::to_string(c.bundle) + " in round " + std::to_string(c.round));
    EXPECT_EQ(RoundBundleSize(c.bundle, c.round), c.size);
  }
}

// The answer of a receiver that holds nothing but what `have` names.
Answer AnswerFor(std::size_t entries, std::vector<AnswerLine> have = {}) {
  Answer a;
  a.batchId = kId;
  a.entries = entries;
  a.lines = std::move(have);
  return a;
}

// The receipt of a round in which every one of its files was reached.
Receipt ReceiptOf(std::uint64_t round, std::size_t files, std::vector<ReceiptLine> lines) {
  Receipt r;
  r.batchId = kId;
  r.round = round;
  // Files must be the size of the round that the receipt answers. A file of the round without a
  // line counts as arrived, so an empty list means that all went well.
  r.files = r.reached = files;
  r.lines = std::move(lines);
  return r;
}

// A file that arrived damaged; with bytes, the receiver keeps a part of it.
ReceiptLine Damaged(std::size_t index, std::uint64_t bytes = 0) {
  ReceiptLine l;
  l.index = index;
  // With no bytes the receiver keeps nothing, so the file starts again from 0 in the next round.
  if (bytes > 0) {
    l.held = true;
    l.bytes = bytes;
    l.digest = std::string(64, 'c');
  }
  return l;
}

TEST(FarEndPlan, RoundsGoOnWhileTheyMoveAndDamagedFilesFailAfterThreeThatDoNot) {
  const Manifest m = OfSizes({2000, 10}, 100, 1000);
  Ledger ledger(m);
  // Both files are in the first round because the answer has no line for either.
  std::vector<RoundFile> round = ledger.TakeAnswer(AnswerFor(2));
  ASSERT_EQ(round.size(), 2u);
  // Round 1 moves: the small file ends. The large one goes on from 500.
  round = ledger.TakeReceipt(ReceiptOf(1, 2, {Damaged(0, 500)}), round, false);
  ASSERT_EQ(round.size(), 1u);
  // The next round starts the file at the end of the part that the receipt says is held.
  EXPECT_EQ(round[0].start, 500u);
  EXPECT_EQ(ledger.FateOf(1), Fate::Ok);
  // Rounds 2, 3 and 4 move nothing: the part stays at 500.
  for (std::uint64_t r = 2; r <= 4; ++r) {
    SCOPED_TRACE(r);
    round = ledger.TakeReceipt(ReceiptOf(r, 1, {Damaged(0, 500)}), round, false);
    // The list for the next round stays filled until the third round without movement, which is
    // round 4 here because round 1 moved.
    EXPECT_EQ(round.empty(), r == 4);
  }
  EXPECT_EQ(ledger.FateOf(0), Fate::Failed);
  EXPECT_EQ(ledger.ReasonOf(0), "it arrived damaged in 3 rounds in a row that moved nothing forward");
  const Ledger::Counts c = ledger.Count();
  EXPECT_EQ(c.copied, 1u);
  EXPECT_EQ(c.failed, 1u);
  // Every damaged arrival is counted, round 1 included, although that round does not count towards
  // giving up.
  EXPECT_EQ(c.damaged, 4u);
  EXPECT_EQ(ledger.Rounds(), 4u);
  EXPECT_EQ(ExitStatus(c, Ending::Done), 1);
}

TEST(FarEndPlan, AGrowingPartKeepsTheRoundsGoing) {
  const Manifest m = OfSizes({5000}, 100, 1000);
  Ledger ledger(m);
  std::vector<RoundFile> round = ledger.TakeAnswer(AnswerFor(1));
  for (std::uint64_t r = 1; r <= 6; ++r) {
    SCOPED_TRACE(r);
    // No file finishes in any of these rounds; only the part grows, by 700 bytes each time. Six
    // rounds go well past the three after which a standstill ends a file, and 4200 bytes still lie
    // within the 5000.
    round = ledger.TakeReceipt(ReceiptOf(r, 1, {Damaged(0, 700 * r)}), round, false);
    ASSERT_EQ(round.size(), 1u);
    EXPECT_EQ(round[0].start, 700 * r);
  }
}

// Round 1 counts among the 3 rounds that move nothing: a file damaged
// without a part in rounds 1, 2 and 3 fails after the third.
TEST(FarEndPlan, RoundOneCountsAmongTheRoundsThatMoveNothing) {
  const Manifest m = OfSizes({10}, 100, 1000);
  Ledger ledger(m);
  std::vector<RoundFile> round = ledger.TakeAnswer(AnswerFor(1));
  for (std::uint64_t r = 1; r <= 3; ++r) {
    SCOPED_TRACE(r);
    // Checked before each receipt, so the test also fails if the file is given up after one or two
    // rounds.
    ASSERT_EQ(round.size(), 1u);
    round = ledger.TakeReceipt(ReceiptOf(r, 1, {Damaged(0)}), round, false);
  }
  EXPECT_TRUE(round.empty());
  EXPECT_EQ(ledger.FateOf(0), Fate::Failed);
  EXPECT_EQ(ledger.ReasonOf(0), kDamagedRoundAfterRound);
}

// A withdrawn file counts among the failed, so that copied, have and
// failed add up to the files, and is said as failed with its reason.
TEST(FarEndPlan, AWithdrawnFileCountsAmongTheFailed) {
  const Manifest m = OfSizes({10, 20, 30}, 100, 1000);
  Ledger ledger(m);
  // The receiver already has file 2, so the round holds files 0 and 1 only.
  std::vector<RoundFile> round = ledger.TakeAnswer(AnswerFor(3, {{2, AnswerLine::Have, 0, {}, {}}}));
  ASSERT_EQ(round.size(), 2u);
  ReceiptLine withdrawn;
  withdrawn.index = 0;
  withdrawn.kind = ReceiptLine::Withdrawn;
  withdrawn.reason = "it changed while it was read";
  // The round comes back empty: the withdrawn file is not tried again, and file 1, which has no
  // line, counts as copied.
  EXPECT_TRUE(ledger.TakeReceipt(ReceiptOf(1, 2, {withdrawn}), round, false).empty());
  const Ledger::Counts c = ledger.Count();
  EXPECT_EQ(c.files, 3u);
  EXPECT_EQ(c.copied, 1u);
  EXPECT_EQ(c.have, 1u);
  EXPECT_EQ(c.failed, 1u);
  // Withdrawn is a share of the failed and not a fourth group: 1 copied, 1 have and 1 failed make
  // the 3 files.
  EXPECT_EQ(c.withdrawn, 1u);
  EXPECT_EQ(ledger.Details(), std::vector<std::string>{"failed \"f0\" (withdrawn): it changed while it was read"});
  EXPECT_EQ(ExitStatus(c, Ending::Done), 1);
}

TEST(FarEndTrailer, EachStatusByteMeansWhatTheTableSays) {
  struct Case {
    std::uint8_t status;
    StatusMeaning::Fate fate;
    const char* reason;
    bool dropPart;
  };
  // The statuses 1 to 4 end the file with a reason and drop the kept part. 5 and 6 both mean
  // damaged and differ only in whether the part is dropped. Bytes outside the table, here 7 and
  // 255, read as damaged with the part kept, so an unknown status never passes for a good file.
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
    // Without the cast the byte would be printed as a character, and the trace for most of these
    // values would be unreadable.
    SCOPED_TRACE(static_cast<int>(c.status));
    const StatusMeaning m = MeaningOf(c.status);
    EXPECT_EQ(m.fate, c.fate);
    EXPECT_EQ(m.reason, c.reason);
    EXPECT_EQ(m.dropPart, c.dropPart);
  }
}

}  // namespace
}  // namespace farend
