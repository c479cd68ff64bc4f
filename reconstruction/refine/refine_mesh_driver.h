#pragma once

// Mesh refinement against calibrated photos, coarse to fine over the mipmap levels: every level
// refines the region of interest piece by piece, splitting a piece in two until it fits the GPU
// memory budget, optionally rebuilds the mesh's topology, and writes the mesh of the level. The
// GPU context is initialised at the start and released before returning. Progress goes to the
// standard output, failures to the error stream.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/region.h"
#include "reconstruction/refine/refine_records.h"

namespace lvx::reconstruction {

struct RefineMeshArguments {
  RefineMeshAPI::Polyhedron* mesh = nullptr;  // required
  const KVT::Views* views = nullptr;          // required
  const KVT::Pairs* pairs = nullptr;          // required
  const KVT::Tracks* visibility = nullptr;    // required unless noVisibility
  const KVT::Region* region = nullptr;        // none: the mesh's bounding box
  // Where the result goes: the input mesh itself, another mesh, or none (only the files).
  RefineMeshAPI::Polyhedron* outputMesh = nullptr;
  // Base path of the level files "<stem>_<level><extension>"; empty writes none.
  std::filesystem::path outputPath;
  double sampling = 1.0;
  double smooth = 4.0;
  double subdivide = 10.0;  // longest edge in pixels, 0 for none
  int window = 3;
  int iteration = 20;
  int minMipmap = 0;
  int maxMipmap = 2;
  int omp = 1;
  bool topology = false;
  bool gray = false;
  bool binary = true;
  bool doublePrecision = false;
  bool noVisibility = false;
  std::uint64_t memory = 0;  // MB; 0 for 90 % of the available GPU memory

  // The "Error: " line that refuses values the refinement cannot work with, or nothing; a
  // min_mipmap above maxMipmap is refused, since no level would be refined, and so is an output
  // path the level files cannot be written under.
  std::optional<std::string> check() const;
};

// True on success. On a failure the working mesh is back in its own frame; level files already
// written stay.
bool refineMesh(const RefineMeshArguments& arguments);

// "<folder>/<stem>_<level><extension>" of the output path.
std::filesystem::path levelFilePath(const std::filesystem::path& output, int level);

}  // namespace lvx::reconstruction
