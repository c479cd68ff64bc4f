#pragma once

// A georeferenced survey (latitude 45.5, longitude 6.25) in UTM zone 32, or a survey in its own
// frame, cut into square tiles of the given size (none: one tile), for the tests of the
// production wizard and its submission.

#include <gtest/gtest.h>

#include <memory>

#include "kernel/reconstruction/prepared_block_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/tiling_settings.h"
#include "testing/capture.h"

namespace lvx::master {

struct TiledSurvey {
  TiledSurvey(bool georeferenced, double tileSize) : prepared(georeferenced) {
    reconstruction = prepared.block->addReconstruction(
        std::make_unique<MasterKernel::Reconstruction>(prepared.block, ""));
    lvx::testing::capture([&] {
      if (georeferenced) {
        EXPECT_TRUE(reconstruction->setSrs("EPSG:32632"));
      }
      MasterKernel::TilingSettings tiling = reconstruction->tiling();
      if (tileSize > 0) {
        tiling.mode = MasterKernel::TilingMode::RegularPlanarGrid;
        tiling.tileSize = tileSize;
      }
      reconstruction->setTiling(tiling);
      reconstruction->updateLayout();
    });
  }
  lvx::testing::PreparedProject prepared;
  MasterKernel::Reconstruction* reconstruction = nullptr;
};

}  // namespace lvx::master
