// morvane-cli against a far end of the batch protocol of its own
// (far_end/, written from docs/batch.md alone) over one simulated cable per
// test, in both directions: a tree of folders, small files that share a
// transfer, a file in parts and an empty one; a rerun that finds some of it
// there; a withdrawn file; a manifest of another version; a kept part that
// is answered and only its rest moved, also of a file below the bundle size;
// a part that is not the file's beginning; a stop from either side, also in
// the middle of a transfer; damage that only the trailer's digest sees, in a
// file's part or in a bundle (round 2 then plans with half the bundle size);
// entries in the way. The far end talks to itself first
// (FarEndSelf), so that a failure against morvane-cli is morvane-cli's or
// the document's.
#include "cli_batch_fixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <set>

namespace morvane {
namespace {

using namespace clitest;

using Fields = std::map<std::string, std::string>;

// The far end's summary line as key and value ("far: files 3 copied ...").
Fields FarFields(const std::string& out) {
  Fields fields;
  for (const auto& line : Lines(out)) {
    if (line.rfind("far: files ", 0) != 0) continue;
    std::stringstream words(line.substr(5));
    std::string key, value;
    while (words >> key >> value) fields[key] = value;
  }
  return fields;
}

std::string LineWith(const std::string& out, const std::vector<std::string>& parts) {
  for (const auto& l : Lines(out)) {
    bool all = true;
    for (const auto& p : parts) all = all && l.find(p) != std::string::npos;
    if (all) return l;
  }
  return {};
}

std::uint64_t Number(const Fields& f, const std::string& key) {
  const auto found = f.find(key);
  return found == f.end() ? ~0ull : std::stoull(found->second);
}

// morvane-cli's first summary line for the same counts (a count of one in the
// singular). Both sides count the withdrawn files among the failed: the
// three counts add up to the files.
std::string AsBatchLine(const Fields& f) {
  const auto counted = [](const std::string& n, const char* one, const char* many) {
    return n + (n == "1" ? one : many);
  };
  return "Batch: " + counted(f.at("files"), " file, ", " files, ") + counted(f.at("folders"), " folder: ", " folders: ") +
         f.at("copied") + " copied, " +
         f.at("have") + " already there, " + f.at("failed") + " failed";
}

// The test tree under src/tree: 74 files (72 small ones, big.bin, an
// empty one), 5 folders, a link and a FIFO (skipped), and a name that is
// not UTF-8 (it crosses as its Windows-1252 reading).
constexpr std::size_t kSmallCount = 70;
constexpr std::uint64_t kFiles = kSmallCount + 4;
constexpr std::uint64_t SmallBytes() {
  std::uint64_t bytes = 1000 + 500;
  for (std::size_t i = 0; i < kSmallCount; ++i) bytes += 10 + 7 * i;
  return bytes;
}
// Every file before big.bin is small: they share the first transfer.
constexpr std::uint64_t kSmallBytes = SmallBytes();
const std::string kRawName = "caf\xE9.txt";
const std::string kCrossedName = "café.txt";

// big.bin's size and the sizes of a manifest that sends it in three parts.
struct Sizes {
  std::uint64_t big, part, bundle;
  constexpr std::uint64_t Total() const { return kSmallBytes + big; }
  std::vector<std::string> FarOptions() const {
    return {"--bundle-size", std::to_string(bundle), "--part-size", std::to_string(part)};
  }
};
// The far end's own sizes: small, so that its runs cross quickly.
constexpr Sizes kFar{250001, 100000, 65536};
// morvane-cli's: Morvane's bundle size, the part size its test seam sets.
constexpr Sizes kCli{2500001, 1100000, 1048576};
static_assert(kSmallBytes < kFar.bundle && kFar.big > 2 * kFar.part && kCli.big > 2 * kCli.part);

class FarEnd : public CliBatch {
 protected:
  std::string Far() const { return MORVANE_FAR_BATCH_PATH; }
  std::vector<std::string> FarSend(std::vector<std::string> options, const std::string& top = "tree") const {
    options.insert(options.begin(), {Far(), "send"});
    options.push_back(Src(top));
    return options;
  }
  std::vector<std::string> FarReceive(std::vector<std::string> options = {}) const {
    options.insert(options.begin(), {Far(), "receive", "--dir", dir_ + "/dst"});
    return options;
  }
  std::vector<std::string> CliSend(const std::string& top = "tree") const { return {Cli(), "send", Src(top)}; }

  // Receiver first, then the sender, each to its end of the cable; neither
  // reports a sanitizer's finding.
  BatchRun Batch(const std::vector<std::string>& receiveArgs, const std::vector<std::string>& sendArgs,
                 const std::function<void(Process&, Process&)>& during = {}) {
    BatchRun r = CliBatch::Batch(sendArgs, during, RLIM_INFINITY, receiveArgs);
    for (const std::string* out : {&r.so, &r.ro})
      for (const char* report : {"Sanitizer", "runtime error"}) EXPECT_EQ(out->find(report), std::string::npos) << *out;
    return r;
  }
  // A batch from morvane-cli of src/<top>, with a part size of `part`.
  BatchRun FromCli(const std::vector<std::string>& receiveArgs, const std::string& top = "tree",
                   std::uint64_t part = kCli.part) {
    return WithEnvironment({{"MORVANE_TEST_PART_SIZE", std::to_string(part)}},
                           [&] { return Batch(receiveArgs, CliSend(top)); });
  }

