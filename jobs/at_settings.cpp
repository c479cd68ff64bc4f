#include "jobs/at_settings.h"

#include <locale>
#include <sstream>

namespace MasterKernel {

namespace {

const char* const kPolicyKeys[kEstimatedParameterCount] = {
    "RotationPolicy", "CenterPolicy",     "FocalPolicy",    "PrincipalPolicy",
    "RadialPolicy",   "TangentialPolicy", "TiePointsPolicy"};

const EstimationPolicy kDefaultPolicies[kEstimatedParameterCount] = {
    EstimationPolicy::Compute, EstimationPolicy::Compute, EstimationPolicy::Adjust,
    EstimationPolicy::Adjust,  EstimationPolicy::Adjust,  EstimationPolicy::Keep,
    EstimationPolicy::Compute};

const std::string kWithinTolerance = "AdjustWithinTolerance";

bool inRange(EstimatedParameter parameter) {
  const int index = static_cast<int>(parameter);
  return index >= 0 && index < kEstimatedParameterCount;
}

}  // namespace

void ATSettings::reset() {
  atParams.reset();
  presetName.clear();
  for (int i = 0; i < kEstimatedParameterCount; ++i) estimation[i] = {kDefaultPolicies[i], {}};
  pairSelectionMode = PairSelectionMode::Generic;
  keyPointsDensity = KeyPointsDensity::Normal;
  componentConstructionMode = ComponentConstructionMode::OnePass;
}

EstimationSetting& ATSettings::policy(EstimatedParameter parameter) {
  if (inRange(parameter)) return estimation[static_cast<int>(parameter)];
  spare_ = EstimationSetting();
  return spare_;
}

const EstimationSetting& ATSettings::policy(EstimatedParameter parameter) const {
  static const EstimationSetting kSpare;
  return inRange(parameter) ? estimation[static_cast<int>(parameter)] : kSpare;
}

bool ATSettings::operator==(const ATSettings& o) const {
  return atParams == o.atParams && estimation == o.estimation &&
         pairSelectionMode == o.pairSelectionMode && keyPointsDensity == o.keyPointsDensity &&
         componentConstructionMode == o.componentConstructionMode;
}

bool ATSettings::readTree(const KVT::ptree& node, KVT::ReadingContext& context) {
  KVT::readUserText(node, "PresetName", presetName, &context);
  std::string text;
  for (int i = 0; i < kEstimatedParameterCount; ++i)
    if (KVT::readChild(node, kPolicyKeys[i], text, &context))
      parseEstimationPolicy(text, estimation[i]);
  pairSelectionMode = PairSelectionMode::Generic;
  if (KVT::readChild(node, "PairSelectionMode", text, &context))
    parsePairSelectionMode(text, pairSelectionMode);
  const bool hasDensity = KVT::readChild(node, "KeyPointsDensity", text, &context);
  keyPointsDensity =
      hasDensity && text == "High" ? KeyPointsDensity::High : KeyPointsDensity::Normal;
  const bool hasComponents = KVT::readChild(node, "ComponentConstructionMode", text, &context);
  componentConstructionMode = hasComponents && text == "MultiPass"
                                  ? ComponentConstructionMode::MultiPass
                                  : ComponentConstructionMode::OnePass;
  return true;
}

void ATSettings::writeTree(KVT::ptree& node, KVT::WritingContext& context) const {
  KVT::writeChild(node, "PresetName", presetName, &context);
  for (int i = 0; i < kEstimatedParameterCount; ++i)
    KVT::writeChild(node, kPolicyKeys[i], formatEstimationPolicy(estimation[i]), &context);
  KVT::writeChild(node, "PairSelectionMode", formatPairSelectionMode(pairSelectionMode), &context);
  KVT::writeChild(node, "KeyPointsDensity", formatKeyPointsDensity(keyPointsDensity), &context);
  KVT::writeChild(node, "ComponentConstructionMode",
                  formatComponentConstructionMode(componentConstructionMode), &context);
}

bool ATSettings::saveParamsPreset(const std::filesystem::path& path) const {
  if (!atParams) return false;
  return atParams->saveToFile(path, true, "ATParams", "");
}

bool parseEstimationPolicy(const std::string& text, EstimationSetting& setting) {
  if (text == "Compute" || text == "Adjust" || text == "Keep") {
    setting.policy = text == "Compute"  ? EstimationPolicy::Compute
                     : text == "Adjust" ? EstimationPolicy::Adjust
                                        : EstimationPolicy::Keep;
    setting.tolerance.reset();
    return true;
  }
  // The word, one separator of any kind, then a number; what follows the number is ignored.
  if (text.size() <= kWithinTolerance.size() ||
      text.compare(0, kWithinTolerance.size(), kWithinTolerance) != 0)
    return false;
  std::istringstream stream(text.substr(kWithinTolerance.size() + 1));
  stream.imbue(std::locale::classic());
  double tolerance = 0;
  if (!(stream >> tolerance)) return false;
  setting.policy = EstimationPolicy::AdjustWithinTolerance;
  setting.tolerance = tolerance;
  return true;
}

std::string formatEstimationPolicy(const EstimationSetting& setting) {
  switch (setting.policy) {
    case EstimationPolicy::Compute:
      return "Compute";
    case EstimationPolicy::Adjust:
      return "Adjust";
    case EstimationPolicy::AdjustWithinTolerance: {
      if (!setting.tolerance) return "Adjust";
      std::ostringstream text;
      text.imbue(std::locale::classic());
      text << kWithinTolerance << ' ' << *setting.tolerance;
      return text.str();
    }
    default:
      return "Keep";
  }
}

bool parsePairSelectionMode(const std::string& text, PairSelectionMode& mode) {
  if (text == "Generic")
    mode = PairSelectionMode::Generic;
  else if (text == "Exhaustive")
    mode = PairSelectionMode::Exhaustive;
  else
    return false;
  return true;
}

std::string formatPairSelectionMode(PairSelectionMode mode) {
  return mode == PairSelectionMode::Exhaustive ? "Exhaustive" : "Generic";
}

std::string formatKeyPointsDensity(KeyPointsDensity mode) {
  return mode == KeyPointsDensity::High ? "High" : "Normal";
}

std::string formatComponentConstructionMode(ComponentConstructionMode mode) {
  return mode == ComponentConstructionMode::MultiPass ? "MultiPass" : "OnePass";
}

}  // namespace MasterKernel

namespace KVT {

template <>
bool readChild<MasterKernel::ATSettings>(const ptree& tree, const std::string& key,
                                         MasterKernel::ATSettings& value, ReadingContext* context) {
  const auto child = tree.get_child_optional(key);
  if (!child) return reportMissing(tree, key, context);
  ReadingContext local;
  return value.readTree(*child, context ? *context : local);
}

template <>
void writeChild<MasterKernel::ATSettings>(ptree& tree, const std::string& key,
                                          const MasterKernel::ATSettings& value,
                                          WritingContext* context) {
  WritingContext local;
  value.writeTree(tree.add_child(key, ptree()), context ? *context : local);
}

}  // namespace KVT
