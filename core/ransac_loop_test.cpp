#include "core/ransac_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

using namespace KVT;

namespace {

// Lines y = a x + b through two random points of a set, scored by their inlier count.
struct LineEstimator {
  struct Line {
    double a, b;
  };
  using Model = Line;
  const std::vector<std::pair<double, double>>& points;
  std::mt19937 generator{7};
  int bestCount = 0;
  int proposals = 0;

  void propose(std::vector<Model>& lines) {
    ++proposals;
    std::uniform_int_distribution<std::size_t> pick(0, points.size() - 1);
    const auto& p = points[pick(generator)];
    const auto& q = points[pick(generator)];
    if (p.first == q.first) return;
    const double a = (q.second - p.second) / (q.first - p.first);
    lines.push_back({a, p.second - a * p.first});
  }

  bool accept(const Model& line) {
    int count = 0;
    for (const auto& [x, y] : points) count += std::abs(line.a * x + line.b - y) < 0.01;
    if (count <= bestCount) return false;
    bestCount = count;
    return true;
  }
};

TEST(RunRansac, FindsTheModelOfTheInliersAmongOutliers) {
  std::vector<std::pair<double, double>> points;
  std::mt19937 noise(3);
  std::uniform_real_distribution<double> anywhere(-10, 10);
  for (int i = 0; i < 60; ++i) points.emplace_back(i * 0.1, 2.0 * i * 0.1 - 1.0);
  for (int i = 0; i < 40; ++i) points.emplace_back(anywhere(noise), anywhere(noise));
  LineEstimator estimator{points};
  const auto line = runRansac(estimator, 50);
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->a, 2.0, 1e-9);
  EXPECT_NEAR(line->b, -1.0, 1e-9);
  EXPECT_GE(estimator.bestCount, 60);
  EXPECT_EQ(estimator.proposals, 50);
}

// Proposes the round numbers 0, 1, ...; accepts those the table says.
struct ScriptedEstimator {
  using Model = int;
  std::vector<bool> accepted;
  int round = 0;
  void propose(std::vector<int>& candidates) {
    if (round < static_cast<int>(accepted.size())) candidates.push_back(round);
    ++round;
  }
  bool accept(const int& candidate) { return accepted[static_cast<std::size_t>(candidate)]; }
};

TEST(RunRansac, GivesTheLastAcceptedCandidateOrNothing) {
  struct Case {
    std::vector<bool> accepted;
    int rounds;
    std::optional<int> expected;
  };
  for (const Case& c : {Case{{true, false, true, false}, 4, 2}, Case{{false, false}, 2, {}},
                        Case{{true}, 0, {}}, Case{{}, 3, {}}, Case{{true, true}, 1, 0}}) {
    ScriptedEstimator estimator{c.accepted};
    EXPECT_EQ(runRansac(estimator, c.rounds), c.expected) << c.rounds;
    EXPECT_EQ(estimator.round, std::max(c.rounds, 0));
  }
}

}  // namespace
