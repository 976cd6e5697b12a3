// Peak memory of each side of a batch whose manifest has many entries: the
// sender lists a tree of that many (empty) files and encodes the manifest;
// the receiver takes such a manifest, answers it and places every file, its
// transfers fed by a far end in this process. Prints
// "batch-peak-memory-SIDE: N MiB" and the manifest's size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch/document_transfer.h"
#include "batch/documents.h"
#include "batch/listing.h"
#include "batch/packing.h"
#include "batch/receiver.h"
#include "batch/sender.h"
#include "transfer/sha256.h"

namespace {

using namespace morvane;

constexpr int kFolders = 100;

std::string FolderName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "folder-%03d", i);
  return name;
}
std::string FileName(int i) {
  char name[48];
  std::snprintf(name, sizeof name, "document-%08d.txt", i);
  return name;
}

long PeakMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_maxrss + 1023) / 1024;
}

// The benchmark's files go only into a directory it has just made itself,
// never into one that was there before (it may be another user's, or hold
// links).
bool FreshDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  std::fprintf(stderr, "bench: cannot make the new directory %s: %s (give --dir a path that does not exist yet)\n",
               dir.c_str(), std::strerror(errno));
  return false;
}

// The far sender: every file is empty; answer and receipts are taken.
class EmptyFiles final : public batch::Link {
 public:
  batch::Step Send(const SendSource&) override { return batch::Step{Outcome::Done, true, {}}; }
  // A transfer of empty files: a status byte for each, then the digest.
  batch::Step Receive(ReceiveSink& sink) override {
    std::string reason;
    const std::size_t statuses = static_cast<std::size_t>(sink.KnownSize()) - 32;
    std::string bytes(statuses, '\0');
    Sha256 sha;
    sha.Update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const Sha256Digest digest = sha.Finish();
    bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    sink.Begin(std::string(batch::kFileName), static_cast<std::int32_t>(bytes.size()), &reason);
    for (std::size_t at = 0; at < bytes.size(); at += 64510) {
      const std::size_t n = std::min<std::size_t>(64510, bytes.size() - at);
      sink.Append(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), static_cast<std::int32_t>(n), &reason);
    }
    sink.Finish(&reason);
    return batch::Step{Outcome::Done, true, {}};
  }
};

int Sender(int entries, const std::string& dir) {
  const std::string tree = dir + "/tree";
  if (!FreshDirectory(dir)) return 1;
  ::mkdir(tree.c_str(), 0755);
  const int files = entries - 1 - kFolders;
  for (int f = 0; f < kFolders; ++f) ::mkdir((tree + "/" + FolderName(f)).c_str(), 0755);
  for (int i = 0; i < files; ++i) {
    const int fd = ::open((tree + "/" + FolderName(i % kFolders) + "/" + FileName(i)).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  batch::SendList list;
  std::string error;
  if (!batch::ListOperands({tree}, batch::ListOptions{}, &list, &error, batch::NoObserver())) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return 1;
  }
  // As it goes on the cable.
  const std::string packed = batch::PackDocument(batch::EncodeManifest(list.manifest));
  std::printf("batch-manifest-packed-bytes-100000: %zu bytes\n", packed.size());
  std::printf("batch-peak-memory-sender: %ld MiB\n", PeakMiB());
  return 0;
}

// The manifest of a tree as it is (files of distinct contents): its
// entries, its size as text and as it travels packed.
int ManifestOf(const std::string& tree) {
  batch::SendList list;
  std::string error;
  if (!batch::ListOperands({tree}, batch::ListOptions{}, &list, &error, batch::NoObserver())) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return 1;
  }
  const std::string text = batch::EncodeManifest(list.manifest);
  std::printf("batch-manifest-entries: %zu entries\n", list.manifest.entries.size());
  std::printf("batch-manifest-bytes: %zu bytes\n", text.size());
  std::printf("batch-manifest-packed-bytes: %zu bytes\n", batch::PackDocument(text).size());
  return 0;
}

int Receiver(int entries, const std::string& dir) {
  // The manifest as the sender writes it, line by line.
  std::string body = "morvane-batch manifest 2 " + batch::NewBatchId() + "\npart-size " +
                     std::to_string(batch::kPartSize) + "\nbundle-size " + std::to_string(batch::kBundleSize) +
                     "\nchecksums no\nentries " + std::to_string(entries) + "\n";
  body += "d 0755 1700000000 0 tree\n";
  for (int f = 0; f < kFolders; ++f) body += "d 0755 1700000000 0 tree/" + FolderName(f) + "\n";
  const int files = entries - 1 - kFolders;
  // Files folder by folder, so that each folder's entry comes before them.
  for (int f = 0; f < kFolders; ++f)
    for (int i = f; i < files; i += kFolders)
      body += "f 0 0644 1700000000 0 - tree/" + FolderName(f) + "/" + FileName(i) + "\n";
  Sha256 sha;
  sha.Update(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  body += "end " + HexDigest(sha.Finish()) + "\n";

  const std::string into = dir + "/received";
  if (!FreshDirectory(dir)) return 1;
  ::mkdir(into.c_str(), 0755);
  if (::chdir(into.c_str()) != 0) return 1;
  // It arrives packed, in blocks, and is unpacked at its end.
  batch::DocumentSink arrival(batch::kManifestName);
  {
    const std::string packed = batch::PackDocument(body);
    std::string().swap(body);
    std::string reason;
    arrival.Begin(std::string(batch::kManifestName), static_cast<std::int32_t>(packed.size()), &reason);
    for (std::size_t at = 0; at < packed.size(); at += 64510) {
      const std::size_t n = std::min<std::size_t>(64510, packed.size() - at);
      arrival.Append(reinterpret_cast<const std::uint8_t*>(packed.data() + at), static_cast<std::int32_t>(n), &reason);
    }
    arrival.Finish(&reason);
  }
  if (!arrival.Problem().empty()) {
    std::fprintf(stderr, "bench: the manifest did not unpack: %s\n", arrival.Problem().c_str());
    return 1;
  }
  EmptyFiles far;
  const batch::Report report = batch::ReceiveBatch(far, arrival.Text(), nullptr);
  if (!report.AllInPlace()) {
    std::fprintf(stderr, "bench: the batch did not end well: %s (%zu failed)\n", report.problem.c_str(),
                 report.failures.size());
    return 1;
  }
  std::printf("batch-files-placed: %llu files\n", static_cast<unsigned long long>(report.copied));
  std::printf("batch-peak-memory-receiver: %ld MiB\n", PeakMiB());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int entries = 100000;
  std::string side = "sender", dir = "/tmp/morvane-bench-batch-memory";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--entries") == 0) entries = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--side") == 0) side = argv[i + 1];
    else if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  if (entries <= kFolders + 1) entries = kFolders + 2;
  if (side == "manifest") return ManifestOf(dir);
  return side == "receiver" ? Receiver(entries, dir + "-receiver") : Sender(entries, dir + "-sender");
}
