#pragma once

// Fixtures of the refinement tests: a synthetic scene written to a folder as the tools read it,
// and start meshes made from its known surface.

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/refine/refine_records.h"
#include "testing/capture.h"
#include "testing/synthetic_scene.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

struct SceneOnDisk {
  TempDir folder;  // "photos/", "views.bin", "pairs.txt"
  std::optional<SyntheticScene> scene;
  KVT::Views views;  // loaded from the folder
  // Length of one pixel at level 0 on the surface seen from the cameras' distance.
  double sampling = 0;
};

inline std::unique_ptr<SceneOnDisk> writeScene(SceneSurface surface, int width, int height,
                                               int cameras) {
  SyntheticSceneOptions options;
  options.surface = surface;
  options.width = width;
  options.height = height;
  options.cameras = cameras;
  auto disk = std::make_unique<SceneOnDisk>();
  disk->scene = renderSyntheticScene(options);
  if (!disk->scene || !writeSyntheticScene(*disk->scene, disk->folder.path())) return nullptr;
  Quiet quiet;
  if (!disk->views.load(disk->folder / "views.bin", 0, {})) return nullptr;
  disk->sampling = 3.0 / (0.9 * width);
  return disk;
}

// A grid of n x n vertices over [-half, half]^2 at the scene's height plus `error(x, y)`.
inline RefineMeshAPI::Polyhedron displacedSurface(
    const SyntheticScene& scene, int n, double half,
    const std::function<double(double, double)>& error) {
  const double step = 2 * half / (n - 1);
  RefineMeshAPI::Polyhedron mesh;
  buildMesh(mesh, gridMesh(
                      n,
                      [&](double i, double j) {
                        const double x = -half + i * step, y = -half + j * step;
                        return *scene.surfaceHeight(x, y) + error(x, y);
                      },
                      0.01f, 1.0));
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    const auto& p = v->point();
    v->point() = RefineMeshAPI::Point(-half + p.x() * step, -half + p.y() * step, p.z());
  }
  return mesh;
}

// Root mean square of the vertical distances from the vertices to the scene's surface.
inline double rmsToSurface(const SyntheticScene& scene, const RefineMeshAPI::Polyhedron& mesh) {
  double sum = 0;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    const auto& p = v->point();
    const double d = p.z() - *scene.surfaceHeight(p.x(), p.y());
    sum += d * d;
  }
  return std::sqrt(sum / double(mesh.size_of_vertices()));
}

}  // namespace lvx::testing
