#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/property_tree.h"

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
  // go into the job's definition; nothing by default.
  virtual void tileExtraData(const ProductionJob& job, KVT::ptree& options) const;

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

// Handle of a registered driver; it does not own the driver (the registry does).
class ProductionDriver {
 public:
  explicit ProductionDriver(ProductionDriver_private* driver) : driver_(driver) {}
  virtual ~ProductionDriver() = default;

  std::string name() const { return driver_->key(); }
  ProductionDriver_private* driver() const { return driver_; }

 private:
  ProductionDriver_private* driver_;
};

// The process-wide registry of export drivers, in registration order.
class ProductionDriverManager {
 public:
  static ProductionDriverManager& instance();
  virtual ~ProductionDriverManager();
  ProductionDriverManager(const ProductionDriverManager&) = delete;
  ProductionDriverManager& operator=(const ProductionDriverManager&) = delete;

  // The first registered driver whose key equals the name; null when none.
  const ProductionDriver* driver(const std::string& name) const;
  int driverCount() const { return static_cast<int>(handles_.size()); }
  const ProductionDriver& driverAt(int index) const { return *handles_.at(index); }

  // Takes the driver; the registry keeps it as long as it lives.
  void registerDriver(std::unique_ptr<ProductionDriver_private> driver);

 private:
  ProductionDriverManager() = default;

  std::vector<std::unique_ptr<ProductionDriver_private>> drivers_;
  std::vector<std::unique_ptr<ProductionDriver>> handles_;
};

}  // namespace MasterKernel
