// The tile pipeline with the program's own tools, and the worker program itself, on a small
// rendered scene: photos that are gone, neighbouring tiles, a worker killed in each stage of a
// tile, and three engines sharing the tiles of one production.

#include <signal.h>

#include <CGAL/Simple_cartesian.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "core/gpu_context.h"
#include "data/image_file.h"
#include "engine/engine_testing.h"
#include "jobs/engine_process.h"
#include "jobs/feedback_queue.h"
#include "jobs/worker_run_testing.h"
#include "reconstruction/job/tile_production.h"
#include "reconstruction/job/tile_tools.h"
#include "reconstruction/job/tile_tools_testing.h"
#include "reconstruction/texture/model_rendering.h"
#include "reconstruction/texture/textured_rendering_testing.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/scoped_variable.h"
#include "testing/synthetic_scene.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

namespace {

namespace fs = std::filesystem;

class TileSceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lvx::testing::SyntheticSceneOptions options;
    options.surface = lvx::testing::SceneSurface::kHeightfield;
    scene_ = lvx::testing::writtenSyntheticScene(options).release();
    ASSERT_TRUE(scene_);
  }
  // The true surface's height at (x, y).
  static double trueHeight(double x, double y) { return 0.15 * std::sin(2 * x) * std::cos(3 * y); }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }

  // The block's photos in its image folder, and two tiles prepared with the scene's views and
  // pairs.
  TileSceneTest() {
    if (!scene_) return;
    prepareProject(project_, {"Tile_1", "Tile_2"});
    EXPECT_TRUE(engine_.create(channel_));
  }

  // A project folder whose block holds the photos of the scene written in `scene` (by default the
  // suite's) and whose tiles are prepared.
  static void prepareProject(const fs::path& project, const std::vector<std::string>& tiles,
                             const fs::path& scene = scene_->path()) {
    const fs::path block = project / "Project files" / "Block_1";
    fs::create_directories(block / "images");
    fs::copy(scene / "photos", block / "images" / "photos",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const std::string& tile : tiles) {
      const fs::path folder = block / "Reconstruction_1" / tile;
      fs::create_directories(folder);
      for (const char* name : {"views.bin", "pairs.txt"})
        fs::copy(scene / name, folder / name, fs::copy_options::overwrite_existing);
    }
  }

  struct Run {
    int result = -1;
    lvx::testing::Printed printed;
    std::string last;  // the last message sent: "<status>: <message>"
  };
  // The tile's job of an OBJ production over the scene's surface.
  KVT::ptree definition(const std::string& tile, double xMin = -1, double xMax = 1) const {
    return definitionIn(project_, dir_ / "out", tile, {xMin, -1, xMax, 1});
  }
  // The same for the project folder and destination, its tight region from (x0, y0) to (x1, y1).
  static KVT::ptree definitionIn(const fs::path& project, const fs::path& destination,
                                 const std::string& tile, const std::array<double, 4>& region) {
    KVT::ptree definition = lvx::testing::tileJobDefinition(project, destination, "OBJ");
    KVT::ptree& recons = definition.get_child("Project.Block.Reconstruction");
    recons.put("Layout.Tile.TightRegion.Box3D.xMin", region[0]);
    recons.put("Layout.Tile.TightRegion.Box3D.yMin", region[1]);
    recons.put("Layout.Tile.TightRegion.Box3D.zMin", -1);
    recons.put("Layout.Tile.TightRegion.Box3D.xMax", region[2]);
    recons.put("Layout.Tile.TightRegion.Box3D.yMax", region[3]);
    recons.put("Layout.Tile.TightRegion.Box3D.zMax", 1);
    recons.put("Production.Job.ItemPath", "Block_1/Reconstruction_1/Production_1/" + tile);
    // A model of some hundred vertices rather than a few dozen.
    recons.put("Settings.ReconsParams.SharedReconsParams.tolerance", 0.25);
    return definition;
  }
  // A fresh working folder for the next run.
  fs::path newWorkingFolder() {
    const fs::path work = dir_ / ("work" + std::to_string(runs_++));
    fs::create_directories(work);
    return work;
  }

  // The tile's job with the program's tools in this process, its tight region from xMin to xMax;
  // with `overlap`, its overlapping region that box widened by the ratio, as a layout makes it.
  Run run(const std::string& tile, double xMin = -1, double xMax = 1, double overlap = 0,
          const std::function<void(KVT::ptree& recons)>& amend = {}) {
    KVT::ptree job = definition(tile, xMin, xMax);
    if (amend) amend(job.get_child("Project.Block.Reconstruction"));
    if (overlap > 0) {
      KVT::ptree& region = job.get_child("Project.Block.Reconstruction.Layout.Tile");
      region.erase("OverlappingRegion");
      const double dx = overlap * (xMax - xMin) / 2, d = overlap;
      region.put("OverlappingRegion.Box3D.xMin", xMin - dx);
      region.put("OverlappingRegion.Box3D.yMin", -1 - d);
      region.put("OverlappingRegion.Box3D.zMin", -1 - d);
      region.put("OverlappingRegion.Box3D.xMax", xMax + dx);
      region.put("OverlappingRegion.Box3D.yMax", 1 + d);
      region.put("OverlappingRegion.Box3D.zMax", 1 + d);
    }
    const fs::path work = newWorkingFolder();
    const lvx::reconstruction::TileTools tools = lvx::reconstruction::programTileTools();
    Run r;
    r.printed = lvx::testing::capture([&] {
      lvx::testing::ScopedWorkingDirectory inWork(work);
      KVT::EngineProcess process(false);
      ASSERT_TRUE(process.openFeedbackQueue(channel_));
      r.result = lvx::reconstruction::runTileProduction(process, job, tools);
    });
    KVT::Feedback tree;
    while (engine_.receive(tree))
      r.last = tree.get<std::string>("Feedback.Status") + ": " +
               tree.get<std::string>("Feedback.Message", "");
    return r;
  }

  // The tile's job run by the worker program, as the engine starts it; `onMessage` sees every
  // message with the running worker.
  lvx::testing::WorkerRun runWorker(
      const std::string& tile,
      const std::function<void(const KVT::Feedback&, KVT::ChildProcess&)>& onMessage = {}) {
    KVT::ptree tree;
    tree.put_child("JobDefinition", definition(tile));
    const fs::path file = dir_ / "definition.bin";
    EXPECT_TRUE(KVT::savePropertyTree(tree, file, true));
    return lvx::testing::runWorker(LVXRECONSTRUCTION_PROGRAM, {"--definition", file.string()},
                                   newWorkingFolder(), dir_ / "worker.log", "tile-scene-worker",
                                   onMessage);
  }

  // The textured mesh rendered through each photo's view, against the photo: the PSNR over the
  // pixels it covers, per view; fewer values when a view cannot be rendered.
  static std::vector<double> photoPsnrs(const fs::path& mesh) {
    std::vector<double> values;
    KVT::Views views;
    KVT::GPUContext& context = KVT::GPUContext::instance();
    lvx::testing::Quiet quiet;
    if (!views.load(scene_->path() / "views.bin", 0, {}) || !context.initialize() ||
        !context.makeCurrent())
      return values;
    for (const KVT::View& view : views) {
      const auto picture = KVT::renderTexturedMeshes(view, {mesh});
      KVT::Image<KVT::RGB<unsigned char>> photo;
      const fs::path file =
          scene_->path() / "photos" / ("view_" + std::to_string(view.id) + ".png");
      if (!picture || !KVT::loadImage(photo, file)) break;
      values.push_back(lvx::testing::coveredPsnr(*picture, photo, 2));
    }
    context.release();
    return values;
  }

  static lvx::testing::TempDir* scene_;
  lvx::testing::TempDir dir_;
  // The feedback channels of this test alone.
  lvx::testing::ScopedVariable temp_{"TEMP", dir_.path().c_str()};
  int runs_ = 0;
  fs::path project_ = dir_ / "project";
  fs::path images_ = project_ / "Project files" / "Block_1" / "images";
  fs::path recons_ = project_ / "Project files" / "Block_1" / "Reconstruction_1";
  std::string channel_ = "tile-scene-1";
  KVT::FeedbackQueue engine_;
};

