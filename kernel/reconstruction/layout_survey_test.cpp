// The layout of reconstructions of a real block: herz-jesus-p8 with its surveyed poses, in the
// survey's frame and placed on the globe in UTM zone 32. Frames are checked with PROJ's cs2cs and
// the tiling KML with GDAL's KML reader; what a tile must hold comes from the survey's cameras.
#include <gdal.h>
#include <ogr_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "geodesy/ellipsoid.h"
#include "geodesy/srs.h"
#include "kernel/project/model_functions.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "kernel/reconstruction/tile_box_testing.h"
#include "kernel/reconstruction/tiling_engine.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::boxContains;
using lvx::testing::HerzJesusProject;
using lvx::testing::medianResolution;
using lvx::testing::overlapVolume;
using lvx::testing::ScopedKernelLog;
using MasterKernel::InternalTile;
using MasterKernel::Reconstruction;
using MasterKernel::ReconstructionSettings;
using MasterKernel::TileBox;
using MasterKernel::TilingMode;
using MasterKernel::TilingSettings;

constexpr double kDegree = M_PI / 180;

// Points taken from one SRS to another by PROJ's command-line tool, coordinates as it prints them
// (EPSG:4326 prints latitude first).
std::vector<KVT::Vec3> cs2cs(const std::string& from, const std::string& to,
                             const std::vector<KVT::Vec3>& points) {
  lvx::testing::TempDir dir;
  std::ostringstream text;
  text.precision(17);
  for (const KVT::Vec3& p : points) text << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
  const fs::path input = lvx::testing::writeFile(dir / "in.txt", text.str());
  bool ok = false;
  const std::string out = lvx::testing::runShellCommand(
      "cs2cs -f %.12f " + from + " " + to + " < " + lvx::testing::shellQuoted(input), &ok);
  EXPECT_TRUE(ok) << out;
  std::istringstream in(out);
  std::vector<KVT::Vec3> result;
  for (KVT::Vec3 p; in >> p[0] >> p[1] >> p[2];) result.push_back(p);
  EXPECT_EQ(result.size(), points.size()) << out;
  return result;
}

std::string toolLog(const fs::path& path) {
  return fs::exists(path) ? lvx::testing::readContainer(path, "txt") : std::string();
}

// Index of the first line holding the text, -1 when none does.
int lineOf(const std::vector<std::string>& lines, const std::string& text) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

TileBox roiBox(const Reconstruction& r) {
  const MasterKernel::OptionalBox b = r.roi().boundingBox();
  return {*b.XMin, *b.YMin, *b.ZMin, *b.XMax, *b.YMax, *b.ZMax};
}

// Both blocks, each with a reconstruction set up once (the placed one in EPSG:32632); the log
// lines of that first set-up are kept.
class SurveyLayout : public ::testing::Test {
 protected:
  struct Prepared {
    std::unique_ptr<HerzJesusProject> project;
    Reconstruction* reconstruction = nullptr;
    std::vector<std::string> setUpLog;
    int firstCount = -1;
  };

  static void SetUpTestSuite() {
    for (const bool placed : {false, true}) {
      Prepared& p = placed ? placed_ : plain_;
      p.project = HerzJesusProject::make(placed);
      if (!p.project) return;
      MasterKernel::Block* block = p.project->prepared->block;
      p.reconstruction = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
      if (placed) {
        EXPECT_TRUE(p.reconstruction->setSrs("EPSG:32632"));
      }
      ScopedKernelLog log;
      lvx::testing::capture([&] { p.firstCount = p.reconstruction->tileCount(); });
      p.setUpLog = log.lines;
    }
  }
  static void TearDownTestSuite() {
    plain_ = {};
    placed_ = {};
  }
  void SetUp() override {
    if (!plain_.project) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
    ASSERT_TRUE(plain_.reconstruction->d().tilingEngine) << "the set-up failed";
    ASSERT_TRUE(placed_.reconstruction->d().tilingEngine) << "the set-up failed";
  }

