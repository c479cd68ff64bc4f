#pragma once

#include <filesystem>
#include <memory>

#include "data/mesh.h"
#include "kernel/reconstruction/internal_tile.h"

namespace KVT {
class TouchupPolyhedron;
}

namespace MasterKernel {

// A tile model retouched outside the system: its file and the level it replaces (the geometry,
// read from OBJ into a polyhedron; or geometry and texture, read as a textured mesh).
class TouchupModel {
 public:
  TouchupModel(std::filesystem::path path, TouchupLevel level);
  virtual ~TouchupModel();

  TouchupLevel level() const { return level_; }
  const std::filesystem::path& path() const { return path_; }
  bool isLoaded() const { return polyhedron_ || mesh_; }

  void clear();
  // Reads the file by the level; a failed read keeps what was loaded before.
  bool load();
  // Writes the loaded model: a polyhedron as a binary single-precision PLY container, else the
  // mesh (texture images at quality 99, written only with the flag). False when nothing is loaded.
  bool save(const std::filesystem::path& path, bool withTextures) const;

 private:
  std::filesystem::path path_;
  TouchupLevel level_;
  std::unique_ptr<KVT::TouchupPolyhedron> polyhedron_;
  std::unique_ptr<KVT::Mesh> mesh_;
};

}  // namespace MasterKernel
