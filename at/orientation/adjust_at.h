#pragma once

namespace KVT {

// The AdjustAT tool: the final bundle adjustment of an AT (file or in-memory handle), by default
// in two half passes with the tie points above the inlier threshold erased in between, optionally
// on a bounded subset of the tie points with others held back for cross-validation. 0 on
// success, 1 on error; the AT (in memory or on file) changes only on success.
int AdjustAT(int argc, char** argv);

}  // namespace KVT
