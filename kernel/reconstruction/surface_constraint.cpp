/*
 * Holds the surface meshes imposed on a reconstruction and carries them between memory and an XML
 * list, where a mesh is a file path and an optional box. Saving shortens paths inside the list's
 * folder and loading joins them to it again, so that folder can be moved as a whole. Mesh data is
 * read when first asked for, which computing boxes does for each mesh. Reading gathers number
 * errors in a shared context that load checks once, before it changes the list. The KML reader at
 * the end is independent of this and turns polygon rings into points of a target SRS.
 */
#include "kernel/reconstruction/surface_constraint.h"

#include <cmath>
#include <fstream>
#include <iostream>

#include "core/container_file.h"
#include "core/path_utils.h"
#include "core/property_tree_xml.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/project/file_utilities.h"
#include "kernel/reconstruction/kml_coordinates.h"

namespace MasterKernel {

namespace {

namespace fs = std::filesystem;

void writeBox(KVT::ptree& node, const OptionalBox& box, KVT::WritingContext* context) {
  const std::pair<const char*, const std::optional<double>*> bounds[] = {
      {"XMin", &box.XMin}, {"XMax", &box.XMax}, {"YMin", &box.YMin},
      {"YMax", &box.YMax}, {"ZMin", &box.ZMin}, {"ZMax", &box.ZMax}};
  // The test is whether a bound is set, not whether it is zero: an XMin of 0 is written, an unset
  // XMin leaves no element.
  for (const auto& [key, value] : bounds)
    if (*value) KVT::writeChild(node, key, **value, context);
}

}  // namespace

// ---- SurfaceConstraintMesh ----

SurfaceConstraintMesh::SurfaceConstraintMesh(const SurfaceConstraintMesh& other)
    : box_(other.box_) {
  // The data comes from the file even if the source already holds a mesh, so a copy costs a read,
  // and a source without a path gives a copy without a mesh.
  if (!other.path_.empty()) {
    auto mesh = std::make_unique<KVT::Mesh>();
    if (mesh->load(other.path_)) mesh_ = std::move(mesh);
  }
}

bool SurfaceConstraintMesh::loadMesh(const fs::path& path) {
  auto mesh = std::make_unique<KVT::Mesh>();
  if (!mesh->load(path)) return false;
  // Going through setMesh also drops the box, which described the mesh held before.
  setMesh(std::move(mesh));
  return true;
}

void SurfaceConstraintMesh::setMesh(std::unique_ptr<KVT::Mesh> mesh) {
  mesh_ = std::move(mesh);
  box_.reset();
}

const KVT::Mesh* SurfaceConstraintMesh::mesh() {
  if (!mesh_ && !path_.empty()) {
    auto mesh = std::make_unique<KVT::Mesh>();
    // Assigned directly, because setMesh would clear the box read from the XML. A failed read is
    // not remembered, so the next call tries again; a mesh once held is returned even if the path
    // changes later.
    if (mesh->load(path_)) mesh_ = std::move(mesh);
  }
  return mesh_.get();
}

bool SurfaceConstraintMesh::readTree(const KVT::ptree& node, const fs::path& folder,
                                     KVT::ReadingContext* context) {
  box_.reset();
  if (const KVT::ptree* box = KVT::firstChild(node, "BoundingBox")) {
    OptionalBox read;
    KVT::ReadingContext local;
    // The box reader needs a context by reference, so a local one stands in when the caller passes
    // none; errors it gathers are then dropped.
    read.readTree(*box, context ? *context : local);
    box_ = read;
  }
  std::string text;
  path_.clear();
  if (KVT::readUserText(node, "MeshPath", text, context)) path_ = fs::path(text);
  // With the folder /p/c, "m/a.obj" becomes /p/c/m/a.obj, while an absolute path stays as written.
  if (!folder.empty() && !path_.empty() && !path_.is_absolute()) path_ = folder / path_;
  return true;
}

// ---- SurfaceConstraint ----

SurfaceConstraint::SurfaceConstraint(const SurfaceConstraint& other)
    : name(other.name),
      description(other.description),
      meshes(other.meshes),
      resolution(other.resolution) {}

std::unique_ptr<SurfaceConstraint> SurfaceConstraint::clone() const {
  return std::make_unique<SurfaceConstraint>(*this);
}

bool SurfaceConstraint::hasBoundingBoxes() const {
  for (const SurfaceConstraintMesh& mesh : meshes)
    if (!mesh.boundingBox()) return false;
  return true;
}

void SurfaceConstraint::computeBoundingBoxes(const KVT::SRSTransformation& transformation) {
  for (SurfaceConstraintMesh& handle : meshes) {
    // This may read the mesh from disk. A mesh that cannot be had keeps the box it has.
    const KVT::Mesh* mesh = handle.mesh();
    if (!mesh) continue;
    std::optional<OptionalBox> box;
    for (const std::vector<std::uint32_t>& face : mesh->faces) {
      for (const std::uint32_t index : face) {
        if (index >= mesh->positions.size()) continue;
        const auto& p = mesh->positions[index];
        const KVT::Vec3 q = transformation.transformOrKeep({p[0], p[1], p[2]});
        // The first usable vertex sets all six bounds, so extend never meets an unset one.
        // Vertices (1, 2, 3) and (4, 0, 3) give X 1 to 4, Y 0 to 2 and Z 3 to 3.
        if (!box)
          box = OptionalBox(q[0], q[0], q[1], q[1], q[2], q[2]);
        else
          box->extend(q);
      }
    }
    if (box) handle.setBoundingBox(box);
  }
}

void SurfaceConstraint::discardMeshes(const fs::path& constraintsFolder) {
  // The files are dealt with first, since clearing the list below discards their paths.
  for (const SurfaceConstraintMesh& mesh : meshes)
    if (!mesh.path().empty() && KVT::isInsideFolder(mesh.path(), constraintsFolder))
      KVT::renameToTrash(mesh.path());
  meshes.clear();
  resolution = 0;
}

bool SurfaceConstraint::readTree(const KVT::ptree& node, const fs::path& folder,
                                 KVT::ReadingContext* context) {
  KVT::readUserText(node, "Name", name, context);
  KVT::readUserText(node, "Description", description, context);
  // Entries are added to the meshes already there, so this is meant for a new constraint, as load
  // uses it.
  for (const auto& [key, child] : node) {
    if (key != "Mesh") continue;
    meshes.emplace_back();
    meshes.back().readTree(child, folder, context);
  }
  KVT::readChild(node, "Resolution", resolution, context);
  return true;
}

// ---- ReconstructionConstraints ----

ReconstructionConstraints& ReconstructionConstraints::operator=(
    const ReconstructionConstraints& other) {
  // Without this, assigning a list to itself would swap its constraints for clones, whose meshes
  // have no path, and would invalidate pointers handed out by append.
  if (this == &other) return *this;
  // The clones are built aside, so an exception while copying leaves the current list as it was.
  std::vector<std::unique_ptr<SurfaceConstraint>> copies;
  for (const auto& constraint : other.items) copies.push_back(constraint->clone());
  items = std::move(copies);
  return *this;
}

SurfaceConstraint* ReconstructionConstraints::append(std::unique_ptr<SurfaceConstraint> c) {
  items.push_back(std::move(c));
  // The pointer stays valid while the list grows, since the vector moves only the owning pointers;
  // it ends when the constraint is removed or the list is cleared or replaced.
  return items.back().get();
}

bool ReconstructionConstraints::remove(const SurfaceConstraint* constraint) {
  // The match is by address, not by content, and the loop ends at the erase, which invalidates the
  // iterator.
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->get() != constraint) continue;
    items.erase(it);
    return true;
  }
  return false;
}

