// The sending side of a batch against a far receiver scripted here.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "batch/file_hash.h"
#include "batch/listing.h"
#include "batch/messages.h"
#include "batch/sender.h"
#include "far_side.h"

namespace morvane::test {
namespace {

class BatchSenderTest : public OperationTest {
 protected:
  // The receiver's documents are built from the manifest the sender sent.
  static std::string IdOf(const std::vector<ScriptedReceiver::Got>& got) {
    return LinesOf(got.at(0).data).at(0).substr(std::string("morvane-batch manifest 2 ").size());
  }
  static std::string Answer(const std::vector<ScriptedReceiver::Got>& got, const std::string& lines) {
    return Closed("morvane-batch answer 2 " + IdOf(got) + "\n" + lines);
  }
  static std::string Receipt(const std::vector<ScriptedReceiver::Got>& got, int round, const std::string& lines) {
    return Closed("morvane-batch receipt 2 " + IdOf(got) + " " + std::to_string(round) + "\n" + lines);
  }
  batch::SendList List(const std::vector<std::string>& operands, std::uint32_t partSize = batch::kPartSize) {
    batch::SendList list;
    std::string error;
    EXPECT_TRUE(batch::ListOperands(operands, batch::ListOptions{partSize, false}, &list, &error, batch::NoObserver()))
        << error;
    return list;
  }
};

class Sayings final : public batch::Observer {
 public:
  std::vector<std::string> said;
  void Said(const std::string& text) override { said.push_back(text); }
};

TEST_F(BatchSenderTest, ListsWithoutReadingAndSendsWhatIsNeededWithItsTrailer) {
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
  // A file nobody may read: listed (its size, mode and time), failed once read.
  WriteFile("tree/sub/d", Bytes{'d'});
  ASSERT_EQ(::chmod("tree/sub/d", 0), 0);
  const bool root = ::geteuid() == 0;

  const batch::SendList list = List({"tree"});
  ScriptedReceiver far;
  int receives = 0;
  far.reply = [&](const std::vector<ScriptedReceiver::Got>& got) -> std::optional<std::string> {
    switch (++receives) {
      // entries: tree, tree/a, s tree/fifo, tree/sub, tree/sub/b, tree/sub/c, tree/sub/d, s tree/sub/link
      case 1: return Answer(got, "entries 8\n4 fail planted\n5 have\n");
      case 2: return Receipt(got, 1, "files 2\nreached 2\n1 damaged\n");
      case 3: return Receipt(got, 2, "files 1\nreached 1\n");
      default: return std::nullopt;
    }
  };
  Sayings sayings;
  const batch::Report report = batch::SendBatch(far, list, &sayings);
  ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;

  ASSERT_EQ(far.got.size(), 3u);  // the manifest, one bundle each round
  EXPECT_EQ(far.got[0].name, "morvane-batch.manifest");
  const std::vector<std::string> manifest = BodyOf(far.got[0].data);
  ASSERT_EQ(manifest.size(), 12u);
  EXPECT_EQ(manifest[0], "part-size 2147408880");
  EXPECT_EQ(manifest[1], "bundle-size 1048576");
  EXPECT_EQ(manifest[2], "checksums no");
  EXPECT_EQ(manifest[3], "entries 8");
  EXPECT_EQ(manifest[4].rfind("d 0750 ", 0), 0u) << manifest[4];
  EXPECT_EQ(manifest[5], "f 2 0640 1600000000 42 - tree/a");
  EXPECT_EQ(manifest[6], "s 9 tree/fifo " + std::string(batch::msg::SkippedSpecial));
  EXPECT_EQ(manifest[7].rfind("d 0700 ", 0), 0u) << manifest[7];
  EXPECT_EQ(manifest[8].substr(0, 9), "f 1 0644 ");
  EXPECT_EQ(manifest[11], "s 13 tree/sub/link " + std::string(batch::msg::SkippedLink));

  // Round 1: tree/a and tree/sub/d in one bundle, with their status bytes
  // and digest; round 2: tree/a alone again.
  const Carried first = CarriedBy(far.got[1].data, 2);
  EXPECT_EQ(first.data, root ? "aad" : std::string("aa\0", 3));
  EXPECT_EQ(first.statuses, root ? std::string(2, '\0') : std::string("\0\2", 2));
  const Carried second = CarriedBy(far.got[2].data, 1);
  EXPECT_EQ(second.data, "aa");
  EXPECT_EQ(report.files, 4u);
  EXPECT_EQ(report.directories, 2u);
  EXPECT_EQ(report.alreadyThere, 1u);
  EXPECT_EQ(report.damagedArrivals, 1u);
  EXPECT_EQ(report.resent, 1u);
  EXPECT_EQ(report.skipped.size(), 2u);
  // The file it could not read fails with its own reason, whatever the
  // receipt says (here: ok); it is said once as it happens.
  std::vector<std::string> failed;
  for (const batch::Failure& f : report.failures) failed.push_back(f.path + ": " + f.reason);
  std::vector<std::string> want{"tree/sub/b: planted"};
  if (!root) want.push_back("tree/sub/d: " + std::string(batch::msg::StatusReason(batch::PieceStatus::MayNotRead)));
  EXPECT_EQ(failed, want);
  EXPECT_EQ(report.copied, root ? 2u : 1u);
  EXPECT_EQ(sayings.said.size(), root ? 0u : 1u);
}

// A file the receiver holds a part of goes from there; its last transfer
// says whether that part is the file's beginning.
TEST_F(BatchSenderTest, AFileGoesFromThePartTheReceiverHoldsAndThatPartIsChecked) {
  const Bytes content = Pattern(1000, 3);
  const std::string data(content.begin(), content.end());
  WriteFile("big", content);
  WriteFile("small", Bytes{'s'});
  for (const bool agrees : {true, false}) {
    SCOPED_TRACE(agrees);
    const batch::SendList list = List({"big", "small"}, 300);
    ScriptedReceiver far;
    int receives = 0;
    const std::string held = agrees ? data.substr(0, 400) : "x" + data.substr(1, 399);
    far.reply = [&](const std::vector<ScriptedReceiver::Got>& got) -> std::optional<std::string> {
      if (++receives == 1) return Answer(got, "entries 2\n0 part 400 " + HexOf(held) + "\n");
      if (receives == 2) return Receipt(got, 1, agrees ? "files 2\nreached 2\n" : "files 2\nreached 2\n0 damaged\n");
      return Receipt(got, 2, "files 1\nreached 1\n");
    };
    const batch::Report report = batch::SendBatch(far, list, nullptr);
    ASSERT_TRUE(report.AllInPlace()) << report.problem;
    ASSERT_GE(far.got.size(), 4u);  // the manifest, two parts, small (and big again, whole)
    const Carried one = CarriedBy(far.got[1].data, 1), two = CarriedBy(far.got[2].data, 1);
    EXPECT_EQ(one.data, data.substr(400, 300));
    EXPECT_EQ(one.statuses, std::string(1, '\0'));
    EXPECT_EQ(two.data, data.substr(700));
    EXPECT_EQ(two.statuses, std::string(1, agrees ? '\0' : '\6'));
    EXPECT_EQ(CarriedBy(far.got[3].data, 1).data, "s");
    if (!agrees) {
      ASSERT_EQ(far.got.size(), 8u);  // big whole in round 2, in four parts
      EXPECT_EQ(CarriedBy(far.got[4].data, 1).data, data.substr(0, 300));
    }
  }
}

// Many files the receiver holds parts of: each last transfer says whether
// its part is the file's beginning, while only a few of the files are open
// (and checked) at a time, not the round's every one.
TEST_F(BatchSenderTest, ManyHeldPartsAreCheckedAFewAtATime) {
  constexpr std::uint32_t kFiles = 40, kHeld = 10;
  std::vector<std::string> names, contents;
  std::string answer = "entries " + std::to_string(kFiles) + "\n", damaged;
  std::uint32_t differing = 0;
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    const Bytes content = Pattern(25, i + 1);
    contents.emplace_back(content.begin(), content.end());
    names.push_back("f" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    WriteFile(names.back(), content);
    const bool differs = i % 3 == 1;
    const std::string held = differs ? "x" + contents[i].substr(1, kHeld - 1) : contents[i].substr(0, kHeld);
    answer += std::to_string(i) + " part " + std::to_string(kHeld) + " " + HexOf(held) + "\n";
    if (differs) damaged += std::to_string(i) + " damaged\n";
    differing += differs ? 1 : 0;
  }
  const batch::SendList list = List(names);
  ScriptedReceiver far;
  int receives = 0;
  far.reply = [&](const std::vector<ScriptedReceiver::Got>& got) -> std::optional<std::string> {
    if (++receives == 1) return Answer(got, answer);
    if (receives == 2)
      return Receipt(got, 1, "files " + std::to_string(kFiles) + "\nreached " + std::to_string(kFiles) + "\n" + damaged);
    return Receipt(got, 2, "files " + std::to_string(differing) + "\nreached " + std::to_string(differing) + "\n");
  };
  const auto openDescriptors = [] {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (::readdir(d)) ++n;
      ::closedir(d);
    }
    return n;
  };
  const std::size_t before = openDescriptors();
  std::size_t most = before;
  far.onSend = [&] { most = std::max(most, openDescriptors()); };
  const batch::Report report = batch::SendBatch(far, list, nullptr);
  ASSERT_TRUE(report.AllInPlace()) << report.problem;
  EXPECT_EQ(report.copied, kFiles);
  EXPECT_LT(most - before, std::size_t{kFiles / 2});
  // The manifest, each file's rest alone, then the differing ones whole in a bundle.
  ASSERT_EQ(far.got.size(), 1 + kFiles + 1u);
  std::string whole;
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    const Carried rest = CarriedBy(far.got[1 + i].data, 1);
    EXPECT_EQ(rest.data, contents[i].substr(kHeld));
    EXPECT_EQ(rest.statuses, std::string(1, i % 3 == 1 ? '\6' : '\0'));
    if (i % 3 == 1) whole += contents[i];
  }
  EXPECT_EQ(CarriedBy(far.got.back().data, differing).data, whole);
}

