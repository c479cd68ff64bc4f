/*
 * Builds the trees that declare production options and turns a sparse tree of stored options into
 * a complete one. The declare functions append to a caller's tree; applyOptionDefaults later walks
 * such a tree and copies defaults by dotted path. resolveOptionTree runs that pass first, then
 * settles an empty SRS, and only then an empty SRSOrigin, since the origin is computed for the
 * chosen system. No state is kept between calls: everything travels in the trees and the
 * ReconstructionFrame.
 */
#include "kernel/production/driver_options.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"

namespace MasterKernel {

namespace {

// The value keeps its own type until writeChild turns it into text, so the three public overloads
// can share one body.
template <typename T>
KVT::ptree optionItem(const T& value, const std::string& name) {
  KVT::ptree item;
  KVT::writeChild(item, "Name", name);
  KVT::writeChild(item, "Value", value);
  return item;
}

// The option must be declared first, because get_child throws on a missing path. add_child appends
// even when an "Item" exists, where put_child would replace it.
void appendItem(KVT::ptree& tree, const std::string& option, const KVT::ptree& item) {
  tree.get_child(option).add_child("Item", item);
}

// Whether the option tree has a node at the dotted path.
bool hasOption(const KVT::ptree& options, const std::string& path) {
  return static_cast<bool>(options.get_child_optional(path));
}

// Absent and empty both give an empty string, so callers that must tell them apart ask hasOption
// first.
std::string optionValue(const KVT::ptree& options, const std::string& path) {
  const auto node = options.get_child_optional(path);
  return node ? node->data() : std::string();
}

// The declared defaults on their own.
KVT::ptree declaredDefaults(const KVT::ptree& declarations) {
  // Starting from an empty tree means no stored value can hold back a default.
  KVT::ptree defaults;
  applyOptionDefaults("", declarations, defaults);
  return defaults;
}

}  // namespace

void declareOption(KVT::ptree& tree, const std::string& option, const std::string& type,
                   const std::string& name) {
  KVT::writeChild(tree, option + ".Type", type);
  KVT::writeChild(tree, option + ".Name", name);
}

KVT::ptree makeOptionItem(const std::string& value, const std::string& name) {
  return optionItem(value, name);
}
KVT::ptree makeOptionItem(int value, const std::string& name) { return optionItem(value, name); }
KVT::ptree makeOptionItem(double value, const std::string& name) { return optionItem(value, name); }

void applyOptionDefaults(const std::string& prefix, const KVT::ptree& declarations,
                         KVT::ptree& options) {
  for (const auto& [key, child] : declarations) {
    // These keys are texts of the declaration itself, so no option or group member may be named
    // "Name" or "Value". A group's own "Type" needs no such test: it has no "Default" child and
    // falls through.
    if (key == "Name" || key == "Value") continue;
    const std::string path = prefix.empty() ? key : prefix + "." + key;
    if (child.get("Type", std::string()) == "Group") {
      // Members are checked one by one, so a group that is only partly stored still gets its
      // missing members. Member "Enabled" of group "G" is addressed as "G.Enabled".
      applyOptionDefaults(path, child, options);
      continue;
    }
    if (hasOption(options, path)) continue;
    // The whole subtree is copied, so a structured default at "P.Default.Polygon2d" arrives as
    // "P.Polygon2d". An option without a "Default" stays absent.
    if (const auto value = child.get_child_optional("Default")) options.put_child(path, *value);
  }
}

void declareSrsOptions(KVT::ptree& tree) {
  declareOption(tree, "SRS", "String", "Spatial Reference System");
  // Written although it holds no text: resolveOptionTree fills only nodes that exist, so without
  // this default the option would stay out of the resolved tree.
  KVT::writeChild(tree, "SRS.Default", std::string());
  declareOption(tree, "SRSOrigin", "String", "Coordinates origin");
  KVT::writeChild(tree, "SRSOrigin.Default", std::string());
}

void declareUntexturedOptions(KVT::ptree& tree) {
  declareOption(tree, "KeepUntexturedFaces", "Bool", "Keep untextured regions");
  KVT::writeChild(tree, "KeepUntexturedFaces.Default", true);
  declareOption(tree, "UntexturedFacesColor", "String", "Color of untextured regions");
  KVT::writeChild(tree, "UntexturedFacesColor.Default", std::string("128 128 128"));
}

void declareTextureOptions(KVT::ptree& tree) {
  declareOption(tree, "TextureEnabled", "Bool", "Include texture maps");
  KVT::writeChild(tree, "TextureEnabled.Default", true);
  declareOption(tree, "TextureCompressionQuality", "Int", "Texture compression quality");
  KVT::writeChild(tree, "TextureCompressionQuality.Default", 75);
  for (int quality : {100, 90, 75, 50}) {
    appendItem(tree, "TextureCompressionQuality",
               makeOptionItem(quality, std::to_string(quality) + "% quality JPEG"));
  }
}

void declareTouchupOption(KVT::ptree& tree) {
  declareOption(tree, "TouchupEnabled", "Bool", "3D model for retouching");
  KVT::writeChild(tree, "TouchupEnabled.Default", false);
}

void declareLodSizeOption(KVT::ptree& tree) {
  declareOption(tree, "LODSize", "Double", "Level of detail size");
  KVT::writeChild(tree, "LODSize.Default", 1.0);
  // Neighbouring sizes differ by a factor of the square root of two: 2, 1.414, 1, 0.707.
  const double root2 = std::sqrt(2.0);
  appendItem(tree, "LODSize", makeOptionItem(2.0, "XL"));
  appendItem(tree, "LODSize", makeOptionItem(root2, "Large"));
  appendItem(tree, "LODSize", makeOptionItem(1.0, "Medium"));
  appendItem(tree, "LODSize", makeOptionItem(1.0 / root2, "Small"));
}

void declareLodTypeOption(KVT::ptree& tree) {
  // Declares LODSize too, so a driver that also called declareLodSizeOption would get its items
  // twice.
  declareLodSizeOption(tree);
  declareOption(tree, "LODType", "String", "Type of level of detail");
  KVT::writeChild(tree, "LODType.Default", std::string("Adaptive"));
  const std::pair<const char*, const char*> items[] = {
      {"None", "None"},     {"Unary", "Simple levels"},    {"Quadtree", "Quadtree"},
      {"Octree", "Octree"}, {"Adaptive", "Adaptive tree"}, {"BingMaps", "Bing Maps Tile System"}};
  for (const auto& [value, name] : items) {
    appendItem(tree, "LODType", makeOptionItem(std::string(value), name));
  }
}

double roundToStep(double v, double step) {
  const double q = v / step;
  // Adding or subtracting a half before floor or ceil moves halves outwards: 2.5 gives floor(3.0)
  // = 3 and -0.5 gives ceil(-1.0) = -1. Zero takes the ceil branch and comes out as -0, which
  // originText prints as 0. The step must not be zero.
  return (q > 0 ? std::floor(q + 0.5) : std::ceil(q - 0.5)) * step;
}

std::string originText(const KVT::Vec3& origin) {
  std::string text;
  for (std::size_t k = 0; k < 3; ++k) {
    char number[32];
    // Rounding can leave -0: the origin of a system is written without a sign then.
    std::snprintf(number, sizeof number, "%.10g", origin[k] == 0.0 ? 0.0 : origin[k]);
    if (k > 0) text += ',';
    text += number;
  }
  return text;
}

std::string srsOriginText(const std::string& internalSrs, const std::string& targetSrs) {
  const std::string none = originText({0.0, 0.0, 0.0});
  // Returns before any definition is parsed, so an empty target is not treated as a refused one.
  if (targetSrs.empty()) return none;
  KVT::SRS target, internal;
  if (!target.setDefinition(targetSrs) || !internal.setDefinition(internalSrs)) return none;
  KVT::SRSTransformation transformation;
  if (!transformation.set(internal, target)) return none;
  const KVT::Vec3 p = transformation.transformOrKeep({0.0, 0.0, 0.0});
  // Both axes must be in metres for whole units. Otherwise the finer step applies, as for degrees,
  // where 45.123456789 becomes 45.12346.
  const double step = target.unitX == "meter" && target.unitY == "meter" ? 1.0 : 0.00001;
  // The height is not checked because it is replaced by 0 below.
  if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return none;
  return originText({roundToStep(p[0], step), roundToStep(p[1], step), 0.0});
}

std::string proposedSrs(const KVT::ptree& declarations, const ReconstructionFrame& frame) {
  if (!frame.georeferenced) return {};
  const KVT::ptree defaults = declaredDefaults(declarations);
  if (!hasOption(defaults, "SRS")) return {};
  const std::string declared = optionValue(defaults, "SRS");
  return declared.empty() ? frame.internalSrs : declared;
}

std::string proposedSrsOrigin(const KVT::ptree& declarations, const ReconstructionFrame& frame,
                              const std::string& targetSrs) {
  const KVT::ptree defaults = declaredDefaults(declarations);
  // Tested before the declared origin is read, so a reconstruction that is not georeferenced gets
  // zeros here even if the driver declares another origin.
  if (!frame.georeferenced || !hasOption(defaults, "SRSOrigin")) {
    return originText({0.0, 0.0, 0.0});
  }
  const std::string declared = optionValue(defaults, "SRSOrigin");
  if (!declared.empty()) return declared;
  return srsOriginText(frame.internalSrs, targetSrs);
}

void resolveOptionTree(KVT::ptree& options, const KVT::ptree& declarations,
                       const ReconstructionFrame& frame) {
  applyOptionDefaults("", declarations, options);
  if (hasOption(options, "SRS") && optionValue(options, "SRS").empty()) {
    options.get_child("SRS").put_value(proposedSrs(declarations, frame));
  }
  // Must follow the SRS step: the origin is read for the system now in the tree, whether stored,
  // declared or just proposed.
  if (hasOption(options, "SRSOrigin") && optionValue(options, "SRSOrigin").empty()) {
    options.get_child("SRSOrigin")
        .put_value(proposedSrsOrigin(declarations, frame, optionValue(options, "SRS")));
  }
}

KVT::ptree defaultOptionValue(const std::string& name, const KVT::ptree& declarations,
                              const KVT::ptree& storedOptions, const ReconstructionFrame& frame) {
  if (name == "SRSOrigin") {
    // A copy is resolved, so the caller's stored options stay as they are while an empty or absent
    // SRS is still settled.
    KVT::ptree options = storedOptions;
    resolveOptionTree(options, declarations, frame);
    KVT::ptree value;
    value.put_value(proposedSrsOrigin(declarations, frame, optionValue(options, "SRS")));
    return value;
  }
  KVT::ptree options;
  resolveOptionTree(options, declarations, frame);
  // The lookup is in the resolved tree, so a dotted name reaches a group member, and only options
  // with a "Default" are found.
  if (const auto node = options.get_child_optional(name)) return *node;
  std::cerr << "Warning: No option " << name << " is declared" << std::endl;
  return {};
}

}  // namespace MasterKernel