bool ReconstructionConstraints::load(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return false;
  KVT::ptree tree;
  try {
    KVT::readPropertyTreeXml(stream, tree);
  } catch (const std::exception&) {
    return false;
  }
  KVT::clearInnerNodeData(tree);
  KVT::ReadingContext context;
  std::vector<std::unique_ptr<SurfaceConstraint>> read;
  // A well-formed file without this element counts as loaded and adds nothing.
  if (const KVT::ptree* list = KVT::firstChild(tree, "ReconstructionConstraints")) {
    for (const auto& [key, child] : *list) {
      if (key != "SurfaceConstraint") continue;
      auto constraint = std::make_unique<SurfaceConstraint>();
      constraint->readTree(child, path.parent_path(), &context);
      read.push_back(std::move(constraint));
    }
  }
  // Checked before anything is appended, so one bad number in one constraint keeps out the whole
  // file.
  if (context.failed()) return false;
  for (auto& constraint : read) items.push_back(std::move(constraint));
  return true;
}

bool ReconstructionConstraints::save(const fs::path& path) const {
  KVT::ptree tree;
  KVT::WritingContext context;
  KVT::ptree& list = tree.add_child("ReconstructionConstraints", KVT::ptree());
  const fs::path folder = path.parent_path();
  for (const auto& constraint : items) {
    KVT::ptree& node = list.add_child("SurfaceConstraint", KVT::ptree());
    KVT::writeChild(node, "Name", constraint->name, &context);
    KVT::writeChild(node, "Description", constraint->description, &context);
    for (const SurfaceConstraintMesh& mesh : constraint->meshes) {
      KVT::ptree& entry = node.add_child("Mesh", KVT::ptree());
      if (mesh.boundingBox())
        writeBox(entry.add_child("BoundingBox", KVT::ptree()), *mesh.boundingBox(), &context);
      fs::path stored = mesh.path();
      // For a list in /p/c the mesh /p/c/m/a.obj is stored as "m/a.obj". Both sides are normalized
      // first because lexically_relative compares only the text of the paths and gives an empty
      // result when just one is absolute. Paths outside the folder are stored unchanged.
      if (!stored.empty() && KVT::isInsideFolder(stored, folder))
        stored = KVT::normalizedAbsolutePath(stored, folder)
                     .lexically_relative(KVT::normalizedAbsolutePath(folder, folder));
      KVT::writeChild(entry, "MeshPath", stored.string(), &context);
    }
    KVT::writeChild(node, "Resolution", constraint->resolution, &context);
  }
  // The flush comes before the test, because a write error may appear only when buffered text goes
  // out; the lambda's result tells the writer whether the new file is good.
  return KVT::writePlainFile(path, [&](std::ostream& out) {
           KVT::writePropertyTreeXml(out, tree);
           out.flush();
           return !out.fail();
         }) == KVT::FileWrite::Done;
}

