#pragma once

// What a tile job reads from its definition before it computes anything: folders, precision,
// driver and options, processing parameters, reference systems and the tile's regions, checked
// so that the job can be done at all.

#include <filesystem>
#include <memory>
#include <string>

#include "core/property_tree.h"
#include "geodesy/region.h"
#include "geodesy/srs_transformation.h"
#include "jobs/recons_params.h"
#include "reconstruction/job/precision_presets.h"

namespace KVT {
class EngineProcess;
}
namespace MasterKernel {
class ProductionDriver;
}

namespace lvx::reconstruction {

struct TileJobSettings {
  std::string blockId;
  std::string reconstructionId;
  std::filesystem::path projectPath;
  std::filesystem::path itemPath;
  std::filesystem::path cachePath;
  Precision precision = Precision::Highest;
  bool closed = false;  // hole filling "AllHoles"
  bool textureEnabled = true;
  bool touchupEnabled = false;
  std::string lodType = "None";
  bool doublePrecision = false;
  std::string driverName;
  const MasterKernel::ProductionDriver* driver = nullptr;
  std::filesystem::path destination;
  std::filesystem::path outputDirectory;  // the driver's folder of this tile's files
  lvx::jobs::ReconsParams params;

  std::string internalSRS;        // "ENU:<lat>,<lon>", or empty
  std::string reconstructionSRS;  // the reconstruction's own system
  std::string targetSRS;          // the export's system
  std::string localOrigin;        // "<lat> <lon>" of the internal system, or empty
  std::string srsOrigin;          // "<x> <y> <z>", or empty
  // With an internal frame: reconstruction to internal system and back.
  bool internalFrame = false;
  std::shared_ptr<const KVT::SRSTransformation> toInternal;
  std::shared_ptr<const KVT::SRSTransformation> fromInternal;

  KVT::Region tightRegion;
  KVT::Region overlappingRegion;

  // Derived folders: <project folder>/"Project files"/<block>/<reconstruction>/<tile> and
  // <project folder>/"Project files"/<block>/"images".
  std::string tileName;
  std::filesystem::path reconstructionFolder;
  std::filesystem::path tileFolder;
  std::filesystem::path imageFolder;
};

// Reads the settings from the subtree under "JobDefinition" (its "Project.Block",
// "Reconstruction", "Production" and "Job" must exist: std::exception otherwise) and checks them
// in the job's stage. Prints "Params successfully loaded." when the job has parameters, then the
// input summary and the parameters, on the standard output. A refusal prints one "Error: " line
// on the error stream, sends the job's failure and gives 1; 0 when the job can go on.
int readTileJobSettings(const KVT::ptree& definition, KVT::EngineProcess& job,
                        TileJobSettings& settings);

}  // namespace lvx::reconstruction
