#pragma once

// FinishMesh, the texturing stage of a tile: every facet of the tile mesh gets a source view,
// colours are corrected along the frontiers between source views, the facets are packed into
// texture maps drawn from the photos on the GPU, and the result is written as a textured
// polyhedron file or an OBJ file, with one JPEG file per texture map and, on the first run in a
// tile folder, the tile's own colour equalization "color_equalization.bin".

#include <vector>

#include "data/color_equalization.h"
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/region.h"
#include "reconstruction/texture/export_mesh.h"

namespace FinishMeshAPI {

// The mesh of the texturing: the export polyhedron, whose vertices carry the pixel factor and
// index the texturing needs.
using FinishMeshPolyhedron = KVT::ExportMeshPolyhedron;

// What the entry hands to the core; the pointers refer to objects the entry owns.
struct FinishMeshSettings {
  KVT::Views* views = nullptr;
  KVT::Tracks* visibilityCloud = nullptr;  // none: no visibility cloud
  KVT::Region* roi = nullptr;              // none: texture the whole mesh
  FinishMeshPolyhedron* mesh = nullptr;    // subdivided and numbered by the core
  KVT::TextureTable* textureTable = nullptr;
  std::vector<KVT::TextureImage>* textureImages = nullptr;
  double sampling = 1.0;
  double subdivide = 500.0;  // longest edge in pixels before texturing; 0 or less: none
  float texSmooth = 5.0f;    // weight of the seams in the source choice
  int mipmap = 0;
  int texSize = 8192;  // largest texture map side
  int threadCount = 1;
  bool colorCorrection = true;
  KVT::Region* colorCorrectionRegion = nullptr;
  KVT::ColorEqualizationEstimator* ownEqualization = nullptr;
  const KVT::ColorEqualizationEstimator* givenEqualization = nullptr;
  bool noSharpness = false;
};

// Runs the texturing on loaded data, holding the process's GPU context for its duration. True
// when the texture table and images were produced.
bool finishMesh(const FinishMeshSettings& settings);

// The step of the visibility pass in pixels: the integer part of sampling x 8, shifted right by
// the mipmap level.
int visibilityStep(double sampling, int mipmap);

// The tool entry (argv[0] names the tool): 0 on success and for "--help", "--version" and
// "--compile_options", 1 on any failure. Paths are relative to the working directory.
int FinishMesh(int argc, char** argv);

}  // namespace FinishMeshAPI