lvx::testing::TempDir* TileSceneTest::scene_ = nullptr;

TEST_F(TileSceneTest, ATileWhosePhotosAreGoneFailsInMatchingAndTheOthersComplete) {
  ASSERT_TRUE(scene_);
  // The photos go after the tiles were prepared, as after a submission.
  fs::rename(images_ / "photos", images_ / "away");
  const Run failed = run("Tile_2");
  EXPECT_NE(failed.result, 0);
  EXPECT_NE(failed.printed.err.find("Error: Abnormal termination of ExtractCloud"),
            std::string::npos)
      << failed.printed.out << failed.printed.err;
  EXPECT_EQ(failed.last, "Failed: Failed during photos pairwise matching.");
  EXPECT_FALSE(fs::exists(dir_ / "out" / "Data" / "Tile_2"));
  EXPECT_EQ(lvx::testing::filesIn(recons_ / "Tile_2"),
            (std::set<std::string>{"views.bin", "pairs.txt"}));

  // What the failed tile left in the block's shared cache does not stop the next tile.
  fs::rename(images_ / "away", images_ / "photos");
  const Run done = run("Tile_1");
  ASSERT_EQ(done.result, 0) << done.printed.out << done.printed.err;
  EXPECT_EQ(done.last, "Completed: ");
  EXPECT_TRUE(fs::exists(dir_ / "out" / "Data" / "Tile_1" / "Tile_1.obj"));
  EXPECT_TRUE(fs::exists(recons_ / "Tile_1" / "textured_geometry.kvt"));
}

