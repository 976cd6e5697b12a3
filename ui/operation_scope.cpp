#include "ui/operation_scope.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>

#include "port/keep_alive.h"
#include "port/wait.h"

namespace morvane::ui {
namespace {

OperationScope* current = nullptr;

// "Waiting for the receiver (at most 9 min)".
QString WaitNote(Peer peer, std::uint32_t reads, double secondsPerRead) {
  QString line = QString::fromStdString(WaitingLine(peer, reads, secondsPerRead));
  if (!line.isEmpty()) line[0] = line[0].toUpper();
  return line;
}

}  // namespace

OperationScope::OperationScope(LabelTarget& status, Peer peer, double secondsPerRead)
    : status_(status), peer_(peer), secondsPerRead_(secondsPerRead) {
  current = this;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    QApplication::setOverrideCursor(Qt::WaitCursor);
  SetKeepAlive(HandOff);
  PeerWaitBegins = WaitBegins;
  PeerWaitEnds = WaitEnds;
}

OperationScope::~OperationScope() {
  PeerWaitBegins = nullptr;
  PeerWaitEnds = nullptr;
  SetKeepAlive(nullptr);
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    QApplication::restoreOverrideCursor();
  current = nullptr;
}

bool OperationScope::Running() { return current != nullptr; }

void OperationScope::StopTellingWaits() {
  if (current == nullptr || !current->tellsWaits_) return;
  current->tellsWaits_ = false;
  current->status_.ShowNote(QString());
}

void OperationScope::HandOff() {
  // Everything the window system has for the window; the input guard drops
  // the user's input among it, which therefore does not wait to be carried
  // out after the operation.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void OperationScope::WaitBegins(std::uint32_t reads) {
  if (current == nullptr || !current->tellsWaits_) return;
  current->status_.ShowNote(WaitNote(current->peer_, reads, current->secondsPerRead_));
}

void OperationScope::WaitEnds() {
  if (current != nullptr && current->tellsWaits_) current->status_.ShowNote(QString());
}

}  // namespace morvane::ui
