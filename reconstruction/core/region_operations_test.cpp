/*
 * Checks the region operations on small boxes worked out by hand, then on regions with real
 * coordinate systems. Tables of named cases use regions without transformations, where results can
 * be compared exactly; placed() adds transformations to the earth-centred system for the tests of
 * what is measured or kept across systems. A larger test runs one RegionTrackFilter from many
 * threads against answers found with CGAL, and the last one saves regions, loads them again and
 * provokes a failed save.
 */
#include "reconstruction/core/region_operations.h"

#include <CGAL/intersections.h>
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/box_utils.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using KVT::makeBox2;
using KVT::makeBox3;
using KVT::Point3;
using KVT::Region;

// Sets no transformations, so the tests can give points and boxes in the same coordinates.
Region box3(double x0, double y0, double z0, double x1, double y1, double z1) {
  Region r;
  r.kind = Region::Box3D;
  r.cuboid = makeBox3(x0, y0, z0, x1, y1, z1);
  return r;
}

Region box2(double x0, double y0, double x1, double y1) {
  Region r;
  r.kind = Region::Box2D;
  r.rectangle = makeBox2(x0, y0, x1, y1);
  return r;
}

Region ofKind(Region::Kind kind) {
  Region r;
  r.kind = kind;
  return r;
}

// A region in a local frame whose target is the earth-centred system.
Region placed(Region r, const std::string& srs) {
  // Each call makes new transformation objects. Two regions placed with the same definition
  // therefore share none, which lets a test show that equal definitions are enough for an
  // intersection.
  auto toTarget = std::make_shared<KVT::SRSTransformation>(srs, "EPSG:4978");
  auto fromTarget = std::make_shared<KVT::SRSTransformation>("EPSG:4978", srs);
  r.shareTransformations(toTarget, fromTarget);
  return r;
}

// Compares exactly, and only the box that belongs to the kind; transformations are left to the
// caller. A failed ASSERT here leaves this helper but not the test that called it.
void expectSameRegion(const Region& actual, const Region& expected) {
  ASSERT_EQ(actual.kind, expected.kind);
  if (expected.kind == Region::Box3D) {
    EXPECT_EQ(actual.cuboid, expected.cuboid);
  }
  if (expected.kind == Region::Box2D) {
    EXPECT_EQ(actual.rectangle, expected.rectangle);
  }
}