// Settings a user is free to choose, together: the lowest and the highest precision, photos with
// masks, no colour correction, levels of detail. Each tile completes with the program's tools:
// the refinement starts at the preset's coarsest level, and the textured mesh reaches the tile
// folder and the output with the tile's equalization only when colour correction is on.
TEST_F(TileSceneTest, PresetsMasksAndNoColourCorrectionTogetherComplete) {
  ASSERT_TRUE(scene_);
  // Each photo's mask hides its left eighth.
  KVT::Views views;
  ASSERT_TRUE(views.load(scene_->path() / "views.bin", 0, {}));
  fs::create_directories(images_ / "masks");
  for (KVT::View& view : views) {
    KVT::Image<KVT::RGB<unsigned char>> mask(view.imageWidth(), view.imageHeight());
    for (int y = 0; y < mask.height(); ++y)
      for (int x = 0; x < mask.width(); ++x)
        mask(x, y) = x < mask.width() / 8 ? KVT::RGB<unsigned char>{}
                                          : KVT::RGB<unsigned char>{255, 255, 255};
    view.maskName = "masks/view_" + std::to_string(view.id) + ".png";
    ASSERT_TRUE(KVT::saveImage(mask, images_ / view.maskName, 100));
  }
  const fs::path tile = recons_ / "Tile_1";
  const fs::path output = dir_ / "out" / "Data" / "Tile_1";
  ASSERT_TRUE(views.save(tile / "views.bin"));
  const struct {
    const char* precision;
    bool colourCorrection;
    const char* lodType;
  } cases[] = {{"Medium", false, "None"}, {"Ultra", false, "Quadtree"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.precision) + (c.colourCorrection ? "" : ", no colour correction") +
                 ", LOD " + c.lodType);
    for (const auto& entry : fs::directory_iterator(tile))
      if (entry.path().filename() != "views.bin" && entry.path().filename() != "pairs.txt")
        fs::remove(entry.path());
    fs::remove_all(dir_ / "out");
    const Run r = run("Tile_1", -1, 1, 0, [&](KVT::ptree& recons) {
      recons.put("Settings.GeometryPrecisionMode", c.precision);
      if (!c.colourCorrection)
        recons.put("Settings.ReconsParams.FinishMeshParams.no_color_correction", true);
      recons.put("Production.DriverOptions.LODType", c.lodType);
    });
    ASSERT_EQ(r.result, 0) << r.printed.out << r.printed.err;
    EXPECT_EQ(r.last, "Completed: ");
    EXPECT_EQ(r.printed.err.find("mask"), std::string::npos) << r.printed.err;
    const std::size_t level = r.printed.out.find("Mipmap ");
    ASSERT_NE(level, std::string::npos);
    EXPECT_EQ(r.printed.out.substr(level, 9), "Mipmap 3\n");
    EXPECT_TRUE(fs::exists(tile / "textured_geometry.kvt"));
    EXPECT_TRUE(fs::exists(tile / "textured_geometry_0.jpg"));
    EXPECT_EQ(fs::exists(tile / "color_equalization.bin"), c.colourCorrection);
    int models = 0;
    for (const auto& entry : fs::recursive_directory_iterator(output))
      models += entry.path().extension() == ".obj";
    EXPECT_GE(models, std::string(c.lodType) == "None" ? 1 : 2);
  }
}

// The triangles of an OBJ model.
struct ObjModel {
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::array<std::size_t, 3>> triangles;  // 0-based vertex indices
};
ObjModel readObj(const fs::path& path) {
  ObjModel model;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line.substr(std::min<std::size_t>(2, line.size())));
    if (line.rfind("v ", 0) == 0) {
      std::array<double, 3>& v = model.vertices.emplace_back();
      fields >> v[0] >> v[1] >> v[2];
    } else if (line.rfind("f ", 0) == 0) {
      std::array<std::size_t, 3> t{};
      std::string corner;
      for (std::size_t& index : t)
        if (fields >> corner) index = std::stoul(corner.substr(0, corner.find('/'))) - 1;
      model.triangles.push_back(t);
    }
  }
  return model;
}

