#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "core/property_tree.h"
#include "jobs/at_params.h"

namespace MasterKernel {

// How an AT treats one group of unknowns. The values are distinct bits, so a set of allowed
// policies is a bit mask of their integer values.
enum class EstimationPolicy : int { Compute = 1, Adjust = 2, AdjustWithinTolerance = 4, Keep = 8 };

// A policy and, with AdjustWithinTolerance only, its tolerance.
struct EstimationSetting {
  EstimationPolicy policy = EstimationPolicy::Compute;
  std::optional<double> tolerance;

  bool operator==(const EstimationSetting& o) const {
    return policy == o.policy && tolerance == o.tolerance;
  }
  bool operator!=(const EstimationSetting& o) const { return !(*this == o); }
};

// The seven groups of unknowns, in the order of the settings.
enum class EstimatedParameter : int {
  PhotoRotations = 0,
  PhotoCenters = 1,
  FocalLength = 2,
  PrincipalPoint = 3,
  RadialDistortion = 4,
  TangentialDistortion = 5,
  TiePoints = 6,
};
constexpr int kEstimatedParameterCount = 7;

enum class PairSelectionMode : int { Generic = 0, Exhaustive = 1 };
enum class KeyPointsDensity : int { Normal = 0, High = 1 };
enum class ComponentConstructionMode : int { OnePass = 0, MultiPass = 1 };

// What a user chooses for one AT: a policy per group of unknowns, three modes, the preset name
// and an optional AT parameter set. The choices are stored as the "Settings" element of the AT
// entry and of the AT job definition; the parameter set is stored apart (the block's preset
// file, or "AT.Settings.ATParams" of the job definition).
class ATSettings {
 public:
  ATSettings() { reset(); }
  ATSettings(const ATSettings&) = default;
  ATSettings& operator=(const ATSettings&) = default;
  virtual ~ATSettings() = default;

  // No parameter set, no preset name, the default policies (rotations, centres and tie points
  // Compute; focal, principal point and radial distortion Adjust; tangential distortion Keep)
  // and the first value of each mode.
  void reset();
  // A deep copy of the given set, or none.
  void setATParams(const std::optional<lvx::jobs::ATParams>& params) { atParams = params; }

  // The setting of one group of unknowns. An index outside 0 to 6 gives a spare Compute setting
  // of this object, reset at each such call, so writes through it reach nothing.
  EstimationSetting& policy(EstimatedParameter parameter);
  const EstimationSetting& policy(EstimatedParameter parameter) const;

  // The parameter sets, the seven settings and the three modes; not the preset name.
  bool operator==(const ATSettings& other) const;
  bool operator!=(const ATSettings& other) const { return !(*this == other); }

  // Reads the preset name, the seven policies and the three modes; every missing key is noted in
  // the context. A missing or rejected policy keeps its setting; a missing or unknown mode text
  // gives the mode's first value. The parameter set is not read here. Always true.
  bool readTree(const KVT::ptree& node, KVT::ReadingContext& context);
  // Appends "PresetName" (even empty), the seven policies and the three modes.
  void writeTree(KVT::ptree& node, KVT::WritingContext& context) const;

  // Stores the parameter set as an enciphered preset file (root "ATParams"); false, with no file
  // written, when there is none. Prints the store's errors on the error stream.
  bool saveParamsPreset(const std::filesystem::path& path) const;

  std::optional<lvx::jobs::ATParams> atParams;
  std::string presetName;  // UTF-8
  std::array<EstimationSetting, kEstimatedParameterCount> estimation;
  PairSelectionMode pairSelectionMode = PairSelectionMode::Generic;
  KeyPointsDensity keyPointsDensity = KeyPointsDensity::Normal;
  ComponentConstructionMode componentConstructionMode = ComponentConstructionMode::OnePass;

 private:
  EstimationSetting spare_;
};

// "Compute", "Adjust", "Keep", or "AdjustWithinTolerance" followed by any one character and a
// number (trailing text ignored); compared exactly. False for anything else, the setting
// untouched.
bool parseEstimationPolicy(const std::string& text, EstimationSetting& setting);
// "Compute", "Adjust", "AdjustWithinTolerance <tolerance>" (six significant digits), "Keep" for
// any other value. AdjustWithinTolerance without a tolerance is written "Adjust".
std::string formatEstimationPolicy(const EstimationSetting& setting);

// "Generic" 0 or "Exhaustive" 1; false for any other text, the mode untouched.
bool parsePairSelectionMode(const std::string& text, PairSelectionMode& mode);
// Each mode's text: its second value's name for 1, the first value's name for anything else.
std::string formatPairSelectionMode(PairSelectionMode mode);
std::string formatKeyPointsDensity(KeyPointsDensity mode);
std::string formatComponentConstructionMode(ComponentConstructionMode mode);

}  // namespace MasterKernel

namespace KVT {
// The AT settings as the element at the dotted key: a missing element is noted in the context
// ("Missing tag <key>") and gives false.
template <>
bool readChild<MasterKernel::ATSettings>(const ptree& tree, const std::string& key,
                                         MasterKernel::ATSettings& value, ReadingContext* context);
// Appends the element at the dotted key holding the settings.
template <>
void writeChild<MasterKernel::ATSettings>(ptree& tree, const std::string& key,
                                          const MasterKernel::ATSettings& value,
                                          WritingContext* context);
}  // namespace KVT
