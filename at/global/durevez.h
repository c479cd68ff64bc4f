#pragma once

namespace KVT {

// The orientation initialization tool: matches the selected pairs of an AT (file or in-memory
// handle), estimates their relative poses, orients the connected components of the pose graph,
// optionally grows and fuses them ("--at_fusion"), keeps the largest oriented block with its
// pairs and control points and georeferences it by control points, else by the photos' prior
// positions. 0 on success, 1 on error; the AT (in memory or on file) changes only on success.
int DurevEZ(int argc, char** argv);

}  // namespace KVT
