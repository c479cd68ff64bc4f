#pragma once

// The drivers that write a tile as a tree of 3D model files, one file per level-of-detail node:
// the reference model kept inside the suite, the suite's own paged format, the scene-graph
// library's native format, OBJ, and the LOD tree exchange format.

#include "kernel/production/production_driver.h"

namespace MasterKernel {

// The reference 3D model: nothing is written, the tiles themselves are the model.
class Internal_productionDriver : public MeshProductionDriver {
 public:
  std::string key() const override { return "Internal"; }
  std::string displayName() const override;
  std::string description() const override;
  void declareOptions(KVT::ptree& tree) const override;
  int productionKind() const override { return 1; }
  bool hasCapability(const std::string& name) const override;
  // 2 (geometry and texture) when the resolved TextureEnabled is true, else 1.
  int processingLevel(const Production& production) const override;
  // The resolved TextureEnabled; false when absent.
  bool usesColorEqualization(const Production& production) const override;
  bool writeMetadata(const Production& production) const override;
  std::filesystem::path tileFileName(const TileNodeReference& node) const override;
  bool produceTile(const KVT::TileModel& model) const override;
};

// Tiles as ".lvx" roots with ".kvt" nodes below, opened together through one scene file.
class LVX_productionDriver : public MeshProductionDriver {
 public:
  std::string key() const override { return "LVX"; }
  std::string displayName() const override;
  std::string description() const override;
  void declareOptions(KVT::ptree& tree) const override;
  int productionKind() const override { return 1; }
  bool hasCapability(const std::string& name) const override;
  bool isOutputExtension(const std::string& extension) const override;
  // Destination / "<production name>.lvx".
  std::filesystem::path sceneFileName(const Production& production) const override;
  // Writes the scene file listing every tile of the production.
  bool finalize(const Production& production) const override;
  std::filesystem::path tileFileName(const TileNodeReference& node) const override;
  bool produceTile(const KVT::TileModel& model) const override;
};

class OSGB_productionDriver : public MeshProductionDriver {
 public:
  std::string key() const override { return "OSGB"; }
  std::string displayName() const override;
  std::string description() const override;
  void declareOptions(KVT::ptree& tree) const override;
  int productionKind() const override { return 1; }
  bool hasCapability(const std::string& name) const override;
  bool isOutputExtension(const std::string& extension) const override;
  std::filesystem::path tileFileName(const TileNodeReference& node) const override;
  bool produceTile(const KVT::TileModel& model) const override;
};

class OBJ_productionDriver : public MeshProductionDriver {
 public:
  std::string key() const override { return "OBJ"; }
  std::string displayName() const override;
  std::string description() const override;
  void declareOptions(KVT::ptree& tree) const override;
  int productionKind() const override { return 1; }
  bool hasCapability(const std::string& name) const override;
  bool isOutputExtension(const std::string& extension) const override;
  std::filesystem::path tileFileName(const TileNodeReference& node) const override;
  bool produceTile(const KVT::TileModel& model) const override;
};

// COLLADA nodes under a root written at submission by the tree export tool.
class LODTreeExport_productionDriver : public MeshProductionDriver {
 public:
  std::string key() const override { return "LODTreeExport"; }
  std::string displayName() const override;
  std::string description() const override;
  std::string formatKey() const override { return "dae"; }
  void declareOptions(KVT::ptree& tree) const override;
  int productionKind() const override { return 1; }
  bool hasCapability(const std::string& name) const override;
  bool isOutputExtension(const std::string& extension) const override;
  // "metadata.xml" with the SRS option of a georeferenced reconstruction and the internal origin
  // in it; neither otherwise.
  bool writeMetadata(const Production& production) const override;
  // Runs the tree export tool in this process to write the root of the tree.
  bool finalize(const Production& production) const override;
  std::filesystem::path tileFileName(const TileNodeReference& node) const override;
  bool produceTile(const KVT::TileModel& model) const override;
};

// Point clouds; the reconstruction worker's own point-cloud export writes the files.
class LAS_productionDriver : public PointCloudProductionDriver {
 public:
  std::string key() const override { return "LAS"; }
  std::string displayName() const override;
  std::string description() const override;
  void declareOptions(KVT::ptree& tree) const override;
  int productionKind() const override { return 0; }
  bool hasCapability(const std::string& name) const override;
  bool isOutputExtension(const std::string& extension) const override;
};

}  // namespace MasterKernel
