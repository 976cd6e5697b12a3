/*
 * Builds each outgoing transfer in a memory file and hands its descriptor to the single-transfer
 * code, and takes incoming transfers through sinks that either collect the bytes in a string or
 * discard them. Write errors while building are not reported at once: they stay in the image, and
 * SendImage turns them into a FileFailed result before anything is sent. Both directions clear the
 * shared State.Role just before they start, so a new entry point should go through SendImage or
 * ReceiveWith.
 */
#include "link.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "documents.h"
#include "port/state.h"
#include "transfer/send.h"

namespace farend {
namespace {

// Collects one document in the caller's strings, which must outlive the sink. Begin fixes the
// announced size, Append never lets the bytes pass it, and Finish accepts only an exact match.
class DocumentSink : public morvane::ReceiveSink {
 public:
  DocumentSink(std::int32_t knownNameCount, std::string* bytes, std::string* headerName)
      : knownNameCount_(knownNameCount), bytes_(bytes), headerName_(headerName) {}
  Choice Begin(const std::string& receivedName, std::int32_t size, std::string* reason) override {
    *headerName_ = receivedName;
    bytes_->clear();
    if (size < 0 || static_cast<std::uint64_t>(size) > kDocumentLimit) {
      *reason = "a batch document is at most 64 MiB";
      return Choice::Refuse;
    }
    size_ = size;
    bytes_->reserve(static_cast<std::size_t>(size));
    return Choice::Take;
  }
  bool Append(const std::uint8_t* data, std::int32_t count, std::string* reason) override {
    // The sign is tested first because a negative count cast to size_t would become a huge number.
    // With 10 bytes announced and 8 held, a count of 3 is turned down.
    if (count < 0 || bytes_->size() + static_cast<std::size_t>(count) > static_cast<std::size_t>(size_)) {
      *reason = "more bytes than the header announced";
      return false;
    }
    bytes_->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    return true;
  }
  bool Finish(std::string* reason) override {
    if (bytes_->size() != static_cast<std::size_t>(size_)) {
      *reason = "fewer bytes than the header announced";
      return false;
    }
    return true;
  }
  // A partial document is dropped here, but the header name stays set.
  void Abandon(morvane::Outcome) override { bytes_->clear(); }
  std::int32_t KnownNameCount() const override { return knownNameCount_; }

 private:
  std::int32_t knownNameCount_;
  std::string* bytes_;
  std::string* headerName_;
  std::int32_t size_ = 0;
};

class DropSink : public morvane::ReceiveSink {
 public:
  Choice Begin(const std::string&, std::int32_t, std::string*) override { return Choice::Take; }
  bool Append(const std::uint8_t*, std::int32_t, std::string*) override { return true; }
  bool Finish(std::string*) override { return true; }
  void Abandon(morvane::Outcome) override {}
  // The fixed data name has 18 characters, so this gives 19 with the length byte.
  std::int32_t KnownNameCount() const override { return NameCount(kFileName); }
};

}  // namespace

TransferImage::TransferImage() : fd_(::memfd_create("far-transfer", MFD_CLOEXEC)) {}

TransferImage::~TransferImage() {
  if (fd_ >= 0) ::close(fd_);
}

// Writes at offset size_, so a short write resumes where it ended and later appends follow on.
// Once ok_ is false, further calls do nothing.
void TransferImage::Append(const void* data, std::size_t count) {
  const char* at = static_cast<const char*>(data);
  while (ok_ && count > 0) {
    const ssize_t wrote = ::pwrite(fd_, at, count, static_cast<off_t>(size_));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ok_ = false;
      return;
    }
    at += wrote;
    count -= static_cast<std::size_t>(wrote);
    size_ += static_cast<std::uint64_t>(wrote);
  }
}

// Growing the file with ftruncate makes the new range read as zeros without writing them.
void TransferImage::AppendZeros(std::uint64_t count) {
  if (!ok_) return;
  size_ += count;
  if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) ok_ = false;
}

morvane::SendResult SendImage(const char* headerName, const TransferImage& image) {
  morvane::SendResult result;
  // The size must fit the signed 32-bit source.size, and the rewind lets the same image be sent
  // more than once.
  if (!image.Ok() || image.Size() > static_cast<std::uint64_t>(INT32_MAX) ||
      ::lseek(image.Fd(), 0, SEEK_SET) != 0) {
    result.outcome = morvane::Outcome::FileFailed;
    result.status.text = "the transfer's bytes could not be made";
    return result;
  }
  morvane::SendSource source;
  source.wireName = headerName;
  source.shownName = headerName;
  source.fd = image.Fd();
  source.size = static_cast<std::int32_t>(image.Size());
  morvane::State.Role = morvane::LastRole::None;
  return morvane::SendFromSource(source);
}

morvane::SendResult SendBytes(const char* headerName, const std::string& bytes) {
  TransferImage image;
  image.Append(bytes.data(), bytes.size());
  return SendImage(headerName, image);
}

morvane::ReceiveResult ReceiveDocument(std::int32_t knownNameCount, std::string* bytes, std::string* headerName) {
  DocumentSink sink(knownNameCount, bytes, headerName);
  return ReceiveWith(sink);
}

morvane::ReceiveResult ReceiveWith(morvane::ReceiveSink& sink) {
  morvane::State.Role = morvane::LastRole::None;
  return morvane::ReceiveInto(sink);
}

morvane::ReceiveResult ReceiveAndDrop() {
  DropSink sink;
  return ReceiveWith(sink);
}

}  // namespace farend