// The hash of a file's beginning, as a part check takes it: the bytes up to
// the limit, or the whole file when it is shorter.
TEST_F(BatchSenderTest, AFilesHashStopsAtTheLimit) {
  const Bytes content = Pattern(3000000, 5);
  WriteFile("hashed", content);
  const int fd = ::open("hashed", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string data(content.begin(), content.end());
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 20,
                                    std::uint64_t{(1u << 20) + 7}, std::uint64_t{content.size()},
                                    std::uint64_t{content.size() + 1}, UINT64_MAX}) {
    SCOPED_TRACE(limit);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(limit, content.size()));
    Sha256Digest digest{};
    std::uint64_t bytes = 0;
    std::string reason;
    ASSERT_TRUE(batch::HashFile(fd, &digest, &bytes, &reason, limit)) << reason;
    EXPECT_EQ(bytes, want);
    EXPECT_EQ(HexDigest(digest), HexOf(data.substr(0, want)));
  }
  ::close(fd);
}

// A file that changed after it was listed is withdrawn: zeros of its
// planned length with status 1, said once, failed whatever the receipt says.
TEST_F(BatchSenderTest, AFileThatChangedAfterItWasListedIsWithdrawn) {
  WriteFile("f", Bytes(5000, 'f'));
  WriteFile("g", Bytes{'g'});
  const batch::SendList list = List({"f", "g"});
  WriteFile("f", Bytes(5001, 'F'));
  ScriptedReceiver far;
  int receives = 0;
  far.reply = [&](const std::vector<ScriptedReceiver::Got>& got) -> std::optional<std::string> {
    if (++receives == 1) return Answer(got, "entries 2\n");
    return Receipt(got, 1, "files 2\nreached 2\n");
  };
  Sayings sayings;
  const batch::Report report = batch::SendBatch(far, list, &sayings);
  ASSERT_EQ(report.end, batch::Report::End::Done);
  const Carried bundle = CarriedBy(far.got.at(1).data, 2);
  EXPECT_EQ(bundle.data, std::string(5000, '\0') + "g");
  EXPECT_EQ(bundle.statuses, std::string("\1\0", 2));
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].reason, batch::msg::StatusReason(batch::PieceStatus::Changed));
  EXPECT_EQ(report.copied, 1u);
  EXPECT_EQ(sayings.said, std::vector<std::string>{"Withdrawn: \"f\": it changed while it was read"});
}

