#pragma once

namespace KVT {

// Keeps the BLAS of the process (OpenBLAS) to one thread: its own thread pool only spins on the
// small matrices of the AT code (several times slower, worse inside the tools' parallel loops),
// which bring their own threads. Safe to call any number of times, from any thread.
void useSingleThreadedBlas();

}  // namespace KVT
