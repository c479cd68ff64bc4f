/*
 * Checks regions of interest made of extruded polygons: reading and writing them as property
 * trees, their boxes and height ranges, their import from KML, and the choice of tiles that meet
 * them. Small cases carry their expected values in the code. Projected coordinates and the larger
 * tile set are instead compared with independent references, PROJ's cs2cs program and
 * Boost.Geometry. The helpers outside the tests build polygons, KML text and reference
 * coordinates, and each test makes its own objects and temporary directory, so none depends on
 * another having run.
 */
#include "kernel/reconstruction/roi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/reconstruction/roi_filter.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using KVT::ptree;
using MasterKernel::ExtrudedPolygon2d;
using MasterKernel::OptionalBox;
using MasterKernel::ROI;

// The ring is left open and starts at (x0, y0), going along x first. Comparisons with == rely on
// that order: rectangle(0, 1, 2, 3) is (0,1), (2,1), (2,3), (0,3), which is what setBox is
// expected to build. A height left out stays unset, meaning no bound on that side.
ExtrudedPolygon2d rectangle(double x0, double y0, double x1, double y1,
                            std::optional<double> zMin = {}, std::optional<double> zMax = {}) {
  return {{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, {}}, zMin, zMax};
}

// Separates two outcomes of reading: an absent tag leaves a note in the context and reading
// continues, while a value that cannot be converted marks the context as failed.
TEST(PolygonRecords, MissingPartsAreNotedAndReadingGoesOn) {
  ptree polygon;
  ptree& point = polygon.add_child("InternalRing", ptree()).add_child("Point", ptree());
  point.add("X", "1");
  point.add("Y", "2");
  polygon.add_child("InternalRing", ptree());
  // A comment node inside a ring is not a point: the first ring must still come out as just (1,
  // 2), and the ring without points still counts as a second inner ring.
  polygon.get_child("InternalRing").add("<xmlcomment>", "note");
  MasterKernel::Polygon2d read;
  KVT::ReadingContext context;
  EXPECT_TRUE(MasterKernel::readPolygon2d(polygon, read, &context));
  EXPECT_TRUE(read.outer.empty());
  ASSERT_EQ(read.inners.size(), 2u);
  EXPECT_EQ(read.inners[0], (MasterKernel::Ring{{1, 2}}));
  EXPECT_EQ(context.message, "Missing tag <ExternalRing>");
  ptree noY;
  noY.add("Point.X", "3");
  // The ring starts with a point to show that readRing appends rather than replaces. The missing Y
  // is read as 0, so the new point is (3, 0).
  MasterKernel::Ring ring{{9, 9}};
  MasterKernel::readRing(noY, ring, &context);
  EXPECT_EQ(ring, (MasterKernel::Ring{{9, 9}, {3, 0}}));
  // The context is shared with the read above, so a later note takes the place of the earlier one.
  EXPECT_EQ(context.message, "Missing tag <Y>");

  ptree bad;
  bad.add("Polygon2d.ExternalRing.Point.X", "one");
  bad.add("Polygon2d.ExternalRing.Point.Y", "2");
  ExtrudedPolygon2d extruded;
  KVT::ReadingContext failing;
  MasterKernel::readExtrudedPolygon2d(bad, extruded, &failing);
  EXPECT_TRUE(failing.failed());

  // An empty ring has no extent: the call returns false and must leave the caller's values alone,
  // hence the sevens.
  double a = 7, b = 7, c = 7, d = 7;
  EXPECT_FALSE(MasterKernel::ringExtent({}, a, b, c, d));
  EXPECT_EQ(a, 7);
  MasterKernel::Polygon2d withHole{{{0, 0}}, {{{1, 1}}}};
  // The box has no YMax. Such a box is refused before anything changes, so the polygon keeps its
  // hole.
  EXPECT_FALSE(MasterKernel::setPolygonToBox(withHole, OptionalBox(0, 1, 0, std::nullopt, 0, 1)));
  EXPECT_EQ(withHole.inners.size(), 1u);
}

