/*
 * Turns the export options into a checked plan and writes a textured mesh with it through a
 * production driver. Job parameters are first laid over the options; planExport then resolves the
 * driver, the texts and the regions, and serves both check() and run(), so the two refuse the same
 * settings with the same line. From there run() either writes one model or prepares the GPU
 * context and the views and builds a level-of-detail tree. The caller's mesh and texture table are
 * changed in place by a crop. The GPU context is a process-wide singleton, held only for the tree
 * export.
 */
#include "reconstruction/export/export_mesh_tool.h"

#include <iostream>
#include <locale>
#include <memory>
#include <sstream>

#include "core/gpu_context.h"
#include "core/thread_count.h"
#include "geodesy/srs.h"
#include "jobs/recons_params.h"
#include "kernel/production/production_driver.h"
#include "reconstruction/core/reached_depths.h"
#include "reconstruction/export/lod_export.h"

namespace lvx::reconstruction {

namespace {

// The option's value in the step's group, or else in the shared group; none when neither sets
// it.
template <class T>
std::optional<T> parameter(const lvx::jobs::ReconsParams& params, const std::string& name) {
  // The order of this list is the precedence: the step's group is asked first, and an absent group
  // is a null pointer that the loop skips.
  for (const KVT::CommandLineOptions* group :
       {static_cast<const KVT::CommandLineOptions*>(params.exportMesh ? &*params.exportMesh
                                                                      : nullptr),
        static_cast<const KVT::CommandLineOptions*>(params.sharedRecons ? &*params.sharedRecons
                                                                        : nullptr)}) {
    if (!group) continue;
    const auto slot = group->names().find(name);
    if (slot == group->names().end()) continue;
    std::optional<T> value;
    // The kind must match T exactly; nothing is converted. A "tolerance" stored as an Int in the
    // step's group is passed over, and a Double of that name in the shared group is returned
    // instead.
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

bool readNumbers(const std::string& text, double* values, int count) {
  std::istringstream in(text);
  // The stream starts with the global locale, under which a decimal comma would end "48.8" at 48,
  // so the classic one is set before the first extraction.
  in.imbue(std::locale::classic());
  // Stops at the first number that is missing or malformed; those before it have already been
  // stored. Text after the last number wanted is not looked at.
  for (int i = 0; i < count; ++i)
    if (!(in >> values[i])) return false;
  return true;
}

// Releases the GPU context whatever happens after it was initialised.
struct GpuContextHold {
  ~GpuContextHold() { KVT::GPUContext::instance().release(); }
};

}  // namespace

// Has to run before check() or run(), which read the options it changes. Values for the driver go
// into driverOptions as text, the others into fields of their own.
void ExportMesh::Options::applyExportMeshParams(const lvx::jobs::ReconsParams& params) {
  if (const auto normals = parameter<bool>(params, "normals")) {
    driverOptions.put("VertexNormal", flagText(*normals));
    std::cout << "ExportMesh normals overridden." << std::endl;
  }
  if (const auto compression = parameter<std::string>(params, "compression")) {
    // Stored as given; an unknown method is only refused later, when planExport parses it.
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
  // Like tex_size and tex_smooth, this reaches buildLODTree only, so it has no effect on a
  // single-level export.
  if (const auto value = parameter<double>(params, "tolerance")) {
    tolerance = *value;
    std::cout << "ExportMesh tolerance overridden." << std::endl;
  }
  if (const auto precision = parameter<bool>(params, "double")) {
    driverOptions.put("DoublePrecision", flagText(*precision));
    std::cout << "ExportMesh DoublePrecision overridden." << std::endl;
  }
}

lvx::kernel::I3SNodeFrame nodeFrame(const KVT::OutputTransformation& output) {
  // The frame borrows the transformation, which outlives every node write.
  std::shared_ptr<const KVT::SRSTransformation> borrowed(std::shared_ptr<void>(),
                                                         &output.transformation);
  // An identity transformation is passed as a null pointer, and the origin by value. The pointer
  // built above owns nothing, so `output` has to outlive the returned frame.
  return lvx::kernel::I3SNodeFrame(output.transformation.isNonIdentity() ? borrowed : nullptr,
                                   {output.origin[0], output.origin[1], output.origin[2]});
}

bool exportSingleLevel(KVT::ExportMeshPolyhedron& mesh, KVT::TextureTable& table,
                       const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& images,
                       const KVT::LODTreeParams& params, const KVT::OutputTransformation& output,
                       const KVT::MeshExportSettings& settings) {
  KVT::LODTree tree;
  if (!tree.build(params, {})) return false;
  // Comes before the crop so that vertices along the cut get their normals while the neighbouring
  // facets outside the region still exist.
  if (settings.tile.vertexNormals) KVT::computeVertexNormals(mesh);
  if (params.roi.kind != KVT::Region::Full) {
    KVT::CropPolyhedron crop(params.roi);
    mesh.delegate(crop);
    // The table's entries refer to facets, so those of the cropped ones have to go. Only then are
    // their coordinates unused and can be dropped by the compaction, which is why it comes second.
    KVT::pruneFacetTextures(table, mesh);
    KVT::compactTextureCoordinates(table);
    std::cout << "The mesh was cropped to the user-defined bounding box" << std::endl;
  }
  // Collected after the crop, since handles taken earlier could refer to erased facets.
  std::vector<KVT::TileFacet> facets;
  facets.reserve(mesh.size_of_facets());
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) facets.push_back(f);
  const lvx::kernel::I3SNodeFrame frame = nodeFrame(output);
  const KVT::TileModel model{facets, table, images, *tree.root(), frame, settings.tile};
  return params.driver->produceTile(model);
}

namespace {

// What the options ask the export to do, once checked.
struct Plan {
  // The plan is complete only when planExport returns no refusal; after a refusal it may be half
  // filled and is to be discarded.
  const MasterKernel::MeshProductionDriver* driver = nullptr;
  KVT::LODTreeParams params;
  KVT::MeshExportSettings settings;
  KVT::OutputTransformation output;
};

// The plan, or the refusal of the first setting that cannot be worked with.
std::optional<KVT::OptionRefusal> planExport(const ExportMesh::Options& o, Plan& plan) {
  const MasterKernel::ProductionDriver* handle =
      MasterKernel::ProductionDriverManager::instance().driver(o.driverName);
  // Two cases end as null here: a name the manager does not know, and a known driver that writes
  // no meshes, such as "LAS". Both get the same line.
  plan.driver = handle ? handle->driver()->asMeshDriver() : nullptr;
  if (!plan.driver)
    return KVT::OptionRefusal{"Error: " + o.driverName + " is not a supported output mesh format"};

  std::optional<double> lodSize;
  std::optional<std::string> typeText, compressionText;
  // A missing LODSize is accepted and becomes 1.0 below; only a value that does not parse is
  // refused.
  if (!KVT::readChild(o.driverOptions, "LODSize", lodSize))
    return KVT::OptionRefusal{"Error: the LOD size is not a number"};
  plan.params.lodSize = lodSize.value_or(1.0);
  KVT::readChild(o.driverOptions, "LODType", typeText);
  KVT::readChild(o.driverOptions, "MeshCompression", compressionText);
  const std::optional<KVT::LODTreeType> type = KVT::parseLODTreeType(typeText.value_or("None"));
  // Dereferencing typeText relies on the default "None" being parseable: a failed parse then means
  // that the option was present. The same holds for "lossy" and compressionText below.
  if (!type) return KVT::OptionRefusal{"Error: " + *typeText + " is not a supported LOD tree type"};
  plan.params.type = *type;

  // Copied first because the lookup on the next line goes through the tile's own options.
  plan.settings.tile.driverOptions = o.driverOptions;
  plan.settings.tile.vertexNormals = plan.settings.tile.option("VertexNormal", false);
  const std::optional<KVT::MeshCompression> compression =
      KVT::parseMeshCompression(compressionText.value_or("lossy"));
  if (!compression)
    return KVT::OptionRefusal{"Error: " + *compressionText +
                              " is not a supported compression method"};
  plan.settings.valid = true;
  plan.settings.driver = o.driverName;
  plan.settings.tile.compression = int(*compression);

  if (o.roi) {
    plan.params.roi = *o.roi;
  } else {
    plan.params.roi.kind = KVT::Region::Full;
  }
  if (o.rootRegion) {
    plan.params.rootRegion = *o.rootRegion;
  } else {
    // Without a root region the extents of the roi are carried over, while the kind None records
    // that none was given.
    plan.params.rootRegion = plan.params.roi;
    plan.params.rootRegion.kind = KVT::Region::None;
  }

  // Both texts are needed; with just one of them the transformation stays as constructed and
  // nothing is refused.
  if (!o.enuOrigin.empty() && !o.targetSRS.empty()) {
    double latLon[2];
    // The || keeps latLon from being used before both numbers are read: "48.8" alone is refused
    // without trying the spatial reference systems.
    if (!readNumbers(o.enuOrigin, latLon, 2) ||
        !plan.output.transformation.set(KVT::SRS(KVT::makeENUDefinition(latLon[0], latLon[1])),
                                        KVT::SRS(o.targetSRS)))
      return KVT::OptionRefusal{"Error: failed to define SRS transformation from ENU \"" +
                                o.enuOrigin + "\" to \"" + o.targetSRS + "\""};
  }
  if (!o.srsOrigin.empty() && !readNumbers(o.srsOrigin, plan.output.origin.data(), 3))
    return KVT::OptionRefusal{"Error: failed to define SRS origin from \"" + o.srsOrigin + "\""};
  plan.params.outputPath = o.outputPath;
  plan.params.driver = plan.driver;
  return std::nullopt;
}

}  // namespace

std::optional<KVT::OptionRefusal> ExportMesh::Options::check() const {
  Plan plan;
  return planExport(*this, plan);
}

bool ExportMesh::run(const Inputs& in, const Options& o) {
  // Tested before the options, so an empty mesh returns false silently even when the settings are
  // bad too.
  if (!in.mesh || in.mesh->size_of_halfedges() == 0) return false;
  const KVT::ScopedOpenMPThreads threads(o.threadCount);
  Plan plan;
  if (const auto refusal = planExport(o, plan)) {
    KVT::printRefusal(*refusal);
    return false;
  }
  // This path needs neither views nor a GPU, but the texture table and images are dereferenced on
  // both paths and must be set by the caller.
  if (plan.params.type == MasterKernel::kLodTreeNone)
    return exportSingleLevel(*in.mesh, *in.textureTable, *in.textureImages, plan.params,
                             plan.output, plan.settings);

  if (!in.views) return false;
  KVT::GPUContext& gpu = KVT::GPUContext::instance();
  const bool initialised = gpu.initialize();
  // Declared between the initialisation and the test of its result, so release() also runs when
  // the initialisation failed or the capabilities fall short, and otherwise after the tree is
  // built.
  GpuContextHold hold;
  if (!initialised || !gpu.checkCapabilities()) return false;
  std::cout << "GPU: " << gpu.renderer() << ", OpenGL Version: " << gpu.version() << std::endl;
  // Changes the views' near depths, so it has to precede buildLODTree, which takes the same views.
  if (in.denseCloud) reachDenseSurface(*in.views, *in.denseCloud);
  return buildLODTree(*in.mesh, *in.textureTable, *in.textureImages, *in.views, plan.params,
                      o.tolerance, o.texSize, o.texSmooth, plan.output, plan.settings);
}

}  // namespace lvx::reconstruction
