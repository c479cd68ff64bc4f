#pragma once

// A production of four tiles, each the herz-jesus façade tile with a root and two children,
// placed side by side and written by the suite's own format driver after the production was
// submitted, georeferenced in "EPSG:32632" with the origin (500000, 5400000, 100).

#include <string>
#include <vector>

#include "jobs/job_queue.h"
#include "kernel/production/drivers/driver_testing.h"
#include "kernel/production/formats/herz_jesus_facade_testing.h"
#include "kernel/production/formats/tile_testing.h"
#include "kernel/production/production_driver.h"
#include "testing/capture.h"

namespace lvx::testing {

// The root over the façade and two children over its halves along its longest side.
inline void makeFacadeTree(KVT::LODNode& root, const KVT::Box3& box) {
  const double lo[3] = {box.xmin() - 0.01, box.ymin() - 0.01, box.zmin() - 0.01};
  const double hi[3] = {box.xmax() + 0.01, box.ymax() + 0.01, box.zmax() + 0.01};
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
  root.level = 14;
  root.region = lvx::testing::boxRegion(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  for (int half = 0; half < 2; ++half) {
    double a[3] = {lo[0], lo[1], lo[2]}, b[3] = {hi[0], hi[1], hi[2]};
    const double middle = (lo[axis] + hi[axis]) / 2;
    (half == 0 ? b : a)[axis] = middle;
    KVT::LODNode& child = root.addChild();
    child.region = lvx::testing::boxRegion(a[0], a[1], a[2], b[0], b[1], b[2]);
  }
}

// Empty when the production was written; otherwise what failed. Moves the façade.
inline std::string writeFacadeProduction(ProductionFixture& f, HerzJesusFacade& facade) {
  f.project.setHasFile(true);
  f.project.setJobQueuePath(f.dir / "queue");
  if (!KVT::createJobQueue(f.dir / "queue")) return "no job queue";
  f.setOption("SRS", "EPSG:32632");
  f.setOption("SRSOrigin", "500000,5400000,100");
  const KVT::Box3 box = KVT::facetsBoundingBox(facade.facets);
  const double step = box.xmax() - box.xmin() + 1.0;
  for (int k = 0; k < 4; ++k)
    f.addTile("Tile_" + std::to_string(k), {box.xmin() + k * step, box.ymin(), box.zmin(),
                                            box.xmax() + k * step, box.ymax(), box.zmax()});
  {
    Quiet quiet;
    if (f.production->submit({}) != 0) return "the production was not submitted";
  }
  const MasterKernel::ProductionDriver* driver =
      MasterKernel::ProductionDriverManager::instance().driver("LVX");
  const MasterKernel::MeshProductionDriver* mesh =
      driver ? driver->driver()->asMeshDriver() : nullptr;
  if (!mesh) return "no mesh driver";
  KVT::TileExportOptions options;
  options.driverOptions = f.production->resolvedDriverOptions();
  for (int k = 0; k < 4; ++k) {
    MasterKernel::TileExportContext context;
    context.lodTreeType = MasterKernel::kLodTreeAdaptive;
    context.tileOutputPath =
        driver->tileOutputPath(f.production->destination(), "Tile_" + std::to_string(k));
    KVT::LODNode root;
    makeFacadeTree(root, KVT::facetsBoundingBox(facade.facets));
    nameTileNodes(*mesh, context, root);
    const lvx::kernel::I3SNodeFrame frame;
    for (const KVT::LODNode* node : {&root, root.children[0].get(), root.children[1].get()}) {
      std::vector<KVT::TileFacet> facets;
      if (node->parent)
        KVT::facetsInRegion(facade.facets, node->region, facets);
      else
        facets = facade.facets;
      if (facets.empty()) return "an empty node";
      const KVT::TileModel model{facets, facade.textured, facade.images, *node, frame, options};
      const auto printed = capture([&] { return mesh->produceTile(model); });
      if (!printed.ok) return "cannot write " + node->outputPath.string() + ": " + printed.err;
    }
    facade.translate({step, 0, 0});
  }
  return {};
}

}  // namespace lvx::testing
