#pragma once

// The last stage of a tile: writes the tile's textured mesh through the production's driver, as
// one model or as a tree of level-of-detail nodes. The tile production runner fills the options,
// applies the reconstruction's parameters and runs the export on the thread that may hold the
// GPU context. Messages go to the error stream; the override lines of applyExportMeshParams and
// the "GPU: " line to the standard output.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "core/thread_count.h"
#include "core/tool_frame.h"
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/region.h"
#include "reconstruction/export/lod_tree.h"
#include "reconstruction/texture/export_mesh.h"

namespace lvx::jobs {
class ReconsParams;
}  // namespace lvx::jobs

namespace lvx::reconstruction {

struct ExportMesh {
  // The tile: its mesh with its texture table and images, which the export crops or simplifies,
  // and its views, which it crops (needed for a level-of-detail export only).
  struct Inputs {
    KVT::Views* views = nullptr;
    KVT::ExportMeshPolyhedron* mesh = nullptr;
    KVT::TextureTable* textureTable = nullptr;
    std::vector<KVT::Image<KVT::RGB<unsigned char>>>* textureImages = nullptr;
    // The tile's dense cloud, if any: a level-of-detail export brings the views' near depths in
    // to it, so that the surface dense matching found nearer than the tie points is seen.
    const KVT::Tracks* denseCloud = nullptr;
  };

  struct Options {
    std::optional<KVT::Region> roi;
    std::optional<KVT::Region> rootRegion;
    std::filesystem::path outputPath;
    std::string driverName;  // key of the production driver
    std::string enuOrigin;   // "<latitude> <longitude>" of the local frame, or empty
    std::string targetSRS;
    std::string srsOrigin;  // three numbers, or empty
    KVT::ptree driverOptions;
    double tolerance = 0.5;
    int texSize = 8192;
    double texSmooth = 0.1;
    int threadCount = KVT::getMaxThreads();

    // Takes "normals", "compression", "tex_size", "tex_smooth", "tolerance" and "double" from
    // the ExportMeshParams group, else from the SharedReconsParams group, printing one
    // "ExportMesh ... overridden." line for each found.
    void applyExportMeshParams(const lvx::jobs::ReconsParams& params);
    // The first setting the export cannot work with, with its line: a driver that writes no
    // meshes, a LOD size that is no number, a LOD tree type or compression it does not know, an
    // output transformation or origin that cannot be built (the spatial reference layer may
    // print its own line first).
    std::optional<KVT::OptionRefusal> check() const;
  };

  // True when the tile was written; false for an empty mesh (without a word), after the
  // refusal's line, or when a level-of-detail export has no views. Nothing is written before
  // the options are checked. Runs its parallel loops on `threadCount` threads and leaves the
  // process's count as it found it.
  static bool run(const Inputs& inputs, const Options& options);
};

// Writes the mesh as one model: the tree root of LOD type None, vertex normals when asked
// (before the crop), the crop to a roi that is not Full with "The mesh was cropped to the
// user-defined bounding box" on the standard output, then the driver's produceTile.
bool exportSingleLevel(KVT::ExportMeshPolyhedron& mesh, KVT::TextureTable& table,
                       const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& images,
                       const KVT::LODTreeParams& params, const KVT::OutputTransformation& output,
                       const KVT::MeshExportSettings& settings);

// The frame in which a driver writes node positions: the output transformation and origin.
lvx::kernel::I3SNodeFrame nodeFrame(const KVT::OutputTransformation& output);

}  // namespace lvx::reconstruction
