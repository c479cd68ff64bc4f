#include "data/pair_selection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <unordered_set>

namespace KVT {
namespace {

constexpr int kWeightSteps = 1000;
// Coverage gains are sums over many tracks that are increased and decreased again; fixed-point
// weights keep those sums exact, so a pair that adds nothing has a gain of exactly 0.
constexpr double kFixedScale = 68719476736.0;  // 2^36

struct WeightTables {
  std::array<double, kWeightSteps + 1> weight;
  std::array<int64_t, kWeightSteps + 1> fixed;
};

// t(k) = ((sqrt(k / 1000) + 1) / 2)^10 sqrt(1 - k / 1000), scaled to a largest entry of 1: for
// k = 1000 cos^2(a) this is cos^20(a / 2) sin(a).
const WeightTables& weightTables() {
  static const WeightTables tables = [] {
    WeightTables t{};
    double largest = 0;
    for (int k = 0; k <= kWeightSteps; ++k) {
      const double c2 = k / double(kWeightSteps);
      t.weight[k] = std::pow((std::sqrt(c2) + 1) / 2, 10) * std::sqrt(1 - c2);
      largest = std::max(largest, t.weight[k]);
    }
    for (int k = 0; k <= kWeightSteps; ++k) {
      t.weight[k] /= largest;
      t.fixed[k] = std::llround(t.weight[k] * kFixedScale);
    }
    return t;
  }();
  return tables;
}

double dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Table index of the angle at X between rays a and b from the two centres (squared lengths aa and
// bb), or -1 when they meet at 90 degrees or more.
int weightIndex(const Vec3& a, double aa, const Vec3& b, double bb) {
  const double d = dot3(a, b);
  if (!(d > 0)) return -1;
  const double k = std::floor(kWeightSteps * d * d / (aa * bb) + 0.5);
  // Rounding can take the squared cosine a hair above 1.
  return static_cast<int>(std::clamp(k, 0.0, double(kWeightSteps)));
}

int weightIndex(const Vec3& x, const Vec3& ca, const Vec3& cb) {
  const Vec3 a = x - ca;
  const Vec3 b = x - cb;
  return weightIndex(a, dot3(a, a), b, dot3(b, b));
}

double weightOf(const Vec3& x, const Vec3& ca, const Vec3& cb) {
  const int k = weightIndex(x, ca, cb);
  return k < 0 ? 0.0 : weightTables().weight[k];
}

int64_t fixedWeightOf(const Vec3& x, const Vec3& ca, const Vec3& cb) {
  const int k = weightIndex(x, ca, cb);
  return k < 0 ? 0 : weightTables().fixed[k];
}

// Positions in the collection of the views of a track; ids that name no view are left out.
void trackPositions(const Views& views, const Track& track, std::vector<size_t>& positions) {
  positions.clear();
  for (int32_t id : track.visibility) {
    const int64_t p = views.positionOf(id);
    if (p >= 0) positions.push_back(static_cast<size_t>(p));
  }
}

// Per view, the score of its `rank`-th best partner (rank from 1 to n - 1).
std::vector<double> partnerThresholds(const PairScores& scores, int32_t rank) {
  const size_t count = scores.viewCount();
  std::vector<double> thresholds(count), others;
  for (size_t j = 0; j < count; ++j) {
    others.clear();
    for (size_t i = 0; i < count; ++i)
      if (i != j) others.push_back(scores(i, j));
    const auto nth = others.begin() + (rank - 1);
    std::nth_element(others.begin(), nth, others.end(), std::greater<double>());
    thresholds[j] = *nth;
  }
  return thresholds;
}

// Largest value of a fixed array, first index on ties, with point updates in log time.
class MaxTree {
 public:
  explicit MaxTree(const std::vector<int64_t>& values) : values_(values) {
    size_ = 1;
    while (size_ < values.size()) size_ *= 2;
    nodes_.assign(2 * size_, kNone);
    for (size_t i = 0; i < values.size(); ++i) nodes_[size_ + i] = i;
    for (size_t n = size_ - 1; n >= 1; --n) nodes_[n] = better(nodes_[2 * n], nodes_[2 * n + 1]);
  }
  // Index of the largest value, or kNone when there is none.
  size_t top() const { return nodes_.size() > 1 ? nodes_[1] : kNone; }
  void update(size_t i) {
    for (size_t n = (size_ + i) / 2; n >= 1; n /= 2)
      nodes_[n] = better(nodes_[2 * n], nodes_[2 * n + 1]);
  }

  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

 private:
  size_t better(size_t a, size_t b) const {
    if (a == kNone) return b;
    if (b == kNone) return a;
    return values_[b] > values_[a] ? b : a;  // on ties the lower index, which is a
  }

  const std::vector<int64_t>& values_;
  size_t size_ = 1;
  std::vector<size_t> nodes_;
};

}  // namespace

double triangulationWeight(const Vec3& point, const View& a, const View& b) {
  return weightOf(point, a.camera.center, b.camera.center);
}

void Views::scorePairsFromTracks(const Tracks& tracks, PairScores& scores) const {
  scores.reset(size());
  std::vector<size_t> positions;
  std::vector<double> weights;
  for (const Track& track : tracks) {
    trackPositions(*this, track, positions);
    weights.clear();
    double best = 0;
    for (size_t p = 0; p < positions.size(); ++p)
      for (size_t q = p + 1; q < positions.size(); ++q) {
        const double w = weightOf(track.position, (*this)[positions[p]].camera.center,
                                  (*this)[positions[q]].camera.center);
        weights.push_back(w);
        best = std::max(best, w);
      }
    if (best == 0) continue;
    size_t k = 0;
    for (size_t p = 0; p < positions.size(); ++p)
      for (size_t q = p + 1; q < positions.size(); ++q)
        scores(positions[p], positions[q]) += weights[k++] / best;
  }
}

void Views::scorePairsFromPoses(PairScores& scores, double minDistance, double maxDistance,
                                double maxAngle) const {
  scores.reset(size());
  const double c = std::cos(maxAngle);
  for (size_t i = 0; i < size(); ++i)
    for (size_t j = i + 1; j < size(); ++j) {
      const ViewCamera& a = (*this)[i].camera;
      const ViewCamera& b = (*this)[j].camera;
      const double f = norm(a.center - b.center);
      // A view without a centre (singular projection) has no distance to the others: a
      // not-a-number score would pass every threshold of the selection.
      if (!(f >= minDistance && f <= maxDistance)) continue;
      const double h = dot(a.projection.matrix.row(2), b.projection.matrix.row(2));
      // h = c gives 0 also when the angle limit is 0 (c = 1).
      if (h < c || h == c) continue;
      scores(i, j) = (h - c) / (1 - c) * (1 / f);
    }
}

void Views::excludePairs(const Pairs& exclusion, PairScores& scores) const {
  for (const auto& [a, b] : exclusion) {
    const int64_t i = positionOf(a);
    const int64_t j = positionOf(b);
    if (i >= 0 && j >= 0) scores(static_cast<size_t>(i), static_cast<size_t>(j)) = 0;
  }
}

bool selectPairsFromScores(const std::vector<int32_t>& ids, const PairScores& scores, Pairs& out,
                           int32_t rejections, int32_t min, int32_t max) {
  const int64_t n = static_cast<int64_t>(ids.size());
  if (n < 2 || max < 1 || scores.viewCount() != ids.size()) return false;
  const int32_t lowRank = static_cast<int32_t>(std::min<int64_t>(min, n - 1));
  const int32_t highRank = static_cast<int32_t>(std::min<int64_t>(max, n - 1));
  const size_t count = ids.size();

  // Per view, the score of its min'-th and max'-th best partners.
  const std::vector<double> low =
      lowRank >= 1 ? partnerThresholds(scores, lowRank)
                   : std::vector<double>(count, std::numeric_limits<double>::max());
  const std::vector<double> high = partnerThresholds(scores, highRank);

  for (size_t i = 1; i < count; ++i)
    for (size_t j = 0; j < i; ++j) {
      const double e = scores(i, j);
      if (e == 0) continue;
      if (e < high[j] && e < high[i]) continue;
      // Among the best `min` of one view: kept whatever the allowance (also an allowance of 0).
      const bool guaranteed = e >= low[j] || e >= low[i];
      int32_t r = rejections;
      if (!guaranteed) {
        for (size_t k = 0; k < count && r > 0; ++k) {
          if (k == i || k == j) continue;
          if (scores(j, k) > e && scores(i, k) > e) --r;
        }
      }
      if (guaranteed || r > 0) out.insert({std::min(ids[i], ids[j]), std::max(ids[i], ids[j])});
    }
  return true;
}

void addPairsOfUnseenSurface(const Views& views, const Tracks& tracks, const PairScores& scores,
                             int32_t max, Pairs& selected) {
  const size_t n = views.size();
  if (n < 2 || max < 1 || scores.viewCount() != n) return;
  const std::vector<double> high =
      partnerThresholds(scores, static_cast<int32_t>(std::min<int64_t>(max, int64_t(n) - 1)));
  std::unordered_set<size_t> chosen;
  for (const auto& [a, b] : selected) {
    const int64_t i = views.positionOf(a);
    const int64_t j = views.positionOf(b);
    if (i >= 0 && j >= 0 && i != j) chosen.insert(PairScores::index(size_t(i), size_t(j)));
  }

  // Calls f(track, positions i < j, share) for every pair of views of every track that no selected
  // pair sees, the share being what the track gives the pair's score (its weight for the pair
  // over its best weight, as in the scores); pairs left out of the scores are skipped.
  std::vector<size_t> positions;
  std::vector<double> weights;
  const auto forEachUnseenShare = [&](auto&& f) {
    for (size_t t = 0; t < tracks.size(); ++t) {
      trackPositions(views, tracks[t], positions);
      weights.clear();
      double best = 0;
      bool covered = false;
      for (size_t p = 0; p < positions.size() && !covered; ++p)
        for (size_t q = p + 1; q < positions.size(); ++q) {
          const double w = weightOf(tracks[t].position, views[positions[p]].camera.center,
                                    views[positions[q]].camera.center);
          covered =
              covered || (w > 0 && chosen.count(PairScores::index(positions[p], positions[q])));
          weights.push_back(w);
          best = std::max(best, w);
        }
      if (covered || best == 0) continue;
      size_t k = 0;
      for (size_t p = 0; p < positions.size(); ++p)
        for (size_t q = p + 1; q < positions.size(); ++q) {
          const double w = weights[k++];
          if (!(w > 0) || positions[p] == positions[q]) continue;
          const size_t i = std::min(positions[p], positions[q]);
          const size_t j = std::max(positions[p], positions[q]);
          if (scores(i, j) != 0) f(t, i, j, w / best);
        }
    }
  };
  // Unseen scores first, then the shares of the pairs whose unseen score can add them: few pairs
  // of many tracks.
  struct Unseen {
    size_t i = 0, j = 0;
    double score = 0;
  };
  std::unordered_map<size_t, Unseen> unseen;
  forEachUnseenShare([&](size_t, size_t i, size_t j, double share) {
    Unseen& u = unseen[PairScores::index(i, j)];
    u = {i, j, u.score + share};
  });
  struct Share {
    size_t track;
    double value;
  };
  struct Candidate {
    size_t i = 0, j = 0;
    std::vector<Share> shares;
  };
  const auto qualifies = [&](size_t i, size_t j, double score) {
    return score > 0 && (score >= high[i] || score >= high[j]);
  };
  std::unordered_map<size_t, Candidate> candidates;
  for (const auto& [index, u] : unseen)
    if (!chosen.count(index) && qualifies(u.i, u.j, u.score))
      candidates[index] = Candidate{u.i, u.j, {}};
  if (candidates.empty()) return;
  forEachUnseenShare([&](size_t t, size_t i, size_t j, double share) {
    const auto found = candidates.find(PairScores::index(i, j));
    if (found != candidates.end()) found->second.shares.push_back({t, share});
  });

  std::vector<char> seen(tracks.size(), 0);
  const auto unseenScore = [&](const Candidate& c) {
    double score = 0;
    for (const Share& s : c.shares)
      if (!seen[s.track]) score += s.value;
    return score;
  };
  // Best unseen score first; on ties the lower index in the score matrix.
  using Entry = std::pair<double, size_t>;
  const auto later = [](const Entry& a, const Entry& b) {
    return a.first < b.first || (a.first == b.first && a.second > b.second);
  };
  std::priority_queue<Entry, std::vector<Entry>, decltype(later)> queue(later);
  for (const auto& [index, c] : candidates) {
    const double score = unseenScore(c);
    if (qualifies(c.i, c.j, score)) queue.push({score, index});
  }
  while (!queue.empty()) {
    const auto [was, index] = queue.top();
    queue.pop();
    const Candidate& c = candidates.at(index);
    // Pairs added since this one was queued may see some of its tracks.
    const double score = unseenScore(c);
    if (score < was) {
      if (qualifies(c.i, c.j, score)) queue.push({score, index});
      continue;
    }
    const int32_t a = views[c.i].id;
    const int32_t b = views[c.j].id;
    selected.insert({std::min(a, b), std::max(a, b)});
    for (const Share& s : c.shares) seen[s.track] = 1;
  }
}

void Views::selectPairsByCoverage(const Tracks& tracks, const Pairs* exclusion, double coverage,
                                  Pairs& out) const {
  const size_t n = size();
  if (n == 0) return;
  std::vector<Vec3> centres(n);
  for (size_t i = 0; i < n; ++i) centres[i] = (*this)[i].camera.center;
  // Pairs (i < j) in scan order: i from 0 upwards, then j from i + 1 upwards.
  std::vector<size_t> rowStart(n);
  for (size_t i = 0, s = 0; i < n; ++i) {
    rowStart[i] = s;
    s += n - i - 1;
  }
  const auto pairIndex = [&](size_t i, size_t j) {
    if (i > j) std::swap(i, j);
    return rowStart[i] + (j - i - 1);
  };
  std::vector<bool> usable(n * (n - 1) / 2, true);
  if (exclusion) {
    for (const auto& [a, b] : *exclusion) {
      const int64_t i = positionOf(std::min(a, b));
      const int64_t j = positionOf(std::max(a, b));
      if (i >= 0 && j >= 0 && i != j) usable[pairIndex(size_t(i), size_t(j))] = false;
    }
  }

  // The views of every track as positions, in one flat array.
  std::vector<size_t> offsets{0};
  std::vector<size_t> flat;
  std::vector<size_t> positions;
  for (const Track& track : tracks) {
    trackPositions(*this, track, positions);
    flat.insert(flat.end(), positions.begin(), positions.end());
    offsets.push_back(flat.size());
  }
  const size_t trackCount = tracks.size();
  // Tracks of each view, once per track.
  std::vector<std::vector<size_t>> tracksOfView(n);
  for (size_t t = 0; t < trackCount; ++t)
    for (size_t k = offsets[t]; k < offsets[t + 1]; ++k) {
      std::vector<size_t>& list = tracksOfView[flat[k]];
      if (list.empty() || list.back() != t) list.push_back(t);
    }

  // Calls f(pair index, fixed weight) for every usable pair of different views of the track.
  std::vector<Vec3> rays;
  std::vector<double> squaredLengths;
  const auto forEachPair = [&](size_t t, auto&& f) {
    const Vec3& x = tracks[t].position;
    const size_t first = offsets[t];
    const size_t count = offsets[t + 1] - first;
    rays.resize(count);
    squaredLengths.resize(count);
    for (size_t p = 0; p < count; ++p) {
      rays[p] = x - centres[flat[first + p]];
      squaredLengths[p] = dot3(rays[p], rays[p]);
    }
    const std::array<int64_t, kWeightSteps + 1>& fixed = weightTables().fixed;
    for (size_t p = 0; p < count; ++p)
      for (size_t q = p + 1; q < count; ++q) {
        if (flat[first + p] == flat[first + q]) continue;
        const size_t pair = pairIndex(flat[first + p], flat[first + q]);
        if (!usable[pair]) continue;
        const int k = weightIndex(rays[p], squaredLengths[p], rays[q], squaredLengths[q]);
        f(pair, k < 0 ? int64_t{0} : fixed[k]);
      }
  };

  int64_t achievable = 0;
  std::vector<int64_t> gains(usable.size(), 0);
  for (size_t t = 0; t < trackCount; ++t) {
    int64_t best = 0;
    forEachPair(t, [&](size_t pair, int64_t w) {
      gains[pair] += w;
      best = std::max(best, w);
    });
    achievable += best;
  }

  MaxTree tree(gains);
  std::vector<int64_t> best(trackCount, 0);
  const auto contains = [&](size_t t, size_t view) {
    return std::find(flat.begin() + offsets[t], flat.begin() + offsets[t + 1], view) !=
           flat.begin() + offsets[t + 1];
  };
  std::vector<bool> changed(gains.size(), false);
  std::vector<size_t> changedPairs;
  int64_t gained = 0;
  while (coverage * static_cast<double>(achievable) > static_cast<double>(gained)) {
    const size_t top = tree.top();
    if (top == MaxTree::kNone || gains[top] <= 0) break;
    const int64_t f = gains[top];
    const size_t i = static_cast<size_t>(std::upper_bound(rowStart.begin(), rowStart.end(), top) -
                                         rowStart.begin()) -
                     1;
    const size_t j = top - rowStart[i] + i + 1;
    gains[top] = 0;
    tree.update(top);
    const int32_t a = (*this)[i].id;
    const int32_t b = (*this)[j].id;
    out.insert({std::min(a, b), std::max(a, b)});

    const size_t shorter = tracksOfView[i].size() <= tracksOfView[j].size() ? i : j;
    const size_t other = shorter == i ? j : i;
    for (size_t t : tracksOfView[shorter]) {
      if (!contains(t, other)) continue;
      const int64_t w = fixedWeightOf(tracks[t].position, centres[i], centres[j]);
      if (w <= best[t]) continue;
      const int64_t old = best[t];
      forEachPair(t, [&](size_t pair, int64_t e) {
        gains[pair] += std::max<int64_t>(0, e - w) - std::max<int64_t>(0, e - old);
        if (!changed[pair]) {
          changed[pair] = true;
          changedPairs.push_back(pair);
        }
      });
      best[t] = w;
    }
    // Many tracks share the same few pairs: each changed gain enters the tree once.
    for (size_t pair : changedPairs) {
      tree.update(pair);
      changed[pair] = false;
    }
    changedPairs.clear();
    gained += f;
  }
}

}  // namespace KVT
