// A batch document as one transfer: sent from memory, and taken into
// memory on the receiving side, bounded and unpacked there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "batch/link.h"
#include "transfer/wire_format.h"

namespace morvane::batch {

// Sends `bytes` (at most kMaxDocumentBytes) as one transfer under the
// header name `name`.
Step SendBytes(Link& link, std::string_view name, const std::string& bytes);

// Sends the document `text` packed (batch_packing.h) as one transfer under
// the header name `name`.
Step SendDocument(Link& link, std::string_view name, const std::string& text);

// Takes a packed document of at most kMaxDocumentBytes into memory (a
// larger one, or one of a negative size, is refused) and unpacks it at the
// end, to at most kMaxDocumentBytes.
class DocumentSink final : public ReceiveSink {
 public:
  // `sentName`: the header name the document comes under, when known.
  explicit DocumentSink(std::string_view sentName = {})
      : knownNameCount_(sentName.empty() ? 0 : NameCountFor(sentName.size())) {}
  Choice Begin(const std::string& receivedName, std::int32_t size, std::string* reason) override;
  bool Append(const std::uint8_t* data, std::int32_t count, std::string* reason) override;
  // Unpacks what came; a transfer that is no packed document still ends
  // well (the two sides stay in step), with Problem() saying what is wrong.
  bool Finish(std::string*) override;
  void Abandon() override {
    raw_.clear();
    text_.clear();
  }
  std::int32_t KnownNameCount() const override { return knownNameCount_; }
  // After Finish: the document, or empty with Problem() set.
  const std::string& Text() const { return text_; }
  const std::string& Problem() const { return problem_; }
  // The bytes as they came (until a good Finish).
  const std::string& Raw() const { return raw_; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::string raw_;
  std::string text_;
  std::string problem_;
  std::size_t announced_ = 0;
  std::int32_t knownNameCount_;
};

}  // namespace morvane::batch
