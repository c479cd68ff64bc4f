#pragma once

// A production of a reconstruction in a scratch project, with tiles whose tight boxes the tests
// choose and one tile job per tile, for the tests of the drivers.

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "kernel/production/formats/tile_model.h"
#include "kernel/production/production.h"
#include "kernel/production/production_driver.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

struct ProductionFixture {
  TempDir dir;
  MasterKernel::Project project;
  MasterKernel::Block* block;
  MasterKernel::Reconstruction* recons;
  MasterKernel::Production* production;

  // A block placed on the globe has its local frame at latitude 45.5, longitude 6.25.
  explicit ProductionFixture(const std::string& driver, bool georeferenced = false) {
    project.setFilePath(dir / "P.lvp");
    block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
    if (georeferenced) {
      block->setPositioningLevel(MasterKernel::PositioningLevel::Georeferenced);
      block->privatePart().enuOrigin = std::make_pair(45.5, 6.25);
    }
    setMedianResolution(0.05);
    recons = block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
    production = recons->addProduction(std::make_unique<MasterKernel::Production>(recons));
    production->setDriverName(driver);
    production->setDestination((dir / "Out").string());
  }

  // The block's cached ground resolutions stand in for its photos.
  void setMedianResolution(double median) {
    block->privatePart().minRes = block->privatePart().medRes = block->privatePart().maxRes =
        median;
  }

  // A tile of the layout (as read from a project) with the box {xmin, ymin, zmin, xmax, ymax,
  // zmax}, and its job.
  MasterKernel::InternalTile& addTile(const std::string& name, const std::array<double, 6>& box,
                                      bool withJob = true) {
    MasterKernel::InternalTile tile(recons);
    tile.setName(name);
    tile.d().tight = box;
    recons->d().layout.tiles.push_back(tile);
    recons->d().layoutOutOfDate = false;  // the tiles stand for a layout read from the project
    if (withJob)
      production->addJob(std::make_unique<MasterKernel::TileProductionJob>(production, name));
    return recons->d().layout.tiles.back();
  }

  void setOption(const std::string& key, const std::string& value) {
    KVT::ptree options = production->driverOptions();
    options.put(key, value);
    production->setDriverOptions(options);
  }
};

// Names the files of a tile's nodes as the driver does, from their identifiers: the child numbers
// from the tile's root (empty).
inline void nameTileNodes(const MasterKernel::MeshProductionDriver& driver,
                          const MasterKernel::TileExportContext& context, KVT::LODNode& node,
                          const std::string& id = "") {
  node.outputPath = driver.tileFileName({node.level, id, &context});
  for (std::size_t k = 0; k < node.children.size(); ++k)
    nameTileNodes(driver, context, *node.children[k], id + std::to_string(k));
}

}  // namespace lvx::testing
