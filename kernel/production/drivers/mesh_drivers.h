#pragma once

// The drivers that write a tile as a tree of 3D model files, one file per level-of-detail node:
// the reference model kept inside the suite, the suite's own paged format, the scene-graph
// library's native format, OBJ, and the LOD tree exchange format; and the point-cloud driver.
// What sets these formats apart is one row of a table each; a class adds only what its format
// does beyond that.

#include <string>
#include <vector>

#include "kernel/production/production_driver.h"

namespace MasterKernel {

// How a driver names the file of one level-of-detail node of a tile.
enum class NodeFileNaming {
  TileExtension,          // the naming rule with the extension of the tile's main file
  RootThenTileExtension,  // the tile's main file for the root node, the rule above below it
  RootThenKvt,            // the tile's main file for the root node, ".kvt" files below it
};

// One format driver's answers.
struct FormatDriverRow {
  const char* key;
  const char* displayName;
  const char* description;
  int productionKind;
  void (*declareOptions)(KVT::ptree& tree);
  bool (*hasCapability)(const std::string& name);
  std::vector<std::string> outputExtensions;         // compared whole and case-sensitive
  NodeFileNaming naming;                             // mesh drivers only
  bool (*produceTile)(const KVT::TileModel& model);  // mesh drivers only
  // Several nodes at once (see MeshProductionDriver::produceTiles); null: produceTile in turn.
  std::size_t (*produceTiles)(const std::vector<const KVT::TileModel*>& models);
};

// The row of the driver with that key among "Internal", "LVX", "OSGB", "OBJ", "LODTreeExport"
// and "LAS"; std::out_of_range for any other key.
const FormatDriverRow& formatDriverRow(const std::string& key);

// A driver that answers from its row.
template <typename Base>
class RowDriver : public Base {
 public:
  explicit RowDriver(const std::string& key) : row_(formatDriverRow(key)) {}

  std::string key() const override { return row_.key; }
  std::string displayName() const override { return row_.displayName; }
  std::string description() const override { return row_.description; }
  void declareOptions(KVT::ptree& tree) const override { row_.declareOptions(tree); }
  int productionKind() const override { return row_.productionKind; }
  bool hasCapability(const std::string& name) const override { return row_.hasCapability(name); }
  bool isOutputExtension(const std::string& extension) const override {
    for (const std::string& own : row_.outputExtensions)
      if (own == extension) return true;
    return false;
  }

 protected:
  const FormatDriverRow& row_;
};

class MeshRowDriver : public RowDriver<MeshProductionDriver> {
 public:
  using RowDriver::RowDriver;
  std::filesystem::path tileFileName(const TileNodeReference& node) const override;
  bool produceTile(const KVT::TileModel& model) const override { return row_.produceTile(model); }
  std::size_t produceTiles(const std::vector<const KVT::TileModel*>& models) const override;
};

// The reference 3D model: nothing is written, the tiles themselves are the model.
class Internal_productionDriver : public MeshRowDriver {
 public:
  Internal_productionDriver() : MeshRowDriver("Internal") {}
  // 2 (geometry and texture) when the resolved TextureEnabled is true, else 1.
  int processingLevel(const Production& production) const override;
  // The resolved TextureEnabled; false when absent.
  bool usesColorEqualization(const Production& production) const override;
  bool writeMetadata(const Production& production) const override;
};

// Tiles as ".lvx" roots with ".kvt" nodes below, opened together through one scene file.
class LVX_productionDriver : public MeshRowDriver {
 public:
  LVX_productionDriver() : MeshRowDriver("LVX") {}
  // Destination / "<production name>.lvx".
  std::filesystem::path sceneFileName(const Production& production) const override;
  // Writes the scene file listing every tile of the production.
  bool finalize(const Production& production) const override;
};

class OSGB_productionDriver : public MeshRowDriver {
 public:
  OSGB_productionDriver() : MeshRowDriver("OSGB") {}
};

class OBJ_productionDriver : public MeshRowDriver {
 public:
  OBJ_productionDriver() : MeshRowDriver("OBJ") {}
};

// COLLADA nodes under a root written at submission by the tree export tool.
class LODTreeExport_productionDriver : public MeshRowDriver {
 public:
  LODTreeExport_productionDriver() : MeshRowDriver("LODTreeExport") {}
  std::string formatKey() const override { return "dae"; }
  // "metadata.xml" with the SRS option of a georeferenced reconstruction and the internal origin
  // in it; neither otherwise.
  bool writeMetadata(const Production& production) const override;
  // Runs the tree export tool in this process to write the root of the tree.
  bool finalize(const Production& production) const override;
};

// Point clouds; the reconstruction worker's own point-cloud export writes the files.
class LAS_productionDriver : public RowDriver<PointCloudProductionDriver> {
 public:
  LAS_productionDriver() : RowDriver("LAS") {}
};

}  // namespace MasterKernel