// Covers how the bounds of several polygons combine, which boxes setBox accepts, and what equality
// of regions means.
TEST(ROI, BoxesRangesAndBoundingBoxes) {
  struct Case {
    std::vector<ExtrudedPolygon2d> polygons;
    OptionalBox expected;
  };
  // A height bound survives only when every polygon has one, since a missing bound means open on
  // that side. With heights 10 to 50 and unset to 80, the lower bound is unset and the upper one
  // is max(50, 80) = 80.
  const Case cases[] = {
      {{}, OptionalBox()},
      {{rectangle(0, 0, 10, 10), rectangle(20, 5, 30, 15)},
       OptionalBox(0, 30, 0, 15, std::nullopt, std::nullopt)},
      {{rectangle(0, 0, 1, 1, 10, 50), rectangle(0, 0, 1, 1, std::nullopt, 80)},
       OptionalBox(0, 1, 0, 1, std::nullopt, 80)},
      {{rectangle(0, 0, 1, 1, 10, 50), rectangle(0, 0, 1, 1, 5, std::nullopt)},
       OptionalBox(0, 1, 0, 1, 5, std::nullopt)},
      // An outer ring without points adds nothing.
      {{ExtrudedPolygon2d{}, rectangle(2, 3, 4, 5)},
       OptionalBox(2, 4, 3, 5, std::nullopt, std::nullopt)},
  };
  for (const Case& c : cases) {
    ROI roi;
    roi.polygons = c.polygons;
    const OptionalBox box = roi.boundingBox();
    EXPECT_EQ(box.defined, !c.polygons.empty());
    EXPECT_EQ(box.XMin, c.expected.XMin);
    EXPECT_EQ(box.XMax, c.expected.XMax);
    EXPECT_EQ(box.YMin, c.expected.YMin);
    EXPECT_EQ(box.YMax, c.expected.YMax);
    EXPECT_EQ(box.ZMin, c.expected.ZMin);
    EXPECT_EQ(box.ZMax, c.expected.ZMax);
  }

  ROI roi;
  // A box lists its bounds axis by axis, a rectangle corner by corner, so x 0 to 2 and y 1 to 3
  // become rectangle(0, 1, 2, 3). Heights may be left open.
  ASSERT_TRUE(roi.setBox(OptionalBox(0, 2, 1, 3, 4, std::nullopt)));
  ASSERT_EQ(roi.polygons.size(), 1u);
  EXPECT_EQ(roi.polygons[0], rectangle(0, 1, 2, 3, 4, std::nullopt));
  // Without YMax there is no rectangle to build; the call fails and the polygon set before stays.
  EXPECT_FALSE(roi.setBox(OptionalBox(0, 2, 1, std::nullopt, 4, 5)));
  EXPECT_EQ(roi.polygons.size(), 1u);
  roi.polygons.push_back(rectangle(5, 5, 6, 6, 1, 2));
  roi.setZRange(std::nullopt, std::nullopt);
  for (const ExtrudedPolygon2d& p : roi.polygons) EXPECT_FALSE(p.zMin || p.zMax);

  ROI other = roi;
  EXPECT_TRUE(other == roi);
  // Equality compares polygons position by position, so the same two in another order make a
  // different region.
  std::swap(other.polygons[0], other.polygons[1]);
  EXPECT_FALSE(other == roi);
  other = roi;
  other.polygons[0].polygon.outer[0][0] = std::nan("");
  // A NaN differs from itself, and so does a region that holds one. A shortcut comparing addresses
  // first would break this.
  EXPECT_FALSE(other == other);
  EXPECT_TRUE(ROI() == ROI());
}

// Writes a region with a hole and an open height, disturbs the tree, and expects the same region
// back.
TEST(ROI, EntryRoundTrip) {
  ROI roi;
  roi.polygons = {rectangle(0, 0, 10, 10, -1, 2), rectangle(1, 1, 2, 2, std::nullopt, 5)};
  roi.polygons[0].polygon.inners.push_back({{2, 2}, {3, 2}, {3, 3}});
  ptree node;
  KVT::WritingContext writing;
  MasterKernel::writeROI(node, roi, &writing);
  EXPECT_EQ(node.front().first, "Type");
  EXPECT_EQ(node.count("ExtrudedPolygon2d"), 2u);
  // An unset bound is written as no tag at all, so that reading can tell it from a height of 0.
  EXPECT_EQ(node.back().second.count("ZMin"), 0u);
  node.erase("Type");
  node.add("Polygon2d", "");  // not an entry of its own
  ROI read;
  // The target starts with a polygon of its own; the final comparison holds only if reading
  // replaces the old content instead of adding to it.
  read.polygons.push_back(rectangle(9, 9, 9, 9));
  KVT::ReadingContext context;
  EXPECT_TRUE(MasterKernel::readROI(node, read, &context));
  EXPECT_EQ(context.message, "Missing tag <Type>");
  EXPECT_TRUE(read == roi);
}