  static int layout(Reconstruction& r, const TilingSettings& tiling) {
    r.setTiling(tiling);
    int code = 0;
    lvx::testing::capture([&] { code = r.updateLayout(); });
    return code;
  }
  static TilingSettings grid(const Reconstruction& r, TilingMode mode, bool discardEmpty) {
    TilingSettings tiling = r.tiling();
    tiling.mode = mode;
    tiling.tileSize = 2;
    tiling.autoOrigin = true;
    tiling.discardEmptyTiles = discardEmpty;
    return tiling;
  }
  // A fresh reconstruction of the plain block, set up.
  static Reconstruction* addPlainReconstruction() {
    MasterKernel::Block* block = plain_.project->prepared->block;
    Reconstruction* r = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
    lvx::testing::capture([&] { r->updateLayout(); });
    return r;
  }

  static Prepared plain_;
  static Prepared placed_;
};

SurveyLayout::Prepared SurveyLayout::plain_;
SurveyLayout::Prepared SurveyLayout::placed_;

TEST_F(SurveyLayout, FirstUseRunsTheToolsInOrderWithTheFrameOfTheBlock) {
  for (const Prepared* p : {&plain_, &placed_}) {
    const bool placed = p == &placed_;
    SCOPED_TRACE(placed ? "placed" : "plain");
    EXPECT_EQ(p->firstCount, 1) << "NoTiling gives one tile";
    int previous = -1;
    for (const char* text :
         {"2 Setting up maketiling...", "2 Calling MakeViews...", "2 Calling SelectPairs...",
          "2 Setting up layout...", "2 Tiling processed in ", "2 Tiling filtered with boost in "}) {
      const int at = lineOf(p->setUpLog, text);
      EXPECT_GT(at, previous) << text;
      previous = at;
    }
    const Reconstruction& r = *p->reconstruction;
    const std::string makeViews = toolLog(r.directory() / "MakeViews.log");
    ASSERT_NE(makeViews.find("running << "), std::string::npos);
    if (placed) {
      double latitude = 0, longitude = 0;
      ASSERT_TRUE(KVT::parseENUDefinition(r.internalSRS(), latitude, longitude));
      EXPECT_NEAR(latitude, 45.5, 1e-3);
      EXPECT_NEAR(longitude, 6.25, 1e-3);
      char origin[80];
      std::snprintf(origin, sizeof origin, "--local_enu --local_origin %.10g %.10g ", latitude,
                    longitude);
      EXPECT_NE(makeViews.find(origin), std::string::npos) << origin << "\n" << makeViews;
    } else {
      EXPECT_EQ(makeViews.find("--local_enu"), std::string::npos);
      EXPECT_EQ(makeViews.find("--local_origin"), std::string::npos);
    }
    EXPECT_TRUE(std::regex_search(toolLog(r.directory() / "SelectPairs.log"),
                                  std::regex("--views 0x[0-9a-f]+ 0x[0-9a-f]+ --output 0x")))
        << "the generic selection passes the tie points";
    EXPECT_EQ(r.d().views->size(), 8u);
  }
}

TEST_F(SurveyLayout, StructuredSelectionPairsTheNeighbouringPhotos) {
  MasterKernel::Block* block = plain_.project->prepared->block;
  Reconstruction* r = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  ReconstructionSettings settings = r->settings();
  settings.pairSelectionMode =
      ReconstructionSettings::PairSelectionMode::ForStructuredAerialDataset;
  r->setSettings(settings);
  lvx::testing::capture([&] { EXPECT_EQ(r->updateLayout(), 2); });
  EXPECT_TRUE(std::regex_search(toolLog(r->directory() / "SelectPairs.log"),
                                std::regex("--views 0x[0-9a-f]+ --output 0x[0-9a-f]+")))
      << "no tie points are passed";
  // Photo i is the i-th photo by name, taken along the facade.
  std::set<std::pair<std::int32_t, std::int32_t>> expected, pairs;
  for (std::int32_t i = 0; i + 1 < 8; ++i) expected.insert({i, i + 1});
  for (const auto& pair : *r->d().pairs)
    pairs.insert({std::min(pair.first, pair.second), std::max(pair.first, pair.second)});
  EXPECT_EQ(pairs, expected);
}

