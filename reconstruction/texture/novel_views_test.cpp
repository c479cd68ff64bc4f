#include "reconstruction/texture/novel_views_testing.h"

#include <gtest/gtest.h>

#include "data/view_testing.h"
#include "reconstruction/texture/texture_testing.h"

namespace {

KVT::Matrix_3 focal(double f) { return KVT::Matrix_3::fromRows(f, 0, 32, 0, f, 32, 0, 0, 1); }

// The sky masks of 64 x 64 photos: sky from column `from` on.
KVT::Image<unsigned char> skyFrom(int from) {
  KVT::Image<unsigned char> mask(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) mask(x, y) = x >= from ? 255 : 0;
  return mask;
}

// A square of side 9.8 at z = 10 and a small one of side 2 at z = -1000, both seen along z by
// photo 0 from z = -990 (the small one behind it) and photo 1 from z = -1990 with twice the
// focal, to which the small one hides the middle of the big one. Photo 0 shows sky everywhere,
// photo 1 from column 40 on, where the big square's (3, 3) lies (column 47 in both).
TEST(SkyPoints, APointIsInTheSkyWhenEveryPhotoThatSeesItPastTheSurfaceShowsSky) {
  KVT::Mesh scene;
  scene.positions = {{-4.9, -4.9, 10}, {4.9, -4.9, 10}, {4.9, 4.9, 10}, {-4.9, 4.9, 10},
                     {-1, -1, -1000},  {1, -1, -1000},  {1, 1, -1000},  {-1, 1, -1000}};
  scene.faces = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}};
  const lvx::testing::TileMesh mesh(scene);
  KVT::Views views;
  views.insert(lvx::testing::viewAt(0, {0, 0, -990}, focal(5000), 64));
  views.insert(lvx::testing::viewAt(1, {0, 0, -1990}, focal(10000), 64));
  std::vector<lvx::testing::FacetDepths> buffers;
  for (const KVT::View& view : views)
    buffers.push_back(lvx::testing::facetDepths(view, mesh.facets));
  const std::vector<KVT::Image<unsigned char>> sky = {skyFrom(0), skyFrom(40)};

  const struct {
    const char* point;
    KVT::Vec3 at;
    signed char flag;
  } cases[] = {
      {"hidden from photo 1, in photo 0's sky", {0, 0, 10}, 1},
      {"seen by both, in both skies", {3, 3, 10}, 1},
      {"seen by both, in photo 0's sky only", {-3, -3, 10}, 0},
      {"just in front of the square, seen by both", {3, 3, 9.9}, 1},
      {"behind the square, seen by neither", {3, 3, 100}, -1},
      {"outside both photos", {100, 0, 10}, -1},
      {"on the small square, behind photo 0, outside photo 1's sky", {0, 0, -1000}, 0},
  };
  std::vector<KVT::Vec3> points;
  for (const auto& c : cases) points.push_back(c.at);
  const std::vector<signed char> flags = lvx::testing::skyPoints(views, sky, buffers, points);
  ASSERT_EQ(flags.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    EXPECT_EQ(int(flags[i]), int(cases[i].flag)) << cases[i].point;
}

}  // namespace
