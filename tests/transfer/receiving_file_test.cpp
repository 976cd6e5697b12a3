// The receiving file on its own, both ways of storing: what is to be seen
// in the directory while the data arrives, after the commit, after keeping
// the whole blocks and after discarding.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"
#include "transfer/messages.h"
#include "transfer/receiving_file.h"

namespace morvane::test {
namespace {

using Storage = ReceivingFile::Storage;

class ReceivingFileTest : public OperationTest, public ::testing::WithParamInterface<Storage> {
 protected:
  // Entries other than those named.
  std::vector<std::string> Others(const std::vector<std::string>& known) const {
    std::vector<std::string> others;
    for (const auto& e : Entries())
      if (std::find(known.begin(), known.end(), e) == known.end()) others.push_back(e);
    return others;
  }
  bool Hidden() const { return GetParam() == Storage::HiddenName; }
  // A fresh directory with the file "target" and, at `part`, what `kind`
  // says: "" nothing, "file" a regular file, "link" a link to target, "dir"
  // a directory.
  void FreshWithPart(const std::string& part, const std::string& kind) {
    Renew();
    WriteFile("target", Pattern(9, 9));
    if (kind == "file") {
      WriteFile(part, Pattern(5, 5));
    } else if (kind == "link") {
      ASSERT_EQ(::symlink("target", part.c_str()), 0);
    } else if (kind == "dir") {
      ASSERT_EQ(::mkdir(part.c_str(), 0755), 0);
    }
  }
};

TEST_P(ReceivingFileTest, CommitPutsTheWholeFileUnderItsName) {
  const Bytes old = Pattern(500, 1);
  const Bytes a = Pattern(kFullBlock, 2), b = Pattern(77, 3);
  WriteFile("f.bin", old);
  // The old file has the mode of the test's own umask; the new one must
  // have the mode a newly made file gets under another.
  const mode_t mask = ::umask(027);
  {
    ReceivingFile file(GetParam());
    std::string reason;
    ASSERT_TRUE(file.Create("f.bin", &reason)) << reason;
    ASSERT_TRUE(file.Append(a.data(), kFullBlock, &reason)) << reason;
    ASSERT_TRUE(file.Append(b.data(), 77, &reason)) << reason;
    EXPECT_EQ(file.Appended(), kFullBlock + 77);
    // Arriving data is under no name but, without O_TMPFILE, a hidden one.
    const auto others = Others({"f.bin"});
    if (Hidden()) {
      ASSERT_EQ(others.size(), 1u);
      EXPECT_EQ(others[0].rfind(".morvane-receiving-", 0), 0u) << others[0];
    } else {
      EXPECT_TRUE(others.empty()) << others[0];
    }
    Bytes now;
    ASSERT_TRUE(ReadFileBytes("f.bin", &now));
    EXPECT_TRUE(now == old);
    ASSERT_TRUE(file.Commit(&reason)) << reason;
    EXPECT_TRUE(file.Placed());
    EXPECT_EQ(file.Descriptor(), -1);
  }
  ::umask(mask);
  Bytes got;
  ASSERT_TRUE(ReadFileBytes("f.bin", &got));
  Bytes expect = a;
  expect.insert(expect.end(), b.begin(), b.end());
  EXPECT_TRUE(got == expect);
  EXPECT_EQ(Entries(), std::vector<std::string>{"f.bin"});
  struct stat st;
  ASSERT_EQ(::stat("f.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_P(ReceivingFileTest, KeepLeavesTheWholeBlocksAsPartAndNothingElse) {
  const Bytes block = Pattern(kFullBlock, 4);
  const struct {
    const char* what;
    std::int64_t keepBytes;
    const char* partBefore;  // "", "file", "link"
    bool kept;
  } cases[] = {
      {"one block of two and a half", kFullBlock, "", true},
      {"over an older .part", kFullBlock, "file", true},
      {"no whole block", 0, "", false},
      {"a link in the place of .part", kFullBlock, "link", false},
  };
  for (const auto& c : cases) {
    const std::string part = c.partBefore;
    ASSERT_NO_FATAL_FAILURE(FreshWithPart("g.bin.part", part));
    ReceivingFile file(GetParam());
    std::string reason;
    ASSERT_TRUE(file.Create("g.bin", &reason)) << reason;
    ASSERT_TRUE(file.Append(block.data(), kFullBlock, &reason));
    ASSERT_TRUE(file.Append(block.data(), kFullBlock / 2, &reason));  // half of block 2 came
    const KeptPart kept = file.Keep(c.keepBytes, c.keepBytes > 0 ? 1 : 0);
    EXPECT_EQ(kept.name, "g.bin.part") << c.what;
    EXPECT_EQ(kept.blocks, c.kept ? 1 : 0) << c.what;
    EXPECT_EQ(file.Descriptor(), -1) << c.what;
    std::vector<std::string> expected{"target"};
    if (c.kept || !part.empty()) expected.push_back("g.bin.part");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected) << c.what;
    Bytes got;
    if (c.kept) {
      ASSERT_TRUE(ReadFileBytes("g.bin.part", &got));
      EXPECT_TRUE(got == block) << c.what << ": " << got.size() << " bytes";
      EXPECT_TRUE(kept.problem.empty()) << c.what;
    }
    if (part == "link") {
      EXPECT_EQ(kept.problem, msg::ReasonSymlink) << c.what;
      ASSERT_TRUE(ReadFileBytes("target", &got));
      EXPECT_TRUE(got == Pattern(9, 9)) << c.what << ": written through the link";
    }
  }
}

// A "<name>.part" of an earlier failure goes once the whole file is in
// place, when it is a regular file; a link or a directory of that name
// stays, and nothing a link points to is touched.
TEST_P(ReceivingFileTest, CommitRemovesAStalePartOfTheName) {
  const struct {
    const char* what;
    const char* partBefore;  // "", "file", "link", "dir"
    bool removed;
  } cases[] = {
      {"no part", "", false},
      {"a part from before", "file", true},
      {"a link in the place of .part", "link", false},
      {"a directory in the place of .part", "dir", false},
  };
  for (const auto& c : cases) {
    const std::string part = c.partBefore;
    ASSERT_NO_FATAL_FAILURE(FreshWithPart("s.bin.part", part));
    ReceivingFile file(GetParam());
    std::string reason;
    ASSERT_TRUE(file.Create("s.bin", &reason)) << reason;
    const Bytes data = Pattern(100, 6);
    ASSERT_TRUE(file.Append(data.data(), 100, &reason));
    EXPECT_TRUE(file.Stale().name.empty()) << c.what << ": nothing before the commit";
    ASSERT_TRUE(file.Commit(&reason)) << reason;
    EXPECT_EQ(file.Stale().name, c.removed ? "s.bin.part" : "") << c.what;
    EXPECT_EQ(file.Stale().removed, c.removed) << c.what;
    EXPECT_TRUE(file.Stale().problem.empty()) << c.what;
    std::vector<std::string> expected{"s.bin", "target"};
    if (!c.removed && !part.empty()) expected.push_back("s.bin.part");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected) << c.what;
    Bytes got;
    ASSERT_TRUE(ReadFileBytes("target", &got));
    EXPECT_TRUE(got == Pattern(9, 9)) << c.what;
  }
}

TEST_P(ReceivingFileTest, DiscardedOrDestroyedLeavesNothing) {
  {
    ReceivingFile file(GetParam());
    std::string reason;
    ASSERT_TRUE(file.Create("h.bin", &reason)) << reason;
    const Bytes data = Pattern(100);
    ASSERT_TRUE(file.Append(data.data(), 100, &reason));
  }
  EXPECT_TRUE(Entries().empty());
}

// Without a privilege a file made with O_TMPFILE gets its name through
// /proc/self/fd: as an ordinary user (root becomes one in a child).
TEST_P(ReceivingFileTest, CommitAsAnOrdinaryUser) {
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const Bytes data = Pattern(3000, 8);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(77);
    ReceivingFile file(GetParam());
    std::string reason;
    if (!file.Create("u.bin", &reason)) ::_exit(2);
    if (!file.Append(data.data(), 3000, &reason)) ::_exit(3);
    // Automatic: the unnamed file, not the hidden name.
    if ((GetParam() == Storage::Automatic) != Entries().empty()) ::_exit(5);
    if (!file.Commit(&reason)) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become an ordinary user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Bytes got;
  ASSERT_TRUE(ReadFileBytes("u.bin", &got));
  EXPECT_TRUE(got == data);
  EXPECT_EQ(Entries(), std::vector<std::string>{"u.bin"});
}

INSTANTIATE_TEST_SUITE_P(Storages, ReceivingFileTest, ::testing::Values(Storage::Automatic, Storage::HiddenName),
                         [](const auto& info) {
                           return info.param == Storage::Automatic ? std::string("Automatic")
                                                                   : std::string("HiddenName");
                         });

}  // namespace
}  // namespace morvane::test
