#include "batch/first_sink.h"

#include "batch/documents.h"
#include "transfer/receiving_file.h"

namespace morvane::batch {

ReceiveSink::Choice FirstSink::Begin(const std::string& receivedName, std::int32_t size, std::string* reason) {
  if (receivedName != kManifestName || size < 0 || static_cast<std::size_t>(size) > kMaxDocumentBytes)
    return Choice::StoreAsFile;
  if (whenBatchBegins) whenBatchBegins();
  return document_.Begin(receivedName, size, reason);
}

bool FirstSink::Append(const std::uint8_t* data, std::int32_t count, std::string* reason) {
  return document_.Append(data, count, reason);
}

bool FirstSink::Finish(std::string* reason) {
  // The first line travels as it stands.
  batch_ = LooksLikeManifest(document_.Raw());
  if (batch_) return document_.Finish(reason);
  // Another program's file under the reserved name: stored as any file is.
  ReceivingFile file;
  const std::string& text = document_.Raw();
  return file.Create(std::string(kManifestName), reason) &&
         file.Append(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::int32_t>(text.size()),
                     reason) &&
         file.Commit(reason);
}

}  // namespace morvane::batch
