// The first receive of a command that may receive a batch or a single file:
// whichever comes. A transfer under the manifest's name is looked at by its
// first line: a manifest's goes into memory (one that is larger than the
// bound is taken and dropped, and refused), any other is stored as a file
// of that name. Every other transfer is stored as ReceiveOperation stores
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "batch/document_transfer.h"
#include "batch/documents.h"
#include "batch/link.h"
#include "batch/report.h"
#include "transfer/receive.h"
#include "transfer/receiving_file.h"

namespace morvane::batch {

class FirstSink final : public ReceiveSink {
 public:
  Choice Begin(const std::string& receivedName, std::int32_t size, std::string* reason) override;
  bool Append(const std::uint8_t* data, std::int32_t count, std::string* reason) override;
  bool Finish(std::string* reason) override;
  void Abandon(Outcome outcome) override;
  // Called once the transfer comes under the manifest's name (the front end
  // turns to its batch display).
  std::function<void()> whenBatchBegins;
  // A batch has begun: the transfer came under the manifest's name with a
  // manifest's first line (or under that name, and ended before a byte
  // came), whether or not it arrived whole.
  bool IsBatch() const { return kind_ == Kind::Manifest || kind_ == Kind::Named; }
  // The manifest, or when it could not be read the bytes as they came
  // (their first line still names the batch), with Problem() saying why.
  const std::string& Text() const { return document_.Problem().empty() ? document_.Text() : document_.Raw(); }
  const std::string& Problem() const { return document_.Problem(); }

 private:
  enum class Kind { Other, Named, Manifest, File };
  // The first block decides: a manifest's first line, or a file.
  bool Decide(const std::uint8_t* data, std::int32_t count, std::string* reason);

  Kind kind_ = Kind::Other;
  std::int32_t size_ = 0;
  DocumentSink document_{kManifestName};
  ReceivingFile file_;
};

// What the first receive of a command brought: a single file, stored as
// ReceiveOperation stores it, or a batch, received into the current
// directory.
struct FirstReceived {
  ReceiveResult single;         // the first transfer, as its receive ended
  std::optional<Report> batch;  // set when that transfer began a batch
};

// Receives whichever comes, telling `observer` of a batch. `batchBegins` is
// called once the first transfer comes under the manifest's name (the
// front end turns to its batch display), `manifestCame` once the manifest
// came whole.
FirstReceived ReceiveWhicheverComes(Link& link, Observer* observer, const std::function<void()>& batchBegins,
                                    const std::function<void()>& manifestCame = nullptr);

}  // namespace morvane::batch