// Longitudes and latitudes taken to UTM zone 32 by PROJ's cs2cs; empty when it cannot run.
std::vector<std::pair<double, double>> cs2cs(const std::vector<std::pair<double, double>>& points) {
  lvx::testing::TempDir dir;
  std::ostringstream input;
  input.precision(12);
  // Latitude goes first because EPSG:4326 defines its axes in that order, the reverse of KML and
  // of the pairs given here.
  for (const auto& [lon, lat] : points) input << lat << " " << lon << " 0\n";
  const auto in = lvx::testing::writeFile(dir / "in.txt", input.str());
  const std::string command = "cs2cs -f %.6f EPSG:4326 EPSG:32632 < \"" + in.string() + "\" > \"" +
                              (dir / "out.txt").string() + "\" 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream out(dir / "out.txt");
  std::vector<std::pair<double, double>> result;
  double x, y, z;
  while (out >> x >> y >> z) result.emplace_back(x, y);
  // Extraction stops at the first token that is not a number, which leaves fewer results than
  // points. Such a partial answer is dropped, so a non-empty result can be indexed like the input.
  return result.size() == points.size() ? result : decltype(result)();
}

// A KML document; the test writes its coordinates as longitude, latitude.
std::string kml(const std::string& body) {
  return "<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>" + body +
         "</Document></kml>";
}

std::string ring(const std::vector<std::pair<double, double>>& points) {
  std::ostringstream out;
  // The default of six significant digits would turn 45.50025 into four decimals, an error of
  // about five metres, far beyond the 0.01 m allowed by the import test.
  out.precision(12);
  for (const auto& [lon, lat] : points) out << lon << "," << lat << ",0 ";
  return out.str();
}

// Imports one square written in two ways: directly in a placemark, then with prefixed tags inside
// a folder and a multi-geometry, next to a point that must add no polygon.
TEST(ROI, KmlImportIntoUtm) {
  lvx::testing::TempDir dir;
  const double lon = 6.25, lat = 45.5, d = 0.001;
  const std::vector<std::pair<double, double>> square = {
      {lon, lat}, {lon + d, lat}, {lon + d, lat + d}, {lon, lat + d}, {lon, lat}};
  const std::vector<std::pair<double, double>> hole = {{lon + d / 4, lat + d / 4},
                                                       {lon + d / 2, lat + d / 4},
                                                       {lon + d / 2, lat + d / 2},
                                                       {lon + d / 4, lat + d / 2},
                                                       {lon + d / 4, lat + d / 4}};
  const std::string text =
      kml("<Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>" + ring(square) +
          "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>"
          "<Folder><kml:Placemark><kml:MultiGeometry><kml:Polygon><kml:outerBoundaryIs>"
          "<kml:LinearRing><kml:coordinates>" +
          ring(square) +
          "</kml:coordinates></kml:LinearRing></kml:outerBoundaryIs><kml:innerBoundaryIs>"
          "<kml:LinearRing><kml:coordinates>" +
          ring(hole) +
          "</kml:coordinates></kml:LinearRing></kml:innerBoundaryIs></kml:Polygon>"
          "<kml:Point><kml:coordinates>1,2</kml:coordinates></kml:Point>"
          "</kml:MultiGeometry></kml:Placemark></Folder>");
  const auto path = lvx::testing::writeFile(dir / "roi.kml", text);
  ROI roi;
  ASSERT_TRUE(roi.loadFromKml(path, "EPSG:32632"));
  ASSERT_EQ(roi.polygons.size(), 2u);
  // Five tuples give four points, because the last one repeats the first and is not kept twice.
  ASSERT_EQ(roi.polygons[0].polygon.outer.size(), 4u);
  ASSERT_EQ(roi.polygons[1].polygon.inners.size(), 1u);
  // Independent reference: PROJ's own command-line tool. The closed ring starts at its second
  // tuple.
  const std::vector<std::pair<double, double>> expected(square.begin() + 1, square.end());
  const auto utm = cs2cs(expected);
  // The skip comes after the counts are asserted, so the structure of the import is checked even
  // where the reference tool cannot run.
  if (utm.empty()) GTEST_SKIP() << "cs2cs is not available";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    for (int p = 0; p < 2; ++p) {
      EXPECT_NEAR(roi.polygons[p].polygon.outer[i][0], utm[i].first, 0.01);
      EXPECT_NEAR(roi.polygons[p].polygon.outer[i][1], utm[i].second, 0.01);
    }
  }
  // The hole is closed like the square, so its points also start at the second tuple.
  const auto holeUtm = cs2cs(std::vector<std::pair<double, double>>(hole.begin() + 1, hole.end()));
  for (std::size_t i = 0; i < holeUtm.size(); ++i) {
    EXPECT_NEAR(roi.polygons[1].polygon.inners[0][i][0], holeUtm[i].first, 0.01);
    EXPECT_NEAR(roi.polygons[1].polygon.inners[0][i][1], holeUtm[i].second, 0.01);
  }
}

