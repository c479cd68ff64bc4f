/*
 * Turns the export options into driver settings and writes the textured mesh, either as a single
 * tile or as a tree of levels of detail. Job parameters are applied first and overwrite the driver
 * options or members they name; the export then reads the options back from there. The mesh
 * driver, options, regions and output transformation are all checked before anything is written,
 * and a failure ends the export with false. Only the tree export needs the views and the GPU
 * context.
 */
#include "reconstruction/texture/export_mesh_tool.h"

#include <omp.h>

#include <iostream>
#include <locale>
#include <memory>
#include <sstream>

#include "core/gpu_context.h"
#include "core/thread_count.h"
#include "geodesy/srs.h"
#include "jobs/recons_params.h"
#include "kernel/production/production_driver.h"
#include "reconstruction/texture/lod_export.h"

namespace lvx::reconstruction {

namespace {

// The option's value in the step's group, or else in the shared group; none when neither sets
// it.
template <class T>
std::optional<T> parameter(const lvx::jobs::ReconsParams& params, const std::string& name) {
  // The order of the list sets the precedence: the step's own group comes first, and a group that
  // is absent enters as null and is skipped.
  for (const KVT::CommandLineOptions* group :
       {static_cast<const KVT::CommandLineOptions*>(params.exportMesh ? &*params.exportMesh
                                                                      : nullptr),
        static_cast<const KVT::CommandLineOptions*>(params.sharedRecons ? &*params.sharedRecons
                                                                        : nullptr)}) {
    if (!group) continue;
    const auto slot = group->names().find(name);
    if (slot == group->names().end()) continue;
    // A value is taken only if its stored kind matches T exactly, without conversion: an Int
    // stored under "tolerance" is passed over when a double is asked for. The search then goes on
    // to the shared group.
    std::optional<T> value;
    if constexpr (std::is_same_v<T, bool>) {
      if (slot->second.kind == KVT::OptionKind::Bool) value = group->boolValue(name);
    } else if constexpr (std::is_same_v<T, int>) {
      if (slot->second.kind == KVT::OptionKind::Int) value = group->intValue(name);
    } else if constexpr (std::is_same_v<T, double>) {
      if (slot->second.kind == KVT::OptionKind::Double) value = group->doubleValue(name);
    } else {
      if (slot->second.kind == KVT::OptionKind::String) value = group->stringValue(name);
    }
    if (value) return value;
  }
  return std::nullopt;
}

// Driver options replace the value at their key, flags written as readChild reads them.
std::string flagText(bool value) { return value ? "true" : "false"; }

// Reads `count` numbers separated by white space, such as "48.5 2.25" for two, and ignores text
// after them. The classic locale fixes the decimal point whatever the global locale is. On
// failure, numbers already read stay in `values`.
bool readNumbers(const std::string& text, double* values, int count) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  for (int i = 0; i < count; ++i)
    if (!(in >> values[i])) return false;
  return true;
}

// Releases the GPU context whatever happens after it was initialised.
struct GpuContextHold {
  ~GpuContextHold() { KVT::GPUContext::instance().release(); }
};

}  // namespace

// The OpenMP thread count starts at the maximum and takes effect only when exportMesh runs.
ExportMesh::ExportMesh() : threadCount(KVT::getMaxThreads()) {}

