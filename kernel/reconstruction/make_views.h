#pragma once

namespace KVT {

// The MakeViews tool: turns an AT (handle or file) into calibrated views and the tie and control
// points into tracks seen by at least two views, optionally in a local East-North-Up frame. Its
// options are those of "MakeViews --help"; messages go to the standard output and error streams.
// Returns 0 on success, 1 on failure.
int MakeViews(int argc, char** argv);

}  // namespace KVT