// The default ROI of the placed reconstruction: the tie points' earth-centred positions taken to
// UTM by cs2cs, widened by 250 resolutions and rounded outward to 10^floor(log10(50 resolution)).
TEST_F(SurveyLayout, DefaultRegionIsTheRoundedTiePointBoxInTheProjection) {
  Reconstruction& r = *placed_.reconstruction;
  double latitude = 0, longitude = 0;
  ASSERT_TRUE(KVT::parseENUDefinition(r.internalSRS(), latitude, longitude));
  const KVT::RigidTransform toECEF =
      KVT::Ellipsoid().enuToECEF(latitude * kDegree, longitude * kDegree);
  std::vector<KVT::Vec3> ecef;
  for (const KVT::Track& t : *r.d().tiePoints) ecef.push_back(toECEF.apply(t.position));
  const std::vector<KVT::Vec3> utm = cs2cs("EPSG:4978", "EPSG:32632", ecef);
  ASSERT_EQ(utm.size(), ecef.size());
  TileBox expected{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
  for (const KVT::Vec3& p : utm)
    for (int a = 0; a < 3; ++a) {
      expected[a] = std::min(expected[a], p[a]);
      expected[a + 3] = std::max(expected[a + 3], p[a]);
    }
  EXPECT_GT(expected[0], 200000) << "UTM eastings";
  const double resolution = medianResolution(*placed_.project->prepared->block);
  ASSERT_GT(resolution, 0);
  const double scale = r.srsScaleFactor();
  for (int a = 0; a < 3; ++a) {
    // Heights keep their metres; eastings and northings are scaled by the projection.
    const double res = resolution * (a < 2 ? scale : 1);
    const double unit = std::pow(10.0, std::floor(std::log10(50 * res)));
    expected[a] = std::floor((expected[a] - 250 * res) / unit) * unit;
    expected[a + 3] = std::ceil((expected[a + 3] + 250 * res) / unit) * unit;
  }
  const TileBox roi = roiBox(r);
  for (std::size_t a = 0; a < 6; ++a) EXPECT_NEAR(roi[a], expected[a], 1e-6) << a;
  EXPECT_EQ(r.defaultROI(), r.roi());

  // The TileSize left at 0 became the middle of the recommended range, two digits.
  for (const Prepared* p : {&plain_, &placed_}) {
    double low = 0, high = 0;
    p->reconstruction->recommendedTileSizeRange(low, high);
    EXPECT_GT(low, 0);
    EXPECT_EQ(p->reconstruction->tiling().tileSize,
              KVT::roundToSignificantDigits((low + high) / 2, 2));
  }
}

TEST_F(SurveyLayout, NoTilingGivesTheModelTileOverTheTilingBox) {
  for (Prepared* p : {&plain_, &placed_}) {
    Reconstruction& r = *p->reconstruction;
    TilingSettings tiling = r.tiling();
    tiling.mode = TilingMode::NoTiling;
    layout(r, tiling);
    ASSERT_EQ(r.tileCount(), 1);
    const InternalTile& model = r.tile(0);
    EXPECT_EQ(model.name(), "Model");
    const TileBox box = roiBox(r);
    for (std::size_t a = 0; a < 3; ++a) {
      EXPECT_EQ(model.d().tight[a], box[a]);
      EXPECT_EQ(model.d().tight[a + 3], box[a + 3]);
      const double margin = (box[a + 3] - box[a]) / 10;
      EXPECT_NEAR(model.d().overlapping[a], box[a] - margin, 1e-9);
      EXPECT_NEAR(model.d().overlapping[a + 3], box[a + 3] + margin, 1e-9);
    }
    EXPECT_EQ(model.d().views.size(), 8u);
    EXPECT_EQ(r.updateLayout(), 0);
  }
}

// What the survey says a tile holds: the views that see a tie point of its overlapping box (by
// the surveyed cameras, between the view's depths), and the preparation pairs of two views that
// see one such point in common.
struct Expected {
  std::set<std::int32_t> views;
  std::set<std::pair<std::int32_t, std::int32_t>> pairs;
};

class SurveyTruth {
 public:
  SurveyTruth(const HerzJesusProject& project, const Reconstruction& r) : r_(r) {
    for (const KVT::Track& t : *r.d().tiePoints) {
      std::set<std::int32_t> seers;
      for (const KVT::View& view : *r.d().views)
        if (project.sees(view, t.position)) seers.insert(view.id);
      seenBy_.push_back(seers);
    }
  }
  Expected of(const TileBox& overlapping) const {
    Expected e;
    std::vector<const std::set<std::int32_t>*> inTile;
    for (std::size_t i = 0; i < seenBy_.size(); ++i)
      if (boxContains(overlapping, (*r_.d().tiePoints)[i].position)) {
        inTile.push_back(&seenBy_[i]);
        e.views.insert(seenBy_[i].begin(), seenBy_[i].end());
      }
    for (const auto& pair : *r_.d().pairs)
      for (const auto* seers : inTile)
        if (seers->count(pair.first) && seers->count(pair.second)) {
          e.pairs.insert({pair.first, pair.second});
          break;
        }
    return e;
  }

 private:
  const Reconstruction& r_;
  std::vector<std::set<std::int32_t>> seenBy_;
};

TEST_F(SurveyLayout, TwoMetreGridsTileTheBoxAndHoldWhatTheSurveySees) {
  Reconstruction& r = *plain_.reconstruction;
  const SurveyTruth truth(*plain_.project, r);
  for (const TilingMode mode : {TilingMode::RegularPlanarGrid, TilingMode::RegularVolumetricGrid}) {
    const bool volumetric = mode == TilingMode::RegularVolumetricGrid;
    SCOPED_TRACE(volumetric ? "volumetric" : "planar");
    ASSERT_EQ(layout(r, grid(r, mode, false)), 2);
    const TileBox box = roiBox(r);
    const int axes = volumetric ? 3 : 2;
    const std::regex name(volumetric ? "Tile_[+-][0-9]{3}_[+-][0-9]{3}_[+-][0-9]{3}"
                                     : "Tile_[+-][0-9]{3}_[+-][0-9]{3}");
    std::set<std::string> names, withViews;
    double covered = 0;
    const int count = r.tileCount();
    ASSERT_GT(count, 20);
    for (int i = 0; i < count; ++i) {
      const InternalTile& tile = r.tile(i);
      EXPECT_TRUE(std::regex_match(tile.name(), name)) << tile.name();
      names.insert(tile.name());
      for (int a = 0; a < axes; ++a)
        EXPECT_NEAR(tile.d().tight[a + 3] - tile.d().tight[a], 2, 1e-9) << tile.name();
      if (!volumetric) {
        EXPECT_EQ(tile.d().tight[2], box[2]);
        EXPECT_EQ(tile.d().tight[5], box[5]);
      }
      covered += overlapVolume(tile.d().tight, box, axes);
      for (int j = 0; j < i; ++j)
        ASSERT_EQ(overlapVolume(tile.d().tight, r.tile(j).d().tight, axes), 0) << tile.name();

      const Expected expected = truth.of(tile.d().overlapping);
      const std::vector<std::int32_t> ids = tile.d().views.ids();
      EXPECT_EQ(std::set<std::int32_t>(ids.begin(), ids.end()), expected.views) << tile.name();
      std::set<std::pair<std::int32_t, std::int32_t>> pairs;
      for (const auto& pair : tile.d().pairs) pairs.insert({pair.first, pair.second});
      EXPECT_EQ(pairs, expected.pairs) << tile.name();
      if (!expected.views.empty()) withViews.insert(tile.name());
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(count)) << "names are unique";
    EXPECT_NEAR(covered, overlapVolume(box, box, axes), 1e-6 * overlapVolume(box, box, axes))
        << "no gap";

    // Discarding the empty tiles leaves out exactly those without views.
    ASSERT_LT(withViews.size(), names.size()) << "some cells see nothing";
    ASSERT_EQ(layout(r, grid(r, mode, true)), 2);
    std::set<std::string> kept;
    for (int i = 0; i < r.tileCount(); ++i) kept.insert(r.tile(i).name());
    EXPECT_EQ(kept, withViews);
    EXPECT_EQ(r.d().updateLayoutIfNeeded(), 0) << "nothing changed";
  }
}

// A KML file of one polygon (outer ring and optional hole) given in UTM, written in WGS84 through
// cs2cs.
fs::path writeKmlPolygon(const fs::path& path, const std::vector<KVT::Vec3>& outer,
                         const std::vector<KVT::Vec3>& hole) {
  const auto ring = [](const std::vector<KVT::Vec3>& utm) {
    std::vector<KVT::Vec3> closed = utm;
    closed.push_back(utm.front());
    std::ostringstream text;
    text.precision(15);
    for (const KVT::Vec3& p : cs2cs("EPSG:32632", "EPSG:4326", closed))
      text << p[1] << ',' << p[0] << ",0 ";  // longitude, latitude
    return "<LinearRing><coordinates>" + text.str() + "</coordinates></LinearRing>";
  };
  std::string kml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">"
      "<Document><Placemark><name>facade</name><Polygon><outerBoundaryIs>" +
      ring(outer) + "</outerBoundaryIs>";
  if (!hole.empty()) kml += "<innerBoundaryIs>" + ring(hole) + "</innerBoundaryIs>";
  kml += "</Polygon></Placemark></Document></kml>\n";
  return lvx::testing::writeFile(path, kml);
}

std::vector<KVT::Vec3> rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

// The 2 m planar grid of the placed block under a KML region: the tiles kept are exactly those
// whose footprint, shrunk by a thousandth, meets the polygon. The polygon's edges lie on cell
// edges, so the cells beyond them only touch it.
TEST_F(SurveyLayout, KmlRegionKeepsTheTilesThatMeetItsInterior) {
  Reconstruction& r = *placed_.reconstruction;
  const MasterKernel::ROI full = r.roi();
  const TileBox box = roiBox(r);
  ASSERT_GT(box[3] - box[0], 12);
  ASSERT_GT(box[4] - box[1], 12);
  // Cells from the box minimum; the polygon spans cells 1..5 along x and 1..4 along y, its hole
  // cells 2..3 by 2.
  const auto x = [&](int i) { return box[0] + 2.0 * i; };
  const auto y = [&](int j) { return box[1] + 2.0 * j; };
  std::set<std::pair<int, int>> outer, hole;
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 4; ++j) outer.insert({i, j});
  for (int i = 2; i <= 3; ++i)
    for (int j = 2; j <= 2; ++j) hole.insert({i, j});
  lvx::testing::TempDir dir;
  const struct {
    const char* what;
    std::vector<KVT::Vec3> hole;
    std::set<std::pair<int, int>> kept;
  } cases[] = {
      {"outer ring", {}, outer},
      {"with a hole", rectangle(x(2), y(2), x(4), y(3)),
       [&] {
         std::set<std::pair<int, int>> s;
         for (const auto& c : outer)
           if (!hole.count(c)) s.insert(c);
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MasterKernel::ROI roi;
    lvx::testing::capture([&] {
      ASSERT_TRUE(roi.loadFromKml(
          writeKmlPolygon(dir / "roi.kml", rectangle(x(1), y(1), x(6), y(5)), c.hole), r.srs()));
    });
    r.setROI(roi);
    ASSERT_EQ(layout(r, grid(r, TilingMode::RegularPlanarGrid, false)), 2);
    std::set<std::pair<int, int>> kept;
    for (int i = 0; i < r.tileCount(); ++i) {
      const TileBox& t = r.tile(i).d().tight;
      kept.insert({static_cast<int>(std::lround((t[0] - box[0]) / 2)),
                   static_cast<int>(std::lround((t[1] - box[1]) / 2))});
    }
    EXPECT_EQ(kept, c.kept);
  }
  // No polygon: every tile is dropped, and the code still tells that tiles were made.
  r.setROI(MasterKernel::ROI());
  lvx::testing::capture([&] { EXPECT_EQ(r.updateLayout(), 2); });
  EXPECT_EQ(r.tileCount(), 0);
  r.setROI(full);
}

// An OBJ rectangle (two triangles) standing in a vertical plane in front of the facade touches
// exactly the tiles whose overlapping boxes its closed rectangle meets: intervals along each axis.
TEST_F(SurveyLayout, ConstraintRectangleResetsTheTilesItCrosses) {
  Reconstruction* r = addPlainReconstruction();
  ASSERT_EQ(layout(*r, grid(*r, TilingMode::RegularVolumetricGrid, false)), 2);
  const TileBox box = roiBox(*r);
  // The plane y = y0 across the middle of the box; x and z spans off the cell edges.
  const double y0 = box[1] + 0.5 * (box[4] - box[1]) + 0.37;
  const double x0 = box[0] + 0.3 * (box[3] - box[0]) + 0.21, x1 = x0 + 5.1;
  const double z0 = box[2] + 0.4 * (box[5] - box[2]) + 0.13, z1 = z0 + 3.3;
  lvx::testing::TempDir dir;
  std::ostringstream obj;
  obj.precision(17);
  obj << "v " << x0 << ' ' << y0 << ' ' << z0 << "\nv " << x1 << ' ' << y0 << ' ' << z0 << "\nv "
      << x1 << ' ' << y0 << ' ' << z1 << "\nv " << x0 << ' ' << y0 << ' ' << z1
      << "\nf 1 2 3\nf 1 3 4\n";
  const fs::path objPath = lvx::testing::writeFile(dir / "wall.obj", obj.str());

  std::set<std::string> expected;
  for (int i = 0; i < r->tileCount(); ++i) {
    InternalTile& tile = r->tile(i);
    const TileBox& b = tile.d().overlapping;
    if (b[1] <= y0 && y0 <= b[4] && b[0] <= x1 && x0 <= b[3] && b[2] <= z1 && z0 <= b[5])
      expected.insert(tile.name());
    fs::create_directories(tile.directory());
    lvx::testing::writeFile(tile.geometryPath(), "model");
  }
  ASSERT_FALSE(expected.empty());
  ASSERT_LT(expected.size(), static_cast<std::size_t>(r->tileCount()));

  auto constraint = std::make_unique<MasterKernel::SurfaceConstraint>();
  constraint->meshes.emplace_back();
  ASSERT_TRUE(constraint->meshes.back().loadMesh(objPath));
  std::set<std::string> touched;
  for (const InternalTile* tile : r->tilesAffectedByConstraint(*constraint))
    touched.insert(tile->name());
  EXPECT_EQ(touched, expected);

  lvx::testing::capture([&] { r->importConstraint(std::move(constraint)); });
  EXPECT_TRUE(fs::exists(r->constraintsDirectory() / "mesh (1).kvt"));
  for (int i = 0; i < r->tileCount(); ++i)
    EXPECT_EQ(fs::exists(r->tile(i).geometryPath()), !expected.count(r->tile(i).name()))
        << r->tile(i).name();

  // A quad face is reported and only its first triangle counts: the half of the rectangle at
  // (x0, z0), which meets a box when the box's corner nearest that vertex lies under the diagonal.
  std::ostringstream quadText;
  quadText.precision(17);
  quadText << "v " << x0 << ' ' << y0 << ' ' << z0 << "\nv " << x1 << ' ' << y0 << ' ' << z0
           << "\nv " << x0 << ' ' << y0 << ' ' << z1 << "\nv " << x1 << ' ' << y0 << ' ' << z1
           << "\nf 1 2 3 4\n";
  MasterKernel::SurfaceConstraint quad;
  quad.meshes.emplace_back();
  ASSERT_TRUE(
      quad.meshes.back().loadMesh(lvx::testing::writeFile(dir / "quad.obj", quadText.str())));
  std::set<std::string> half;
  for (int i = 0; i < r->tileCount(); ++i) {
    const TileBox& b = r->tile(i).d().overlapping;
    if (expected.count(r->tile(i).name()) &&
        (std::max(b[0], x0) - x0) / (x1 - x0) + (std::max(b[2], z0) - z0) / (z1 - z0) <= 1)
      half.insert(r->tile(i).name());
  }
  ASSERT_LT(half.size(), expected.size());
  std::vector<InternalTile*> quadTiles;
  const std::string out =
      lvx::testing::capture([&] { quadTiles = r->tilesAffectedByConstraint(quad); }).out;
  EXPECT_NE(out.find("Unsupported face with 4 vertices"), std::string::npos) << out;
  touched.clear();
  for (const InternalTile* tile : quadTiles) touched.insert(tile->name());
  EXPECT_EQ(touched, half);
}

// The polygon of a placemark's geometry, alone or in a collection (with the label's point).
OGRGeometryH footprint(OGRGeometryH geometry) {
  if (!geometry) return nullptr;
  if (wkbFlatten(OGR_G_GetGeometryType(geometry)) == wkbPolygon) return geometry;
  for (int i = 0; i < OGR_G_GetGeometryCount(geometry); ++i)
    if (OGRGeometryH polygon = footprint(OGR_G_GetGeometryRef(geometry, i))) return polygon;
  return nullptr;
}

// The tiling KML of the placed reconstruction, read back by GDAL's KML driver: a placemark per
// tile, named after it, whose footprint corners are cs2cs's of the tight box.
TEST_F(SurveyLayout, TilingKmlReadsBackInGdalWithTheProjectedCorners) {
  Reconstruction& r = *placed_.reconstruction;
  ASSERT_EQ(layout(r, grid(r, TilingMode::RegularPlanarGrid, true)), 2);
  lvx::testing::TempDir dir;
  const fs::path path = dir / "tiling.kml";
  ASSERT_TRUE(r.exportTilingToKml(path));

  std::map<std::string, std::vector<KVT::Vec3>> expected;  // latitude, longitude
  for (int i = 0; i < r.tileCount(); ++i) {
    const TileBox& t = r.tile(i).d().tight;
    expected[r.tile(i).name()] =
        cs2cs("EPSG:32632", "EPSG:4326",
              {{t[0], t[1], 0}, {t[3], t[1], 0}, {t[3], t[4], 0}, {t[0], t[4], 0}});
  }

  GDALAllRegister();
  const char* const drivers[] = {"KML", nullptr};
  GDALDatasetH kml = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, drivers, nullptr, nullptr);
  ASSERT_TRUE(kml);
  std::set<std::string> seen;
  for (int l = 0; l < GDALDatasetGetLayerCount(kml); ++l) {
    OGRLayerH layer = GDALDatasetGetLayer(kml, l);
    OGR_L_ResetReading(layer);
    while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
      const std::string name =
          OGR_F_GetFieldAsString(feature, OGR_F_GetFieldIndex(feature, "Name"));
      EXPECT_TRUE(seen.insert(name).second) << "one placemark per tile: " << name;
      const auto e = expected.find(name);
      const OGRGeometryH polygon = footprint(OGR_F_GetGeometryRef(feature));
      if (e == expected.end() || !polygon || OGR_G_GetGeometryCount(polygon) < 1) {
        ADD_FAILURE() << "unexpected placemark " << name;
        OGR_F_Destroy(feature);
        continue;
      }
      OGRGeometryH ring = OGR_G_GetGeometryRef(polygon, 0);
      std::set<std::size_t> matched;
      for (int k = 0; k < OGR_G_GetPointCount(ring); ++k) {
        const double longitude = OGR_G_GetX(ring, k), latitude = OGR_G_GetY(ring, k);
        bool found = false;
        for (std::size_t c = 0; c < e->second.size(); ++c)
          if (std::abs(e->second[c][0] - latitude) < 1e-7 &&
              std::abs(e->second[c][1] - longitude) < 1e-7) {
            matched.insert(c);
            found = true;
          }
        EXPECT_TRUE(found) << name << " point " << k << ": " << latitude << " " << longitude;
      }
      EXPECT_EQ(matched.size(), 4u) << name;
      OGR_F_Destroy(feature);
    }
  }
  GDALClose(kml);
  std::set<std::string> names;
  for (const auto& [name, corners] : expected) names.insert(name);
  EXPECT_EQ(seen, names);

  EXPECT_NE(lvx::testing::readFile(path).find("<name>tiling.kml</name>"), std::string::npos)
      << "the document is named after the file";

  // An empty list still gives a document GDAL opens, without placemarks.
  const fs::path emptyPath = dir / "none.kml";
  ASSERT_TRUE(r.exportTilesToKml(emptyPath, {}));
  GDALDatasetH none = GDALOpenEx(emptyPath.c_str(), GDAL_OF_VECTOR, drivers, nullptr, nullptr);
  ASSERT_TRUE(none);
  GIntBig features = 0;
  for (int l = 0; l < GDALDatasetGetLayerCount(none); ++l)
    features += OGR_L_GetFeatureCount(GDALDatasetGetLayer(none, l), 1);
  EXPECT_EQ(features, 0);
  GDALClose(none);
  EXPECT_NE(lvx::testing::readFile(emptyPath).find("<name>none.kml</name>"), std::string::npos);

  // The plain block is not on the globe: no export, no file.
  const fs::path plainPath = dir / "plain.kml";
  bool exported = true;
  lvx::testing::capture([&] { exported = plain_.reconstruction->exportTilingToKml(plainPath); });
  EXPECT_FALSE(exported);
  EXPECT_FALSE(fs::exists(plainPath));
}

}  // namespace
