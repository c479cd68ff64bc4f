#pragma once

// Herz-jesus-p8's block with a reconstruction of 3 x 3 tiles, for the tile inspection dialog's
// tests. The tiles cut the plane in front of the façade (a mesh textured from photos 0 and 1),
// carried into the reconstruction's SRS when the block is placed on the globe, and productions of
// the suite's own format hold its pieces tile by tile.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "geodesy/ellipsoid.h"
#include "geodesy/srs_transformation.h"
#include "jobs/job_queue.h"
#include "kernel/production/drivers/driver_testing.h"
#include "kernel/production/formats/herz_jesus_facade_testing.h"
#include "kernel/production/formats/i3s_node_frame.h"
#include "kernel/production/formats/tile_testing.h"
#include "kernel/production/output_naming.h"
#include "kernel/production/production.h"
#include "kernel/production/production_driver.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/capture.h"
#include "testing/datasets.h"

namespace lvx::testing {

class HerzJesusTiling {
 public:
  // Null when the photo set is absent (the caller skips).
  static std::unique_ptr<HerzJesusTiling> make(bool placed) {
    const auto datasets = datasetsDir();
    std::unique_ptr<HerzJesusProject> project = HerzJesusProject::make(placed);
    if (!datasets || !project) return nullptr;
    auto tiling = std::unique_ptr<HerzJesusTiling>(new HerzJesusTiling);
    tiling->project = std::move(project);
    const std::string why = tiling->facade.build(*datasets / "herz-jesus-p8");
    EXPECT_EQ(why, "");
    if (!why.empty()) return nullptr;
    tiling->build(placed);
    return tiling;
  }

  MasterKernel::Project& kernelProject() { return project->prepared->project; }
  MasterKernel::Block& block() { return *project->prepared->block; }
  // Columns along x, rows along y, named "Tile_<column><row>", in the layout row by row.
  MasterKernel::InternalTile& tile(int column, int row) { return recons->tile(row * 3 + column); }
  static std::string tileName(int column, int row) {
    return "Tile_" + std::to_string(column) + std::to_string(row);
  }

  struct ProductionFixture {
    std::vector<std::string> absent;    // tiles without a file (their jobs stay Pending)
    std::vector<std::string> obsolete;  // completed jobs marked for update
    KVT::Vec3 origin{0, 0, 0};          // "SRSOrigin": model coordinates are relative to it
    std::string lodType;                // "LODType" when not empty
  };

  // An "LVX" production named `name` with a job per tile, submitted, whose files hold the façade
  // piece of every tile but the absent ones; the jobs of the written tiles are Completed. Empty
  // when written; otherwise what failed.
  std::string writeProduction(const std::string& name, const ProductionFixture& fixture,
                              MasterKernel::Production** made = nullptr) {
    MasterKernel::Project& p = kernelProject();
    p.setHasFile(true);
    // A queue per production: jobs submitted in the same second have the same file names.
    const std::filesystem::path queue =
        project->prepared->dir / ("queue" + std::to_string(recons->productions().size()));
    p.setJobQueuePath(queue);
    if (!KVT::createJobQueue(queue)) return "no job queue";
    auto* production = recons->addProduction(std::make_unique<MasterKernel::Production>(recons));
    production->setName(name);
    production->setDriverName("LVX");
    production->setDestination((project->prepared->dir / name).string());
    KVT::ptree options = production->driverOptions();
    if (!recons->srs().empty()) options.put("SRS", recons->srs());
    options.put("SRSOrigin", std::to_string(fixture.origin[0]) + "," +
                                 std::to_string(fixture.origin[1]) + "," +
                                 std::to_string(fixture.origin[2]));
    if (!fixture.lodType.empty()) options.put("LODType", fixture.lodType);
    production->setDriverOptions(options);
    for (int k = 0; k < recons->tileCount(); ++k)
      production->addJob(
          std::make_unique<MasterKernel::TileProductionJob>(production, recons->tile(k).name()));
    int submitted = 1;
    ScopedKernelLog log;
    const auto printed = capture([&] { submitted = production->submit(queue); });
    if (submitted != 0) {
      std::string lines;
      for (const std::string& line : log.lines) lines += line + "\n";
      return "the production was not submitted: " + printed.out + printed.err + lines;
    }
    // The files hold coordinates relative to the origin; the tiles' boxes do not.
    const KVT::Vec3& o = fixture.origin;
    facade.translate({-o[0], -o[1], -o[2]});
    const std::string failure = writeTiles(*production, fixture);
    facade.translate(o);
    if (!failure.empty()) return failure;
    if (made) *made = production;
    return {};
  }

  // A point of the survey where the block's tie points went: upright 200 m above the ellipsoid at
  // latitude 45.5, longitude 6.25, then into the reconstruction's SRS.
  KVT::Vec3 place(const KVT::Vec3& x) const {
    if (!placed_) return x;
    constexpr double kDegree = 3.14159265358979323846 / 180;
    const KVT::RigidTransform toECEF = KVT::Ellipsoid().enuToECEF(45.5 * kDegree, 6.25 * kDegree);
    const KVT::SRSTransformation toRecons("EPSG:4978", recons->srs());
    return toRecons.transformOrKeep(toECEF.apply(KVT::operator+(
        HerzJesusProject::upright() * x, KVT::Vec3{0, 0, HerzJesusProject::kHeight})));
  }

