#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/property_tree.h"
#include "jobs/optional_box.h"
#include "kernel/reconstruction/polygon.h"

namespace MasterKernel {

// A reconstruction's region of interest: extruded polygons in the reconstruction's SRS. An empty
// list is the empty region.
class ROI {
 public:
  virtual ~ROI() = default;

  bool hasPolygons() const { return !polygons.empty(); }
  // One rectangle of the box's x and y bounds with its z bounds; false, nothing changed, unless
  // the four x and y bounds are set.
  bool setBox(const OptionalBox& box);
  void setZRange(std::optional<double> zMin, std::optional<double> zMax);
  // The box of the outer rings; a z bound is set only when every polygon has it. Undefined for
  // an empty region; a polygon without points adds nothing.
  OptionalBox boundingBox() const;
  // Replaces the polygons by those of a KML file, taken from geographic WGS84 into the SRS of the
  // definition. Placemarks are found at any depth; element names match with or without a
  // namespace prefix. A polygon with a point that does not transform is left out after a
  // "Warning: " line on the standard output. False, with an empty region, when the SRS is refused
  // (after the SRS module's line on the error stream), or silently when the file cannot be read
  // as XML or no polygon was found.
  bool loadFromKml(const std::filesystem::path& path, const std::string& srsDefinition);

  // Exact comparison, polygon by polygon in order (NaN equals nothing).
  bool operator==(const ROI& other) const;
  bool operator!=(const ROI& other) const { return !(*this == other); }

  std::vector<ExtrudedPolygon2d> polygons;
};

// "Type" "ExtrudedPolygons", then one "ExtrudedPolygon2d" per polygon.
void writeROI(KVT::ptree& node, const ROI& roi, KVT::WritingContext* context);
// Replaces the polygons by the entry's "ExtrudedPolygon2d" children; a missing "Type" is noted.
// Always true.
bool readROI(const KVT::ptree& node, ROI& roi, KVT::ReadingContext* context);

}  // namespace MasterKernel

namespace KVT {

template <>
bool readChild<MasterKernel::ROI>(const ptree& tree, const std::string& key,
                                  MasterKernel::ROI& value, ReadingContext* context);
template <>
void writeChild<MasterKernel::ROI>(ptree& tree, const std::string& key,
                                   const MasterKernel::ROI& value, WritingContext* context);

}  // namespace KVT
