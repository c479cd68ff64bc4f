#pragma once

// Scenes with known truth for the GPU tools, rendered on the hidden GL context: a surface with a
// procedural texture (band-limited, never repeating) seen by 3 to 8 pinhole cameras with known
// K, R and C, optionally placed far from the origin. Gives the photos (in the views), the views
// and pairs, the ground-truth mesh and, per view, the depth of the surface at every pixel.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/image.h"
#include "core/matrix3.h"
#include "data/mesh.h"
#include "data/pairs.h"
#include "data/views.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

enum class SceneSurface {
  kPlane,         // z = 0
  kSlantedPlane,  // z = 0.3 x + 0.2 y
  kHeightfield,   // z = 0.15 sin(2 x) cos(3 y)
  kBox,           // a box standing on the plane z = 0: occlusions
  kPillar,        // a thin square pillar standing on the plane z = 0
};

struct SyntheticSceneOptions {
  SceneSurface surface = SceneSurface::kPlane;
  int cameras = 4;  // 3 to 8
  // The cameras stand on a ring around the scene's centre, each looking at it: their axes make
  // this angle with the vertical (above 0, below pi / 2: towards pi / 2 they see the ground at a
  // grazing angle), and they share this part of the ring (above 0, at most 2 pi).
  double tilt = 0.45;
  double arc = 2 * 3.14159265358979323846;
  int width = 320;
  int height = 240;
  KVT::Vec3 offset{0, 0, 0};  // added to every world coordinate (5e5 m tests centred frames)
  unsigned seed = 1;          // of the texture

  // Throws std::invalid_argument for values outside the ranges above.
  void check() const;
};

struct SyntheticScene {
  SyntheticSceneOptions options;
  // The ground-truth surface in world coordinates (offset included), double precision.
  KVT::Mesh mesh;
  // Ids 0 .. n-1, colour images loaded, depth ranges bracketing the surface.
  KVT::Views views;
  KVT::Pairs pairs;  // every two views
  // Per view: the depth along the optical axis of the surface at each pixel, 0 where none.
  std::vector<KVT::Image<float>> depths;

  // Height of the analytic surface at (x, y) of the scene's own frame (offset removed); the box
  // has none.
  std::optional<double> surfaceHeight(double x, double y) const;
};

// The block standing on the plane z = 0, centred on the origin, in the scenes that have one: its
// half sizes along x and y and its height.
struct StandingBlock {
  double hx, hy, top;
};
std::optional<StandingBlock> standingBlock(SceneSurface surface);

// Renders the scene; nothing (after a line on the error stream) when the GPU context fails.
std::optional<SyntheticScene> renderSyntheticScene(const SyntheticSceneOptions& options);

// Writes "photos/view_<id>.png", "views.bin", "pairs.txt" and "ground_truth.ply" into the
// folder; the views name their photos relative to it and have no source photo to generate from.
bool writeSyntheticScene(const SyntheticScene& scene, const std::filesystem::path& folder);

// The scene rendered and written into a new scratch folder, the process's hidden GL context
// released again (the programs the tests start make their own); null when it cannot be rendered
// or written.
std::unique_ptr<TempDir> writtenSyntheticScene(const SyntheticSceneOptions& options);

}  // namespace lvx::testing
