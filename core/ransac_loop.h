#pragma once

// The one hypothesise-and-verify loop of the AT and the dense stage. Each estimator keeps its own
// sampler, solver and scoring; the loop only sequences them, so that every robust fit draws,
// solves and keeps its best in the same way.

#include <optional>
#include <vector>

namespace KVT {

// Runs `rounds` rounds of the estimator, which provides
//   using Model = ...;
//   void propose(std::vector<Model>& candidates);  // draws one sample, appends its candidates
//   bool accept(const Model& candidate);             // true when it beats the best so far,
//                                                    // which the estimator then records
// and returns the last candidate accepted, or nothing when none was.
template <class Estimator>
std::optional<typename Estimator::Model> runRansac(Estimator& estimator, int rounds) {
  using Model = typename Estimator::Model;
  std::optional<Model> best;
  std::vector<Model> candidates;
  for (int round = 0; round < rounds; ++round) {
    candidates.clear();
    estimator.propose(candidates);
    for (const Model& candidate : candidates)
      if (estimator.accept(candidate)) best = candidate;
  }
  return best;
}

}  // namespace KVT