// The heights of the model's triangles whose projection on the plane z = 0 holds (x, y).
std::vector<double> heightsAt(const ObjModel& model, double x, double y) {
  std::vector<double> heights;
  for (const auto& t : model.triangles) {
    const auto& a = model.vertices.at(t[0]);
    const auto& b = model.vertices.at(t[1]);
    const auto& c = model.vertices.at(t[2]);
    const double area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    if (area == 0) continue;
    const double u = ((b[0] - x) * (c[1] - y) - (b[1] - y) * (c[0] - x)) / area;
    const double v = ((c[0] - x) * (a[1] - y) - (c[1] - y) * (a[0] - x)) / area;
    const double w = 1 - u - v;
    if (u >= 0 && v >= 0 && w >= 0) heights.push_back(u * a[2] + v * b[2] + w * c[2]);
  }
  return heights;
}

// The model's vertices on its open border (edges of one triangle), vertices at the same position
// taken as one.
std::vector<std::array<double, 3>> borderVertices(const ObjModel& model) {
  std::map<std::array<double, 3>, std::size_t> ids;
  std::vector<std::size_t> id(model.vertices.size());
  for (std::size_t i = 0; i < model.vertices.size(); ++i)
    id[i] = ids.emplace(model.vertices[i], ids.size()).first->second;
  std::map<std::pair<std::size_t, std::size_t>, int> edges;
  for (const auto& t : model.triangles)
    for (int k = 0; k < 3; ++k) {
      const std::size_t a = id.at(t[k]), b = id.at(t[(k + 1) % 3]);
      ++edges[{std::min(a, b), std::max(a, b)}];
    }
  std::set<std::size_t> border;
  for (const auto& [edge, count] : edges)
    if (count == 1) border.insert({edge.first, edge.second});
  std::vector<std::array<double, 3>> positions;
  for (const auto& [position, i] : ids)
    if (border.count(i)) positions.push_back(position);
  return positions;
}

// The distance from the point to the nearest triangle of the model.
double distanceToModel(const ObjModel& model, const std::array<double, 3>& p) {
  using K = CGAL::Simple_cartesian<double>;
  const auto point = [](const std::array<double, 3>& v) { return K::Point_3(v[0], v[1], v[2]); };
  double nearest = INFINITY;
  for (const auto& t : model.triangles)
    nearest = std::min(
        nearest, CGAL::squared_distance(point(p), K::Triangle_3(point(model.vertices.at(t[0])),
                                                                point(model.vertices.at(t[1])),
                                                                point(model.vertices.at(t[2])))));
  return std::sqrt(nearest);
}

