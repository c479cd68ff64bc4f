/*
 * Tests polygon lists in their tree form, against extents and as imports from KML. Small string
 * helpers nest into one another to build a KML document, which is written to a temporary folder
 * because the import takes a path. Several lists and flags start with values the call must change,
 * so that a call that does nothing fails. What the import prints is captured and searched where a
 * case names an expected line.
 */
#include "kernel/production/polygon_regions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::capture;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using MasterKernel::Extent2d;
using MasterKernel::Polygon2d;

std::string kml(const std::string& body) {
  return "<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>" + body +
         "</Document></kml>";
}

// Each hole gets its own innerBoundaryIs element, in the given order. Coordinates go in as plain
// text, so a test can pass numbers that no double could hold.
std::string polygon(const std::string& outer, const std::vector<std::string>& inners = {}) {
  std::string text = "<Polygon><outerBoundaryIs><LinearRing><coordinates>" + outer +
                     "</coordinates></LinearRing></outerBoundaryIs>";
  for (const std::string& inner : inners) {
    text += "<innerBoundaryIs><LinearRing><coordinates>" + inner +
            "</coordinates></LinearRing></innerBoundaryIs>";
  }
  return text + "</Polygon>";
}

std::string placemark(const std::string& name, const std::string& geometry) {
  return "<Placemark><name>" + name + "</name>" + geometry + "</Placemark>";
}

TEST(PolygonRegions, TreeFormBoundingBoxAndRectangle) {
  const std::vector<Polygon2d> polygons{
      {{{0, 0}, {4, 0}, {4, 3}}, {{{1, 1}, {2, 1}, {2, 2}}}},
      {{{-2, 5}, {1, 5}, {1, 7}}, {}},
  };
  KVT::ptree tree;
  MasterKernel::writePolygon2dList(tree, polygons);
  EXPECT_EQ(tree.count("Polygon2d"), 2u);
  // The point put in beforehand would still be there if reading only appended, and the comparison
  // below would fail.
  std::vector<Polygon2d> read{{{{9, 9}}, {}}};
  KVT::ReadingContext context;
  ASSERT_TRUE(MasterKernel::readPolygon2dList(tree, read, &context));
  EXPECT_EQ(read, polygons);

  // The bounds come from both polygons: x from -2 (second) to 4 (first), y from 0 (first) to 7
  // (second). Extent2d takes both x bounds before the y bounds.
  EXPECT_EQ(MasterKernel::polygonsBoundingBox(polygons), (Extent2d{-2.0, 4.0, 0.0, 7.0}));
  EXPECT_EQ(MasterKernel::polygonsBoundingBox({}), Extent2d{});

  std::vector<Polygon2d> list = polygons;
  EXPECT_FALSE(MasterKernel::setPolygonsFromExtent(list, Extent2d{0.0, 1.0, 0.0, std::nullopt}));
  EXPECT_EQ(list, polygons);
  ASSERT_TRUE(MasterKernel::setPolygonsFromExtent(list, Extent2d{0.0, 1.0, 2.0, 3.0}));
  // The rectangle starts at the lower left corner and runs counter-clockwise; the first corner is
  // not repeated at the end.
  EXPECT_EQ(list, (std::vector<Polygon2d>{{{{0, 2}, {1, 2}, {1, 3}, {0, 3}}, {}}}));
}

