#include "data/track_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "data/tracks.h"

namespace {

using KVT::HalfSpace;
using KVT::Track;
using KVT::Tracks;
using KVT::Vec3;

bool inside(const Vec3& p, const std::vector<HalfSpace>& halfSpaces) {
  for (const HalfSpace& h : halfSpaces)
    if (!(h[0] * p[0] + h[1] * p[1] + h[2] * p[2] + h[3] >= 0)) return false;
  return true;
}

// Every track inside the half-spaces is visited, once, whatever the grid; far fewer are visited
// than there are when the region is small.
TEST(TrackGrid, VisitsEveryTrackInsideTheRegion) {
  std::mt19937 random(7);
  for (const Vec3 offset : {Vec3{0, 0, 0}, Vec3{4.2e6, 1.1e5, 4.7e6}}) {
    for (double flatness : {1.0, 0.001, 0.0}) {
      Tracks tracks(20000);
      std::uniform_real_distribution<double> unit(-100, 100);
      for (Track& t : tracks)
        t.position = {offset[0] + unit(random), offset[1] + unit(random),
                      offset[2] + flatness * unit(random)};
      // Points on the faces of the region, where rounding decides.
      for (int i = 0; i < 100; ++i)
        tracks[static_cast<size_t>(i)].position = {offset[0] + 10, offset[1] + unit(random) / 10,
                                                   offset[2]};
      tracks[100].position = {NAN, 0, 0};
      const KVT::TrackGrid grid(tracks.size(),
                                [&](size_t i) -> const KVT::Vec3& { return tracks[i].position; });
      // The slab 0 <= x - offset - 10 ... a box of 20 x 20 around (offset + 10, offset, offset)
      // in x and y, unbounded in z, plus a tilted face.
      const std::vector<HalfSpace> box = {
          {1, 0, 0, -offset[0]},      {-1, 0, 0, offset[0] + 10}, {0, 1, 0, -offset[1] + 10},
          {0, -1, 0, offset[1] + 10}, {0.2, 0.1, 1, 1e9},
      };
      std::multiset<uint32_t> visited;
      grid.forEachNear(box, [&](uint32_t i) { visited.insert(i); });
      size_t expected = 0;
      for (uint32_t i = 0; i < tracks.size(); ++i) {
        EXPECT_LE(visited.count(i), 1u);
        if (inside(tracks[i].position, box)) {
          ++expected;
          EXPECT_EQ(visited.count(i), 1u) << i << " flatness " << flatness;
        }
      }
      EXPECT_EQ(visited.count(100), 0u);
      EXPECT_GT(expected, 100u);
      EXPECT_LT(visited.size(), tracks.size() / 4) << flatness;
    }
  }
}

TEST(TrackGrid, NoTracks) {
  const KVT::TrackGrid grid(
      0, [](size_t) -> const KVT::Vec3& { throw std::logic_error("no point to ask for"); });
  int visits = 0;
  grid.forEachNear({}, [&](uint32_t) { ++visits; });
  EXPECT_EQ(visits, 0);
}

}  // namespace