// Only parameters that are set change anything; the rest keep their present values. Normals,
// compression and precision go as text into the driver options, while the texture size, smoothing
// and tolerance go into members that only the tree export uses. Must run before exportMesh to have
// an effect.
void ExportMesh::applyExportMeshParams(const lvx::jobs::ReconsParams& params) {
  if (const auto normals = parameter<bool>(params, "normals")) {
    driverOptions.put("VertexNormal", flagText(*normals));
    std::cout << "ExportMesh normals overridden." << std::endl;
  }
  if (const auto compression = parameter<std::string>(params, "compression")) {
    // The word is stored unchecked; exportMesh parses it and rejects an unknown one.
    driverOptions.put("MeshCompression", *compression);
    std::cout << "ExportMesh MeshCompression overridden." << std::endl;
  }
  if (const auto size = parameter<int>(params, "tex_size")) {
    texSize = *size;
    std::cout << "ExportMesh tex_size overridden." << std::endl;
  }
  if (const auto smooth = parameter<double>(params, "tex_smooth")) {
    texSmooth = *smooth;
    std::cout << "ExportMesh tex_smooth overridden." << std::endl;
  }
  if (const auto value = parameter<double>(params, "tolerance")) {
    tolerance = *value;
    std::cout << "ExportMesh tolerance overridden." << std::endl;
  }
  if (const auto precision = parameter<bool>(params, "double")) {
    driverOptions.put("DoublePrecision", flagText(*precision));
    std::cout << "ExportMesh DoublePrecision overridden." << std::endl;
  }
}

// The pointer is built with an empty owner, so it neither counts references nor deletes anything.
// `output` must therefore stay alive as long as the returned frame is used.
lvx::kernel::I3SNodeFrame nodeFrame(const KVT::OutputTransformation& output) {
  // The frame borrows the transformation, which outlives every node write.
  std::shared_ptr<const KVT::SRSTransformation> borrowed(std::shared_ptr<void>(),
                                                         &output.transformation);
  // An identity transformation is passed as null; the origin is handed over in both cases.
  return lvx::kernel::I3SNodeFrame(output.transformation.isNonIdentity() ? borrowed : nullptr,
                                   {output.origin[0], output.origin[1], output.origin[2]});
}

// Writes the whole mesh as one tile, using the root of a freshly built tree as its node. Changes
// `mesh` and `table` in place when a region crops them.
bool exportSingleLevel(KVT::ExportMeshPolyhedron& mesh, KVT::TextureTable& table,
                       const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& images,
                       const KVT::LODTreeParams& params, const KVT::OutputTransformation& output,
                       const KVT::MeshExportSettings& settings) {
  KVT::LODTree tree;
  if (!tree.build(params, {})) return false;
  // Computed before the crop, so that vertices on the cut border still include the facets about to
  // be removed and keep the shading of the full surface.
  if (settings.tile.vertexNormals) KVT::computeVertexNormals(mesh);
  if (params.roi.kind != KVT::Region::Full) {
    KVT::CropPolyhedron crop(params.roi);
    mesh.delegate(crop);
    // Pruning has to come first: compaction keeps the coordinates that textured records refer to,
    // so records of erased facets would hold on to theirs.
    KVT::pruneFacetTextures(table, mesh);
    KVT::compactTextureCoordinates(table);
    std::cout << "The mesh was cropped to the user-defined bounding box" << std::endl;
  }
  // Collected after the crop, because handles taken earlier could refer to erased facets.
  std::vector<KVT::TileFacet> facets;
  facets.reserve(mesh.size_of_facets());
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) facets.push_back(f);
  const lvx::kernel::I3SNodeFrame frame = nodeFrame(output);
  const KVT::TileModel model{facets, table, images, *tree.root(), frame, settings.tile};
  return params.driver->produceTile(model);
}

