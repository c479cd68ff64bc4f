#pragma once

#include <set>

namespace KVT {

// Draws k distinct integers out of [0, n) into `subset` (cleared first), by Floyd's algorithm.
// Every draw comes from one process-wide generator, seeded with 0 once and never reseeded, and
// shared by all robust estimators and track triangulations: a single-threaded run on the same
// data draws the same samples every time. Safe to call from several threads (each single draw
// is serialised). Throws std::invalid_argument unless 0 <= k <= n.
void drawRandomSubset(int k, int n, std::set<int>& subset);

}  // namespace KVT
