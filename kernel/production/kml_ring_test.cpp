/*
 * Follows KML coordinate text through its stages: splitting into tuples, reading single numbers,
 * and adding the ring to a polygon as a hole.
 */
#include "kernel/production/kml_ring.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel/reconstruction/kml_coordinates.h"

namespace {

using MasterKernel::parseKmlCoordinates;

TEST(KmlCoordinates, Tuples) {
  struct Case {
    std::string text;
    bool accepted;
    int dimension;
    std::size_t points;
  };
  // Four tuples are the least accepted, but dimension and count are reported for refused text too.
  // The last row holds 13 numbers, which make 4 points of 3.
  const Case cases[] = {
      {"0,0 1,0 1,1 0,0", true, 2, 4},
      {"0,0,5 1,0,5\n1,1,5\t0,0,5", true, 3, 4},
      {"0,0 1,0 0,0", false, 2, 3},
      {"-1.5e+2,2E-3 1,0 1,1 -1.5e+2,2E-3", true, 2, 4},
      {"", false, 2, 0},
      {"1,2,3 4,5,6 7,8,9 1,2,3 5", true, 3, 4},  // a piece left over is ignored
  };
  for (const Case& c : cases) {
    std::vector<std::string> numbers;
    int dimension = 0;
    std::size_t points = 0;
    EXPECT_EQ(parseKmlCoordinates(c.text, numbers, dimension, points), c.accepted) << c.text;
    EXPECT_EQ(dimension, c.dimension) << c.text;
    EXPECT_EQ(points, c.points) << c.text;
  }
  std::vector<std::string> numbers;
  int dimension = 0;
  std::size_t points = 0;
  // The pieces stay text as written, exponent included; kmlNumber turns them into values.
  parseKmlCoordinates("-1.5e+2,2E-3", numbers, dimension, points);
  EXPECT_EQ(numbers, (std::vector<std::string>{"-1.5e+2", "2E-3"}));
}

TEST(KmlCoordinates, Numbers) {
  EXPECT_EQ(MasterKernel::kmlNumber("-1.5e+2"), -150);
  EXPECT_EQ(MasterKernel::kmlNumber("+7.25"), 7.25);
  EXPECT_EQ(MasterKernel::kmlNumber("3.5-2"), 3.5);  // the longest leading number
  EXPECT_EQ(MasterKernel::kmlNumber("e5"), 0);
  EXPECT_EQ(MasterKernel::kmlNumber("+-1"), 0);
  EXPECT_EQ(MasterKernel::kmlNumber("."), 0);
}

// The five tuples of the closed ring become four points, starting at (1,0) and ending at (0,0).
// The open ring keeps all four and loses only its heights.
TEST(KmlInnerRing, ClosedRingsLoseTheirFirstPointOnly) {
  MasterKernel::Polygon2d polygon;
  KVT::ptree closed;
  closed.put("coordinates", "0,0 1,0 1,1 0,1 0,0");
  MasterKernel::readKmlInnerRing(closed, polygon);
  KVT::ptree open;
  // The child is also found under its "kml:" prefix.
  open.put("kml:coordinates", "0,0,9 2,0,9 2,2,9 0,2,9");
  MasterKernel::readKmlInnerRing(open, polygon);
  KVT::ptree tooShort;
  // Three tuples, like the missing child below, add no hole, so two remain.
  tooShort.put("coordinates", "0,0 1,0 0,0");
  MasterKernel::readKmlInnerRing(tooShort, polygon);
  MasterKernel::readKmlInnerRing(KVT::ptree(), polygon);
  ASSERT_EQ(polygon.inners.size(), 2u);
  EXPECT_EQ(polygon.inners[0], (MasterKernel::Ring{{1, 0}, {1, 1}, {0, 1}, {0, 0}}));
  EXPECT_EQ(polygon.inners[1], (MasterKernel::Ring{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  EXPECT_TRUE(polygon.outer.empty());
}

}  // namespace
