#pragma once

// The one way a program learns that it is asked to stop: SIGINT, SIGTERM and SIGHUP are blocked
// and taken by one thread that waits for them, so no work ever runs inside a signal handler.

#include <signal.h>

#include <functional>
#include <thread>

namespace KVT {

// SIGINT, SIGTERM and SIGHUP.
sigset_t stopSignals();

// Blocks the stop signals in the calling thread and in every thread it starts afterwards.
void blockStopSignals();

// Starts a thread that takes none of the process's signals: they belong to the signal thread.
std::thread startThreadWithoutSignals(std::function<void()> body);

// Blocks the stop signals in the calling thread and starts the thread that waits for them; it
// runs `onSignal` with each one. With `forwardFromEarlierThreads`, a thread started before the
// call (a library's pool) that receives one hands it to that thread. False, with the reason on
// the error stream, when the thread cannot start.
bool watchStopSignals(std::function<void(int)> onSignal, bool forwardFromEarlierThreads);

}  // namespace KVT