  // Where photo 0 was taken, in the reconstruction's SRS: it sees the whole façade.
  KVT::Vec3 photo0Centre() const {
    const auto& c = facade.cameras[0].C;
    return place({c[0], c[1], c[2]});
  }
  // The centroid of the façade facet nearest the middle of a tile, in the reconstruction's SRS.
  KVT::Vec3 facadePointIn(int column, int row) {
    const MasterKernel::TileBox& b = tile(column, row).d().tight;
    const KVT::Vec3 middle{(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2};
    KVT::Vec3 best = middle;
    double bestDistance = std::numeric_limits<double>::max();
    for (const KVT::TileFacet& facet : facade.facets) {
      KVT::Vec3 c{0, 0, 0};
      for (const auto& v : KVT::facetCorners(facet))
        for (int a = 0; a < 3; ++a)
          c[a] += (a == 0 ? v->point().x() : a == 1 ? v->point().y() : v->point().z()) / 3;
      double d = 0;
      for (int a = 0; a < 3; ++a) d += (c[a] - middle[a]) * (c[a] - middle[a]);
      if (d < bestDistance) bestDistance = d, best = c;
    }
    return best;
  }

  std::unique_ptr<HerzJesusProject> project;
  MasterKernel::Reconstruction* recons = nullptr;
  HerzJesusFacade facade;
  int along = 0;  // the horizontal axis of the columns

 private:
  std::string writeTiles(MasterKernel::Production& production, const ProductionFixture& fixture) {
    const MasterKernel::ProductionDriver* driver =
        MasterKernel::ProductionDriverManager::instance().driver("LVX");
    const MasterKernel::MeshProductionDriver* mesh =
        driver ? driver->driver()->asMeshDriver() : nullptr;
    if (!mesh) return "no mesh driver";
    KVT::TileExportOptions options;
    options.driverOptions = production.resolvedDriverOptions();
    const lvx::kernel::I3SNodeFrame frame;
    const KVT::Vec3& o = fixture.origin;
    for (int k = 0; k < recons->tileCount(); ++k) {
      const MasterKernel::InternalTile& tile = recons->tile(k);
      if (std::count(fixture.absent.begin(), fixture.absent.end(), tile.name())) continue;
      const MasterKernel::TileBox& b = tile.d().tight;
      MasterKernel::TileExportContext context;
      context.lodTreeType = MasterKernel::kLodTreeAdaptive;
      context.tileOutputPath = driver->tileOutputPath(production.destination(), tile.name());
      KVT::LODNode root;
      root.level = 14;
      root.region =
          boxRegion(b[0] - o[0], b[1] - o[1], b[2] - o[2], b[3] - o[0], b[4] - o[1], b[5] - o[2]);
      nameTileNodes(*mesh, context, root);
      std::vector<KVT::TileFacet> facets;
      KVT::facetsInRegion(facade.facets, root.region, facets);
      if (facets.empty()) return "no façade in " + tile.name();
      const KVT::TileModel model{facets, facade.textured, facade.images, root, frame, options};
      const auto printed = capture([&] { return mesh->produceTile(model); });
      if (!printed.ok) return "cannot write " + root.outputPath.string() + ": " + printed.err;
      MasterKernel::ProductionJob* job = production.job(tile.name());
      job->setStatus(MasterKernel::JobStatus::Completed);
      job->setObsolete(std::count(fixture.obsolete.begin(), fixture.obsolete.end(), tile.name()) >
                       0);
    }
    return {};
  }

  HerzJesusTiling() = default;
  bool placed_ = false;

  void build(bool placed) {
    MasterKernel::Block& b = block();
    recons = b.addReconstruction(std::make_unique<MasterKernel::Reconstruction>(&b, ""));
    recons->setName("Reconstruction 1");
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::numeric_limits<double>::max();
      hi[a] = std::numeric_limits<double>::lowest();
    }
    const auto extend = [&](const KVT::Vec3& p) {
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    };
    placed_ = placed;
    for (auto v = facade.polyhedron.vertices_begin(); v != facade.polyhedron.vertices_end(); ++v) {
      const KVT::Vec3 p = place({v->point().x(), v->point().y(), v->point().z()});
      v->point() = KVT::Point3(p[0], p[1], p[2]);
      extend(p);
    }
    // The façade stands upright: columns along its longer horizontal side, rows up its height,
    // each tile through its whole depth.
    along = hi[0] - lo[0] >= hi[1] - lo[1] ? 0 : 1;
    const int across = 1 - along;
    lo[across] -= 1;
    hi[across] += 1;
    MasterKernel::ROI roi;
    roi.setBox(MasterKernel::OptionalBox(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]));
    recons->setROI(roi);
    const double step = (hi[along] - lo[along]) / 3, rise = (hi[2] - lo[2]) / 3;
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column) {
        MasterKernel::InternalTile tile(recons);
        tile.setName(tileName(column, row));
        MasterKernel::TileBox& box = tile.d().tight;
        box = {lo[0], lo[1], lo[2] + row * rise, hi[0], hi[1], lo[2] + (row + 1) * rise};
        box[along] = lo[along] + column * step;
        box[along + 3] = lo[along] + (column + 1) * step;
        tile.d().record.status = static_cast<std::int32_t>(MasterKernel::TileStatus::Completed);
        recons->d().layout.tiles.push_back(tile);
      }
    // The tiles stand for a layout read from the project.
    recons->d().layoutOutOfDate = false;
  }
};

}  // namespace lvx::testing
