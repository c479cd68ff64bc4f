#pragma once

// How many threads the tools use.

namespace KVT {

constexpr int kMaxToolThreads = 1024;

// Thread count a tool uses unless told otherwise: "LVX_MAX_THREADS" when it is set and not empty
// (its leading decimal digits, after blanks and a sign), else OpenMP's maximum (which a tool's
// "--omp" sets). Always within [1, kMaxToolThreads].
int getMaxThreads();

// A thread count given by the user, brought into [1, kMaxToolThreads].
int clampThreadCount(long long count);

}  // namespace KVT
