#include "reconstruction/dense/globalmesh/open_sights.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/view_testing.h"

namespace {

using lvx::reconstruction::openSights;

const KVT::Vec3 kUp{0, -1, 0};  // the image's top, for the view below

// A 100 x 100 view at the origin looking along +z with focal 100: at depth 10, x = 0.1 u - 4.95
// and y = 0.1 v - 5.05.
// The planes below start at x = -4.97, so their last column lies at pixel 48.8.
KVT::View straightAhead() {
  return lvx::testing::viewAt(3, {0, 0, 0},
                              KVT::Matrix_3::fromRows(100, 0, 49.5, 0, 100, 50.5, 0, 0, 1), 100);
}

// Points 0.1 apart in `columns` columns from x0 on and `rows` rows from y0 on, at depth z, each
// standing for 0.1 (1 pixel at depth 10).
void addPlane(KVT::Tracks& tracks, double x0, int columns, double z, std::vector<int> seenBy,
              double y0 = -6, int rows = 121) {
  for (int i = 0; i < columns; ++i)
    for (int j = 0; j < rows; ++j) {
      KVT::Track t;
      t.position = {x0 + 0.1 * i, y0 + 0.1 * j, z};
      t.sampling = 0.1f;
      t.weight = 0.5f;
      t.visibility = seenBy;
      tracks.push_back(t);
    }
}

std::vector<double> samplings(const KVT::Tracks& tracks) {
  std::vector<double> sizes;
  for (const KVT::Track& t : tracks) sizes.push_back(t.sampling);
  return sizes;
}

TEST(OpenSights, AreTheLinesOfSightNoTrackCovers) {
  struct Case {
    std::string name;
    KVT::Tracks tracks;
    bool masked = false;
    bool open = true;  // lines through the upper right quarter only; else none at all
  };
  std::vector<Case> cases(6);
  cases[0].name = "the left half seen";
  addPlane(cases[0].tracks, -4.97, 50, 10, {3});
  cases[1].name = "the left half, most of it seen by another view only";
  addPlane(cases[1].tracks, -4.97, 10, 10, {3});
  addPlane(cases[1].tracks, -3.97, 40, 10, {7});
  cases[2].name = "the left half seen, and points behind the camera";
  addPlane(cases[2].tracks, -4.97, 50, 10, {3});
  addPlane(cases[2].tracks, -4.97, 100, -10, {3});
  cases[3].name = "a view with a mask";
  addPlane(cases[3].tracks, -4.97, 50, 10, {3});
  cases[3].masked = true;
  cases[3].open = false;
  cases[4].name = "no track seen by the view";
  addPlane(cases[4].tracks, -4.97, 50, 10, {7});
  cases[4].open = false;
  cases[5].name = "the open half closed off from the top";
  addPlane(cases[5].tracks, -4.97, 50, 10, {3});
  addPlane(cases[5].tracks, 0.03, 50, 10, {3}, -6, 30);
  cases[5].open = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KVT::View view = straightAhead();
    if (c.masked) view.maskName = "mask.png";
    const auto sights = openSights(view, c.tracks, samplings(c.tracks), kUp);
    if (!c.open) {
      EXPECT_TRUE(sights.directions.empty());
      continue;
    }
    EXPECT_EQ(sights.weight, 0.5f);
    // The columns from 50 on (the footprint of the last column reaches pixel 49.3), in the rows
    // above the principal point: the lines that rise.
    EXPECT_EQ(sights.directions.size(), 50u * 51u);
    for (const KVT::Vec3& d : sights.directions) {
      ASSERT_GT(d[0], 0);
      ASSERT_LT(d[1], 0);
      EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1, 1e-12);
    }
  }
}

// Larger points make coarser cells: at 4 pixels, one line per 4 x 4 pixels.
TEST(OpenSights, TheGridFollowsTheFootprintOfTheViewsTracks) {
  KVT::Tracks tracks;
  addPlane(tracks, -4.97, 50, 10, {3});
  for (KVT::Track& t : tracks) t.sampling = 0.4f;
  const auto sights = openSights(straightAhead(), tracks, samplings(tracks), kUp);
  // The footprint of the last column reaches pixel 50.8: cells 13 to 24 of 25, in the 13 rows
  // whose centres lie above the principal point.
  EXPECT_EQ(sights.directions.size(), 12u * 13u);
}

}  // namespace
