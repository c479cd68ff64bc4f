#pragma once

// FinishMesh, the texturing stage of a tile: every facet of the tile mesh gets a source view,
// colours are corrected along the frontiers between source views, the facets are packed into
// texture maps drawn from the photos on the GPU, and the result is written as a textured
// polyhedron file or an OBJ file, with one JPEG file per texture map and, on the first run in a
// tile folder, the tile's own colour equalization "color_equalization.bin".

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/identity.h"
#include "core/thread_count.h"
#include "core/tool_frame.h"
#include "data/color_equalization.h"
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/region.h"
#include "jobs/option_table.h"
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

// The tool's stage: the textured mesh of a mesh file, written as a textured polyhedron file or
// an OBJ file with its texture maps beside it, and the tile's own "color_equalization.bin" in the
// working directory when colour correction is on and the file is not there yet.
struct FinishMeshStage {
  struct Options {
    std::filesystem::path input;  // required
    std::filesystem::path views = "views.bin";
    std::filesystem::path visib = std::string("visib.") + KVT::kvtExtension();
    std::filesystem::path output = std::string("textured.") + KVT::kvtExtension();
    std::filesystem::path base;  // of the views' relative paths; empty: the views file's folder
    std::string bbox;            // region file of the facets to texture; empty: all
    std::string colorCorrectionBbox;   // region file of the colour correction
    std::string givenColorCorrection;  // the equalization shared by the tiles; empty: none
    std::string texFill;               // "R G B" of facets no view sees, OBJ output only
    int mipmap = 0;
    double sampling = 1.0;
    double subdivide = 500.0;
    float texSmooth = 5.0f;
    int texSize = 8192;
    int texQuality = 99;
    int omp = KVT::getMaxThreads();
    bool noVisibility = false;
    bool noColorCorrection = false;
    bool noSharpness = false;
    bool doublePrecision = false;
    // The first option the texturing cannot work with, as its line on the error stream.
    std::optional<KVT::OptionRefusal> check() const;
  };
  // The options by name, as the command line and the "FinishMeshParams" group give them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Reads, textures and writes: 0 on success, 1 after the failure's message on the error
  // stream. Paths are relative to the working directory.
  static int run(const Options& options);
};

// The tool entry (argv[0] names the tool): the stage on the options it parses. 0 on success and
// for "--help", "--version" and "--compile_options", 1 on any failure (the parser's message on
// the standard output).
int FinishMesh(int argc, char** argv);

}  // namespace FinishMeshAPI
