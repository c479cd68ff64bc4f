#pragma once

// The log of a worker: everything the process writes on its standard output and error goes into
// one enciphered container on the original standard output, so the log that the engine captures
// deciphers whole.

namespace KVT {

// Cipher version of the worker logs.
constexpr int kWorkerLogCipherVersion = 9;

// From now on the C++ streams, C stdio and every write of a library to descriptors 1 and 2 reach
// one container (file type "txt") written onto what the standard output was, in the order they
// were written; the standard output flushes after every output operation. Once per process: a
// second call does nothing and returns true. False, with nothing changed and a line on the error
// stream, when it cannot be set up. The container is finished at exit.
bool encipherStandardStreams();

// For a process about to end: makes everything written so far reach the container's file and
// finishes the container; what is written later is lost. Waits a few seconds at most. Does
// nothing when the streams are not enciphered; safe to call from any thread, more than once.
void finishEncipheredStandardStreams();

}  // namespace KVT