TEST(RegionOperations, IntersectionTable) {
  const Region full = ofKind(Region::Full), none = ofKind(Region::None);
  // Exact results are possible because an intersection only picks among the input bounds: 0 to 10
  // with 5 to 20 gives 5 to 10, and 0 to 10 with -5 to 5 gives 0 to 5. The mixed pair appears in
  // both orders, since each order has its own branch.
  struct Case {
    const char* name;
    Region a, b, expected;
  } cases[] = {
      {"full and 2D box", full, box2(0, 0, 10, 10), box2(0, 0, 10, 10)},
      {"3D box and full", box3(0, 0, 0, 1, 1, 1), full, box3(0, 0, 0, 1, 1, 1)},
      {"none and full", none, full, none},
      {"2D box and none", box2(0, 0, 1, 1), none, none},
      {"two 2D boxes", box2(0, 0, 10, 10), box2(5, -5, 20, 5), box2(5, 0, 10, 5)},
      {"2D boxes touching at a corner", box2(0, 0, 1, 1), box2(1, 1, 2, 2), box2(1, 1, 1, 1)},
      {"disjoint 2D boxes", box2(0, 0, 1, 1), box2(2, 0, 3, 1), none},
      {"two 3D boxes", box3(0, 0, 0, 4, 4, 4), box3(1, 2, 3, 9, 9, 9), box3(1, 2, 3, 4, 4, 4)},
      {"disjoint 3D boxes", box3(0, 0, 0, 1, 1, 1), box3(0, 0, 2, 1, 1, 3), none},
      {"2D box and 3D box", box2(0, 0, 10, 10), box3(5, 5, -3, 20, 20, 4),
       box3(5, 5, -3, 10, 10, 4)},
      {"3D box and 2D box", box3(5, 5, -3, 20, 20, 4), box2(0, 0, 10, 10),
       box3(5, 5, -3, 10, 10, 4)},
      {"2D box beside a 3D box", box2(0, 0, 1, 1), box3(2, 2, 0, 3, 3, 1), none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Region> result = KVT::intersectRegions(c.a, c.b);
    // A result must be present even for disjoint boxes: they give kind None, while nullopt is kept
    // for differing systems.
    ASSERT_TRUE(result);
    expectSameRegion(*result, c.expected);
  }
}

TEST(RegionOperations, IntersectionNeedsTheSameSystems) {
  const Region a = placed(box3(0, 0, 0, 10, 10, 10), "ENU:45,6");
  const Region sameSystems = placed(box3(5, 5, 5, 20, 20, 20), "ENU:45,6");
  const Region otherSystem = placed(box3(5, 5, 5, 20, 20, 20), "ENU:45,7");
  EXPECT_FALSE(KVT::intersectRegions(a, otherSystem));
  // The numbers match those of sameSystems, but a region without transformations does not go with
  // one that has them.
  EXPECT_FALSE(KVT::intersectRegions(a, box3(5, 5, 5, 20, 20, 20)));
  const std::optional<Region> common = KVT::intersectRegions(a, sameSystems);
  ASSERT_TRUE(common);
  expectSameRegion(*common, box3(5, 5, 5, 10, 10, 10));
  // Compares the pointers, so the result has to carry the very transformation object of a and not
  // merely an equal one.
  EXPECT_EQ(common->toTarget(), a.toTarget());
  // A 3D box with a 2D box keeps the box holder's systems.
  const std::optional<Region> extended =
      KVT::intersectRegions(a, placed(box2(5, 5, 20, 20), "ENU:45,6"));
  ASSERT_TRUE(extended);
  // The rectangle cuts x and y to 5 to 10, while the heights 0 to 10 come from the 3D box.
  expectSameRegion(*extended, box3(5, 5, 0, 10, 10, 10));
}

TEST(RegionOperations, Diagonal) {
  // Edges of 1, 2 and 2 give sqrt(1 + 4 + 4) = 3; the rectangle below, 3 by 4, gives 5.
  EXPECT_DOUBLE_EQ(KVT::regionDiagonal(box3(0, 0, 0, 1, 2, 2)), 3);
  // A 2D box ignores heights.
  EXPECT_DOUBLE_EQ(KVT::regionDiagonal(box2(0, 0, 3, 4)), 5);
  EXPECT_EQ(KVT::regionDiagonal(ofKind(Region::Full)), std::numeric_limits<double>::max());
  EXPECT_EQ(KVT::regionDiagonal(ofKind(Region::None)), 0);
  // Measured in the target system: a local frame keeps lengths.
  EXPECT_NEAR(KVT::regionDiagonal(placed(box3(0, 0, 0, 30, 40, 0), "ENU:45,6")), 50, 1e-6);
}

// Makes x the longest axis whenever the values differ: y spreads a tenth as far and z not at all.
// For 1 to 9 the extents are 8, 0.8 and 0.
std::vector<Point3> pointsAlongX(std::initializer_list<double> xs) {
  std::vector<Point3> points;
  for (const double x : xs) points.emplace_back(x, 1 + 0.1 * x, 2);
  return points;
}

TEST(RegionOperations, SplitByMedianOrMiddleAlongTheLongestAxis) {
  const Region region = box3(0, 0, 0, 10, 10, 10);
  // The even set 1, 3, 5, 7, 9 has median and middle both at 5; the uneven one tells them apart,
  // with the value of rank 3, 8, against (1 + 9.5) / 2 = 5.25. In the last case the middle of 2
  // and 4 is 3; counting the outside points would give (-1 + 50) / 2 = 24.5, beyond the box.
  struct Case {
    const char* name;
    std::vector<Point3> points;
    bool useMedian;
    int axis;
    double cut;
  } cases[] = {
      {"median along x", pointsAlongX({1, 9, 3, 7, 5}), true, 0, 5},
      {"middle along x", pointsAlongX({1, 9, 3, 7, 5}), false, 0, 5},
      {"median of uneven points", pointsAlongX({1, 2, 3, 8, 9, 9.5}), true, 0, 8},
      {"middle of uneven points", pointsAlongX({1, 2, 3, 8, 9, 9.5}), false, 0, 5.25},
      // Extents 2, 3 and 3: y wins the tie with z.
      {"spread along y", {{4, 2, 3}, {6, 5, 6}, {5, 4, 4}}, false, 1, 3.5},
      // Points outside the box take no part.
      {"outside points ignored", {{2, 2, 2}, {4, 3, 2}, {50, 9, 9}, {-1, 9, 9}}, false, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region first, second;
    // A minimum diagonal of 0 refuses no set of points, so only the choice of axis and cut is
    // under test.
    ASSERT_TRUE(KVT::splitRegion(region, c.points, 0, c.useMedian, first, second));
    KVT::Box3 lower, upper;
    // The expected halves come from splitBox itself. This checks which axis and cut splitRegion
    // passes on, not how splitBox divides a box.
    KVT::splitBox(region.cuboid, lower, upper, c.axis, c.cut);
    EXPECT_EQ(first.cuboid, lower);
    EXPECT_EQ(second.cuboid, upper);
    EXPECT_EQ(first.kind, Region::Box3D);
  }
}

TEST(RegionOperations, SplitRefusals) {
  const Region region = box3(0, 0, 0, 10, 10, 10);
  // A 2D box can never come out of a split, so any write to the outputs shows up as a changed
  // marker.
  const Region marker = box2(7, 7, 8, 8);
  // The close points are sqrt(3) apart, and 4 > 3 refuses them for a minimum of 2. A single point
  // has its lowest value, highest value and cut all at 3, so 3 < 3 fails. For 1, 1, 1, 5 the
  // median has index 2 and is 1, the lowest value.
  struct Case {
    const char* name;
    Region region;
    std::vector<Point3> points;
    double minDiagonal;
    bool useMedian;
  } cases[] = {
      {"no 3D box", box2(0, 0, 10, 10), pointsAlongX({1, 9}), 0, true},
      {"no point inside", region, {{11, 1, 1}, {-1, 1, 1}}, 0, true},
      {"points closer than the minimum", region, {{1, 1, 1}, {2, 2, 2}}, 2, false},
      {"coincident points", region, {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}}, 0, true},
      {"single point", region, {{3, 3, 3}}, 0, false},
      // The median sits on the lowest value: the upper half would keep every point.
      {"median at an end", region, pointsAlongX({1, 1, 1, 5}), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region first = marker, second = marker;
    EXPECT_FALSE(KVT::splitRegion(c.region, c.points, c.minDiagonal, c.useMedian, first, second));
    expectSameRegion(first, marker);
    expectSameRegion(second, marker);
  }
  // At exactly the minimum diagonal the split goes ahead.
  Region first, second;
  // The corners are sqrt(9 + 16) = 5 apart, just the minimum asked for. The cut then falls at y =
  // 2, between the two points.
  EXPECT_TRUE(KVT::splitRegion(region, {{0, 0, 0}, {3, 4, 0}}, 5, false, first, second));
}

TEST(RegionOperations, SplitInALocalFrameMeasuresInTheTarget) {
  const Region region = placed(box3(-100, -100, -100, 100, 100, 100), "ENU:45,6");
  // Points given in the target (earth-centred) system, spread most along north.
  std::vector<Point3> points;
  // The spreads are 20 along x, 80 along y and 5 along z, so y is cut, at the median of -40, 0 and
  // 40. splitRegion takes points in the target system, hence the way there; the way back inside it
  // brings rounding, so the cut is compared within 1e-6.
  for (const KVT::Vec3 local : {KVT::Vec3{-10, -40, 0}, KVT::Vec3{10, 40, 5}, KVT::Vec3{0, 0, 1}})
    points.push_back(region.transformToTargetSRS(Point3(local[0], local[1], local[2])));
  Region first, second;
  ASSERT_TRUE(KVT::splitRegion(region, points, 0, true, first, second));
  EXPECT_NEAR(first.cuboid.ymax(), 0, 1e-6);
  EXPECT_NEAR(second.cuboid.ymin(), 0, 1e-6);
  // The x faces are not cut and are copied from the box, so they compare exactly.
  EXPECT_EQ(first.cuboid.xmax(), 100);
  EXPECT_EQ(first.toTarget(), region.toTarget());
}

TEST(RegionOperations, SegmentTests) {
  const Region cube = box3(0, 0, 0, 1, 1, 1), square = box2(0, 0, 1, 1);
  // The columns differ where a segment passes over the square: at heights 5 and 2 it misses the
  // cube but meets the 2D box. The segment short of the box points straight at it and would enter
  // at 2 / 1.9, about 1.05 of its length, so only the limit at the end point rejects it.
  struct Case {
    const char* name;
    Point3 p, q;
    bool meetsCube, meetsSquare;
  } cases[] = {
      {"through", {-1, 0.5, 0.5}, {2, 0.5, 0.5}, true, true},
      {"inside", {0.2, 0.2, 0.2}, {0.3, 0.3, 0.3}, true, true},
      {"touching a corner", {1, 1, 1}, {2, 2, 2}, true, true},
      {"along a face", {-1, 0, 0.5}, {2, 0, 0.5}, true, true},
      {"short of the box", {-2, 0.5, 0.5}, {-0.1, 0.5, 0.5}, false, false},
      {"above", {-1, 0.5, 5}, {2, 0.5, 5}, false, true},
      {"diagonal miss", {1.5, -1, 0.5}, {3, 0.6, 0.5}, false, false},
      {"point inside", {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, true, true},
      {"point outside", {0.5, 0.5, 2}, {0.5, 0.5, 2}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KVT::regionIntersectsSegment(cube, c.p, c.q), c.meetsCube);
    EXPECT_EQ(KVT::regionIntersectsSegment(square, c.p, c.q), c.meetsSquare);
    // The whole space and no region must answer the same for each segment, wherever it lies.
    EXPECT_TRUE(KVT::regionIntersectsSegment(ofKind(Region::Full), c.p, c.q));
    EXPECT_FALSE(KVT::regionIntersectsSegment(ofKind(Region::None), c.p, c.q));
  }
}

// Sets just the id and the optical centre, which is all that RegionTrackFilter reads from a view.
KVT::View viewAt(int32_t id, const KVT::Vec3& center) {
  KVT::View view;
  view.id = id;
  view.camera.center = center;
  return view;
}

TEST(RegionOperations, TrackFilterLooksAlongTheLinesOfSight) {
  KVT::Views views;
  views.insert(viewAt(1, {20, 20, 20}));    // its line of sight misses the box
  views.insert(viewAt(2, {0.5, 0.5, -5}));  // below the box
  const Region region = box3(0, 0, 0, 1, 1, 1);
  // Built after both views are in, because the optical centres are taken over at construction.
  const KVT::RegionTrackFilter filter(region, views);
  // From height 5 down to view 2 at -5, the line is within the box's heights 1 to 0 between 0.4
  // and 0.5 of its length. View 1 lies up and away from there. The list {7, 2} shows that an
  // unknown id is passed over and does not end the search.
  struct Case {
    const char* name;
    KVT::Vec3 position;
    std::vector<int32_t> visibility;
    bool accepted;
  } cases[] = {
      {"inside", {0.5, 0.5, 0.5}, {}, true},
      {"seen through the box by its second view", {0.5, 0.5, 5}, {1, 2}, true},
      {"seen past the box", {0.5, 0.5, 5}, {1}, false},
      {"unknown views skipped", {0.5, 0.5, 5}, {7, 1, 9}, false},
      {"unknown view before a crossing one", {0.5, 0.5, 5}, {7, 2}, true},
      {"no views", {5, 5, 5}, {}, false},
  };
  for (const Case& c : cases) {
    KVT::Track track;
    track.position = c.position;
    track.visibility = c.visibility;
    EXPECT_EQ(filter.accepts(track), c.accepted) << c.name;
  }
}

// The herz-jesus facade placed on the globe (earth-centred points and cameras), a region in UTM
// zone 32 cutting through it: each thread's answers equal those of CGAL on points carried into
// UTM beforehand.
TEST(RegionOperations, TrackFilterOnThePlacedSurveyFromManyThreads) {
  using lvx::testing::HerzJesusProject;
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  std::optional<lvx::testing::SurveyedBlock> survey = lvx::testing::herzJesusBlock(options);
  if (!survey) GTEST_SKIP() << "the photo sets are absent";
  KVT::Calib at = survey->calib;
  lvx::testing::PreparedProject::placeOnTheGlobe(at, HerzJesusProject::upright(),
                                                 HerzJesusProject::kHeight);

  const std::string utm = "EPSG:32632";
  KVT::SRSTransformation toUtm("EPSG:4978", utm);
  ASSERT_TRUE(toUtm.hasOgrStage());
  const auto utmPoint = [&](const KVT::Vec3& p) {
    const KVT::Vec3 q = toUtm.transformOrKeep(p);
    return Point3(q[0], q[1], q[2]);
  };

  KVT::Views views;
  // Keyed by photo id, while the filter finds its centres by position in the views, so a mix-up of
  // the two orders would show as differing answers.
  std::map<int32_t, Point3> utmCenters;
  for (const KVT::Photo& photo : at.photos) {
    const KVT::Vec3 center = at.poses.find(photo.poseId)->transform.center;
    views.insert(viewAt(photo.id, center));
    utmCenters[photo.id] = utmPoint(center);
  }
  KVT::Tracks tracks;
  KVT::Box3 bounds;
  bool first = true;
  for (const KVT::CalibPoint& point : at.tiePoints) {
    KVT::Track track;
    track.position = point.position;
    for (const KVT::ImageMeasure& m : point.measures) track.visibility.push_back(m.photoId);
    tracks.push_back(track);
    const Point3 u = utmPoint(point.position);
    // The first point starts the box as a single point, because bounds holds no meaningful extent
    // before that.
    bounds = first ? KVT::Box3(u, u) : KVT::Box3(KVT::unionBox(bounds, KVT::Box3(u, u)));
    first = false;
  }
  ASSERT_GT(tracks.size(), 400u);

  // A slice of the points' bounding box: the middle fifth along x, its lower half in height.
  const auto share = [](double lo, double hi, double f) { return lo + f * (hi - lo); };
  // The box is given in UTM while the tracks and views stay earth-centred, so the filter has to
  // use the region's transformations to answer correctly.
  const Region region = placed(box3(share(bounds.xmin(), bounds.xmax(), 0.4), bounds.ymin(),
                                    bounds.zmin(), share(bounds.xmin(), bounds.xmax(), 0.6),
                                    bounds.ymax(), share(bounds.zmin(), bounds.zmax(), 0.5)),
                               utm);
  std::vector<char> expected(tracks.size());
  long insideCount = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const Point3 p = utmPoint(tracks[i].position);
    // Not being on the unbounded side includes the faces, which matches the closed boxes of the
    // filter.
    bool accepted = !region.cuboid.has_on_unbounded_side(p);
    insideCount += accepted;
    // Once accepted is true the CGAL test is skipped. insideCount is taken before this loop and so
    // counts positions alone.
    for (const int32_t id : tracks[i].visibility)
      accepted = accepted ||
                 CGAL::do_intersect(KVT::GeoKernel::Segment_3(p, utmCenters[id]), region.cuboid);
    expected[i] = accepted;
  }
  const auto acceptedCount = std::count(expected.begin(), expected.end(), 1);
  // Some inside, more seen through the region, and some not at all.
  EXPECT_GT(insideCount, 0);
  // Without all three outcomes, a filter that looked only at positions, or one that accepted
  // everything, could still agree with the reference.
  EXPECT_GT(acceptedCount, insideCount);
  EXPECT_LT(acceptedCount, static_cast<long>(tracks.size()));

  const KVT::RegionTrackFilter filter(region, views);
  constexpr int kThreads = 16;
  // Elements of char are separate memory locations, so threads may write neighbours at once; the
  // packed bits of vector<bool> would not allow that.
  std::vector<char> actual(tracks.size());
  std::vector<std::thread> threads;
  // t is captured by value, since the loop goes on changing it while the threads run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Thread t takes t, t + 16, t + 32 and so on, so each index is written by exactly one thread
      // and no lock is needed.
      for (size_t i = static_cast<size_t>(t); i < tracks.size(); i += kThreads)
        actual[i] = filter.accepts(tracks[i]);
    });
  // All threads must have ended before actual is read.
  for (std::thread& thread : threads) thread.join();
  // The limit below is an integer division: under 1000 tracks it is 0 and no difference is let
  // through.
  size_t differences = 0;
  for (size_t i = 0; i < tracks.size(); ++i) differences += actual[i] != expected[i];
  // Tracks within rounding of a face may go either way.
  EXPECT_LE(differences, tracks.size() / 1000) << differences << " of " << tracks.size();
}

