#pragma once

#include <cstdint>
#include <vector>

#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"

namespace KVT {

// Scores of all pairs of the n views of a collection, addressed by position in the collection
// (not by id): n (n + 1) / 2 values, the pair (i, j) at min + max (max + 1) / 2. Diagonal entries
// exist but hold no score; a score of 0 means the pair is never selected.
class PairScores {
 public:
  PairScores() = default;
  explicit PairScores(size_t viewCount) { reset(viewCount); }

  // All scores 0 for n views.
  void reset(size_t viewCount) {
    viewCount_ = viewCount;
    values_.assign(viewCount * (viewCount + 1) / 2, 0.0);
  }
  size_t viewCount() const { return viewCount_; }
  static size_t index(size_t i, size_t j) {
    const size_t lo = i < j ? i : j;
    const size_t hi = i < j ? j : i;
    return lo + hi * (hi + 1) / 2;
  }
  double& operator()(size_t i, size_t j) { return values_[index(i, j)]; }
  double operator()(size_t i, size_t j) const { return values_[index(i, j)]; }
  const std::vector<double>& values() const { return values_; }

 private:
  size_t viewCount_ = 0;
  std::vector<double> values_;
};

// How well two views triangulate the point X, in [0, 1]: 0 when the rays from their centres
// meet at 90 degrees or more, else a tabulated function of the squared cosine of the angle at X
// (rounded to thousandths) that is 0 for parallel rays and largest near 25 degrees.
double triangulationWeight(const Vec3& point, const View& a, const View& b);

// Turns scores into pairs (smaller id first, inserted into `out`): a pair is kept when it is among
// the best `max` of one of its views and, unless it is among the best `min` of one of them, when
// fewer than `rejections` third views are better connected to both of its views. `ids` are the
// view ids in collection order. Returns false and selects nothing when there are fewer than two
// views or `max` is below 1.
bool selectPairsFromScores(const std::vector<int32_t>& ids, const PairScores& scores, Pairs& out,
                           int32_t rejections, int32_t min, int32_t max);

// Adds to `selected` the pairs that the redundancy rule of selectPairsFromScores leaves out
// although both of their views see surface that no selected pair sees: a third view better
// connected to both covers only what it sees itself. A left-out pair with a positive score is
// added when the tracks that no selected pair sees give it, alone, a score among the best `max`
// of one of its views (so a few stray tracks add nothing). Candidates are taken best first, and
// the tracks a pair added sees count as seen for the next ones. `scores` are the ones the
// selection used (excluded pairs at 0); `tracks` those they were made of.
void addPairsOfUnseenSurface(const Views& views, const Tracks& tracks, const PairScores& scores,
                             int32_t max, Pairs& selected);

}  // namespace KVT
