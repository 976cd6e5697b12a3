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

// Sends the document `text` packed (packing.h) as one transfer under
// the header name `name`.
Step SendDocument(Link& link, std::string_view name, const std::string& text);

// Takes a packed document of at most kMaxDocumentBytes into memory and
// unpacks it at the end, to at most kMaxDocumentBytes. A larger one is taken
// and dropped, so that the two sides stay in step, and said in Problem().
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
  // A transfer that ended early; once every byte came, what came stays.
  void Abandon(Outcome) override {
    if (finished_) return;
    raw_.clear();
    text_.clear();
  }
  std::int32_t KnownNameCount() const override { return knownNameCount_; }
  // Every byte came (Finish ran), whatever became of the transfer after.
  bool Finished() const { return finished_; }
  // After Finish: the document, or empty with Problem() set.
  const std::string& Text() const { return text_; }
  const std::string& Problem() const { return problem_; }
  // The bytes as they came (until a good Finish).
  const std::string& Raw() const { return raw_; }

 private:
  std::string raw_;
  std::string text_;
  std::string problem_;
  std::size_t announced_ = 0;
  bool finished_ = false;
  std::int32_t knownNameCount_;
};

}  // namespace morvane::batch
