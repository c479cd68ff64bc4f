#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "kernel/production/driver_options.h"
#include "kernel/production/output_naming.h"

namespace KVT {
struct TileModel;
}

namespace MasterKernel {

class Production;
class ProductionJob;
class InternalTile;
class MeshProductionDriver;
class PointCloudProductionDriver;
class OrthoDSM_productionDriver;

// What an export driver answers about one production. A driver object carries no data: every
// answer comes from its class and its arguments. The defaults below are those of a mesh format
// without production-level files beyond "metadata.xml".
class ProductionDriver_private {
 public:
  virtual ~ProductionDriver_private() = default;

  // The key stored as a production's DriverName.
  virtual std::string key() const = 0;
  virtual std::string displayName() const { return key(); }
  virtual std::string description() const { return {}; }
  // The key in lower case; the extension of a tile's main file.
  virtual std::string formatKey() const;
  // Appends the driver's option declarations; none by default.
  virtual void declareOptions(KVT::ptree& declarations) const;
  // 0 point cloud, 1 3D mesh, 2 raster.
  virtual int productionKind() const = 0;

  // Completes stored options in place: declared defaults, then the proposed SRS and origin.
  virtual void resolveOptions(KVT::ptree& options, const Production& production) const;
  virtual std::string srs(const Production& production) const;
  virtual std::string srsOrigin(const Production& production, const std::string& srs) const;
  // The value proposed for one option; an empty tree and a warning for an undeclared one.
  virtual KVT::ptree defaultOptionValue(const std::string& name,
                                        const Production& production) const;
  virtual bool hasCapability(const std::string& capability) const;

  // output directory / "Data" / job name, and the job's main file in it.
  virtual std::filesystem::path outputSubDirectory(const std::filesystem::path& outputDirectory,
                                                   const std::string& jobName) const;
  virtual std::filesystem::path tileOutputPath(const std::filesystem::path& outputDirectory,
                                               const std::string& jobName) const;

  // The tile processing level the production's output depends on: 1 the tile's geometry, 2 its
  // geometry and texture.
  virtual int processingLevel(const Production& production) const;
  // Whether the output takes its colours through the reconstruction's colour equalization.
  virtual bool usesColorEqualization(const Production& production) const;
  // Values only this job's tile needs, added to a copy of the resolved options just before they
  // go into the job's definition; nothing by default. False fails the job's submission.
  virtual bool tileExtraData(const ProductionJob& job, KVT::ptree& options) const;

  // The files of the directory that belong to the job (by name prefix and output extension).
  // False, with a line on the error stream, when the directory cannot be listed.
  virtual bool tileOutputFiles(const std::filesystem::path& directory, const std::string& jobName,
                               std::vector<std::filesystem::path>& files) const;
  // Removes those files; false when the directory cannot be listed.
  virtual bool deleteOutputs(const std::filesystem::path& directory,
                             const std::string& jobName) const;
  // Called for every completed job of the production that covers a tile being reset, with the
  // tile's reset parts; nothing by default.
  virtual void tileReset(const Production& production, const InternalTile& tile,
                         int resetParts) const;

  virtual const MeshProductionDriver* asMeshDriver() const { return nullptr; }
  virtual const PointCloudProductionDriver* asPointCloudDriver() const { return nullptr; }
  virtual const OrthoDSM_productionDriver* asOrthoDSMDriver() const { return nullptr; }

