#pragma once

// Process-wide switches that allow the plain (not enciphered) forms of the data files. All are
// off at process start; a tool that reads or writes a plain form sets its switch at its start,
// tests through lvx::testing::ScopedSwitch. A leaf: it includes nothing of the project.

#include <atomic>

namespace KVT {

// The AT file in its ".txt" form (data/at_file.h).
extern std::atomic<bool> plainATReadable;
extern std::atomic<bool> plainATWritable;
// Tracks::load also accepts a plain PLY file (".ply"); the pair selection sets it at its start.
extern std::atomic<bool> plainTracksReadable;
// Views::load also accepts the plain-text views file (".txt"); the tools that read views set it.
extern std::atomic<bool> plainViewsReadable;

}  // namespace KVT
