/*
 * Exercises the view and smoothing functions on small synthetic scenes, and the sharing of image
 * pixels between view copies across threads. The cameras come from frontView, which puts them at
 * the origin looking along z; rmsHeight measures how far a cloud strays from z = 0. The random
 * clouds use a fixed seed, so repeated runs of one build see the same points.
 */
#include "reconstruction/core/view_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace KVT {
namespace {

View frontView(int32_t id, double f, double fy) {
  View view;
  view.id = id;
  view.imageRectangle = Box2i(0, 0, 99, 99);
  view.nearDepth = 1;
  view.farDepth = 50;
  view.setProjection(KVT::Matrix_3::fromRows(f, 0, 50, 0, fy, 50, 0, 0, 1) *
                     KVT::Affine_3(KVT::Matrix_3::identity(), {0, 0, 0}));
  return view;
}

TEST(ViewSet, ViewCopiesInManyThreadsKeepTheImageCountRight) {
  View view = frontView(1, 10, 10);
  view.colorImage = Image<RGB<unsigned char>>(64, 48);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&view] {
      // Each round drops the references it took, so the count ends at 1 only if no thread's
      // increment or decrement is lost.
      for (int i = 0; i < 20000; ++i) {
        View copy = view;
        View second = copy;
        second.colorImage.release();
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(view.colorImage.array().useCount(), 1);
}

TEST(ViewSet, KeepViewsOfPairsKeepsOrderAndIgnoresUnknownIds) {
  Views views;
  for (int32_t id : {5, 1, 3, 2}) views.insert(frontView(id, 10, 10));
  Pairs pairs;
  pairs.insert({1, 2});
  pairs.insert({2, 5});
  pairs.insert({7, 9});
  keepViewsOfPairs(views, pairs);
  EXPECT_EQ(views.ids(), (std::vector<int32_t>{5, 1, 2}));
  // View 2 moves from index 3 to 2 because view 3, which no pair names, is dropped before it.
  EXPECT_EQ(views.positionOf(2), 2);
  EXPECT_EQ(views.positionOf(3), -1);
}

TEST(ViewSet, MaxPixelsPerLengthTakesTheFinestViewThatSeesThePoint) {
  Views views;
  views.insert(frontView(1, 100, 120));
  views.insert(frontView(2, 300, 200));
  // On the axis both views see the point at pixel (50, 50). At x = 1 the first puts it at 100 / 4
  // + 50 = 75, the second at 300 / 4 + 50 = 125, past its last column 99.
  EXPECT_DOUBLE_EQ(maxPixelsPerLength(views, {0, 0, 4}), 300.0 / 4);
  // Only the first view sees this one inside its window.
  EXPECT_DOUBLE_EQ(maxPixelsPerLength(views, {1.0, 0, 4}), 120.0 / 4);
  EXPECT_EQ(maxPixelsPerLength(views, {0, 0, 60}), 0);  // beyond every far depth
  EXPECT_EQ(maxPixelsPerLength(Views(), {0, 0, 4}), 0);
}

double rmsHeight(const Tracks& tracks) {
  double sum = 0;
  for (const Track& t : tracks) sum += t.position[2] * t.position[2];
  return std::sqrt(sum / double(tracks.size()));
}

TEST(ViewSet, SmoothingFlattensANoisyPlaneAndLeavesABlob) {
  std::mt19937 random(4);
  std::normal_distribution<double> noise(0, 0.02);
  Tracks plane;
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 60; ++j) {
      Track t;
      t.position = {i * 0.1, j * 0.1, noise(random)};
      // Track (i, j) gets index 60 i + j, so 1830 below is i = 30, j = 30, in the middle of the
      // grid.
      plane.push_back(t);
    }
  const double before = rmsHeight(plane);
  Tracks flattened = plane;
  smoothPositions(flattened, false);
  EXPECT_LT(rmsHeight(flattened) * 3, before);
  // In-plane positions stay where they were (a projection onto the fitted plane).
  EXPECT_NEAR(flattened[1830].position[0], plane[1830].position[0], 0.01);
  Tracks centred = plane;
  smoothPositions(centred, true);
  EXPECT_LT(rmsHeight(centred) * 3, before);

  std::uniform_real_distribution<double> unit(-1, 1);
  Tracks blob;
  // With 25 points, as many as the search asks for, every track has the whole blob as its
  // neighbourhood and gets the same fit.
  while (blob.size() < 25) {
    Track t;
    t.position = {unit(random), unit(random), unit(random)};
    if (t.position[0] * t.position[0] + t.position[1] * t.position[1] +
            t.position[2] * t.position[2] <=
        1)
      blob.push_back(t);
  }
  Tracks smoothed = blob;
  smoothPositions(smoothed, false);
  for (size_t i = 0; i < blob.size(); ++i) EXPECT_EQ(smoothed[i].position, blob[i].position);
  // Three points: too few for a plane.
  Tracks three(blob.begin(), blob.begin() + 3);
  Tracks same = three;
  smoothPositions(same, false);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(same[i].position, three[i].position);
}

}  // namespace
}  // namespace KVT
