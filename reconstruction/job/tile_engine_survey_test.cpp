// herz-jesus-p8 with its surveyed cameras as the AT: a reconstruction over the facade in a grid of
// tiles with an OBJ, an OSGB (levels of detail), an LVX and a LAS production, made through the
// model and submitted; the built engine starts the built LVXReconstruction on every tile job, and
// readers other than ours open what they wrote.

#include <signal.h>

#include <CGAL/IO/OBJ.h>
#include <CGAL/Simple_cartesian.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "engine/engine_testing.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/production/formats/las_testing.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "reconstruction/job/quick_settings_testing.h"
#include "testing/capture.h"
#include "testing/program_on_path.h"

namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;
using lvx::testing::EngineWorld;
using lvx::testing::HerzJesusProject;
using lvx::testing::PreparedProject;

std::vector<fs::path> filesWithExtension(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->path().extension() == extension) found.push_back(it->path());
  std::sort(found.begin(), found.end());
  return found;
}

// OpenSceneGraph's own converter reads the file (and the textures it names) and writes it again.
int osgconv(const fs::path& input, const fs::path& output) {
  static const std::optional<fs::path> program = lvx::testing::programOnPath("osgconv");
  KVT::ChildProcess converter;
  converter.createOutputFile(output.string() + ".log");
  if (!program || !converter.start(false, {program->string(), input.string(), output.string()},
                                   input.parent_path()))
    return -1;
  const std::optional<int> code = converter.waitFor(std::chrono::seconds(120));
  if (!code) {
    converter.sendSignal(SIGKILL);
    converter.wait();
    return -1;
  }
  return *code;
}

// The facade in the East-North-Up frame of the placed survey: the two ends of its middle line in
// plan (east, north), its half depth and its height range; measured once from the photos' dense
// cloud (the survey's synthetic tie points lie anywhere from 3 to 25 m in front of the cameras, so
// they do not show it).
struct Facade {
  std::array<double, 2> start, end;
  double halfDepth, bottom, top;
};

constexpr Facade kFacade{{2.8, 16.0},
                         {15.1, 1.5},
                         2.0,
                         HerzJesusProject::kHeight - 1.6,
                         HerzJesusProject::kHeight + 8.2};

// The box of the facade's corners in the system of `definition`: x, y, z minima, then maxima.
std::optional<std::array<double, 6>> facadeBox(const Facade& facade,
                                               const std::string& definition) {
  const KVT::SRSTransformation toSrs(
      KVT::makeENUDefinition(PreparedProject::kLatitude, PreparedProject::kLongitude), definition);
  const double alongX = facade.end[0] - facade.start[0], alongY = facade.end[1] - facade.start[1];
  const double length = std::hypot(alongX, alongY);
  const std::array<double, 2> across{-alongY / length * facade.halfDepth,
                                     alongX / length * facade.halfDepth};
  std::array<double, 6> box{HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const std::array<double, 2>& end : {facade.start, facade.end})
    for (double side : {-1.0, 1.0})
      for (double height : {facade.bottom, facade.top}) {
        const std::optional<KVT::Vec3> p =
            toSrs.transform({end[0] + side * across[0], end[1] + side * across[1], height});
        if (!p) return std::nullopt;
        for (int k = 0; k < 3; ++k) {
          box[k] = std::min(box[k], (*p)[k]);
          box[k + 3] = std::max(box[k + 3], (*p)[k]);
        }
      }
  return box;
}

