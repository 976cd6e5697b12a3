#include "batch/document_transfer.h"

#include <algorithm>

#include "batch/documents.h"
#include "batch/packing.h"
#include "transfer/send.h"

namespace morvane::batch {
namespace {

// What is kept of a document that is not taken: enough of its first line
// to know it and its batch.
constexpr std::size_t kFirstLineKept = 256;

// The bytes of a document held in memory, block after block.
class MemoryData final : public SendData {
 public:
  explicit MemoryData(std::string_view bytes) : bytes_(bytes) {}
  bool Read(std::uint8_t* buffer, std::int32_t want, std::string* reason) override {
    if (want < 0 || static_cast<std::size_t>(want) > bytes_.size() - at_) {
      *reason = "the document ends before the block";
      return false;
    }
    std::copy_n(bytes_.data() + at_, want, reinterpret_cast<char*>(buffer));
    at_ += static_cast<std::size_t>(want);
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

Step SendBytes(Link& link, std::string_view name, const std::string& bytes) {
  if (bytes.size() > kMaxDocumentBytes) return Step{Outcome::FileFailed, false, {}};
  MemoryData data(bytes);
  SendSource source{std::string(name), std::string(name), -1, static_cast<std::int32_t>(bytes.size())};
  source.data = &data;
  return link.Send(source);
}

Step SendDocument(Link& link, std::string_view name, const std::string& text) {
  if (text.size() > kMaxDocumentBytes) return Step{Outcome::FileFailed, false, {}};
  return SendBytes(link, name, PackDocument(text));
}

ReceiveSink::Choice DocumentSink::Begin(const std::string&, std::int32_t size, std::string*) {
  finished_ = false;
  raw_.clear();
  text_.clear();
  problem_.clear();
  announced_ = size < 0 ? 0 : static_cast<std::size_t>(size);
  if (announced_ > kMaxDocumentBytes) problem_ = "it is larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
  else raw_.reserve(announced_);
  return Choice::Take;
}

bool DocumentSink::Append(const std::uint8_t* data, std::int32_t count, std::string*) {
  if (!problem_.empty()) {
    // Dropped, but for the start of its first line, which names it.
    if (raw_.size() < kFirstLineKept)
      raw_.append(reinterpret_cast<const char*>(data), std::min<std::size_t>(count, kFirstLineKept - raw_.size()));
    return true;
  }
  // A receive delivers no more than the header announced; raw_ is held to
  // that all the same.
  raw_.append(reinterpret_cast<const char*>(data), std::min<std::size_t>(count, announced_ - raw_.size()));
  return true;
}

bool DocumentSink::Finish(std::string*) {
  finished_ = true;
  if (!problem_.empty()) return true;
  std::optional<std::string> text = UnpackDocument(raw_, kMaxDocumentBytes, &problem_);
  text_ = text ? std::move(*text) : std::string();
  if (text) std::string().swap(raw_);  // only the document is needed from now on
  return true;
}

}  // namespace morvane::batch
