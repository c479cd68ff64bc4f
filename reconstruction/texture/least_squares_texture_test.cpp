#include "reconstruction/texture/least_squares_texture_testing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "data/view_testing.h"
#include "reconstruction/texture/texture_testing.h"

namespace {

using KVT::Image;
using KVT::RGB;

Image<RGB<unsigned char>> uniform(int size, unsigned char value) {
  Image<RGB<unsigned char>> image(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) image(x, y) = {value, value, value};
  return image;
}

// A square of side 9.8 at z = 10, seen along z from far away (the viewing angle hardly varies).
KVT::Mesh square() {
  KVT::Mesh mesh;
  mesh.positions = {{-4.9, -4.9, 10}, {4.9, -4.9, 10}, {4.9, 4.9, 10}, {-4.9, 4.9, 10}};
  mesh.faces = {{0, 1, 2}, {0, 2, 3}};
  return mesh;
}

KVT::Matrix_3 focal(double f) { return KVT::Matrix_3::fromRows(f, 0, 32, 0, f, 32, 0, 0, 1); }

double psnrOf(double meanSquaredError) { return 10 * std::log10(255.0 * 255.0 / meanSquaredError); }

// Two photos from 1 000 units and one from 2 000 with the same focal: the far one has a quarter
// of their pixels on the square, so its colour weighs a quarter. The photos are uniformly 100, 120
// and 200: the least-squares colour is (100 + 120 + 200 / 4) / 2.25 = 120.
TEST(LeastSquaresTexture, EachPointTakesTheMeanOfThePhotosWeightedByTheirPixelsOnIt) {
  const lvx::testing::TileMesh mesh(square());
  KVT::Views views;
  views.insert(lvx::testing::viewAt(0, {0, 0, -990}, focal(5000), 64));
  views.insert(lvx::testing::viewAt(1, {0, 0, -990}, focal(5000), 64));
  views.insert(lvx::testing::viewAt(2, {0, 0, -1990}, focal(5000), 64));
  const std::vector<Image<RGB<unsigned char>>> photos = {uniform(64, 100), uniform(64, 120),
                                                         uniform(64, 200)};

  const lvx::testing::LeastSquaresTexture best =
      lvx::testing::leastSquaresTexture(views, photos, mesh.facets, 2);
  ASSERT_EQ(best.psnrs.size(), 3u);
  EXPECT_NEAR(best.psnrs[0], psnrOf(20 * 20), 1e-9);
  EXPECT_EQ(best.psnrs[1], 99.0);  // no error at all
  EXPECT_NEAR(best.psnrs[2], psnrOf(80 * 80), 1e-9);
  // The square covers 49 x 49 pixels of photos 0 and 1 (45 x 45 at least 2 from its border) and
  // 25 x 25 of photo 2 (21 x 21).
  const double pooled = (2025 * 400.0 + 441 * 6400.0) / (2 * 2025 + 441);
  EXPECT_NEAR(best.pooledPsnr, psnrOf(pooled), 1e-6);
}

// Photo 1 looks from twice as far with twice the focal, so both weigh the same, but a small
// square at z = -1000, behind photo 0, hides the middle of the big one from it: there photo 0
// keeps its own colour, and photo 1's pixels on the small square take only its own.
TEST(LeastSquaresTexture, APhotoGivesNothingToWhatItDoesNotSee) {
  KVT::Mesh scene = square();
  KVT::Views views;
  views.insert(lvx::testing::viewAt(0, {0, 0, -990}, focal(5000), 64));
  views.insert(lvx::testing::viewAt(1, {0, 0, -1990}, focal(10000), 64));
  const std::vector<Image<RGB<unsigned char>>> photos = {uniform(64, 100), uniform(64, 140)};
  {
    const lvx::testing::TileMesh mesh(scene);
    const auto best = lvx::testing::leastSquaresTexture(views, photos, mesh.facets, 2);
    EXPECT_NEAR(best.psnrs[0], psnrOf(20 * 20), 1e-9);
    EXPECT_NEAR(best.psnrs[1], psnrOf(20 * 20), 1e-9);
  }
  // Seen from photo 1 (990 units away) the small square spans 10.1 pixels each side of the
  // centre, and hides the big one over 21 x 21 pixels of either photo, of their 45 x 45.
  scene.positions.insert(scene.positions.end(),
                         {{-1, -1, -1000}, {1, -1, -1000}, {1, 1, -1000}, {-1, 1, -1000}});
  scene.faces.push_back({4, 5, 6});
  scene.faces.push_back({4, 6, 7});
  const lvx::testing::TileMesh mesh(scene);
  const auto best = lvx::testing::leastSquaresTexture(views, photos, mesh.facets, 2);
  const double hidden = 400.0 * (2025 - 441) / 2025;
  EXPECT_NEAR(best.psnrs[0], psnrOf(hidden), 1e-9);
  EXPECT_NEAR(best.psnrs[1], psnrOf(hidden), 1e-9);
}

}  // namespace