// Each document but the last must fail to load and leave no polygon behind; the last is large but
// readable.
TEST(ROI, KmlFailuresLeaveAnEmptyRegion) {
  lvx::testing::TempDir dir;
  // Four tuples with the last equal to the first give three points, a triangle. The "three tuples"
  // case closes after two distinct points and is refused.
  const std::string closed = "6,45 6.1,45 6.1,45.1 6,45";
  std::string huge;
  for (int i = 0; i < 1000000; ++i) huge += "6.0,45.0 ";
  const std::pair<std::string, std::string> cases[] = {
      {"not xml", "<kml><Placemark>"},
      {"three tuples",
       kml("<Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>6,45 6.1,45 6,45"
           "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>")},
      {"latitude 91",
       kml("<Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>6,91 6.1,91 6.1,91.1 "
           "6,91</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>")},
      {"no outer boundary", kml("<Placemark><Polygon/></Placemark>")},
      {"a million tuples",
       kml("<Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>" + huge +
           "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>")},
  };
  for (const auto& [what, text] : cases) {
    ROI roi;
    // A polygon is present before loading, so the check for an empty region proves that a failed
    // load clears the old content.
    roi.polygons.push_back(rectangle(0, 0, 1, 1));
    lvx::testing::Quiet quiet;
    const bool loaded = roi.loadFromKml(lvx::testing::writeFile(dir / "r.kml", text), "EPSG:32632");
    if (what == std::string("a million tuples")) {
      // Every point is the same: a degenerate but readable ring.
      EXPECT_TRUE(loaded);
      continue;
    }
    EXPECT_FALSE(loaded) << what;
    EXPECT_FALSE(roi.hasPolygons()) << what;
  }
  ROI roi;
  lvx::testing::Quiet quiet;
  const auto good = lvx::testing::writeFile(
      dir / "good.kml",
      kml("<Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>" + closed +
          "</coordinates></LinearRing></outerBoundaryIs></Polygon>"
          "</Placemark>"));
  // The file itself is valid here, so the failure comes from the unknown target system.
  EXPECT_FALSE(roi.loadFromKml(good, "EPSG:999999"));
  EXPECT_FALSE(roi.loadFromKml(dir / "missing.kml", "EPSG:32632"));
  // The same object loads correctly after two failures, so these leave nothing that blocks a later
  // import.
  EXPECT_TRUE(roi.loadFromKml(good, "EPSG:4326"));
  EXPECT_EQ(roi.polygons[0].polygon.outer.size(), 3u);
}

TEST(ROI, TilesMeetingPolygons) {
  // A 3 x 3 grid of 10 m tiles; a square over the middle tile that only touches its neighbours,
  // and a frame with a hole over the middle.
  std::vector<MasterKernel::InternalTile> tiles;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      MasterKernel::InternalTile tile(nullptr);
      // Names are column then row: "21" is the tile from x = 20 and y = 10.
      tile.setName(std::to_string(x) + std::to_string(y));
      tile.d().tight = {x * 10.0, y * 10.0, 0, x * 10.0 + 10, y * 10.0 + 10, 5};
      tiles.push_back(tile);
    }
  const auto names = [&](const std::vector<ExtrudedPolygon2d>& polygons) {
    std::vector<std::string> kept;
    for (const auto* tile : MasterKernel::filterTilesByROI(polygons, tiles))
      kept.push_back(tile->name());
    return kept;
  };
  // Tile "01" ends at x = 10, where the square begins. Shrunk by a thousandth of its 10 m, it ends
  // at 9.99 and stays out.
  EXPECT_EQ(names({rectangle(10, 10, 20, 20)}), std::vector<std::string>{"11"});
  ExtrudedPolygon2d frame = rectangle(0, 0, 30, 30);
  frame.polygon.inners.push_back({{5, 5}, {25, 5}, {25, 25}, {5, 25}});
  EXPECT_EQ(names({frame}).size(), 8u);  // every tile but the middle one, inside the hole
  // A region without polygons keeps no tile; it does not mean "no restriction".
  EXPECT_TRUE(names({}).empty());
  // The result follows the order of the tiles, not of the polygons: the first rectangle lies in
  // "22", yet "00" comes first.
  EXPECT_EQ(names({rectangle(25, 25, 26, 26), rectangle(1, 1, 2, 2)}),
            (std::vector<std::string>{"00", "22"}));
}

