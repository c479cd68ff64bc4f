/*
 * Chains weighted relative rotations into one rotation per pose and measures how well given poses
 * fit the entries. A union-find picks the tree edges; a breadth-first walk then multiplies one
 * entry's rotation per step. Neither the chaining nor the cost checks indices or list lengths, so
 * both need input that passes checkRelativeRotationInput.
 */
#include "at/global/relative_rotations.h"

#include <algorithm>
#include <numeric>
#include <queue>
#include <stdexcept>

namespace KVT {

namespace {

std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

// Union-find over pose indices.
struct DisjointSets {
  std::vector<std::int32_t> parent;
  explicit DisjointSets(int n) : parent(at(n)) { std::iota(parent.begin(), parent.end(), 0); }
  // Halves the path while climbing: with 3 -> 2 -> 1 -> 0, find(3) relinks 3 to 1, steps to 1 and
  // returns 0.
  std::int32_t find(std::int32_t x) {
    while (parent[at(x)] != x) x = parent[at(x)] = parent[at(parent[at(x)])];
    return x;
  }
  // The larger root goes under the smaller, so a set's root is its smallest index. False means a
  // and b were already joined and an edge between them would close a cycle.
  bool unite(std::int32_t a, std::int32_t b) {
    a = find(a), b = find(b);
    if (a == b) return false;
    parent[at(std::max(a, b))] = std::min(a, b);
    return true;
  }
};

}  // namespace

void checkRelativeRotationInput(const RelativeRotationInput& input) {
  const int n = input.n;
  if (n < 0) throw std::invalid_argument("Negative pose count for the rotation averaging");
  if (input.rotations.size() != input.pairs.size() || input.weights.size() != input.pairs.size()) {
    throw std::invalid_argument("Relative rotation lists of unequal length");
  }
  for (const auto& [i, j] : input.pairs) {
    if (i < 0 || i >= n || j < 0 || j >= n) {
      throw std::invalid_argument("Relative rotation between poses outside the block");
    }
  }
}

double weightedChordalCost(const RelativeRotationInput& input,
                           const std::vector<KVT::Matrix_3>& poses) {
  double cost = 0.0;
  for (std::size_t k = 0; k < input.size(); ++k) {
    const auto [i, j] = input.pairs[k];
    const KVT::Matrix_3 d = poses[at(j)] - input.rotations[k] * poses[at(i)];
    double sum = 0.0;
    for (double v : d.elements()) sum += v * v;
    // The weight enters squared: weight 0.5 and a half-turn error, d = diag(-2, -2, 0) with sum 8,
    // add 0.25 * 8 = 2.
    cost += input.weights[k] * input.weights[k] * sum;
  }
  return cost;
}

std::vector<KVT::Matrix_3> chainRotationsAlongMaximumSpanningTree(
    const RelativeRotationInput& input) {
  const int n = input.n;
  // Kruskal on decreasing weights; ties keep the list order.
  std::vector<std::size_t> order(input.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return input.weights[a] > input.weights[b];
  });
  DisjointSets sets(n);
  // Tree neighbours: (other pose, entry, whether the entry runs from this pose to the other).
  struct Link {
    std::int32_t other;
    std::size_t entry;
    bool forward;
  };
  std::vector<std::vector<Link>> tree(at(n));
  for (std::size_t k : order) {
    const auto [i, j] = input.pairs[k];
    // The reverse listing of a pair is refused here too, its ends being joined. With weights 0.9
    // for (0, 1), 0.8 for (1, 2) and 0.5 for (0, 2), the last is dropped and pose 2 is chained
    // through pose 1.
    if (i == j || !sets.unite(i, j)) continue;
    tree[at(i)].push_back({j, k, true});
    tree[at(j)].push_back({i, k, false});
  }

  std::vector<KVT::Matrix_3> poses(at(n), KVT::Matrix_3::identity());
  std::vector<bool> reached(at(n), false);
  // Ascending roots make each part start at its smallest index; a pose without links is its own
  // root and keeps the identity.
  for (std::int32_t root = 0; root < n; ++root) {
    if (reached[at(root)]) continue;
    reached[at(root)] = true;
    std::queue<std::int32_t> queue;
    queue.push(root);
    while (!queue.empty()) {
      const std::int32_t p = queue.front();
      queue.pop();
      for (const Link& link : tree[at(p)]) {
        if (reached[at(link.other)]) continue;
        reached[at(link.other)] = true;
        const KVT::Matrix_3& y = input.rotations[link.entry];
        // P_j = Y P_i along the entry, P_i = Y^T P_j against it.
        poses[at(link.other)] = (link.forward ? y : y.transposed()) * poses[at(p)];
        queue.push(link.other);
      }
    }
  }
  return poses;
}

}  // namespace KVT
