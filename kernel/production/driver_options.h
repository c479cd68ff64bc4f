#pragma once

#include <string>

#include "core/property_tree.h"
#include "core/rigid_transform.h"

// Declarations of the options a production driver accepts, and the completion of a production's
// stored options into resolved ones: declared defaults, the spatial reference system and the
// origin of the model's coordinates in it.
//
// A declaration tree holds one child per option, keyed by its name, with "Type" ("Bool", "Int",
// "Double", "String", "MultiPolygon2d" or "Group"), "Name" (display text), "Default" and any
// number of "Item" children (permitted values: "Name" and "Value"). A group's members are further
// children of the same form, addressed in option trees as "<group>.<member>". Declarations are
// appended (KVT::writeChild), so repeated "Item" children keep their order.

namespace MasterKernel {

// Appends the option's "Type" and "Name" at the dotted key (a group member as "<group>.<member>").
void declareOption(KVT::ptree& tree, const std::string& option, const std::string& type,
                   const std::string& name);

// An "Item" node: "Name" = the display text, "Value" = the value's text.
KVT::ptree makeOptionItem(const std::string& value, const std::string& name);
KVT::ptree makeOptionItem(int value, const std::string& name);
KVT::ptree makeOptionItem(double value, const std::string& name);

// Puts a copy of each declared "Default" node where the option tree has no node yet, walking into
// groups; a present value, even empty, stays. The prefix addresses the declarations' level.
void applyOptionDefaults(const std::string& prefix, const KVT::ptree& declarations,
                         KVT::ptree& options);

// The option sets several drivers share; each appends its declarations to the tree.
void declareSrsOptions(KVT::ptree& tree);         // SRS, SRSOrigin
void declareUntexturedOptions(KVT::ptree& tree);  // KeepUntexturedFaces, UntexturedFacesColor
void declareTextureOptions(KVT::ptree& tree);     // TextureEnabled, TextureCompressionQuality
void declareTouchupOption(KVT::ptree& tree);      // TouchupEnabled
void declareLodSizeOption(KVT::ptree& tree);      // LODSize
void declareLodTypeOption(KVT::ptree& tree);      // LODSize, LODType

// What the option proposals need to know of the production's reconstruction.
struct ReconstructionFrame {
  bool georeferenced = false;
  // Definition of the local frame in which the tiles are computed.
  std::string internalSrs;
};

// The SRS proposed for a production: empty when the reconstruction is not georeferenced or the
// driver declares no "SRS"; the declared default when it is not empty; else the internal frame.
std::string proposedSrs(const KVT::ptree& declarations, const ReconstructionFrame& frame);

// The origin of the internal frame in the target system, as origin text: x and y rounded to whole
// units for a system in metres, to 0.00001 otherwise (halves away from zero), z = 0. "0,0,0" when
// the reconstruction is not georeferenced, the driver declares no "SRSOrigin", or a system is
// refused; the declared default when it is not empty.
std::string proposedSrsOrigin(const KVT::ptree& declarations, const ReconstructionFrame& frame,
                              const std::string& targetSrs);

// The origin of the internal frame in the target system (steps of the proposal above without the
// declarations): "0,0,0" when either system is refused or the target is empty.
std::string srsOriginText(const std::string& internalSrs, const std::string& targetSrs);

// v rounded to a multiple of step, halves away from zero.
double roundToStep(double v, double step);

// Three numbers with 10 significant digits in the shortest general notation, joined by ",".
std::string originText(const KVT::Vec3& origin);

// Completes an option tree in place: declared defaults, then an empty "SRS" takes the proposed
// system and an empty "SRSOrigin" the origin proposed for the tree's "SRS". Non-empty values stay;
// a tree without these options gets none. Resolving again changes nothing.
void resolveOptionTree(KVT::ptree& options, const KVT::ptree& declarations,
                       const ReconstructionFrame& frame);

// The value proposed for one option: for "SRSOrigin", the origin proposed for the SRS of the
// resolved stored options (the stored origin is ignored); otherwise the node of a resolved empty
// tree, i.e. the declared default ("SRS": the proposed system). An option the driver does not
// declare gives an empty tree after a "Warning: " line.
KVT::ptree defaultOptionValue(const std::string& name, const KVT::ptree& declarations,
                              const KVT::ptree& storedOptions, const ReconstructionFrame& frame);

}  // namespace MasterKernel
