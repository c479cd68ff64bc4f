// Runs the relative pose estimators on a fixed synthetic pair in a fresh process and prints what
// they found, exactly (hexadecimal floating point), and then one more drawn subset. With the
// argument "short" it first asks each estimator for a pose from too few matches.
#include <cstdio>
#include <cstring>
#include <random>
#include <set>

#include "at/base/random_subset.h"
#include "at/orientation/relative_pose_ransac.h"
#include "at/orientation/relative_pose_testing.h"

using namespace KVT;

namespace {

// Hexadecimal output keeps every bit of a double, so two runs can be compared as text. Without a
// pose the line ends after the score.
void print(const char* what, const std::optional<KVT::RigidTransform>& pose, double best) {
  std::printf("%s %a", what, best);
  if (pose) {
    for (double v : pose->rotation.elements()) std::printf(" %a", v);
    for (double v : pose->center) std::printf(" %a", v);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const bool tooFew = argc > 1 && std::strcmp(argv[1], "short") == 0;
  std::mt19937 rng(42);
  auto pair = lvx::testing::makeSyntheticPair(rng, 200, 10, 0.4);
  std::normal_distribution<double> noise(0, 0.0005);
  std::uniform_real_distribution<double> uni(-0.4, 0.4);
  for (std::size_t i = 0; i < pair.correspondences.size(); ++i) {
    PointCorrespondence& c = pair.correspondences[i];
    c.x2 += noise(rng);
    c.y2 += noise(rng);
    // Replaces indices 0, 3, ..., 198, which is 67 of 200. Braces evaluate left to right, so the
    // two uni draws have a fixed order.
    if (i % 3 == 0) c = {c.x1, c.y1, uni(rng), uni(rng)};
  }
  const auto matched = lvx::testing::matchedPair(pair.correspondences);
  const RelativePoseRansac r = lvx::testing::recordFor(matched, 0.002, 100, 50);
  if (tooFew) {
    const std::vector<KeypointMatch> four(matched.matches.begin(), matched.matches.begin() + 4);
    double best = 0;
    // Each call gets one match less than its sample needs: four of five, three of four, one of
    // two, two of three from the group, and two of the three for a transfer model.
    const bool none =
        !r.estimateFivePoint(four, matched.matches, best) &&
        !r.estimateFourPoint({{four.begin(), four.begin() + 3}, {}}, matched.matches, best) &&
        !r.estimateTwoPoint(KVT::Matrix_3::identity(), {four[0]}, matched.matches, best) &&
        !r.estimateFivePointTwoSets({{four.begin(), four.begin() + 2}, {}}, four, matched.matches,
                                    best) &&
        !r.estimateTransferModel({four.begin(), four.begin() + 2});
    std::printf("too few: %s\n", none ? "nothing" : "a result");
  } else {
    double best = 0;
    RelativePoseRansac::Estimator winner{};
    print("competing", r.estimateCompeting(matched.matches, best, &winner), best);
    std::printf("winner %d\n", static_cast<int>(winner));
    // Back to 0, or the five-point run would have to beat the score of the competition.
    best = 0;
    print("five-point", r.estimateFivePoint(matched.matches, matched.matches, best), best);
  }
  std::set<int> subset;
  // The estimators draw from the same process-wide generator, so this subset shows how far they
  // have advanced it; in the short run the refused estimators draw nothing.
  KVT::drawRandomSubset(5, 1000, subset);
  for (int value : subset) std::printf("%d ", value);
  std::printf("\n");
  return 0;
}