bool loadKmlPolygons3d(std::vector<Polygon3d>& polygons, const fs::path& path,
                       const std::string& srsDefinition) {
  polygons.clear();
  KVT::SRS target, source;
  if (!target.setDefinition(srsDefinition) || !source.setDefinition("EPSG:4326+5773")) return false;
  KVT::SRSTransformation transformation;
  if (!transformation.set(source, target)) return false;
  std::vector<KmlPolygonText> texts;
  if (!readKmlPolygonTexts(path, texts)) return false;
  // Points are converted in place and the first bad one stops the loop, so a failed ring is left
  // half converted and its polygon must be thrown away.
  const auto transformRing = [&](std::vector<KVT::Vec3>& ring) {
    for (KVT::Vec3& point : ring) {
      const std::optional<KVT::Vec3> p = transformation.transform(point);
      if (!p || !std::isfinite((*p)[0]) || !std::isfinite((*p)[1]) || !std::isfinite((*p)[2]))
        return false;
      point = *p;
    }
    return true;
  };
  for (const KmlPolygonText& text : texts) {
    Polygon3d polygon;
    // An unreadable outer ring drops the polygon without a warning; an unreadable inner ring only
    // loses that hole.
    if (!readKmlRing3d(text.outer, polygon.outer)) continue;
    for (const std::string& inner : text.inners) {
      std::vector<KVT::Vec3> ring;
      if (readKmlRing3d(inner, ring)) polygon.inners.push_back(std::move(ring));
    }
    bool transformed = transformRing(polygon.outer);
    // Once a ring has failed, the && keeps the remaining ones from being transformed.
    for (auto& ring : polygon.inners) transformed = transformed && transformRing(ring);
    if (!transformed) {
      std::cout << "Warning: a polygon of '" << path.string()
                << "' has a point that cannot be taken to " << srsDefinition
                << "; the polygon is left out." << std::endl;
      continue;
    }
    polygons.push_back(std::move(polygon));
  }
  return !polygons.empty();
}

}  // namespace MasterKernel