// The filter against Boost.Geometry's intersects of the shrunk footprint and the polygon, on
// integer corners where footprints touch rings, in grid order and shuffled.
TEST(ROI, FilterAgreesWithPolygonIntersection) {
  namespace bg = boost::geometry;
  using Point = bg::model::d2::point_xy<double>;
  using Polygon = bg::model::polygon<Point>;
  ExtrudedPolygon2d shape;
  // Many coordinates lie one or two metres off a multiple of 1000, just where the shrunk
  // footprints end. A 1000 m tile at x = 1000 becomes 1001 to 1999, so it can share a corner or
  // side with a ring exactly.
  shape.polygon.outer = {{1001, -500}, {6000, 1001}, {8999, 4000}, {7000, 8998},
                         {3000, 7999}, {-1, 5000},   {1999, 2500}};
  shape.polygon.inners = {{{3001, 3001}, {4999, 3001}, {4999, 4999}, {3001, 4999}},
                          {{6001, 5001}, {7999, 5001}, {7000, 6999}}};
  Polygon reference;
  for (const auto& p : shape.polygon.outer) bg::append(reference.outer(), Point(p[0], p[1]));
  for (const auto& ring : shape.polygon.inners) {
    reference.inners().emplace_back();
    for (const auto& p : ring) bg::append(reference.inners().back(), Point(p[0], p[1]));
  }
  // Boost's default polygon expects closed rings, the outer clockwise and the holes the other way;
  // correct closes and turns them as needed before intersects is called.
  bg::correct(reference);

  // Tiles of 1000, 2000 and 3000 m on a 1000 m lattice: their shrunk footprints end 1, 2 or 3 m
  // inside the cells, where the rings have corners and sides.
  std::vector<MasterKernel::InternalTile> tiles;
  const auto add = [&](double x, double y, double size) {
    MasterKernel::InternalTile tile(nullptr);
    tile.setName(std::to_string(tiles.size()));
    tile.d().tight = {x, y, 0, x + size, y + size, 1};
    tiles.push_back(tile);
  };
  for (double size : {1000.0, 2000.0})
    for (double y = -2000; y < 11000; y += size)
      for (double x = -2000; x < 11000; x += size) add(x, y, size);
  // A fixed seed gives the same tiles on each run of a build, so a mismatch can be reproduced.
  std::mt19937 random(3);
  std::uniform_int_distribution<int> corner(-3, 10), size(1, 3);
  for (int i = 0; i < 300; ++i)
    add(corner(random) * 1000.0, corner(random) * 1000.0, size(random) * 1000.0);
  std::vector<MasterKernel::InternalTile> shuffled(tiles);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  // The shuffled copies follow the ordered tiles under the same names, so each tile is filtered
  // twice, among different neighbours in the list.
  tiles.insert(tiles.end(), shuffled.begin(), shuffled.end());

  const auto footprint = [](const MasterKernel::TileBox& b, double inset) {
    // Tile boxes hold the three minima, then the three maxima, so 0 and 3 are x, 1 and 4 are y.
    // The extra inset is in metres: 0.5 turns 1001 to 1999 into 1001.5 to 1998.5.
    const double dx = (b[3] - b[0]) / 1000 + inset, dy = (b[4] - b[1]) / 1000 + inset;
    Polygon rectangle;
    for (const auto& [x, y] : {std::pair{b[0] + dx, b[1] + dy},
                               {b[0] + dx, b[4] - dy},
                               {b[3] - dx, b[4] - dy},
                               {b[3] - dx, b[1] + dy}})
      bg::append(rectangle.outer(), Point(x, y));
    bg::correct(rectangle);
    return rectangle;
  };
  std::vector<std::string> expected;
  std::size_t touching = 0;  // kept only by a ring along their border
  for (const MasterKernel::InternalTile& tile : tiles) {
    if (!bg::intersects(footprint(tile.d().tight, 0), reference)) continue;
    expected.push_back(tile.name());
    // Counts footprints that meet the polygon as they are but no longer do when drawn in by
    // another half metre.
    touching += !bg::intersects(footprint(tile.d().tight, 0.5), reference);
  }
  ASSERT_GT(touching, 0u) << "some footprints only touch the rings";
  // The reference must keep more than a quarter and fewer than three quarters of the tiles, or a
  // filter that keeps nearly all or none would hardly be tested.
  ASSERT_GT(expected.size(), tiles.size() / 4);
  ASSERT_LT(expected.size(), tiles.size() * 3 / 4);
  std::vector<std::string> kept;
  for (const auto* tile : MasterKernel::filterTilesByROI({shape}, tiles))
    kept.push_back(tile->name());
  // Comparing the name sequences checks the order of the kept tiles as well as the choice.
  EXPECT_EQ(kept, expected);
}

}  // namespace