// Checks the mesh, driver and options first, then picks the single-tile or the tree export.
// Returns false on the first failure; an empty mesh and missing views do so without a message.
bool ExportMesh::exportMesh() {
  if (!mesh || mesh->size_of_halfedges() == 0) return false;
  omp_set_num_threads(threadCount);

  const MasterKernel::ProductionDriver* handle =
      MasterKernel::ProductionDriverManager::instance().driver(driverName);
  // A driver that is not found and one that cannot write meshes both end as null here and share
  // the error below.
  const MasterKernel::MeshProductionDriver* driver =
      handle ? handle->driver()->asMeshDriver() : nullptr;
  if (!driver) {
    std::cerr << "Error: " << driverName << " is not a supported output mesh format" << std::endl;
    return false;
  }

  KVT::LODTreeParams params;
  std::optional<double> lodSize;
  std::optional<std::string> typeText, compressionText;
  // A missing LODSize is not an error: it leaves the optional empty and the size becomes 1.0. Only
  // text that is not a number fails.
  if (!KVT::readChild(driverOptions, "LODSize", lodSize)) {
    std::cerr << "Error: the LOD size is not a number" << std::endl;
    return false;
  }
  params.lodSize = lodSize.value_or(1.0);
  KVT::readChild(driverOptions, "LODType", typeText);
  KVT::readChild(driverOptions, "MeshCompression", compressionText);
  const std::optional<KVT::LODTreeType> type = KVT::parseLODTreeType(typeText.value_or("None"));
  if (!type) {
    std::cerr << "Error: " << *typeText << " is not a supported LOD tree type" << std::endl;
    return false;
  }
  params.type = *type;

  KVT::MeshExportSettings settings;
  settings.tile.driverOptions = driverOptions;
  settings.tile.vertexNormals = settings.tile.option("VertexNormal", false);
  const std::optional<KVT::MeshCompression> compression =
      KVT::parseMeshCompression(compressionText.value_or("lossy"));
  if (!compression) {
    std::cerr << "Error: " << *compressionText << " is not a supported compression method"
              << std::endl;
    return false;
  }
  settings.valid = true;
  settings.driver = driverName;
  settings.tile.compression = int(*compression);

  if (roi) {
    params.roi = *roi;
  } else {
    params.roi.kind = KVT::Region::Full;
  }
  if (rootRegion) {
    params.rootRegion = *rootRegion;
  } else {
    // Without a root region of its own, the tree gets the extents of the region of interest but
    // the kind None. The kind has to be set after the copy, which would otherwise overwrite it.
    params.rootRegion = params.roi;
    params.rootRegion.kind = KVT::Region::None;
  }

  KVT::OutputTransformation output;
  // The transformation is set up only when both ends are given; with just one of them it keeps its
  // initial state.
  if (!enuOrigin.empty() && !targetSRS.empty()) {
    double latLon[2];
    // The two numbers are latitude and then longitude. The transformation is not attempted unless
    // both were read.
    if (!readNumbers(enuOrigin, latLon, 2) ||
        !output.transformation.set(KVT::SRS(KVT::makeENUDefinition(latLon[0], latLon[1])),
                                   KVT::SRS(targetSRS))) {
      std::cerr << "Error: failed to define SRS transformation from ENU \"" << enuOrigin
                << "\" to \"" << targetSRS << "\"" << std::endl;
      return false;
    }
  }
  if (!srsOrigin.empty() && !readNumbers(srsOrigin, output.origin.data(), 3)) {
    std::cerr << "Error: failed to define SRS origin from \"" << srsOrigin << "\"" << std::endl;
    return false;
  }
  params.outputPath = outputPath;
  params.driver = driver;

  // Leaves before the views and the GPU context are touched, so a single-level export works
  // without either.
  if (params.type == MasterKernel::kLodTreeNone)
    return exportSingleLevel(*mesh, *textureTable, *textureImages, params, output, settings);

  if (!views) return false;
  KVT::GPUContext& gpu = KVT::GPUContext::instance();
  const bool initialised = gpu.initialize();
  // Created before the result is checked, so the failing return below releases the context too. On
  // success the tree is complete before the release, because the return value is evaluated before
  // the destructor runs.
  GpuContextHold hold;
  if (!initialised || !gpu.checkCapabilities()) return false;
  std::cout << "GPU: " << gpu.renderer() << ", OpenGL Version: " << gpu.version() << std::endl;
  return buildLODTree(*mesh, *textureTable, *textureImages, *views, params, tolerance, texSize,
                      texSmooth, output, settings);
}

}  // namespace lvx::reconstruction
