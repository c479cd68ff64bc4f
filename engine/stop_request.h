#pragma once

namespace lvx::engine {

// The engine's stop request. Interruption signals (SIGINT, SIGTERM, SIGHUP) are blocked in every
// thread and taken by one thread that only sets the request; the main loop reads it at its next
// check, so no work ever runs inside a signal handler.

// Blocks the signals in the calling thread and in every thread it starts later; call it first
// thing in main.
void blockStopSignals();

// Starts the thread that waits for the signals.
void watchStopSignals();

// Whether a stop was requested; it is never withdrawn.
bool stopRequested();

// Sets the request, as a signal does.
void requestStop();

}  // namespace lvx::engine
