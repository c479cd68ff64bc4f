#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/property_tree.h"
#include "jobs/recons_params.h"

namespace MasterKernel {

// What a user chooses for a reconstruction: a preset name, three modes and an optional parameter
// set. The modes are stored as the "Settings" element of a reconstruction entry; the parameter
// set is stored apart (the reconstruction's preset file, or "Settings.ReconsParams" of a job
// definition).
class ReconstructionSettings {
 public:
  enum class PairSelectionMode : int { Generic = 0, ForStructuredAerialDataset = 1 };
  enum class GeometryPrecisionMode : int { Medium = 0, High = 1, Highest = 2, Ultra = 3 };
  enum class HoleFillingMode : int { SmallHoles = 0, AllHoles = 1 };

  ReconstructionSettings() = default;
  ReconstructionSettings(const ReconstructionSettings&) = default;
  ReconstructionSettings& operator=(const ReconstructionSettings&) = default;
  virtual ~ReconstructionSettings() = default;

  // A deep copy of the given set, or none.
  void setReconsParams(const std::optional<lvx::jobs::ReconsParams>& params) {
    reconsParams = params;
  }

  // The modes and the parameter sets (both none, or both present and equal); the preset name
  // takes no part.
  bool operator==(const ReconstructionSettings& other) const;
  bool operator!=(const ReconstructionSettings& other) const { return !(*this == other); }
  // Same pair selection mode, and SelectPairsParams groups both absent (no parameter set counts
  // as absent) or both present and equal.
  bool hasSamePairSelection(const ReconstructionSettings& other) const;

  // Reads "PresetName", "PairSelectionMode", "GeometryPrecisionMode" and "HoleFillingMode"; a
  // missing key is noted in the context and keeps the field; unknown mode texts keep it too,
  // unless the older keys "IsOptimizedForStructuredAerialFlight" (a flag) or "GeometryPrecision"
  // (a number: 1 is High, any other Highest) decide. False, with the context's error set, when an
  // older key's text does not convert: the enclosing file then fails.
  bool readTree(const KVT::ptree& node, KVT::ReadingContext& context);
  // Appends the four keys; the parameter set is not part of this element.
  void writeTree(KVT::ptree& node, KVT::WritingContext& context) const;

  // Stores the parameter set as an enciphered preset file (root "ReconsParams"); false, with no
  // file written, when there is none. Prints the store's errors on the error stream.
  bool saveParamsPreset(const std::filesystem::path& path) const;

  std::optional<lvx::jobs::ReconsParams> reconsParams;
  std::string presetName;  // UTF-8
  HoleFillingMode holeFillingMode = HoleFillingMode::SmallHoles;
  PairSelectionMode pairSelectionMode = PairSelectionMode::Generic;
  GeometryPrecisionMode geometryPrecisionMode = GeometryPrecisionMode::Highest;
};

// "Medium" 0, "High" 1, "Highest" 2, "Ultra" 3, compared exactly; false for any other text, the
// mode untouched.
bool parseGeometryPrecisionMode(const std::string& text,
                                ReconstructionSettings::GeometryPrecisionMode& mode);
// The mode's text; any value other than 0, 1 and 3 gives "Highest".
std::string geometryPrecisionModeName(ReconstructionSettings::GeometryPrecisionMode mode);

}  // namespace MasterKernel