  // Asked only when the production has no job.
  virtual bool allowsSubmissionWithoutJobs(const Production& production) const;
  // Puts the declared defaults where the options have no value yet.
  virtual void optionDefaults(KVT::ptree& options) const;
  // Extensions (lower case, without the dot) of the files a job writes.
  virtual bool isOutputExtension(const std::string& extension) const;
  // The single file through which the whole production is opened; empty when none.
  virtual std::filesystem::path sceneFileName(const Production& production) const;
  // Production-level files written at every submission, before any job is queued: metadata
  // first, then the rest; false stops the submission.
  virtual bool finalize(const Production& production) const;
  virtual bool writeMetadata(const Production& production) const;
};

// A driver that writes a tile as one file per level-of-detail node (reached through
// asMeshDriver).
class MeshProductionDriver : public ProductionDriver_private {
 public:
  const MeshProductionDriver* asMeshDriver() const override { return this; }
  // The file of one level-of-detail node of a tile.
  virtual std::filesystem::path tileFileName(const TileNodeReference& node) const = 0;
  // Writes one level-of-detail node of a tile; false on failure (the tile's export fails).
  virtual bool produceTile(const KVT::TileModel& model) const = 0;
  // Writes level-of-detail nodes of one tile in their order, as produceTile does one after the
  // other, and stops at the first failure; the number of nodes written. A driver may prepare
  // several nodes at once.
  virtual std::size_t produceTiles(const std::vector<const KVT::TileModel*>& models) const;
};

// A driver of point clouds; the reconstruction worker's own point-cloud export writes them.
class PointCloudProductionDriver : public ProductionDriver_private {
 public:
  const PointCloudProductionDriver* asPointCloudDriver() const override { return this; }
};

// The one answer of the drivers that write paged mesh trees: the texture can be left out, and
// the level of detail and the spatial reference system can be chosen.
bool hasTiledMeshCapability(const std::string& name);

// What the option proposals need of the production's reconstruction (nothing without one).
ReconstructionFrame reconstructionFrame(const Production& production);
// The names of the production's tiles, in the reconstruction's layout order.
std::vector<std::string> tileNames(const Production& production);

// Whether the declarations have a node at the dotted key.
bool declaresOption(const KVT::ptree& declarations, const std::string& option);
// The "Name" of the option's first "Item" whose "Value" is exactly the value and that has a
// "Name"; empty when the option is not declared or no item matches.
std::string optionItemName(const KVT::ptree& declarations, const std::string& option,
                           const std::string& value);

// Handle of a registered driver; it does not own the driver (the registry does). It forwards the
// questions the production definition pages ask.
class ProductionDriver {
 public:
  explicit ProductionDriver(ProductionDriver_private* driver) : driver_(driver) {}
  virtual ~ProductionDriver() = default;

  std::string name() const { return driver_->key(); }
  std::string displayName() const { return driver_->displayName(); }
  std::string description() const { return driver_->description(); }
  std::string formatKey() const { return driver_->formatKey(); }
  void declareOptions(KVT::ptree& declarations) const { driver_->declareOptions(declarations); }
  int productionKind() const { return driver_->productionKind(); }
  bool hasCapability(const std::string& name) const { return driver_->hasCapability(name); }
  std::filesystem::path outputSubDirectory(const std::filesystem::path& outputDirectory,
                                           const std::string& jobName) const {
    return driver_->outputSubDirectory(outputDirectory, jobName);
  }
  std::filesystem::path tileOutputPath(const std::filesystem::path& outputDirectory,
                                       const std::string& jobName) const {
    return driver_->tileOutputPath(outputDirectory, jobName);
  }
  ProductionDriver_private* driver() const { return driver_; }

 private:
  friend class ProductionDriverManager;
  ProductionDriver_private* driver_;
};

// The process-wide registry of export drivers, in registration order. It is filled with the nine
// drivers on first use (on the main thread) and only read afterwards.
class ProductionDriverManager {
 public:
  static ProductionDriverManager& instance();
  virtual ~ProductionDriverManager();
  ProductionDriverManager(const ProductionDriverManager&) = delete;
  ProductionDriverManager& operator=(const ProductionDriverManager&) = delete;

  // The first registered driver whose key equals the name (whole and case-sensitive); null when
  // none.
  const ProductionDriver* driver(const std::string& name) const;
  const std::vector<std::unique_ptr<ProductionDriver>>& drivers() const { return handles_; }

  // Takes the driver, appended unless a driver of the same key is registered (the first stays).
  void registerDriver(std::unique_ptr<ProductionDriver_private> driver);
  // For a program's start-up, before any driver is used: the driver takes the place (and the
  // handle) of the one registered under its key, which is destroyed; appended when none is.
  void replaceDriver(std::unique_ptr<ProductionDriver_private> driver);

 private:
  ProductionDriverManager() = default;

  std::vector<std::unique_ptr<ProductionDriver_private>> drivers_;
  std::vector<std::unique_ptr<ProductionDriver>> handles_;
};

}  // namespace MasterKernel