TEST(TileEngineSurvey, ATiledFacadeInFourFormatsOpensInOtherReaders) {
  // Every tile through every stage, then sixteen exports: minutes on a software renderer.
  if (!std::getenv("LVX_PHOTO_SURVEY"))
    GTEST_SKIP() << "set LVX_PHOTO_SURVEY (and LVX_DATASETS) to run the photo survey";
  std::unique_ptr<HerzJesusProject> herz = HerzJesusProject::make(true);
  if (!herz) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  EngineWorld world;
  Project& project = herz->prepared->project;
  const lvx::testing::ProjectSaveRequests saves(project);

  Block* block = herz->prepared->block;
  Reconstruction* recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  // The facade stands at an angle to north, so a grid of north-up cells would leave some cells
  // empty. The reconstruction's system is an oblique Mercator whose y axis runs along the facade,
  // and the region is the facade's box in it, cut into a row of cells a fifth of its length (the
  // layout leaves out a cell at the thinly seen south-east end that holds no tie point).
  const Facade& facade = kFacade;
  double azimuth = std::atan2(facade.end[0] - facade.start[0], facade.end[1] - facade.start[1]) *
                   180 / std::acos(-1.0);
  if (azimuth > 90) azimuth -= 180;  // the line's other direction: omerc takes -90 to 90
  const std::string srs = "+proj=omerc +lat_0=" + std::to_string(PreparedProject::kLatitude) +
                          " +lonc=" + std::to_string(PreparedProject::kLongitude) +
                          " +alpha=" + std::to_string(azimuth) +
                          " +gamma=0 +k=1 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs";
  ASSERT_TRUE(recons->setSrs(srs));
  recons->setSettings(lvx::testing::quickReconstructionSettings());
  const std::optional<std::array<double, 6>> box = facadeBox(facade, srs);
  ASSERT_TRUE(box);
  ROI roi;
  ASSERT_TRUE(
      roi.setBox(OptionalBox((*box)[0], (*box)[3], (*box)[1], (*box)[4], (*box)[2], (*box)[5])));
  recons->setROI(roi);
  TilingSettings tiling = recons->tiling();
  tiling.mode = TilingMode::RegularPlanarGrid;
  tiling.tileSize = std::max((*box)[3] - (*box)[0], ((*box)[4] - (*box)[1]) / 5);
  tiling.autoOrigin = true;
  recons->setTiling(tiling);
  lvx::testing::capture([&] { recons->updateLayout(); });
  const int tiles = recons->tileCount();
  std::cout << "Facade box " << (*box)[3] - (*box)[0] << " x " << (*box)[4] - (*box)[1]
            << " m: " << tiles << " tiles of " << tiling.tileSize << " m" << std::endl;
  ASSERT_GE(tiles, 4);

  // The one option of each driver that differs from its default.
  struct Format {
    const char* driver;
    const char* option;  // none: the driver's defaults
    const char* value;
  };
  // OSGB with levels of detail; LAS points 8 pixels apart, as the matching's scale (a point a
  // pixel apart, the default, gives a file of hundreds of megabytes per tile).
  const Format formats[] = {{"OBJ", nullptr, nullptr},
                            {"OSGB", "LODType", "Adaptive"},
                            {"LVX", nullptr, nullptr},
                            {"LAS", "PointSamplingDistance", "8"}};
  std::map<std::string, Production*> productions;
  for (const Format& format : formats) {
    Production* production = recons->addProduction(std::make_unique<Production>(recons));
    production->setDriverName(format.driver);
    production->setDestination((world.path() / format.driver).string());
    if (format.option) {
      KVT::ptree options = production->driverOptions();
      options.put(format.option, format.value);
      production->setDriverOptions(options);
    }
    for (int i = 0; i < tiles; ++i)
      production->addJob(std::make_unique<TileProductionJob>(production, recons->tile(i).name()));
    lvx::testing::capture([&] { ASSERT_EQ(production->submit(world.queue()), 0); });
    productions[format.driver] = production;
  }

  const lvx::testing::EngineRun run =
      world.run({world.queue().string(), "--type", "TileProduction"}, std::chrono::seconds(3000));
  EXPECT_EQ(run.exitCode, 0) << run.output;

  for (const auto& [driver, production] : productions) {
    SCOPED_TRACE(driver);
    production->updateJobStatuses();
    for (const auto& job : production->jobs())
      EXPECT_EQ(job->status(), JobStatus::Completed)
          << job->name() << ": " << job->feedbackMessage() << " (log " << job->logFilePath() << ")";
    const fs::path scene = production->sceneFilePath();
    if (!scene.empty()) {
      EXPECT_TRUE(fs::exists(scene)) << scene;
    }
  }

  // OBJ: every tile's model through CGAL's reader, a surface of many faces.
  const std::vector<fs::path> objs = filesWithExtension(world.path() / "OBJ", ".obj");
  EXPECT_EQ(objs.size(), std::size_t(tiles));
  for (const fs::path& obj : objs) {
    std::vector<CGAL::Simple_cartesian<double>::Point_3> points;
    std::vector<std::vector<std::size_t>> faces;
    ASSERT_TRUE(CGAL::IO::read_OBJ(obj.string(), points, faces)) << obj;
    EXPECT_GT(points.size(), 100u) << obj;
    EXPECT_GT(faces.size(), 100u) << obj;
  }
  // OSGB: every node of every tile's tree, the paged children included, through osgconv.
  const std::vector<fs::path> nodes = filesWithExtension(world.path() / "OSGB", ".osgb");
  EXPECT_GT(nodes.size(), std::size_t(tiles));
  for (const fs::path& node : nodes)
    EXPECT_EQ(osgconv(node, node.parent_path() / (node.stem().string() + "_copy.osgt")), 0) << node;
  // LVX: a model file per tile.
  EXPECT_GE(filesWithExtension(world.path() / "LVX", ".lvx").size() +
                filesWithExtension(world.path() / "LVX", ".kvt").size(),
            std::size_t(tiles));
  // LAS: every tile's points through an independent reader.
  const std::vector<fs::path> clouds = filesWithExtension(world.path() / "LAS", ".las");
  EXPECT_EQ(clouds.size(), std::size_t(tiles));
  const auto node = lvx::testing::lasReaderNode();
  if (!node) GTEST_SKIP() << "Node.js or the LAS reader is missing: run make deps";
  for (const fs::path& cloud : clouds) {
    const std::optional<nlohmann::json> read = lvx::testing::readLas(*node, cloud);
    ASSERT_TRUE(read) << cloud;
    EXPECT_GT(double((*read)["count"]), 100) << cloud;
    EXPECT_EQ((*read)["points"].size(), std::size_t((*read)["count"])) << cloud;
  }
}

}  // namespace
