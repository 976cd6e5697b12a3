// What a batch is made of: ordinary single transfers in either direction.
// The batch's two sides run their sequences against this interface; the
// port's own (PortLink) runs each step as a send or receive operation, and
// tests put a scripted far end behind it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/outcome.h"
#include "transfer/receive.h"
#include "transfer/send.h"

namespace morvane::batch {

// How one step of a batch ended, and whether the peer took part at all (a
// send whose first turnaround nobody met, a receive that got no header:
// the peer is gone, stopped, or out of step).
struct Step {
  Outcome outcome = Outcome::NotStarted;
  bool peerCame = false;
  std::string status;  // the transfer's last status text ("03 ECP timeout, ...")
};

class Link {
 public:
  virtual ~Link() = default;
  virtual Step Send(const SendSource& source) = 0;
  virtual Step Receive(ReceiveSink& sink) = 0;
};

// Each step a send or receive operation over the chosen port. The steps
// follow each other at once, so before each the port's rule between
// transfers lets the other side see this one idle (port/handshakes.h).
class PortLink final : public Link {
 public:
  Step Send(const SendSource& source) override;
  Step Receive(ReceiveSink& sink) override;
};

// The name count a sender writes for a header name: its length and the
// length byte (0 for no name: not known).
std::int32_t NameCountOf(std::string_view name);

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
  explicit DocumentSink(std::string_view sentName = {}) : knownNameCount_(NameCountOf(sentName)) {}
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