// Photos a user may well bring: ground seen from standing height with a bright, textureless sky
// wherever the photo shows no ground, one photo out of focus, and a tile whose region holds none
// of the surface although the photos' surface reaches into the box GlobalMesh works in. Each tile
// completes; the tile without surface says so and writes no model, and the other's model is seen
// on the ground of every photo.
TEST_F(TileSceneTest, SkyABlurredPhotoAndATileWithoutSurfaceComplete) {
  ASSERT_TRUE(scene_);
  lvx::testing::SyntheticSceneOptions options;
  options.surface = lvx::testing::SceneSurface::kHeightfield;
  options.tilt = 1.2;
  options.arc = 0.9;
  std::optional<lvx::testing::SyntheticScene> scene = lvx::testing::renderSyntheticScene(options);
  KVT::GPUContext::instance().release();
  ASSERT_TRUE(scene);
  for (std::size_t k = 0; k < scene->views.size(); ++k) {
    KVT::Image<KVT::RGB<unsigned char>>& photo = scene->views[k].colorImage;
    KVT::Image<KVT::RGB<unsigned char>> shown(photo.width(), photo.height());
    for (int y = 0; y < photo.height(); ++y)
      for (int x = 0; x < photo.width(); ++x)
        shown(x, y) =
            scene->depths[k](x, y) > 0 ? photo(x, y) : KVT::RGB<unsigned char>{225, 235, 250};
    photo = shown;
  }
  // A box of 9 x 9 pixels, three times over: the photo's detail is gone.
  const std::size_t blurred = 1;
  for (int pass = 0; pass < 3; ++pass) {
    const KVT::Image<KVT::RGB<unsigned char>> photo = scene->views[blurred].colorImage;
    KVT::Image<KVT::RGB<unsigned char>> out(photo.width(), photo.height());
    for (int y = 0; y < photo.height(); ++y)
      for (int x = 0; x < photo.width(); ++x) {
        int sum[3] = {0, 0, 0}, n = 0;
        for (int j = std::max(0, y - 4); j <= std::min(photo.height() - 1, y + 4); ++j)
          for (int i = std::max(0, x - 4); i <= std::min(photo.width() - 1, x + 4); ++i) {
            const auto& p = photo(i, j);
            sum[0] += p.r, sum[1] += p.g, sum[2] += p.b, ++n;
          }
        out(x, y) = {(unsigned char)(sum[0] / n), (unsigned char)(sum[1] / n),
                     (unsigned char)(sum[2] / n)};
      }
    scene->views[blurred].colorImage = out;
  }
  lvx::testing::TempDir written;
  ASSERT_TRUE(lvx::testing::writeSyntheticScene(*scene, written.path()));
  prepareProject(project_, {"Tile_1", "Tile_2"}, written.path());

  const Run empty = run("Tile_2", 3, 4);
  ASSERT_EQ(empty.result, 0) << empty.printed.out << empty.printed.err;
  EXPECT_EQ(empty.last, "Completed: ");
  EXPECT_NE(empty.printed.out.find("Empty mesh: nothing to export"), std::string::npos)
      << empty.printed.out;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "Data" / "Tile_2" / "Tile_2.obj"));

  const Run done = run("Tile_1");
  ASSERT_EQ(done.result, 0) << done.printed.out << done.printed.err;
  EXPECT_EQ(done.last, "Completed: ");
  const fs::path mesh = recons_ / "Tile_1" / "textured_geometry.kvt";
  ASSERT_TRUE(fs::exists(dir_ / "out" / "Data" / "Tile_1" / "Tile_1.obj")) << done.printed.out;
  KVT::GPUContext& context = KVT::GPUContext::instance();
  ASSERT_TRUE(context.initialize() && context.makeCurrent());
  for (std::size_t k = 0; k < scene->views.size(); ++k) {
    const KVT::View& view = scene->views[k];
    std::optional<KVT::Image<KVT::RGBA<unsigned char>>> picture;
    lvx::testing::capture([&] { picture = KVT::renderTexturedMeshes(view, {mesh}); });
    ASSERT_TRUE(picture);
    long long ground = 0;
    for (int y = 0; y < picture->height(); ++y)
      for (int x = 0; x < picture->width(); ++x)
        if ((*picture)(x, y).a != 0 && scene->depths[k](x, y) > 0) ++ground;
    EXPECT_GT(ground, 0) << "view " << view.id;
  }
  context.release();
}

