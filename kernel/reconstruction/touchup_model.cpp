/*
 * Loads a retouched tile model as a polyhedron or a textured mesh, depending on its level, and
 * saves whichever is held. Loading fills a new object and clears the old ones only on success, so
 * at most one of the two is set.
 */
#include "kernel/reconstruction/touchup_model.h"

#include "kernel/reconstruction/touchup_polyhedron.h"

namespace MasterKernel {

TouchupModel::TouchupModel(std::filesystem::path path, TouchupLevel level)
    : path_(std::move(path)), level_(level) {}

// Defined here because deleting the polyhedron needs its complete type, which the header only
// declares.
TouchupModel::~TouchupModel() = default;

void TouchupModel::clear() {
  polyhedron_.reset();
  mesh_.reset();
}

bool TouchupModel::load() {
  if (path_.empty() || level_ == TouchupLevel::None) return false;
  if (level_ == TouchupLevel::GeometryAndTexture) {
    auto mesh = std::make_unique<KVT::Mesh>();
    if (!mesh->load(path_)) return false;
    clear();
    mesh_ = std::move(mesh);
    return true;
  }
  auto polyhedron = std::make_unique<KVT::TouchupPolyhedron>();
  if (!KVT::importPolyhedron(*polyhedron, path_)) return false;
  clear();
  polyhedron_ = std::move(polyhedron);
  return true;
}

bool TouchupModel::save(const std::filesystem::path& path, bool withTextures) const {
  if (polyhedron_ && KVT::savePolyhedron(*polyhedron_, path, true, false)) return true;
  if (!mesh_) return false;
  mesh_->jpegQuality = 99;
  mesh_->withTextures = withTextures;
  return mesh_->save(path);
}

}  // namespace MasterKernel
