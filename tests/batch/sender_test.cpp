// The sending side of a batch against a far receiver scripted here.
#include "batch/listing.h"
#include "batch/sender.h"
#include "far_side.h"

namespace morvane::test {
namespace {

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