// Receipt after receipt calls a file damaged with no part kept: once three
// rounds in a row moved nothing, it fails on the sender too.
TEST_F(BatchSenderTest, AFileDamagedRoundAfterRoundFailsOnceRoundsMoveNothing) {
  WriteFile("f", Bytes{'f'});
  const batch::SendList list = List({"f"});
  ScriptedReceiver far;
  int receives = 0;
  far.reply = [&](const std::vector<ScriptedReceiver::Got>& got) -> std::optional<std::string> {
    if (++receives == 1) return Answer(got, "entries 1\n");
    return Receipt(got, receives - 1, "files 1\nreached 1\n0 damaged\n");
  };
  const batch::Report report = batch::SendBatch(far, list, nullptr);
  ASSERT_EQ(report.end, batch::Report::End::Done) << report.problem;
  EXPECT_EQ(far.got.size(), 1u + 3);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].reason, batch::msg::DamagedWithoutProgress);
  EXPECT_EQ(report.copied, 0u);
  EXPECT_FALSE(report.AllInPlace());
}

// A link named as an operand is followed and keeps its own name; links
// inside stay skipped.
TEST_F(BatchSenderTest, ALinkNamedAsAnOperandIsFollowedUnderItsOwnName) {
  ASSERT_EQ(::mkdir("real", 0755), 0);
  WriteFile("real/file", Bytes{'r'});
  ASSERT_EQ(::symlink("file", "real/inner"), 0);
  ASSERT_EQ(::symlink("real", "alias"), 0);
  const batch::SendList list = List({"alias"});
  std::vector<std::string> paths;
  for (const batch::Entry& e : list.manifest.entries) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"alias", "alias/file", "alias/inner"}));
  EXPECT_EQ(list.manifest.entries[2].kind, batch::Entry::Kind::Skipped);
}

