#pragma once

// The raster driver: its productions describe an orthophoto and a surface model of a ground
// area. No program of the suite writes the rasters; the driver declares and proposes their
// options, names the files that belong to a job and follows tile resets.

#include "kernel/production/production_driver.h"

namespace MasterKernel {

class OrthoDSM_productionDriver : public ProductionDriver_private {
 public:
  std::string key() const override { return "Orthophoto/DSM"; }
  std::string displayName() const override { return key(); }
  std::string description() const override;
  void declareOptions(KVT::ptree& tree) const override;
  int productionKind() const override { return 2; }
  // "Extent": the rectangle of the reconstruction's tile boxes in the production's system;
  // "SamplingDistance": the block's median ground resolution in that system, two significant
  // digits; other options as every driver proposes them. Lines go to the error stream.
  KVT::ptree defaultOptionValue(const std::string& name,
                                const Production& production) const override;
  bool hasCapability(const std::string& name) const override;
  // The rasters of all jobs lie in the output directory itself.
  std::filesystem::path outputSubDirectory(const std::filesystem::path& outputDirectory,
                                           const std::string& jobName) const override;
  // Empty: a raster job has no single main file.
  std::filesystem::path tileOutputPath(const std::filesystem::path& outputDirectory,
                                       const std::string& jobName) const override;
  // 2 only for an enabled orthophoto coloured from the reference model's texture.
  int processingLevel(const Production& production) const override;
  // True for an enabled orthophoto of colour source "OptimizedComputation".
  bool usesColorEqualization(const Production& production) const override;
  // The raster files of the job in the shared directory: a raster extension, and a stem that is
  // the job name or starts with it followed by "_" or "." (letter case ignored on both sides). An
  // empty name has no files. False after a line on the error stream when the directory cannot be
  // listed.
  bool tileOutputFiles(const std::filesystem::path& directory, const std::string& jobName,
                       std::vector<std::filesystem::path>& files) const override;
  // With the geometry reset (flag 2), the tile's entry in the production's working folder goes to
  // a trash name, to be deleted later.
  void tileReset(const Production& production, const InternalTile& tile,
                 int resetFlags) const override;
  const OrthoDSM_productionDriver* asOrthoDSMDriver() const override { return this; }
  // False: a raster production needs its jobs from the block file.
  bool allowsSubmissionWithoutJobs(const Production& production) const override;
  bool isOutputExtension(const std::string& extension) const override;

 private:
  // The rectangle of the corners of the reconstruction's tile boxes in the production's system;
  // an empty tree without a tile, or after a "Warning: " line on the error stream when a corner
  // cannot be transformed.
  KVT::ptree proposedExtent(const Production& production) const;
};

}  // namespace MasterKernel
