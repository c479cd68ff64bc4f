#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/property_tree.h"
#include "geodesy/box_types.h"

namespace KVT {

class SRSTransformation;

// Reading and writing contexts of regions: with-SRS says whether "SRS" and "TargetSRS" are read
// or written. A plain context, or none, counts as with-SRS.
class RegionReadingContext : public ReadingContext {
 public:
  explicit RegionReadingContext(bool withSRS = true) : withSRS(withSRS) {}
  bool withSRS;
};

class RegionWritingContext : public WritingContext {
 public:
  explicit RegionWritingContext(bool withSRS = true) : withSRS(withSRS) {}
  bool withSRS;
};

// A spatial extent: nothing, the whole space, a 2D box (unbounded in z) or a 3D box, expressed
// in the region's own system. Points and triangles tested against it are in a target system;
// with a pair of transformations they are first carried into the region's system. Copies share
// the transformations. Reading and writing print each failure as one line on the error stream;
// saveBoxAsObj prints its "Saving ROI to" progress on the standard output.
class Region {
 public:
  enum Kind : std::int32_t { None = 0, Full = 1, Box2D = 2, Box3D = 3 };

  Kind kind = None;
  Box2 rectangle;  // meaningful for Box2D
  Box3 cuboid;     // meaningful for Box3D

  // Kind None, no transformations; the boxes are left as they are.
  void clear();
  // Borrows two transformations that outlive the region and its copies.
  void useTransformations(const SRSTransformation* toTarget, const SRSTransformation* fromTarget);
  void shareTransformations(std::shared_ptr<const SRSTransformation> toTarget,
                            std::shared_ptr<const SRSTransformation> fromTarget);
  const SRSTransformation* toTarget() const { return toTarget_; }
  const SRSTransformation* fromTarget() const { return fromTarget_; }

  std::optional<Box3> box3D() const;
  std::optional<Box2> box2D() const;
  Point3 transformToTargetSRS(const Point3& p) const;
  // A target-system point carried into the region's own system (unchanged without
  // transformations).
  Point3 toRegionSRS(const Point3& p) const;
  // The same transformation objects, or none on both sides, or transformations between the same
  // two system definitions (compared as text).
  bool hasSameTransformations(const Region& other) const;
  // Takes the other region's transformations (shared or borrowed as the other holds them).
  void shareTransformations(const Region& other);
  // Closed boxes: points on a face, edge or corner are inside.
  bool contains(const Point3& p) const;
  // True when the triangle and the closed box share a point (for a 2D box, in projection on xy).
  bool intersects(const Triangle3& t) const;

  // The property-tree form: "Box3D.xMin".."zMax", "Box2D.xMin".."yMax" or "Full", then "SRS" and
  // "TargetSRS" when the region has transformations.
  bool load(const ptree& node, ReadingContext* context = nullptr);
  void save(ptree& node, WritingContext* context = nullptr) const;

  // Region files: the child "Region" of a plain XML file (read under a lock, waiting up to 60 s
  // for a writer) or of an enciphered one.
  bool loadFromTreeFile(const std::filesystem::path& path, bool withSRS, bool enciphered);
  // By extension: "bin" enciphered, "xml" plain, anything else a box text (a corner file for
  // "txt", else six numbers given in place of a file name).
  bool loadFromFile(const std::filesystem::path& path);
  // A corner file.
  bool loadBoxFile(const std::filesystem::path& path);
  // The 3D box as an OBJ mesh beside its MTL material, corners in the target system. Progress
  // ("Saving ROI to "<path>"... ", "OK") on the standard output, a failed file on the error
  // stream.
  bool saveBoxAsObj(const std::filesystem::path& path) const;

 private:
  const SRSTransformation* toTarget_ = nullptr;
  const SRSTransformation* fromTarget_ = nullptr;
  std::shared_ptr<const SRSTransformation> toTargetHandle_;
  std::shared_ptr<const SRSTransformation> fromTargetHandle_;
};

// A 3D box from a corner file when the text is a path ending in ".txt", else from six numbers
// xMin yMin zMin xMax yMax zMax in the text, separated by anything that cannot be part of a
// number (the text must begin with one).
bool readBox(const std::string& text, Box3& box);
// Two corners, six numbers separated by white space, in any order: each axis is sorted. A file
// that does not open is reported on the error stream; unreadable numbers fail silently.
bool readBoxCornersFile(const std::filesystem::path& path, Box3& box);

// The child at the key read as a region; a missing child leaves "Missing tag <key>".
template <>
bool readChild<Region>(const ptree& tree, const std::string& key, Region& value,
                       ReadingContext* context);

}  // namespace KVT