  void MakeTree(const Sizes& sizes) {
    const std::vector<std::pair<std::string, mode_t>> dirs = {
        {"tree", 0755}, {"tree/small", 0750}, {"tree/sub", 0700}, {"tree/sub/deeper", 0755}, {"tree/empty folder", 0755}};
    for (const auto& [d, mode] : dirs) ASSERT_EQ(::mkdir(Src(d).c_str(), mode), 0) << d;
    std::vector<std::tuple<std::string, std::size_t, mode_t>> files = {
        {"tree/a.txt", 1000, 0644}, {"tree/" + kRawName, 500, 0600}, {"tree/sub/big.bin", sizes.big, 0640},
        {"tree/sub/deeper/empty", 0, 0444}};
    for (std::size_t i = 0; i < kSmallCount; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "tree/small/s%02zu", i);
      files.emplace_back(name, 10 + 7 * i, i % 2 ? 0644 : 0600);
    }
    long when = 1600000000;
    unsigned seed = 1;
    for (const auto& [name, size, mode] : files) {
      WriteFile(Src(name), RandomBytes(size, seed++));
      ASSERT_EQ(::chmod(Src(name).c_str(), mode), 0) << name;
      SetTime(Src(name), when++, 123456789);
    }
    ASSERT_EQ(::symlink("/etc", Src("tree/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(Src("tree/fifo").c_str(), 0644), 0);
    for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) SetTime(Src(d->first), when++, 5);
  }

  // Every entry of src/<rel> that crosses is under dst/ with its bytes,
  // mode and time, nothing else is there, and the paths in `absent` (as
  // they cross) are not.
  void ExpectTreesSame(const std::set<std::string>& absent = {}, const std::string& rel = "tree") {
    SCOPED_TRACE(rel);
    ExpectSame(rel, rel);
    DIR* dir = ::opendir(Src(rel).c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir))
      if (std::string(d->d_name) != "." && std::string(d->d_name) != "..") names.push_back(d->d_name);
    ::closedir(dir);
    std::vector<std::string> expected;
    for (const std::string& raw : names) {
      struct stat st;
      ASSERT_EQ(::lstat(Src(rel + "/" + raw).c_str(), &st), 0);
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;  // a link or a FIFO: skipped
      const std::string crossed = raw == kRawName ? kCrossedName : raw;
      if (absent.count(rel + "/" + crossed)) continue;
      expected.push_back(crossed);
      if (S_ISDIR(st.st_mode))
        ExpectTreesSame(absent, rel + "/" + raw);
      else
        ExpectSame(rel + "/" + raw, rel + "/" + crossed);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(EntriesOf(Dst(rel)), expected) << "what is in dst/" << rel;
  }

  // Two pairs of flipped bits 16 bytes apart, 32000 bytes from each other,
  // in big.bin's second part: a pair in one block cancels in the block
  // checksum, and at most one pair can straddle two blocks.
  void DamageTheSecondPart(const Sizes& sizes) {
    sim::CableChange change;
    const std::uint64_t at = kSmallBytes + sizes.part + sizes.part / 3;
    change.corruptOffsets = std::vector<std::uint64_t>{at, at + 16, at + 32000, at + 32016};
    Change(change);
  }
};

// ---- The far end against itself ----------------------------------------------

struct SelfRun {
  std::vector<std::string> send, receive;  // the far ends' options
  int exitStatus = 0;                      // of both
  Fields both;                             // summary fields both print
  std::string senderEnd = "done", receiverEnd = "done";
  std::string senderSays;                  // a line the sender prints, when not empty
};

struct SelfCase {
  const char* name;
  std::vector<SelfRun> runs;
  // What the receiving directory holds before the first run.
  std::function<void(const std::string& src, const std::string& dst)> prepare;
  std::set<std::string> absent;  // paths not placed in the end
  bool nothingPlaced = false;
  bool damage = false;
};

SelfRun Run(std::vector<std::string> send, std::vector<std::string> receive, int exitStatus, Fields both,
            std::string senderEnd = "done", std::string receiverEnd = "done", std::string says = {}) {
  return SelfRun{std::move(send), std::move(receive), exitStatus, std::move(both), std::move(senderEnd),
                 std::move(receiverEnd), std::move(says)};
}

// The withdrawn files are the only failed ones of these runs.
Fields Counts(std::uint64_t copied, std::uint64_t bytes, std::uint64_t rounds = 1, std::uint64_t damaged = 0,
              std::uint64_t have = 0, std::uint64_t withdrawn = 0) {
  return {{"copied", std::to_string(copied)},       {"bytes", std::to_string(bytes)},
          {"rounds", std::to_string(rounds)},       {"damaged", std::to_string(damaged)},
          {"have", std::to_string(have)},           {"withdrawn", std::to_string(withdrawn)},
          {"failed", std::to_string(withdrawn)},    {"folders-failed", "0"}};
}

Fields Without(Fields fields, const std::string& key) {
  fields.erase(key);
  return fields;
}

// The first 120000 bytes of big.bin, as the receiver's own file of that
// name (not "have": its size differs).
constexpr std::uint64_t kHeld = 120000;
void HoldPrefix(const std::string& src, const std::string& dst) {
  ASSERT_EQ(std::system(("mkdir -p '" + dst + "/tree/sub'").c_str()), 0);
  Bytes prefix = ReadFile(src + "/tree/sub/big.bin");
  prefix.resize(kHeld);
  WriteFile(dst + "/tree/sub/big.bin", prefix);
}
void HoldOther(const std::string&, const std::string& dst) {
  ASSERT_EQ(std::system(("mkdir -p '" + dst + "/tree/sub'").c_str()), 0);
  WriteFile(dst + "/tree/sub/big.bin", RandomBytes(kHeld, 777));
}

const std::vector<std::string> kSizes = kFar.FarOptions();
std::vector<std::string> With(std::vector<std::string> more) {
  more.insert(more.begin(), kSizes.begin(), kSizes.end());
  return more;
}
const std::vector<std::string> kHold = {"--hold", "tree/sub/big.bin=" + std::to_string(kHeld)};
const std::string kAnswerPart = "answer part \"tree/sub/big.bin\" ";
// What the far receiver says when status 6 comes in a file's transfer
// before its last one.
const std::string kSixTooEarly = "status 6 came before the file's last transfer";
constexpr std::uint64_t kTotal = kFar.Total();

const SelfCase kSelfCases[] = {
    {"tree", {Run(kSizes, {}, 0, Counts(kFiles, kTotal))}, {}, {}, false, false},
    {"rerun", {Run(kSizes, {}, 0, Counts(kFiles, kTotal)), Run(kSizes, {}, 0, Counts(0, 0, 0, 0, kFiles))}, {}, {},
     false, false},
    // Without a bundle size of its own the sender takes Morvane's, or the
    // part size where that is smaller.
    {"bundleSizeOfASmallerPartSize",
     {Run({"--part-size", std::to_string(kFar.part)}, {}, 0, Counts(kFiles, kTotal), "done", "done",
          "manifest part-size " + std::to_string(kFar.part) + " bundle-size " + std::to_string(kFar.part))},
     {}, {}, false, false},
    {"withdrawnSmall", {Run(With({"--withdraw", "a.txt"}), {}, 1, Counts(kFiles - 1, kTotal, 1, 0, 0, 1))}, {},
     {"tree/a.txt"}, false, false},
    {"withdrawnInParts", {Run(With({"--withdraw", "big.bin"}), {}, 1, Counts(kFiles - 1, kTotal, 1, 0, 0, 1))}, {},
     {"tree/sub/big.bin"}, false, false},
    {"versionOne",
     {Run(With({"--manifest-version", "1"}), {}, 1, {{"copied", "0"}, {"rounds", "0"}}, "refused", "refused",
          "the sender's manifest is version 1")},
     {}, {}, true, false},
    {"heldPart",
     {Run(kSizes, kHold, 0, Counts(kFiles, kTotal - kHeld), "done", "done", kAnswerPart + std::to_string(kHeld))},
     HoldPrefix, {}, false, false},
    {"heldPartOfAnotherFile", {Run(kSizes, kHold, 0, Counts(kFiles, kTotal - kHeld + kFar.big, 2, 1))}, HoldOther, {},
     false, false},
    {"prefixCalledWrong",
     {Run(With({"--lie-prefix", "big.bin"}), kHold, 0, Counts(kFiles, kTotal - kHeld + kFar.big, 2, 1))}, HoldPrefix,
     {}, false, false},
    {"senderStopsThenResumes",
     {Run(With({"--stop-after-transfers", "2"}), {}, 1, Counts(kFiles - 2, kSmallBytes + kFar.part), "stopped",
          "peer-stopped"),
      Run(kSizes, {}, 0, Counts(2, kFar.big - kFar.part, 1, 0, kFiles - 2), "done", "done",
          kAnswerPart + std::to_string(kFar.part))},
     {}, {}, false, false},
    // A transfer the sender began before it could see the stop is taken and
    // dropped; both count its bytes then, so the first run's are not fixed.
    {"receiverStopsThenResumes",
     {Run(kSizes, {"--stop-after-transfers", "2"}, 1, Without(Counts(kFiles - 2, 0), "bytes"), "peer-stopped",
          "stopped"),
      Run(kSizes, {}, 0, Counts(2, kFar.big - kFar.part, 1, 0, kFiles - 2), "done", "done",
          kAnswerPart + std::to_string(kFar.part))},
     {}, {}, false, false},
    {"senderStopsBeforeALargeFile",
     {Run(With({"--stop-after-transfers", "1"}), {}, 1, Counts(kFiles - 2, kSmallBytes), "stopped", "peer-stopped")},
     {}, {"tree/sub/big.bin", "tree/sub/deeper/empty"}, false, false},
    {"stopBeforeAnyDataThenAgain",
     {Run(With({"--stop-after-transfers", "0"}), {}, 1, Counts(0, 0), "stopped", "peer-stopped"),
      Run(kSizes, {}, 0, Counts(kFiles, kTotal))},
     {}, {}, false, false},
    {"receiverStopsBeforeItsReceipt",
     {Run(kSizes, {"--stop-after-transfers", "5"}, 1, Counts(kFiles, kTotal), "peer-stopped", "stopped")},
     {}, {}, false, false},
    {"damageOnlyTheDigestSees", {Run(kSizes, {}, 0, Counts(kFiles, kTotal + kFar.big - kFar.part, 2, 1))}, {}, {},
     false, true},
};

class FarEndSelf : public FarEnd, public ::testing::WithParamInterface<SelfCase> {};

TEST_P(FarEndSelf, TalksToItself) {
  const SelfCase& c = GetParam();
  MakeTree(kFar);
  if (c.prepare) c.prepare(dir_ + "/src", dir_ + "/dst");
  if (c.damage) DamageTheSecondPart(kFar);
  for (std::size_t n = 0; n < c.runs.size(); ++n) {
    SCOPED_TRACE("run " + std::to_string(n + 1));
    const SelfRun& run = c.runs[n];
    const BatchRun r = Batch(FarReceive(run.receive), FarSend(run.send));
    EXPECT_EQ(r.sent, run.exitStatus) << r.so;
    EXPECT_EQ(r.received, run.exitStatus) << r.ro;
    const Fields sender = FarFields(r.so), receiver = FarFields(r.ro);
    for (const auto& [key, value] : run.both) {
      EXPECT_EQ(sender.count(key) ? sender.at(key) : "", value) << key << "\n" << r.so;
      EXPECT_EQ(receiver.count(key) ? receiver.at(key) : "", value) << key << "\n" << r.ro;
    }
    EXPECT_EQ(sender.count("end") ? sender.at("end") : "", run.senderEnd) << r.so;
    EXPECT_EQ(receiver.count("end") ? receiver.at("end") : "", run.receiverEnd) << r.ro;
    // Both print the same summary from the same documents.
    for (const char* key : {"copied", "have", "failed", "withdrawn", "damaged", "folders-failed", "rounds", "bytes"})
      EXPECT_EQ(sender.count(key) ? sender.at(key) : "?", receiver.count(key) ? receiver.at(key) : "!") << key;
    if (run.senderEnd != "refused") {
      EXPECT_EQ(sender.count("files") ? sender.at("files") : "", std::to_string(kFiles));
      EXPECT_EQ(receiver.count("files") ? receiver.at("files") : "", std::to_string(kFiles));
      EXPECT_EQ(receiver.count("folders") ? receiver.at("folders") : "", "5");
    }
    if (!run.senderSays.empty()) {
      EXPECT_NE(LineWith(r.so + r.ro, {run.senderSays}), "") << r.so << r.ro;
    }
    EXPECT_EQ(LineWith(r.ro, {kSixTooEarly}), "") << r.ro;
  }
  if (c.nothingPlaced)
    EXPECT_TRUE(EntriesOf(Dst("")).empty());
  else
    ExpectTreesSame(c.absent);
}

INSTANTIATE_TEST_SUITE_P(Cases, FarEndSelf, ::testing::ValuesIn(kSelfCases),
                         [](const ::testing::TestParamInfo<SelfCase>& info) { return std::string(info.param.name); });


// Entries in the way in the receiving directory: a link where a folder
// goes, a file where another goes, a FIFO where a file goes. Those fail
// with their reasons, with everything under them, and nothing is followed
// or replaced.
class FarEndPlanted : public FarEnd {
 protected:
  void Plant() {
    MakeTree(kFar);
    ASSERT_EQ(::mkdir(Dst("tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ + "/outside").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir_ + "/outside").c_str(), Dst("tree/sub").c_str()), 0);
    WriteFile(Dst("tree/empty folder"), Bytes{'p'});
    ASSERT_EQ(::mkfifo(Dst("tree/a.txt").c_str(), 0644), 0);
  }
  void ExpectNothingFollowedOrReplaced() {
    EXPECT_TRUE(EntriesOf(dir_ + "/outside").empty());
    EXPECT_TRUE(ReadFile(Dst("tree/empty folder")) == Bytes{'p'});
    struct stat st;
    ASSERT_EQ(::lstat(Dst("tree/a.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays";
    ExpectSame("tree/small", "tree/small");
  }
  // big.bin, the empty file under sub and a.txt fail; sub, its folder under
  // it and the empty folder fail as folders.
  static constexpr std::uint64_t kFailed = 3, kFoldersFailed = 3;
};

TEST_F(FarEndPlanted, PlantedEntriesFailAndNothingIsFollowed) {
  Plant();
  const BatchRun r = Batch(FarReceive(), FarSend(kSizes));
  EXPECT_EQ(r.sent, 1) << r.so;
  EXPECT_EQ(r.received, 1) << r.ro;
  for (const std::string* out : {&r.so, &r.ro}) {
    const Fields f = FarFields(*out);
    EXPECT_EQ(Number(f, "copied"), kFiles - kFailed) << *out;
    EXPECT_EQ(Number(f, "failed"), kFailed) << *out;
    EXPECT_EQ(Number(f, "folders-failed"), kFoldersFailed) << *out;
    EXPECT_NE(LineWith(*out, {"\"tree/sub\"", "a symbolic link is in the way"}), "") << *out;
    EXPECT_NE(LineWith(*out, {"\"tree/empty folder\"", "a file or other entry is where a directory must be"}), "") << *out;
    EXPECT_NE(LineWith(*out, {"\"tree/sub/big.bin\"", "its directory failed"}), "") << *out;
    EXPECT_NE(LineWith(*out, {"\"tree/a.txt\"", "a special file is where a file must be"}), "") << *out;
  }
  ExpectNothingFollowedOrReplaced();
}

TEST_F(FarEndPlanted, PlantedEntriesFailOnCliAsOnTheFarEnd) {
  Plant();
  const BatchRun r = Batch(ReceiveArgs(), FarSend(kSizes));
  EXPECT_EQ(r.sent, 1) << r.so;
  EXPECT_EQ(r.received, 1) << r.ro;
  const Fields far = FarFields(r.so);
  EXPECT_EQ(Number(far, "copied"), kFiles - kFailed) << r.so;
  EXPECT_EQ(Number(far, "folders-failed"), kFoldersFailed) << r.so;
  EXPECT_EQ(BatchLine(r.ro), AsBatchLine(far)) << r.ro;
  EXPECT_TRUE(HasLine(r.ro, "Folders failed: " + std::to_string(kFoldersFailed))) << r.ro;
  EXPECT_NE(LineWith(r.ro, {"Failed: \"tree/a.txt\""}), "") << r.ro;
  ExpectNothingFollowedOrReplaced();
}

// ---- morvane-cli against the far end ---------------------------------------------

TEST_F(FarEnd, CliSendsATreeToTheFarEnd) {
  MakeTree(kCli);
  const BatchRun r = FromCli(FarReceive());
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  ExpectTreesSame();
  const Fields far = FarFields(r.ro);
  EXPECT_EQ(Number(far, "copied"), kFiles) << r.ro;
  EXPECT_EQ(Number(far, "rounds"), 1u) << r.ro;
  EXPECT_EQ(Number(far, "bytes"), kCli.Total()) << "what the far end took in: " << r.ro;
  EXPECT_EQ(BatchLine(r.so), AsBatchLine(far)) << r.so;
}

TEST_F(FarEnd, TheFarEndSendsATreeToCliAndARerunFindsSomeOfItThere) {
  MakeTree(kFar);
  const BatchRun r = Batch(ReceiveArgs(), FarSend(kSizes));
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  ExpectTreesSame();
  const Fields far = FarFields(r.so);
  EXPECT_EQ(Number(far, "copied"), kFiles) << r.so;
  EXPECT_EQ(BatchLine(r.ro), AsBatchLine(far)) << r.ro;

  // One file gone, one with another time: those two move again.
  ASSERT_EQ(::unlink(Dst("tree/small/s05").c_str()), 0);
  SetTime(Dst("tree/a.txt"), 1000, 0);
  const BatchRun again = Batch(ReceiveArgs(), FarSend(kSizes));
  ASSERT_EQ(again.sent, 0) << again.so;
  ASSERT_EQ(again.received, 0) << again.ro;
  ExpectTreesSame();
  const Fields rerun = FarFields(again.so);
  EXPECT_EQ(Number(rerun, "copied"), 2u) << again.so;
  EXPECT_EQ(Number(rerun, "have"), kFiles - 2) << again.so;
  EXPECT_EQ(Number(rerun, "bytes"), 1000u + 10 + 7 * 5) << again.so;
  EXPECT_EQ(BatchLine(again.ro), AsBatchLine(rerun)) << again.ro;
}

// A file the sender withdraws (status 1), among the small files or in
// parts: the receiver says so with the table's reason, places nothing of
// it, and both end with 1.
TEST_F(FarEnd, AWithdrawnFileIsReportedWithTheTablesReasonAndNothingOfItIsPlaced) {
  MakeTree(kFar);
  for (const std::string path : {"tree/a.txt", "tree/sub/big.bin"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(std::system(("rm -rf '" + Dst("tree") + "'").c_str()), 0);
    const std::string name = path.substr(path.rfind('/') + 1);
    const BatchRun r = Batch(ReceiveArgs(), FarSend(With({"--withdraw", name})));
    EXPECT_EQ(r.sent, 1) << r.so;
    EXPECT_EQ(r.received, 1) << r.ro;
    const Fields far = FarFields(r.so);
    EXPECT_EQ(Number(far, "withdrawn"), 1u) << r.so;
    EXPECT_EQ(Number(far, "copied"), kFiles - 1) << r.so;
    EXPECT_NE(LineWith(r.ro, {path, "it changed while it was read"}), "") << r.ro;
    EXPECT_EQ(BatchLine(r.ro), AsBatchLine(far)) << r.ro;
    ExpectTreesSame({path});
  }
}

TEST_F(FarEnd, AVersionOneManifestIsRefusedNamingBothVersionsAndNothingIsStored) {
  MakeTree(kFar);
  const BatchRun r = Batch(ReceiveArgs(), FarSend(With({"--manifest-version", "1"})));
  EXPECT_EQ(r.sent, 1) << r.so;
  EXPECT_EQ(r.received, 1) << r.ro;
  EXPECT_NE(LineWith(r.ro, {"version 2", "version 1"}), "") << r.ro;
  EXPECT_EQ(FarFields(r.so)["end"], "refused") << r.so;
  // The far sender's own words name no manifest: this is the refusal's reason.
  EXPECT_NE(LineWith(r.so, {"version 2", "version 1", "manifest"}), "") << "the refusal's reason reaches the sender: "
                                                                         << r.so;
  EXPECT_TRUE(EntriesOf(Dst("")).empty());
}

// The receiver's part of a file cut by a stop: the rerun's answer says
// `part`, and only the rest crosses.
TEST_F(FarEnd, AKeptPartIsAnsweredAndOnlyTheRestMoves) {
  ASSERT_EQ(::mkdir(Src("resume").c_str(), 0755), 0);
  const Bytes big = RandomBytes(kFar.big, 42);
  WriteFile(Src("resume/big"), big);
  std::vector<std::string> stopping = kSizes;
  stopping.insert(stopping.end(), {"--stop-after-transfers", "2"});
  const BatchRun cut = Batch(ReceiveArgs(), FarSend(stopping, "resume"));
  EXPECT_EQ(cut.sent, 1) << cut.so;
  EXPECT_EQ(cut.received, 1) << cut.ro;
  EXPECT_EQ(FarFields(cut.so)["end"], "stopped") << cut.so;
  EXPECT_TRUE(HasLine(cut.ro, "Batch ended early: the other side stopped")) << cut.ro;
  EXPECT_EQ(BatchLine(cut.ro), AsBatchLine(FarFields(cut.so))) << cut.ro;
  struct stat st;
  EXPECT_NE(::lstat(Dst("resume/big").c_str(), &st), 0) << "nothing incomplete stands under the file's name";

  const BatchRun rest = Batch(ReceiveArgs(), FarSend(kSizes, "resume"));
  ASSERT_EQ(rest.sent, 0) << rest.so;
  ASSERT_EQ(rest.received, 0) << rest.ro;
  EXPECT_TRUE(HasLine(rest.so, "far: answer part \"resume/big\" " + std::to_string(2 * kFar.part))) << rest.so;
  EXPECT_EQ(Number(FarFields(rest.so), "bytes"), kFar.big - 2 * kFar.part) << rest.so;
  EXPECT_TRUE(ReadFile(Dst("resume/big")) == big);
  EXPECT_EQ(EntriesOf(Dst("resume")), std::vector<std::string>{"big"}) << "the part and its record are gone";
}

// The same the other way: the far receiver keeps the part of a batch from
// morvane-cli that it stopped, and morvane-cli sends only the rest.
TEST_F(FarEnd, CliSendsOnlyTheRestOfAPartTheFarEndKept) {
  MakeTree(kCli);
  const BatchRun cut = FromCli(FarReceive({"--stop-after-transfers", "2"}));
  EXPECT_EQ(cut.sent, 1) << cut.so;
  EXPECT_EQ(cut.received, 1) << cut.ro;
  EXPECT_TRUE(HasLine(cut.so, "Batch ended early: the other side stopped")) << cut.so;
  EXPECT_EQ(BatchLine(cut.so), AsBatchLine(FarFields(cut.ro))) << cut.so;

  const BatchRun rest = FromCli(FarReceive());
  ASSERT_EQ(rest.sent, 0) << rest.so;
  ASSERT_EQ(rest.received, 0) << rest.ro;
  const Fields far = FarFields(rest.ro);
  EXPECT_TRUE(HasLine(rest.ro, "far: answer part \"tree/sub/big.bin\" " + std::to_string(kCli.part))) << rest.ro;
  EXPECT_EQ(Number(far, "bytes"), kCli.big - kCli.part) << "only the rest crossed: " << rest.ro;
  EXPECT_EQ(Number(far, "copied"), 2u) << rest.ro;
  ExpectTreesSame();
}

// The far receiver holds the first bytes of another file under big.bin's
// name: morvane-cli sends from that part, tells in the file's last
// transfer (not before) that its file does not begin so, and the next round
// sends big.bin whole.
TEST_F(FarEnd, CliTellsInTheLastTransferThatAPartIsNotItsFilesBeginning) {
  MakeTree(kCli);
  HoldOther(dir_ + "/src", dir_ + "/dst");
  const BatchRun r = FromCli(FarReceive(kHold));
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  ExpectTreesSame();
  const Fields far = FarFields(r.ro);
  EXPECT_TRUE(HasLine(r.ro, "far: " + kAnswerPart + std::to_string(kHeld))) << r.ro;
  EXPECT_EQ(LineWith(r.ro, {kSixTooEarly}), "") << r.ro;
  EXPECT_EQ(Number(far, "damaged"), 1u) << r.ro;
  EXPECT_EQ(Number(far, "rounds"), 2u) << r.ro;
  EXPECT_EQ(Number(far, "bytes"), kCli.Total() - kHeld + kCli.big) << "from the part, then whole: " << r.ro;
  EXPECT_EQ(BatchLine(r.so), AsBatchLine(far)) << r.so;
  EXPECT_TRUE(HasLine(r.so, "Damaged on arrival: 1; sent again: 1")) << r.so;
}

// The same the other way: morvane-cli keeps a part of a file that a stop
// cut, the file then changes under the same size and time, and the far
// sender's last transfer of it says the part is not its beginning.
TEST_F(FarEnd, APartOfAFileThatChangedSinceIsDroppedByCliAndTheFileSentWhole) {
  ASSERT_EQ(::mkdir(Src("resume").c_str(), 0755), 0);
  Bytes big = RandomBytes(kFar.big, 43);
  WriteFile(Src("resume/big"), big);
  SetTime(Src("resume/big"), 1600000000, 5);
  std::vector<std::string> stopping = kSizes;
  stopping.insert(stopping.end(), {"--stop-after-transfers", "1"});
  const BatchRun cut = Batch(ReceiveArgs(), FarSend(stopping, "resume"));
  EXPECT_EQ(cut.sent, 1) << cut.so;
  EXPECT_EQ(cut.received, 1) << cut.ro;

  big[10] ^= 0x5A;
  WriteFile(Src("resume/big"), big);
  SetTime(Src("resume/big"), 1600000000, 5);
  const BatchRun again = Batch(ReceiveArgs(), FarSend(kSizes, "resume"));
  ASSERT_EQ(again.sent, 0) << again.so;
  ASSERT_EQ(again.received, 0) << again.ro;
  EXPECT_TRUE(HasLine(again.so, "far: answer part \"resume/big\" " + std::to_string(kFar.part))) << again.so;
  const Fields far = FarFields(again.so);
  EXPECT_EQ(Number(far, "damaged"), 1u) << again.so;
  EXPECT_EQ(Number(far, "rounds"), 2u) << again.so;
  EXPECT_EQ(Number(far, "bytes"), kFar.big - kFar.part + kFar.big) << again.so;
  EXPECT_EQ(BatchLine(again.ro), AsBatchLine(far)) << again.ro;
  EXPECT_TRUE(HasLine(again.ro, "Damaged on arrival: 1; sent again: 1")) << again.ro;
  EXPECT_TRUE(ReadFile(Dst("resume/big")) == big);
  EXPECT_EQ(EntriesOf(Dst("resume")), std::vector<std::string>{"big"}) << "the part and its record are gone";
}

// A stop of the far receiver in the middle of big.bin's second part: the
// transfer it cuts off reaches none of its files, so the closing receipt
// reaches the small files only; what came of big.bin stays, and the rerun
// answers it as a part beyond the first part and sends only the rest.
TEST_F(FarEnd, AFileCutOffPartWayIsNotReachedAndWhatCameStaysForTheRerun) {
  MakeTree(kCli);
  const std::uint64_t stopAt = kSmallBytes + kCli.part + kCli.part / 2;
  const BatchRun cut = FromCli(FarReceive({"--stop-after-bytes", std::to_string(stopAt)}));
  EXPECT_EQ(cut.sent, 1) << cut.so;
  EXPECT_EQ(cut.received, 1) << cut.ro;
  const Fields stopped = FarFields(cut.ro);
  EXPECT_EQ(stopped.count("end") ? stopped.at("end") : "", "stopped") << cut.ro;
  EXPECT_NE(LineWith(cut.ro, {"far: a data transfer ended early"}), "") << "the stop cut a transfer off: " << cut.ro;
  // morvane-cli, in the transfer cut off, sees the stop state and stops
  // too, instead of beginning the next transfer.
  EXPECT_EQ(LineWith(cut.ro, {"took and dropped"}), "") << cut.ro << "\nmorvane-cli:\n" << cut.so;
  EXPECT_EQ(Number(stopped, "bytes"), kSmallBytes + kCli.part) << cut.ro;
  EXPECT_EQ(Number(stopped, "copied"), kFiles - 2) << cut.ro;
  EXPECT_EQ(Number(stopped, "damaged"), 0u) << "big.bin is not reached: " << cut.ro;
  EXPECT_EQ(BatchLine(cut.so), AsBatchLine(stopped)) << cut.so;
  EXPECT_EQ(LineWith(cut.so, {"Damaged on arrival"}), "") << cut.so;
  EXPECT_TRUE(HasLine(cut.so, "Batch ended early: the other side stopped")) << cut.so;
  struct stat st;
  EXPECT_NE(::lstat(Dst("tree/sub/big.bin").c_str(), &st), 0) << "nothing incomplete stands under the file's name";

  const BatchRun rest = FromCli(FarReceive());
  ASSERT_EQ(rest.sent, 0) << rest.so;
  ASSERT_EQ(rest.received, 0) << rest.ro;
  const std::string answered = LineWith(rest.ro, {"far: " + kAnswerPart});
  ASSERT_NE(answered, "") << rest.ro;
  const std::uint64_t held = std::stoull(answered.substr(answered.rfind(' ') + 1));
  EXPECT_GT(held, kCli.part) << "the blocks of the transfer cut off stayed: " << rest.ro;
  EXPECT_LT(held, 2 * kCli.part) << rest.ro;
  const Fields far = FarFields(rest.ro);
  EXPECT_EQ(Number(far, "bytes"), kCli.big - held) << rest.ro;
  EXPECT_EQ(Number(far, "copied"), 2u) << rest.ro;
  EXPECT_EQ(Number(far, "have"), kFiles - 2) << rest.ro;
  EXPECT_EQ(BatchLine(rest.so), AsBatchLine(far)) << rest.so;
  ExpectTreesSame();
}

// A stop from either side ends both within their waits, and both print the
// same counts: the small files of the first transfer are in place.
TEST_F(FarEnd, AStopFromEitherSideEndsBothWithTheSameCounts) {
  MakeTree(kCli);
  for (const bool farSends : {true, false}) {
    SCOPED_TRACE(farSends ? "the far sender stops" : "the far receiver stops");
    ASSERT_EQ(std::system(("rm -rf '" + Dst("tree") + "'").c_str()), 0);
    const BatchRun r = farSends ? Batch(ReceiveArgs(), FarSend({"--stop-after-transfers", "1"}))
                                : FromCli(FarReceive({"--stop-after-transfers", "1"}));
    const std::string& far = farSends ? r.so : r.ro;
    const std::string& cli = farSends ? r.ro : r.so;
    EXPECT_EQ(r.sent, 1) << r.so;
    EXPECT_EQ(r.received, 1) << r.ro;
    EXPECT_EQ(Number(FarFields(far), "copied"), kFiles - 2) << far;
    EXPECT_TRUE(HasLine(cli, "Batch ended early: the other side stopped")) << cli;
    EXPECT_EQ(BatchLine(cli), AsBatchLine(FarFields(far))) << cli;
  }
}

// Damage the block checksum cannot see, in big.bin's second part: the
// trailer's digest differs, the receipt says damaged with the part before
// it, and the next round sends big.bin from there.
TEST_F(FarEnd, DamageOnlyTheDigestSeesIsSentAgainFromTheFarEndsKeptPart) {
  MakeTree(kCli);
  DamageTheSecondPart(kCli);
  const BatchRun r = FromCli(FarReceive());
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  ExpectTreesSame();
  const Fields far = FarFields(r.ro);
  EXPECT_EQ(Number(far, "damaged"), 1u) << r.ro;
  EXPECT_EQ(Number(far, "rounds"), 2u) << r.ro;
  EXPECT_EQ(Number(far, "bytes"), kCli.Total() + kCli.big - kCli.part) << "the second round from the kept part: " << r.ro;
  EXPECT_EQ(BatchLine(r.so), AsBatchLine(far)) << r.so;
  EXPECT_TRUE(HasLine(r.so, "Damaged on arrival: 1; sent again: 1")) << r.so;
}

TEST_F(FarEnd, DamageOnlyTheDigestSeesIsSentAgainToCli) {
  MakeTree(kFar);
  DamageTheSecondPart(kFar);
  const BatchRun r = Batch(ReceiveArgs(), FarSend(kSizes));
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  ExpectTreesSame();
  const Fields far = FarFields(r.so);
  EXPECT_EQ(Number(far, "damaged"), 1u) << r.so;
  EXPECT_EQ(Number(far, "rounds"), 2u) << r.so;
  // The second round sends big.bin from the part morvane-cli says it kept.
  EXPECT_GT(Number(far, "bytes"), kFar.Total()) << r.so;
  EXPECT_LE(Number(far, "bytes"), kFar.Total() + kFar.big) << r.so;
  EXPECT_EQ(BatchLine(r.ro), AsBatchLine(far)) << r.ro;
  EXPECT_TRUE(HasLine(r.ro, "Damaged on arrival: 1; sent again: 1")) << r.ro;
}

// ---- Rounds after the first, and small files with a part -----------------------

// Files of 1, 50000, 30000 and 15000 bytes under a bundle size of 100001
// (morvane-cli's: its part size, smaller than Morvane's bundle size): round
// 1 sends them in one bundle, which damage only the trailer's digest sees
// makes damaged whole; round 2 plans with half the bundle size, rounded
// down to 50000, so the file of 50000 goes alone between a bundle of the
// file of 1 and one of the other two. A side that planned otherwise would
// take transfers of other sizes than the other sends.
class FarEndRounds : public FarEnd {
 protected:
  static constexpr std::uint64_t kPart = 100001, kHalves = 1 + 50000 + 30000 + 15000;

  void MakeHalves() {
    ASSERT_EQ(::mkdir(Src("halves").c_str(), 0755), 0);
    unsigned seed = 60;
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
             {"1-tiny", 1}, {"2-half", 50000}, {"3-mid", 30000}, {"4-quarter", 15000}})
      WriteFile(Src("halves/" + name), RandomBytes(size, seed++));
  }
  // Two pairs of flipped bits 16 bytes apart, one in each block of the
  // bundle: the block checksums pass, the trailer's digest does not.
  void DamageTheBundle() {
    sim::CableChange change;
    change.corruptOffsets = std::vector<std::uint64_t>{30000, 30016, 80000, 80016};
    Change(change);
  }
  void ExpectBothSaySo(const std::string& farOut, const std::string& cliOut) {
    ExpectTreesSame({}, "halves");
    const Fields far = FarFields(farOut);
    EXPECT_EQ(Number(far, "copied"), 4u) << farOut;
    EXPECT_EQ(Number(far, "damaged"), 4u) << farOut;
    EXPECT_EQ(Number(far, "rounds"), 2u) << farOut;
    EXPECT_EQ(Number(far, "bytes"), 2 * kHalves) << farOut;
    EXPECT_EQ(BatchLine(cliOut), AsBatchLine(far)) << cliOut;
    EXPECT_TRUE(HasLine(cliOut, "Damaged on arrival: 4; sent again: 4")) << cliOut;
  }
};

TEST_F(FarEndRounds, CliHalvesTheBundleSizeInRoundTwoAsTheFarEndDoes) {
  MakeHalves();
  DamageTheBundle();
  const BatchRun r = FromCli(FarReceive(), "halves", kPart);
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  EXPECT_TRUE(HasLine(r.ro, "far: manifest part-size " + std::to_string(kPart) + " bundle-size " + std::to_string(kPart)))
      << r.ro;
  ExpectBothSaySo(r.ro, r.so);
}

TEST_F(FarEndRounds, TheFarEndHalvesTheBundleSizeInRoundTwoAsCliDoes) {
  MakeHalves();
  DamageTheBundle();
  const BatchRun r =
      Batch(ReceiveArgs(), FarSend({"--part-size", std::to_string(kPart), "--bundle-size", std::to_string(kPart)}, "halves"));
  ASSERT_EQ(r.sent, 0) << r.so;
  ASSERT_EQ(r.received, 0) << r.ro;
  ExpectBothSaySo(r.so, r.ro);
}

// A file of 150000 bytes that a stop cut after its first part of 60000
// (part and bundle size 60000), between two small files; the rerun under a
// bundle size of 1 MiB, where the file is small: the receiver answers its
// part, and the file goes alone from it between a bundle of each of the
// others, instead of whole in one bundle with them.
class FarEndSmallPart : public FarEnd {
 protected:
  static constexpr std::uint64_t kCutPart = 60000, kBefore = 100, kCutFile = 150000, kAfter = 200;

  void MakeKept() {
    ASSERT_EQ(::mkdir(Src("kept").c_str(), 0755), 0);
    WriteFile(Src("kept/1-before"), RandomBytes(kBefore, 70));
    WriteFile(Src("kept/2-cut"), RandomBytes(kCutFile, 71));
    WriteFile(Src("kept/3-after"), RandomBytes(kAfter, 72));
  }
  void ExpectTheRest(const std::string& farOut, const std::string& cliOut) {
    EXPECT_TRUE(HasLine(farOut, "far: answer part \"kept/2-cut\" " + std::to_string(kCutPart))) << farOut;
    const Fields far = FarFields(farOut);
    EXPECT_EQ(Number(far, "bytes"), kBefore + (kCutFile - kCutPart) + kAfter) << "only the rest of 2-cut: " << farOut;
    EXPECT_EQ(Number(far, "copied"), 3u) << farOut;
    EXPECT_EQ(Number(far, "rounds"), 1u) << farOut;
    EXPECT_EQ(BatchLine(cliOut), AsBatchLine(far)) << cliOut;
    ExpectTreesSame({}, "kept");
  }
};

TEST_F(FarEndSmallPart, CliSendsASmallFileAloneFromThePartTheFarEndKept) {
  MakeKept();
  const BatchRun cut = FromCli(FarReceive({"--stop-after-transfers", "2"}), "kept", kCutPart);
  EXPECT_EQ(cut.sent, 1) << cut.so;
  EXPECT_EQ(cut.received, 1) << cut.ro;
  EXPECT_EQ(BatchLine(cut.so), AsBatchLine(FarFields(cut.ro))) << cut.so;
  EXPECT_EQ(Number(FarFields(cut.ro), "copied"), 1u) << cut.ro;

  ASSERT_EQ(::unlink(Dst("kept/1-before").c_str()), 0);
  const BatchRun rest = FromCli(FarReceive(), "kept");
  ASSERT_EQ(rest.sent, 0) << rest.so;
  ASSERT_EQ(rest.received, 0) << rest.ro;
  EXPECT_TRUE(HasLine(rest.ro, "far: manifest part-size " + std::to_string(kCli.part) + " bundle-size " +
                                   std::to_string(kCli.bundle)))
      << "2-cut is below the bundle size: " << rest.ro;
  ExpectTheRest(rest.ro, rest.so);
}

TEST_F(FarEndSmallPart, TheFarEndSendsASmallFileAloneFromThePartCliKept) {
  MakeKept();
  const std::string cutPart = std::to_string(kCutPart);
  const BatchRun cut =
      Batch(ReceiveArgs(), FarSend({"--part-size", cutPart, "--bundle-size", cutPart, "--stop-after-transfers", "2"}, "kept"));
  EXPECT_EQ(cut.sent, 1) << cut.so;
  EXPECT_EQ(cut.received, 1) << cut.ro;
  EXPECT_EQ(BatchLine(cut.ro), AsBatchLine(FarFields(cut.so))) << cut.ro;
  EXPECT_EQ(Number(FarFields(cut.so), "copied"), 1u) << cut.so;

  ASSERT_EQ(::unlink(Dst("kept/1-before").c_str()), 0);
  const BatchRun rest = Batch(ReceiveArgs(), FarSend(kCli.FarOptions(), "kept"));
  ASSERT_EQ(rest.sent, 0) << rest.so;
  ASSERT_EQ(rest.received, 0) << rest.ro;
  ExpectTheRest(rest.so, rest.ro);
}

}  // namespace
}  // namespace morvane