TEST(PolygonRegions, KmlImportMatchesProj) {
  TempDir temp;
  // Five tuples, the last equal to the first: the imported ring must hold four points, without the
  // closing one. The third number of a tuple has no place in a 2D ring, and the holes below leave
  // it out.
  const std::string outer = "6.0,45.0,0 6.1,45.0,0 6.1,45.1,0 6.0,45.1,0 6.0,45.0,0";
  const std::string hole1 = "6.02,45.02 6.04,45.02 6.04,45.04 6.02,45.02";
  const std::string hole2 = "6.06,45.06 6.08,45.06 6.08,45.08 6.06,45.06";
  // Three placemarks must give 1 + 2 + 1 = 4 polygons: one from two folders down, two from a
  // multi-geometry, and one from the placemark that holds both kinds.
  const fs::path path = writeFile(
      temp / "area.kml",
      kml("<Folder><Folder>" + placemark("holed", polygon(outer, {hole1, hole2})) +
          "</Folder></Folder>" +
          placemark("multi",
                    "<MultiGeometry>" + polygon(hole1) + polygon(hole2) + "</MultiGeometry>") +
          placemark("both",
                    polygon(hole1) + "<MultiGeometry>" + polygon(hole2) + "</MultiGeometry>")));
  std::vector<Polygon2d> polygons;
  ASSERT_TRUE(MasterKernel::importPolygonsFromKml(polygons, path, "EPSG:32632"));
  ASSERT_EQ(polygons.size(), 4u);
  // PROJ's cs2cs on the same points (EPSG:4326 to EPSG:32632).
  const MasterKernel::Ring outerUtm{{263553.9739, 4987329.5047},
                                    {271435.5141, 4987042.3066},
                                    {271833.7862, 4998151.1266},
                                    {263966.0043, 4998438.3232}};
  const MasterKernel::Ring hole1Utm{
      {265212.0802, 4989493.0372}, {266787.8383, 4989435.2075}, {266869.1151, 4991656.9656}};
  const MasterKernel::Ring hole2Utm{
      {268525.0781, 4993821.2899}, {270099.7358, 4993764.2405}, {270179.9686, 4995986.0102}};
  auto expectNear = [](const MasterKernel::Ring& a, const MasterKernel::Ring& b) {
    // The sizes are compared first because the loop indexes both rings by the length of a. A
    // failed ASSERT leaves only this lambda; the test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_NEAR(a[i][0], b[i][0], 1e-3);
      EXPECT_NEAR(a[i][1], b[i][1], 1e-3);
    }
  };
  expectNear(polygons[0].outer, outerUtm);
  ASSERT_EQ(polygons[0].inners.size(), 2u);
  expectNear(polygons[0].inners[0], hole1Utm);
  expectNear(polygons[0].inners[1], hole2Utm);
  expectNear(polygons[1].outer, hole1Utm);  // the multi-geometry's two polygons
  expectNear(polygons[2].outer, hole2Utm);
  expectNear(polygons[3].outer, hole1Utm);  // a placemark with both: only its polygon
  EXPECT_TRUE(polygons[3].inners.empty());
}

TEST(PolygonRegions, KmlPolygonsThatCannotBeTakenAreLeftOut) {
  TempDir temp;
  const std::string good = "6,45 6.1,45 6.1,45.1 6,45";
  struct Case {
    const char* name;
    std::string text;
    const char* target;
    const char* line;  // printed, empty: none
  };
  // 1e999 overflows a double, and the ring of three tuples has just two different points once its
  // closing one is dropped.
  const Case cases[] = {
      {"latitude 95", kml(placemark("north", polygon("6,95 6.1,95 6.1,95.1 6,95"))), "EPSG:32632",
       "placemark \"north\""},
      {"outside the area of use",
       kml(placemark("east", polygon("120,45 120.1,45 120.1,45.1 120,45"))), "EPSG:32632",
       "EPSG:32632"},
      {"infinite coordinates", kml(placemark("far", polygon("1e999,45 6.1,45 6.1,45.1 1e999,45"))),
       "EPSG:32632", "placemark \"far\""},
      {"three tuples", kml(placemark("small", polygon("6,45 6.1,45 6,45"))), "EPSG:32632", ""},
      {"not XML", "<kml><Placemark>", "EPSG:32632", ""},
      {"empty file", "", "EPSG:32632", ""},
      {"refused system", kml(placemark("ok", polygon(good))), "EPSG:999999", "Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = writeFile(temp / "in.kml", c.text);
    // The import has to clear this leftover polygon and turn the flag below to false, even when it
    // fails early.
    std::vector<Polygon2d> polygons{{{{1, 1}}, {}}};
    bool ok = true;
    const auto printed =
        capture([&] { ok = MasterKernel::importPolygonsFromKml(polygons, path, c.target); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(polygons.empty());
    if (*c.line) {
      EXPECT_NE((printed.out + printed.err).find(c.line), std::string::npos)
          << printed.out << printed.err;
    }
  }
  // Only the bad polygon goes; the others stay.
  const fs::path mixed =
      writeFile(temp / "mixed.kml", kml(placemark("north", polygon("6,95 6.1,95 6.1,95.1 6,95")) +
                                        placemark("ok", polygon(good))));
  std::vector<Polygon2d> polygons;
  capture([&] { EXPECT_TRUE(MasterKernel::importPolygonsFromKml(polygons, mixed, "EPSG:32632")); });
  EXPECT_EQ(polygons.size(), 1u);
}

// Ten thousand nested folders could use up the stack of a walk that recurses without limit. The
// document holds no polygon, so the answer is false whether the import reaches the bottom or stops
// on the way.
TEST(PolygonRegions, DeeplyNestedKmlNeitherCrashesNorGrows) {
  TempDir temp;
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "<Folder>";
  for (int i = 0; i < 10000; ++i) text += "</Folder>";
  const fs::path path = writeFile(temp / "deep.kml", kml(text));
  std::vector<Polygon2d> polygons;
  bool ok = true;
  capture([&] { ok = MasterKernel::importPolygonsFromKml(polygons, path, "EPSG:32632"); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(polygons.empty());
}

}  // namespace