// Two tiles side by side, their tight regions meeting at x = 0 and each reaching a little past it
// in its overlapping region: along the seam and a little to each side, every point lies under one
// of them, where both reach they agree on the height, and every vertex on one tile's border at
// the seam lies on the other tile's surface within two pixels. Each tile makes its own surface
// from the points of its overlapping region and simplifies it on its own, so their borders do not
// coincide; but each lies within about a pixel of the true surface, and the export keeps every
// facet that reaches into the tight region, so the border of one lies over the other. A missing
// strip of facets on either side moves the border off the other's surface by its width.
// Each tile reaches 0.2 past the seam, nearly three spacings of this scene's dense cloud (0.075):
// reaching one spacing past it, a tile's own surface ended next to the seam, and the border
// compared was that open end, which the refinement sees from one side only.
TEST_F(TileSceneTest, NeighbouringTilesMeetWithoutCracks) {
  ASSERT_TRUE(scene_);
  constexpr double kReach = 0.2;
  const Run left = run("Tile_1", -1, 0, 2 * kReach);
  ASSERT_EQ(left.result, 0) << left.printed.err;
  const Run right = run("Tile_2", 0, 1, 2 * kReach);
  ASSERT_EQ(right.result, 0) << right.printed.err;
  const ObjModel a = readObj(dir_ / "out" / "Data" / "Tile_1" / "Tile_1.obj");
  const ObjModel b = readObj(dir_ / "out" / "Data" / "Tile_2" / "Tile_2.obj");
  ASSERT_FALSE(a.triangles.empty());
  ASSERT_FALSE(b.triangles.empty());
  int points = 0, both = 0;
  double widest = 0;
  for (int j = -90; j <= 90; ++j)
    for (double x : {-0.02, 0.0, 0.02}) {
      const double y = j / 100.0;
      ++points;
      const std::vector<double> ha = heightsAt(a, x, y), hb = heightsAt(b, x, y);
      EXPECT_FALSE(ha.empty() && hb.empty()) << "a crack at (" << x << ", " << y << ")";
      if (ha.empty() || hb.empty()) continue;
      ++both;
      widest = std::max(widest, std::abs(ha.front() - hb.front()));
    }
  std::cout << "Seam: the tiles both reach " << both << " of " << points << " points, " << widest
            << " apart at most" << std::endl;
  EXPECT_GT(both, 100);
  // 0.009 to 0.013 measured, about a pixel of the photos at the cameras' distance.
  EXPECT_LT(widest, 0.02);

  // A pixel of the photos on the surface at the seam: the depth of (0, 0, 0) in the nearest view
  // over its focal length.
  KVT::Views views;
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(views.load(scene_->path() / "views.bin", 0, {}));
  }
  double pixel = INFINITY;
  for (const KVT::View& view : views)
    pixel =
        std::min(pixel, view.camera.projection.applyRow(2, KVT::Vec3{0, 0, 0}) / view.camera.fx);
  ASSERT_TRUE(std::isfinite(pixel) && pixel > 0);
  // The border vertices of each tile in the band the two tiles share (away from the scene's own
  // edges), against the other tile's surface.
  std::vector<double> gaps;
  for (const auto& [from, to] : {std::pair(&a, &b), std::pair(&b, &a)})
    for (const auto& v : borderVertices(*from))
      if (std::abs(v[0]) <= kReach && std::abs(v[1]) <= 0.9)
        gaps.push_back(distanceToModel(*to, v));
  ASSERT_GE(gaps.size(), 10u);
  std::sort(gaps.begin(), gaps.end());
  const double median = gaps[gaps.size() / 2], widestGap = gaps.back();
  const double tolerance = definition("Tile_1").get<double>(
      "Project.Block.Reconstruction.Settings.ReconsParams.SharedReconsParams.tolerance");
  std::cout << "Seam: " << gaps.size() << " border vertices lie off the other tile's surface by "
            << median / pixel << " px in the median, " << widestGap / pixel << " px (" << widestGap
            << ") at most; the simplification tolerance is " << tolerance << " px ("
            << tolerance * pixel << "), one pixel " << pixel << std::endl;
  // 0.33 to 0.59 px measured (median 0.18 to 0.22). With the left tile's tight region ending 0.1
  // short of the seam, about one facet missing, it is 6.5 to 7 px.
  EXPECT_LE(widestGap, 2 * pixel);
}

// Every file below the folder by relative path, with its size and a hash of its contents; of a
// container, those of its payload, since its cipher and creation time change with every write.
std::map<std::string, std::string> contentsBelow(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string text = lvx::testing::readText(entry.path());
    if (text.rfind("KVTF", 0) == 0) text = lvx::testing::readContainer(entry.path(), "");
    contents[entry.path().lexically_relative(folder).string()] =
        std::to_string(text.size()) + " bytes, hash " +
        std::to_string(std::hash<std::string>()(text));
  }
  return contents;
}

// Of an OBJ model: its vertex count, and the mean distance of its vertices above or below the
// surface.
struct Deviation {
  std::size_t vertices = 0;
  double mean = 0;
};
Deviation deviationFrom(const fs::path& obj, double (*height)(double, double)) {
  Deviation d;
  std::ifstream in(obj);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("v ", 0) != 0) continue;
    double x = 0, y = 0, z = 0;
    std::istringstream(line.substr(2)) >> x >> y >> z;
    d.mean += std::abs(z - height(x, y));
    ++d.vertices;
  }
  if (d.vertices) d.mean /= double(d.vertices);
  return d;
}

