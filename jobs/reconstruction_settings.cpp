/*
 * Compares reconstruction settings and moves their preset name and modes to and from a property
 * tree. Reading tries the current key of a mode first and turns to the older key only when the
 * current one is absent or holds an unknown text. Writing uses the current keys only, so settings
 * read from older keys come out in the current form. The parameter set takes no part in the tree
 * and is stored through saveParamsPreset.
 */
#include "jobs/reconstruction_settings.h"

namespace MasterKernel {

using PairMode = ReconstructionSettings::PairSelectionMode;
using Precision = ReconstructionSettings::GeometryPrecisionMode;
using HoleFilling = ReconstructionSettings::HoleFillingMode;

bool ReconstructionSettings::operator==(const ReconstructionSettings& o) const {
  return pairSelectionMode == o.pairSelectionMode &&
         geometryPrecisionMode == o.geometryPrecisionMode && holeFillingMode == o.holeFillingMode &&
         reconsParams == o.reconsParams;
}

bool ReconstructionSettings::hasSamePairSelection(const ReconstructionSettings& o) const {
  // Folds the two levels of optional into one pointer, null when either the set or its group is
  // absent. It points into the settings object and is used only within this call.
  const auto group = [](const ReconstructionSettings& s) -> const lvx::jobs::SelectPairsParams* {
    return s.reconsParams && s.reconsParams->selectPairs ? &*s.reconsParams->selectPairs : nullptr;
  };
  const lvx::jobs::SelectPairsParams* mine = group(*this);
  const lvx::jobs::SelectPairsParams* theirs = group(o);
  // Negation turns each pointer into a bool, so the second test is true when exactly one group is
  // absent. Past this line both are null or both are set, which is why testing mine alone is
  // enough before dereferencing the two.
  if (pairSelectionMode != o.pairSelectionMode || !mine != !theirs) return false;
  return !mine || *mine == *theirs;
}

bool ReconstructionSettings::readTree(const KVT::ptree& node, KVT::ReadingContext& context) {
  // Cleared only by an older key whose text does not convert. Reading carries on afterwards, so
  // later fields may already have changed when the result is false.
  bool converted = true;
  KVT::readUserText(node, "PresetName", presetName, &context);

  std::string text;
  const bool hasPairMode = KVT::readChild(node, "PairSelectionMode", text, &context);
  if (hasPairMode && text == "Generic") {
    pairSelectionMode = PairMode::Generic;
  } else if (hasPairMode && text == "ForStructuredAerialDataset") {
    pairSelectionMode = PairMode::ForStructuredAerialDataset;
  } else if (node.get_child_optional("IsOptimizedForStructuredAerialFlight")) {
    // The older key is looked up before it is read, because readChild would note it as missing in
    // the context. An unknown current text such as "Other" together with a flag of "0" ends here
    // as Generic.
    bool optimized = false;
    if (KVT::readChild(node, "IsOptimizedForStructuredAerialFlight", optimized, &context))
      pairSelectionMode = optimized ? PairMode::ForStructuredAerialDataset : PairMode::Generic;
    else
      converted = false;
  }

  const bool hasPrecision = KVT::readChild(node, "GeometryPrecisionMode", text, &context);
  // A failed parse leaves the mode alone, so without an older key the previous value stays.
  // "ultra" beside a GeometryPrecision of 1 gives High.
  if (!(hasPrecision && parseGeometryPrecisionMode(text, geometryPrecisionMode)) &&
      node.get_child_optional("GeometryPrecision")) {
    double precision = 0;
    if (KVT::readChild(node, "GeometryPrecision", precision, &context))
      geometryPrecisionMode = precision == 1 ? Precision::High : Precision::Highest;
    else
      converted = false;
  }

  if (KVT::readChild(node, "HoleFillingMode", text, &context)) {
    if (text == "SmallHoles")
      holeFillingMode = HoleFilling::SmallHoles;
    else if (text == "AllHoles")
      holeFillingMode = HoleFilling::AllHoles;
  }
  return converted;
}

// The order of these calls is the order of the elements in the file. The mode texts written here
// are all ones that readTree recognises.
void ReconstructionSettings::writeTree(KVT::ptree& node, KVT::WritingContext& context) const {
  KVT::writeChild(node, "PresetName", presetName, &context);
  KVT::writeChild(node, "PairSelectionMode",
                  std::string(pairSelectionMode == PairMode::ForStructuredAerialDataset
                                  ? "ForStructuredAerialDataset"
                                  : "Generic"),
                  &context);
  KVT::writeChild(node, "GeometryPrecisionMode", geometryPrecisionModeName(geometryPrecisionMode),
                  &context);
  KVT::writeChild(node, "HoleFillingMode",
                  std::string(holeFillingMode == HoleFilling::AllHoles ? "AllHoles" : "SmallHoles"),
                  &context);
}

bool ReconstructionSettings::saveParamsPreset(const std::filesystem::path& path) const {
  if (!reconsParams) return false;
  return reconsParams->saveToFile(path, true, "ReconsParams", "");
}

bool parseGeometryPrecisionMode(const std::string& text, Precision& mode) {
  // The index is the enumerator's value, so the names must keep the enum's order: "Ultra" at index
  // 3 becomes Precision::Ultra.
  static const char* const kNames[] = {"Medium", "High", "Highest", "Ultra"};
  for (int i = 0; i < 4; ++i) {
    if (text == kNames[i]) {
      mode = static_cast<Precision>(i);
      return true;
    }
  }
  return false;
}

std::string geometryPrecisionModeName(Precision mode) {
  switch (mode) {
    case Precision::Medium:
      return "Medium";
    case Precision::High:
      return "High";
    case Precision::Ultra:
      return "Ultra";
    // Takes Highest itself and values outside the enum, such as 7, so the result is a text the
    // parser accepts.
    default:
      return "Highest";
  }
}

}  // namespace MasterKernel
