// The first receive of a command that may receive a batch or a single file:
// whichever comes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "batch/document_transfer.h"
#include "transfer/receive.h"

namespace morvane::batch {

// The first receive of a command that may receive a batch: a transfer under
// the manifest's reserved name, of at most kMaxDocumentBytes, is taken into
// memory; if its first line is not a manifest's after all, it is stored as
// an ordinary file under that name before the last verdict. Every other
// transfer is stored as ReceiveOperation stores it.
class FirstSink final : public ReceiveSink {
 public:
  Choice Begin(const std::string& receivedName, std::int32_t size, std::string* reason) override;
  bool Append(const std::uint8_t* data, std::int32_t count, std::string* reason) override;
  bool Finish(std::string* reason) override;
  void Abandon() override { document_.Abandon(); }
  // Called when the transfer is taken as a batch's manifest (the front end
  // turns to its batch display).
  std::function<void()> whenBatchBegins;
  // After a good receive: a manifest came (the batch goes on).
  bool IsBatch() const { return batch_; }
  // The manifest, or when it could not be unpacked the bytes as they came
  // (their first line still names the batch), with Problem() saying why.
  const std::string& Text() const { return document_.Problem().empty() ? document_.Text() : document_.Raw(); }
  const std::string& Problem() const { return document_.Problem(); }

 private:
  DocumentSink document_;
  bool batch_ = false;
};

}  // namespace morvane::batch