// Killed in each stage of its tile and run again, the worker takes the results the tile folder
// kept as they are, skips their stages, and ends with the very files of a run that was never
// killed.
TEST_F(TileSceneTest, AWorkerKilledInEachStageResumesToTheSameResults) {
  ASSERT_TRUE(scene_);
  const fs::path tile = recons_ / "Tile_1";
  const fs::path output = dir_ / "out" / "Data" / "Tile_1";
  const lvx::testing::WorkerRun whole = runWorker("Tile_1");
  ASSERT_EQ(whole.exitCode, 0) << whole.log;
  const auto kept = contentsBelow(tile);
  const auto model = contentsBelow(output);
  const Deviation truth = deviationFrom(output / "Tile_1.obj", trueHeight);
  ASSERT_GT(truth.vertices, 50u);
  // Within a pixel of the photos at the cameras' distance.
  EXPECT_LT(truth.mean, 0.01);
  // Rendered through each photo's camera, the model looks like the photo.
  const auto expectLikeThePhotos = [&](const std::string& run) {
    const std::vector<double> psnrs = photoPsnrs(tile / "textured_geometry.kvt");
    EXPECT_EQ(psnrs.size(), 4u);
    std::cout << run << ": PSNR through the photos' cameras";
    for (double psnr : psnrs) {
      std::cout << " " << psnr;
      EXPECT_GE(psnr, 28.0);
    }
    std::cout << " dB" << std::endl;
  };
  expectLikeThePhotos("never killed");

  const std::string matching = "photos pairwise matching",
                    surface = "initial 3D mesh reconstruction", refinement = "3D mesh refinement",
                    simplification = "3D mesh simplification", texturing = "3D mesh texturing";
  // The tile folder's results by the stage that makes them.
  const std::map<std::string, std::vector<std::string>> results = {
      {surface, {"visib.kvt"}},
      {refinement, {"refined_1.kvt"}},
      {simplification, {"geometry.kvt"}},
      {texturing, {"textured_geometry.kvt", "textured_geometry_0.jpg", "color_equalization.bin"}}};
  const struct {
    std::string message;     // the stage's first message, on which the worker is killed
    std::string unfinished;  // what the stage leaves in the tile folder or the output
    std::vector<std::string> spared;
  } cases[] = {
      {"Matching photos pairwise...", "visib.kvt", {}},
      {"Reconstructing initial 3D mesh...", "visib.kvt", {}},
      // The refinement starts from the first surface, which the tile folder does not keep.
      {"Refining 3D mesh...", "refined_1.kvt", {}},
      {"Simplifying 3D mesh...", "geometry.kvt", {matching, surface, refinement}},
      {"Texturing 3D mesh...",
       "textured_geometry.kvt",
       {matching, surface, refinement, simplification}},
      {"Exporting 3D mesh...",
       "Tile_1.obj",
       {matching, surface, refinement, simplification, texturing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The worker is killed as soon as the stage's message arrives; a short stage may be over by
    // then (the export of this small model often is), and the run is made again.
    std::map<std::string, std::string> left;
    bool inTheStage = false;
    for (int attempt = 0; attempt < 20 && !inTheStage; ++attempt) {
      for (const auto& entry : fs::directory_iterator(tile))
        if (entry.path().filename() != "views.bin" && entry.path().filename() != "pairs.txt")
          fs::remove(entry.path());
      fs::remove_all(dir_ / "out");
      const lvx::testing::WorkerRun killed =
          runWorker("Tile_1", [&](const KVT::Feedback& tree, KVT::ChildProcess& worker) {
            if (tree.get("Feedback.Message", "") == c.message) ::kill(worker.processId(), SIGKILL);
          });
      left = contentsBelow(tile);
      inTheStage = killed.exitCode == KVT::kKilledBySignalBase + SIGKILL &&
                   !left.count(c.unfinished) && !fs::exists(output / c.unfinished);
    }
    ASSERT_TRUE(inTheStage) << "the worker was never killed before the stage ended";

    const lvx::testing::WorkerRun resumed = runWorker("Tile_1");
    ASSERT_EQ(resumed.exitCode, 0) << resumed.log;
    const auto now = contentsBelow(tile);
    for (const std::string& stage : {matching, surface, refinement, simplification, texturing}) {
      const bool spared = std::find(c.spared.begin(), c.spared.end(), stage) != c.spared.end();
      EXPECT_EQ(resumed.log.find("Skipping " + stage + ": the tile folder holds its result\n") !=
                    std::string::npos,
                spared)
          << stage;
      // What a spared stage made is taken as the killed run left it.
      if (spared && results.count(stage))
        for (const std::string& name : results.at(stage)) {
          ASSERT_EQ(left.count(name), 1u) << name;
          EXPECT_EQ(now.at(name), left.at(name)) << name;
        }
    }
    // The same files as a run never killed, with the same contents.
    EXPECT_EQ(now, kept);
    EXPECT_EQ(contentsBelow(output), model);
    expectLikeThePhotos("killed at \"" + c.message + "\" and resumed");
  }
}

// Sixteen tiles of one production on one queue: three engines, each on a machine of its own, run
// every tile once between them, and the model is the very one that a single engine makes.
TEST_F(TileSceneTest, ThreeEnginesOnOneQueueMakeTheModelOfOne) {
  // Thirty-two whole tiles: about ten minutes on a loaded machine's software renderer.
  if (!std::getenv("LVX_PHOTO_SURVEY"))
    GTEST_SKIP() << "set LVX_PHOTO_SURVEY to run the sixteen tiles on one and on three engines";
  ASSERT_TRUE(scene_);
  std::vector<std::string> tiles;
  std::map<std::string, std::array<double, 4>> regions;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) {
      const std::string tile = "Tile_" + std::to_string(row) + "_" + std::to_string(column);
      tiles.push_back(tile);
      regions[tile] = {-1 + 0.5 * column, -1 + 0.5 * row, -0.5 + 0.5 * column, -0.5 + 0.5 * row};
    }
  // The production's tile jobs in a new project, submitted to the world's queue.
  const auto submit = [&](const lvx::testing::EngineWorld& world, const std::string& name) {
    const fs::path project = dir_ / name / "project";
    prepareProject(project, tiles);
    std::vector<KVT::Job> jobs;
    for (const std::string& tile : tiles) {
      lvx::testing::TestJobDescription description;
      description.name = tile;
      description.type = "TileProduction";
      description.itemPath = "Block_1/Reconstruction_1/Production_1/" + tile;
      KVT::Job job = lvx::testing::submitTestJob(world.queue(), project / "P.lvp", description);
      KVT::ptree tree;
      tree.put_child("JobDefinition",
                     definitionIn(project, dir_ / name / "out", tile, regions.at(tile)));
      EXPECT_TRUE(KVT::savePropertyTree(tree, *job.definitionFilePath(), true));
      jobs.push_back(job);
    }
    return jobs;
  };
  const auto expectCompleted = [](const lvx::testing::EngineWorld& world,
                                  const std::vector<KVT::Job>& jobs) {
    for (const KVT::Job& job : jobs) {
      EXPECT_EQ(world.folderOf(job), "Completed") << job.stem();
      EXPECT_EQ(lvx::testing::feedbackOf(job).first, "Completed") << job.stem();
    }
  };
  // What the tile folders of a run keep, by tile and file.
  const auto tileFolders = [&](const std::string& name) {
    std::map<std::string, std::string> contents;
    for (const std::string& tile : tiles)
      for (const auto& [file, content] : contentsBelow(dir_ / name / "project" / "Project files" /
                                                       "Block_1" / "Reconstruction_1" / tile))
        contents[tile + "/" + file] = content;
    return contents;
  };
  const std::vector<std::string> arguments = {"--type", "TileProduction"};
  const auto bound = std::chrono::seconds(1200);

  std::map<std::string, std::string> single, singleTiles;
  {
    lvx::testing::EngineWorld world;
    if (!world.canMakeMachines())
      GTEST_SKIP() << "needs root and UTS and mount namespaces (unshare) to give each engine a "
                      "machine of its own";
    const std::vector<KVT::Job> jobs = submit(world, "one");
    std::vector<std::string> command = {world.queue().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const lvx::testing::EngineRun run = world.run(command, bound);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    expectCompleted(world, jobs);
    single = contentsBelow(dir_ / "one" / "out");
    singleTiles = tileFolders("one");
  }
  EXPECT_EQ(
      std::count_if(single.begin(), single.end(),
                    [](const auto& file) { return fs::path(file.first).extension() == ".obj"; }),
      16);

  lvx::testing::EngineWorld world;
  const std::vector<KVT::Job> jobs = submit(world, "three");
  std::vector<std::string> command = {world.queue().string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const std::vector<std::string> hosts = {"machine-1", "machine-2", "machine-3"};
  std::vector<std::unique_ptr<KVT::ChildProcess>> engines;
  for (const std::string& host : hosts) engines.push_back(world.startOn(host, command));
  for (auto& engine : engines) {
    const auto code = engine->waitFor(bound);
    if (!code) {
      engine->sendSignal(SIGKILL);
      engine->wait();
    }
    ASSERT_TRUE(code.has_value()) << "an engine hangs";
    EXPECT_EQ(*code, 0);
  }
  expectCompleted(world, jobs);
  // Every job started once, on one of the machines; each machine had its share.
  std::map<std::string, int> starts;
  int busy = 0;
  for (const std::string& host : hosts) {
    const std::string log = lvx::testing::readFile(world.path() / ("engine-" + host + ".log"));
    int here = 0;
    for (const KVT::Job& job : jobs)
      for (std::size_t at = log.find("Starting job \"" + job.stem() + "\"");
           at != std::string::npos; at = log.find("Starting job \"" + job.stem() + "\"", at + 1)) {
        ++starts[job.stem()];
        ++here;
      }
    busy += here > 0;
  }
  EXPECT_EQ(starts.size(), jobs.size());
  for (const auto& [stem, count] : starts) EXPECT_EQ(count, 1) << stem;
  EXPECT_GE(busy, 2) << "the engines shared the work";
  EXPECT_EQ(KVT::countEngines(world.queue()), 0u);

  EXPECT_EQ(contentsBelow(dir_ / "three" / "out"), single);
  EXPECT_EQ(tileFolders("three"), singleTiles);
}

}  // namespace
