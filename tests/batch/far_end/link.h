// The steps of a batch as single transfers: a transfer's bytes built in a
// memory file and sent under a header name, and a document taken into
// memory. Every transfer starts from the port as the line rules left it:
// the between-transfer rules are this far end's own (lines.h), so the
// single transfer is told nothing of the one before.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/outcome.h"
#include "transfer/receive.h"

namespace farend {

inline constexpr const char* kManifestName = "morvane-batch.manifest";
inline constexpr const char* kAnswerName = "morvane-batch.answer";
inline constexpr const char* kFileName = "morvane-batch.file";
inline constexpr const char* kReceiptName = "morvane-batch.receipt";

// The name bytes a sender writes for a header name: its length byte and
// its characters.
inline std::int32_t NameCount(const char* name) { return static_cast<std::int32_t>(std::string(name).size()) + 1; }

// The bytes of one transfer, in a memory file.
class TransferImage {
 public:
  TransferImage();
  ~TransferImage();
  TransferImage(const TransferImage&) = delete;
  TransferImage& operator=(const TransferImage&) = delete;
  bool Ok() const { return fd_ >= 0 && ok_; }
  void Append(const void* data, std::size_t count);
  void AppendZeros(std::uint64_t count);
  std::uint64_t Size() const { return size_; }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool ok_ = true;
};

// Sends the image as one transfer under `headerName`.
morvane::SendResult SendImage(const char* headerName, const TransferImage& image);
// Sends `bytes` as one transfer under `headerName`.
morvane::SendResult SendBytes(const char* headerName, const std::string& bytes);

// Takes one transfer of at most 64 MiB into `bytes`; `knownNameCount` as
// ReceiveSink::KnownNameCount (0: as the header says). The header's name
// comes back in `headerName`.
morvane::ReceiveResult ReceiveDocument(std::int32_t knownNameCount, std::string* bytes, std::string* headerName);

// Takes a transfer with `sink`.
morvane::ReceiveResult ReceiveWith(morvane::ReceiveSink& sink);

// Takes a data transfer and keeps nothing of it.
morvane::ReceiveResult ReceiveAndDrop();

}  // namespace farend
