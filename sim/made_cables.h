// Cables this process made on first touch, and their removal when a signal
// (Ctrl-C, a hang-up, a kill) ends the process before it could let go: a
// run that fails that way leaves no cable of its own making behind. A cable
// some other process still holds an end of stays.
#pragma once

#include <sys/types.h>

#include <string>

namespace morvane::sim {

// Notes a cable made here: its open descriptor and its file. A slot number
// for ForgetMadeCable, or -1 when every slot is taken (it is then only
// removed on an orderly let-go).
int NoteMadeCable(int fd, const std::string& path, dev_t device, ino_t inode);
void ForgetMadeCable(int slot);

// For SIGINT, SIGTERM and SIGHUP, where the process has left them at their
// default: removes the noted cables no other process holds, then ends the
// process by the same signal. Only async-signal-safe calls run in the handler.
void RemoveMadeCablesOnSignals();

}  // namespace morvane::sim