TEST(RegionOperations, RegionFilesReloadWithTheirBoxesAndSystems) {
  lvx::testing::TempDir dir;
  // The first box mixes fractions with 1e6 and has systems; the other two regions have none. The
  // boxes are compared exactly after loading, so no digits may be lost in the file.
  const Region regions[] = {
      placed(box3(-1.25, 2, 3, 4, 5.5, 1e6), "EPSG:32632"),
      box2(-1, -2, 3, 4),
      ofKind(Region::Full),
  };
  for (const Region& region : regions) {
    for (const bool enciphered : {true, false}) {
      SCOPED_TRACE(std::to_string(region.kind) + (enciphered ? " enciphered" : " plain"));
      // The folder outlives the loop and there are just two names, so the later regions also test
      // that a save replaces an existing file.
      const std::filesystem::path path = dir / (enciphered ? "region.bin" : "region.xml");
      ASSERT_TRUE(KVT::saveRegionFile(region, path, enciphered));
      KVT::ptree tree;
      ASSERT_TRUE(KVT::loadPropertyTree(tree, path, enciphered));
      EXPECT_EQ(tree.get<std::string>("Region.<xmlattr>.version"), "1.0");
      Region loaded;
      // Loading is not told which form the file has: the same call must read both.
      ASSERT_TRUE(loaded.loadFromFile(path));
      expectSameRegion(loaded, region);
      // Also guards the lines below, which follow the loaded pointer when the original region has
      // transformations.
      ASSERT_EQ(static_cast<bool>(loaded.toTarget()), static_cast<bool>(region.toTarget()));
      if (region.toTarget()) {
        EXPECT_EQ(loaded.toTarget()->sourceDefinition(), "EPSG:32632");
        EXPECT_EQ(loaded.toTarget()->targetDefinition(), "EPSG:4978");
      }
    }
  }
  // A folder in place of the file: refused, nothing written there.
  std::filesystem::create_directory(dir / "taken.bin");
  // Holds back the error output of the two failing saves so that it can be searched afterwards.
  lvx::testing::Quiet quiet;
  EXPECT_FALSE(KVT::saveRegionFile(regions[0], dir / "taken.bin", true));
  EXPECT_FALSE(KVT::saveRegionFile(regions[0], dir / "taken.bin", false));
  EXPECT_NE(quiet.finish().find("Error: Failed to save region to \""), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.bin"));
}

}  // namespace