// Names that are not UTF-8 cross under their Windows-1252 reading, or are
// skipped where a byte has none or the reading meets another name.
TEST_F(BatchSenderTest, NamesThatAreNotUtf8AreRenamedOrSkippedWithTheReason) {
  ASSERT_EQ(::mkdir("t", 0755), 0);
  WriteFile("t/caf\xe9.txt", Bytes{'1'});
  WriteFile("t/x\x81y", Bytes{'2'});
  WriteFile("t/na\xefve", Bytes{'3'});
  WriteFile("t/na\xc3\xafve", Bytes{'4'});
  ASSERT_EQ(::mkdir("t/dir_\xe9", 0755), 0);
  WriteFile("t/dir_\xe9/in", Bytes{'5'});
  const batch::SendList list = List({"t"});
  std::vector<std::string> lines;
  for (const batch::Entry& e : list.manifest.entries)
    lines.push_back(std::to_string(static_cast<int>(e.kind)) + " " + e.path + " | " + e.note);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "0 t/café.txt | ",
                       "0 t/dir_é/in | ",
                       "0 t/naïve | ",
                       "1 t | ",
                       "1 t/dir_é | ",
                       "2 t/na\\xEFve | " + batch::msg::SkippedClash("t/na\xc3\xafve"),
                       "2 t/x\\x81y | " + std::string(batch::msg::SkippedUndefinedName),
                       "4 t/caf\\xE9.txt | t/café.txt",
                       "4 t/dir_\\xE9 | t/dir_é",
                   }));
  EXPECT_EQ(Contents("t/dir_\xe9/in"), "5");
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
       [](const std::string&) { return Closed("morvane-batch answer 2 " + std::string(32, 'e') + "\nentries 1\n"); },
       batch::Report::End::Broken, "belongs to another batch"},
      {"refused", [](const std::string& id) { return Closed("morvane-batch answer 2 " + id + "\nrefused no room\n"); },
       batch::Report::End::Refused, "no room"},
      {"a receiver of version 1",
       [](const std::string& id) {
         return Closed("morvane-batch answer 1 " + id + "\nrefused line 1: a format version this program does not know\n");
       },
       batch::Report::End::Refused,
       "the receiver speaks batch version 1, this sender version 2 (it says: line 1: a format version"},
      {"too few lines", [](const std::string& id) { return Closed("morvane-batch answer 2 " + id + "\nentries 0\n"); },
       batch::Report::End::Broken, "not the manifest's"},
      {"damaged", [](const std::string& id) { return "morvane-batch answer 2 " + id + "\nentries 1\nend " +
                                                     std::string(64, '0') + "\n"; },
       batch::Report::End::Broken, "closing digest does not match"},
      {"a part larger than the file", [](const std::string& id) {
         return Closed("morvane-batch answer 2 " + id + "\nentries 1\n0 part 2 " + std::string(64, 'a') + "\n"); },
       batch::Report::End::Broken, "not \"have\", \"part\""},
  };
  for (const SenderEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    const batch::SendList list = List({"f"});
    ScriptedReceiver far;
    far.reply = [&](const std::vector<ScriptedReceiver::Got>& got) { return c.answer(IdOf(got)); };
    const batch::Report report = batch::SendBatch(far, list, nullptr);
    EXPECT_EQ(report.end, c.end);
    EXPECT_NE(report.problem.find(c.problem), std::string::npos) << report.problem;
    EXPECT_EQ(far.got.size(), 1u) << "no file goes before a good answer";
  }
}

