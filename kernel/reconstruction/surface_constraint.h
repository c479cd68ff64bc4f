#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/matrix3.h"
#include "core/property_tree.h"
#include "data/mesh.h"
#include "jobs/optional_box.h"

namespace KVT {
class SRSTransformation;
}

namespace MasterKernel {

// One mesh of a surface constraint, in the reconstruction's internal frame. Read from
// "Constraints.xml" it holds only its path and box; the mesh is read on first use.
class SurfaceConstraintMesh {
 public:
  SurfaceConstraintMesh() = default;
  // The copy holds the source's file read into memory (or no mesh), its box, and no path.
  SurfaceConstraintMesh(const SurfaceConstraintMesh& other);
  SurfaceConstraintMesh& operator=(const SurfaceConstraintMesh&) = delete;
  SurfaceConstraintMesh(SurfaceConstraintMesh&&) = default;
  virtual ~SurfaceConstraintMesh() = default;

  std::filesystem::path& path() { return path_; }
  const std::filesystem::path& path() const { return path_; }
  void setPath(const std::filesystem::path& path) { path_ = path; }
  const std::optional<OptionalBox>& boundingBox() const { return box_; }
  void setBoundingBox(std::optional<OptionalBox> box) { box_ = std::move(box); }

  // Reads a mesh file into the handle; the path is not changed. False, handle unchanged, when it
  // cannot be read.
  bool loadMesh(const std::filesystem::path& path);
  // Replaces the held mesh and clears the box.
  void setMesh(std::unique_ptr<KVT::Mesh> mesh);
  // The held mesh, read from the path when none is held; null when there is none.
  const KVT::Mesh* mesh();
  bool hasMesh() const { return static_cast<bool>(mesh_); }

  // A "Mesh" entry; a relative "MeshPath" is taken relative to `folder` (when not empty).
  bool readTree(const KVT::ptree& node, const std::filesystem::path& folder,
                KVT::ReadingContext* context);

 private:
  std::unique_ptr<KVT::Mesh> mesh_;
  std::optional<OptionalBox> box_;
  std::filesystem::path path_;
};

// A surface the user imposes on the tiles it touches: one or more triangle meshes.
class SurfaceConstraint {
 public:
  SurfaceConstraint() = default;
  SurfaceConstraint(const SurfaceConstraint& other);
  SurfaceConstraint& operator=(const SurfaceConstraint&) = delete;
  virtual ~SurfaceConstraint() = default;

  std::string typeName() const { return "SurfaceConstraint"; }
  std::unique_ptr<SurfaceConstraint> clone() const;

  std::string name;         // UTF-8
  std::string description;  // UTF-8
  std::vector<SurfaceConstraintMesh> meshes;
  double resolution = 0;

  // Every mesh has a box (true without meshes).
  bool hasBoundingBoxes() const;
  // Each mesh's box: the vertices its faces use, taken through the transformation. A mesh
  // without faces keeps its box; face indices beyond the vertex count are skipped.
  void computeBoundingBoxes(const KVT::SRSTransformation& transformation);
  // Moves the mesh files that lie inside `constraintsFolder` to the trash (others are only
  // dropped), then empties the mesh list and sets the resolution to 0.
  void discardMeshes(const std::filesystem::path& constraintsFolder);

  bool readTree(const KVT::ptree& node, const std::filesystem::path& folder,
                KVT::ReadingContext* context);
};

// The constraints of a reconstruction, owned, in insertion order.
class ReconstructionConstraints {
 public:
  ReconstructionConstraints() = default;
  ReconstructionConstraints(const ReconstructionConstraints& other) { *this = other; }
  ReconstructionConstraints& operator=(const ReconstructionConstraints& other);
  virtual ~ReconstructionConstraints() = default;

  std::vector<std::unique_ptr<SurfaceConstraint>> items;

  bool empty() const { return items.empty(); }
  std::size_t size() const { return items.size(); }
  SurfaceConstraint* append(std::unique_ptr<SurfaceConstraint> constraint);
  // Destroys the constraint when it is in the list; false otherwise.
  bool remove(const SurfaceConstraint* constraint);
  void deleteAll() { items.clear(); }

  // Appends the constraints of a "Constraints.xml". False, list unchanged, when the file cannot
  // be opened or parsed or a number does not convert.
  bool load(const std::filesystem::path& path);
  // Writes "Constraints.xml" through a ".part" file: mesh paths inside the file's folder are
  // written relative to it, boxes with the bounds that are set. False, old file whole, on failure.
  bool save(const std::filesystem::path& path) const;
};

// A polygon of 3D points: an outer ring and holes, each ring open.
struct Polygon3d {
  std::vector<KVT::Vec3> outer;
  std::vector<std::vector<KVT::Vec3>> inners;
};

// Replaces the list by the polygons of a KML file, taken from longitude, latitude and height
// above the geoid ("EPSG:4326+5773"; tuples without height are on the geoid) into the SRS of the
// definition. A polygon with a point that does not transform is left out after a "Warning: " line
// on the standard output. False, with an empty list, when an SRS is refused (after the SRS
// module's line on the error stream), or silently when the file cannot be read or no polygon was
// found.
bool loadKmlPolygons3d(std::vector<Polygon3d>& polygons, const std::filesystem::path& path,
                       const std::string& srsDefinition);

}  // namespace MasterKernel
