#pragma once

// Tiles in the native scene-graph format, each in a local frame centred on its tile, together
// with a project of the 3D GIS viewer that shows them as one point layer: a point per tile whose
// 3D object is the tile's root file, over a flat elevation grid.

#include "core/rigid_transform.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/drivers/mesh_drivers.h"

namespace MasterKernel {

class SpacEyes3D_productionDriver : public OSGB_productionDriver {
 public:
  std::string key() const override { return "SpacEyes3D"; }
  std::string displayName() const override;
  std::string description() const override;
  std::string formatKey() const override { return "osgb"; }
  void declareOptions(KVT::ptree& tree) const override;
  // Writes "layer.lay" and "project.gvw" in the destination and "tile_index.txt",
  // "tile_index.sad" and "base.asc" in its "project_files" folder, with CR LF line ends. False
  // when a folder cannot be made, a system is refused, no tile has a complete box or a file
  // cannot be written (files written before stay; a file that fails keeps its previous content),
  // after a line on the error stream.
  bool finalize(const Production& production) const override;
  // Writes the node with the centre of its tile's box as origin (see writeTileSceneAtTileCentre).
  bool produceTile(const KVT::TileModel& model) const override;
  // produceTile in turn: the scene driver's batch would write without the tile's centre.
  std::size_t produceTiles(const std::vector<const KVT::TileModel*>& models) const override {
    return MeshProductionDriver::produceTiles(models);
  }

  // The centre of the box between the two corners, mapped (kept when the mapping fails).
  static KVT::Vec3 tileCenter(const KVT::SRSTransformation& transformation, const KVT::Vec3& min,
                              const KVT::Vec3& max);
};

}  // namespace MasterKernel