struct ReceiverStopCase {
  const char* name;
  std::size_t stopAfterSends;  // the receive after so many sends meets the stop
  // The far receiver's documents: the `receives`th, from what it got.
  std::function<std::string(const std::vector<ScriptedReceiver::Got>& got, int receives)> reply;
  std::uint64_t copied;
};

// The receiver stops: the sender meets the stop and takes the closing
// document. Before the answer that is a refusal, and nothing is counted;
// during a round it is the closing receipt, which says how far the round
// got, and the sender counts what it says.
TEST_F(BatchSenderTest, AStopOfTheReceiverEndsWithItsClosingDocument) {
  WriteFile("a", Bytes(5000, 'a'));
  WriteFile("b", Bytes(5000, 'b'));
  using Got = std::vector<ScriptedReceiver::Got>;
  const auto answer = [](const Got& got) { return Answer(got, "entries 2\n"); };
  const ReceiverStopCase cases[] = {
      {"beforeTheAnswer", 1,
       [](const Got& got, int) {
         return Closed("morvane-batch answer 2 " + IdOf(got) + "\nrefused " +
                       std::string(batch::msg::StoppedBeforeAnswer) + "\n");
       },
       0},
      // The receipt's receive meets the stop, once every transfer of the
      // round went; the closing receipt says only the first file was reached.
      {"duringTheRound", 2,
       [&](const Got& got, int receives) {
         return receives == 1 ? answer(got) : Receipt(got, 1, "files 2\nreached 1\n");
       },
       1},
  };
  for (const ReceiverStopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const batch::SendList list = List({"a", "b"}, 1000);
    ScriptedReceiver far;
    far.stopAfterSends = c.stopAfterSends;
    int receives = 0;
    far.reply = [&](const Got& got) -> std::optional<std::string> { return c.reply(got, ++receives); };
    const batch::Report report = batch::SendBatch(far, list, nullptr);
    EXPECT_EQ(far.stopsMet, 1);
    EXPECT_EQ(report.end, batch::Report::End::PeerStopped);
    EXPECT_EQ(report.problem, batch::msg::PeerStopped);
    EXPECT_EQ(report.copied, c.copied);
    EXPECT_EQ(report.alreadyThere, 0u);
    EXPECT_EQ(report.unconfirmed, 0u) << "the closing document confirmed what went";
  }
}

}  // namespace
}  // namespace morvane::test
