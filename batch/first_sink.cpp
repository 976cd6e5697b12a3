/*
 * Tells a batch from an ordinary file by the first transfer that comes in. The sink judges the
 * name when the transfer begins and the content when the first block arrives, then passes the
 * bytes either to a document in memory or to a file on disk. The free function runs one receive
 * through the sink and, for a batch, hands the collected text on to the batch receiver.
 */
#include "batch/first_sink.h"

#include "batch/documents.h"
#include "batch/receiver.h"
#include "port/peer_watch.h"
#include "port/state.h"

namespace morvane::batch {

ReceiveSink::Choice FirstSink::Begin(const std::string& receivedName, std::int32_t size, std::string*) {
  if (receivedName != kManifestName) return Choice::StoreAsFile;
  // A batch's peer, most likely: from now on the waits are the batch's.
  WatchPeer(WatchMode::On, State.DsrPort);
  kind_ = Kind::Named;
  // Kept because document_ is begun only in Decide, once the first block has shown a manifest.
  size_ = size;
  if (whenBatchBegins) whenBatchBegins();
  return Choice::Take;
}

bool FirstSink::Decide(const std::uint8_t* data, std::int32_t count, std::string* reason) {
  std::string ignored;
  if (LooksLikeManifest(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count)))) {
    kind_ = Kind::Manifest;
    // The result is not looked at and the transfer goes on; ReceiveWhicheverComes later passes
    // Problem() along with the text.
    document_.Begin(std::string(kManifestName), size_, &ignored);
    return true;
  }
  // Another program's file under the reserved name: stored as any file is.
  WatchPeer(WatchMode::Off, State.DsrPort);
  kind_ = Kind::File;
  return file_.Create(std::string(kManifestName), reason);
}

bool FirstSink::Append(const std::uint8_t* data, std::int32_t count, std::string* reason) {
  if (kind_ == Kind::Named && !Decide(data, count, reason)) return false;
  if (kind_ == Kind::File) return file_.Append(data, count, reason);
  return document_.Append(data, count, reason);
}

bool FirstSink::Finish(std::string* reason) {
  // Still Named means that no block came: empty text is no manifest's first line, so Decide
  // creates a file and Commit stores it empty.
  if (kind_ == Kind::Named && !Decide(nullptr, 0, reason)) return false;
  if (kind_ == Kind::File) return file_.Commit(reason);
  return document_.Finish(reason);
}

void FirstSink::Abandon(Outcome outcome) {
  if (kind_ == Kind::File) file_.Discard();
  document_.Abandon(outcome);
}

FirstReceived ReceiveWhicheverComes(Link& link, Observer* observer, const std::function<void()>& batchBegins,
                                    const std::function<void()>& manifestCame) {
  FirstSink first;
  first.whenBatchBegins = batchBegins;
  FirstReceived r;
  r.single = ReceiveInto(first);
  if (!first.IsBatch()) return r;
  if (r.single.outcome != Outcome::Done) {
    r.batch = ManifestNotReceived(link, first.Text(), r.single.outcome, r.single.status.text);
    return r;
  }
  if (manifestCame) manifestCame();
  r.batch = ReceiveBatch(link, first.Text(), observer, first.Problem());
  return r;
}

}  // namespace morvane::batch
