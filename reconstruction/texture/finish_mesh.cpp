#include "reconstruction/texture/finish_mesh.h"

#include <CGAL/bounding_box.h>
#include <epoxy/gl.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "core/application.h"
#include "core/gpu_context.h"
#include "core/identity.h"
#include "core/path_utils.h"
#include "core/thread_count.h"
#include "core/tool_frame.h"
#include "data/plain_forms.h"
#include "reconstruction/core/gpu_tool.h"
#include "reconstruction/core/view_set.h"
#include "reconstruction/refine/polyhedron_file.h"
#include "reconstruction/texture/color_correction.h"
#include "reconstruction/texture/edge_limit_simplification.h"
#include "reconstruction/texture/mesh_visibility.h"
#include "reconstruction/texture/source_selection.h"
#include "reconstruction/texture/texture_atlas.h"
#include "reconstruction/texture/texture_maps.h"
#include "reconstruction/texture/textured_obj.h"
#include "reconstruction/texture/textured_polyhedron_file.h"
#include "reconstruction/texture/view_cropping.h"
#include "reconstruction/texture/visibility_cloud_filter.h"

namespace FinishMeshAPI {

namespace {

// Pixels around each view's crop boxes and each atlas fragment.
constexpr int kMargin = 8;
constexpr const char* kOwnEqualizationFile = "color_equalization.bin";

// Keeps the points that some remaining view sees, inside the mesh's box and on the mesh.
void reduceVisibilityCloud(KVT::Tracks& cloud, const KVT::Views& views,
                           const FinishMeshPolyhedron& mesh, int step) {
  cloud.restrictToViews(views);
  cloud.estimateMissingNormals(views, static_cast<float>(step));
  const KVT::Box3 box = CGAL::bounding_box(mesh.points_begin(), mesh.points_end());
  cloud.erase(std::remove_if(cloud.begin(), cloud.end(),
                             [&](const KVT::Track& t) {
                               const KVT::Point3 p(t.position[0], t.position[1], t.position[2]);
                               return t.visibility.empty() || box.has_on_unbounded_side(p);
                             }),
              cloud.end());
  KVT::FacetTriangleList triangles;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    KVT::Triangle3 t(h->vertex()->point(), h->next()->vertex()->point(),
                     h->next()->next()->vertex()->point());
    if (!t.is_degenerate()) triangles.push_back(t);
  }
  const KVT::FacetTree tree(triangles.begin(), triangles.end());
  KVT::filterVisibilityCloudByMesh(cloud, tree);
}

bool subdivide(FinishMeshPolyhedron& mesh, const KVT::Views& views, double limit) {
  std::cout << "Subdividing long mesh edges... " << std::flush;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    const auto& p = v->point();
    v->pixelFactor = static_cast<float>(KVT::maxPixelsPerLength(views, {p.x(), p.y(), p.z()}));
  }
  if (!lvx::reconstruction::splitLongEdges(mesh,
                                           lvx::reconstruction::LongEdgeTest{limit * limit, true}))
    return false;
  std::cout << mesh.size_of_facets() << " facets after subdivision" << std::endl;
  return true;
}

// The texturing on the current GPU context; views is the working copy.
bool texture(const FinishMeshSettings& settings, KVT::Views& views) {
  FinishMeshPolyhedron& mesh = *settings.mesh;
  if (settings.subdivide > 0 && !subdivide(mesh, views, settings.subdivide)) return false;

  std::vector<KVT::TileFacet> facets;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    f->index = static_cast<std::int32_t>(facets.size());
    facets.push_back(f);
  }
  std::vector<KVT::TileFacet> textured;
  if (settings.roi != nullptr)
    KVT::facetsInRegion(facets, *settings.roi, textured);
  else
    textured = facets;

  KVT::cropViewsToMesh(views, facets.begin(), facets.end(), kMargin);
  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  lvx::reconstruction::cropOversizedViews(views, maxTextureSize);

  const int step = visibilityStep(settings.sampling, settings.mipmap);
  KVT::Tracks cloud;
  if (settings.visibilityCloud != nullptr) {
    cloud = *settings.visibilityCloud;
    reduceVisibilityCloud(cloud, views, mesh, step);
  }
  KVT::MeshVisibilityOptions options;
  options.supportRadius = step;
  options.colorCorrection = settings.colorCorrection;
  options.estimator = settings.ownEqualization;
  options.given = settings.givenEqualization;
  options.ignoreSharpness = settings.noSharpness;
  options.borderMargin = kMargin;
  KVT::FacetViewSamples samples;
  if (!KVT::computeMeshVisibility(views, facets, cloud, options, samples)) return false;

  std::vector<std::int32_t> labels;
  KVT::selectSourceImages(views, mesh, samples, settings.texSmooth, labels);
  KVT::ColorCorrection corrections;
  if (settings.colorCorrection)
    corrections =
        KVT::computeColorCorrection(views, mesh, samples, labels, settings.colorCorrectionRegion);
  samples.samples.clear();

  KVT::cropViewsToSources(views, labels, textured, kMargin, 0);
  if (!KVT::buildAtlas(views, labels, textured, *settings.textureTable, settings.texSize, kMargin))
    return false;
  return KVT::createTextureMaps(views, labels, *settings.textureTable, kMargin, corrections,
                                *settings.textureImages);
}

// Three integers separated by white space, each kept to its low 8 bits.
std::optional<KVT::RGB<std::uint8_t>> parseFillColour(const std::string& text) {
  std::istringstream in(text);
  long long channels[3];
  for (long long& c : channels)
    if (!(in >> c)) return std::nullopt;
  std::string rest;
  if (in >> rest) return std::nullopt;
  return KVT::RGB<std::uint8_t>{static_cast<std::uint8_t>(channels[0] & 0xff),
                                static_cast<std::uint8_t>(channels[1] & 0xff),
                                static_cast<std::uint8_t>(channels[2] & 0xff)};
}

bool loadRegion(KVT::Region& region, const std::string& path) {
  if (region.loadFromFile(path)) return true;
  std::cerr << "Failed to read ROI from \"" << path << "\"" << std::endl;
  return false;
}

}  // namespace

int visibilityStep(double sampling, int mipmap) { return static_cast<int>(sampling * 8) >> mipmap; }

bool finishMesh(const FinishMeshSettings& settings) {
  if (settings.mesh == nullptr || settings.views == nullptr || settings.textureTable == nullptr ||
      settings.textureImages == nullptr)
    return false;
  omp_set_num_threads(settings.threadCount);
  const int code = KVT::runWithGpuContext([&] {
    KVT::GPUContext& context = KVT::GPUContext::instance();
    if (!context.checkCapabilities()) return 1;
    std::cout << "GPU: " << context.renderer() << ", OpenGL Version: " << context.version()
              << std::endl;
    KVT::Views views = *settings.views;
    return texture(settings, views) ? 0 : 1;
  });
  return code == 0;
}

int FinishMesh(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;
  const std::string kvt = KVT::kvtExtension();
  std::string input, viewsPath, visibPath, output, base, bbox, texFill, colorBox, givenPath;
  int mipmap = 0, texSize = 8192, texQuality = 99, threads = KVT::getMaxThreads();
  double sampling = 1.0, subdivideLength = 500.0;
  float texSmooth = 5.0f;
  bool noVisibility = false, noColorCorrection = false, noSharpness = false, precise = false;
  KVT::ToolCommandLine commandLine(
      "FinishMesh [input_filename [views_filename [output_filename]]]\nAllowed options");
  commandLine.flag("texture", "output with texture")
      .value("color_correction_bbox", &colorBox,
             "tile bounding box for color correction in \"xmin ymin zmin xmax ymax zmax\" format")
      .value("given_color_correction", &givenPath,
             "use given color correction (usually, common between sevral tiles)")
      .value("input,i", &input, "input polyhedron filename")
      .value("mipmap,m", &mipmap, "mipmap level (0 = full resolution)")
      .value("views,v", &viewsPath, std::string("views.bin"), "views filename")
      .value("visib", &visibPath, "visib." + kvt, "visibility cloud filename")
      .value("output,o", &output, "textured." + kvt, "output polyhedron filename")
      .value("base", &base,
             "base path used to resolve relative paths in views file (default: use path of "
             "views file)")
      .value("sampling", &sampling,
             "sampling factor (keep the same value along the whole reconstruction pipeline")
      .flag("no_visibility", &noVisibility, "unavailable visibility information")
      .value("bbox", &bbox, "bounding box of interest in \"xmin ymin zmin xmax ymax zmax\" format")
      .value("subdivide", &subdivideLength,
             "subdivision length, in pixels per edge (0 = no subdivision)")
      .value("tex_smooth", &texSmooth, "regularization coefficient for selection of texture source")
      .value("tex_fill", &texFill,
             "Fill color for unseen facets, in RGB format (eg. \"128 128 128\", default: "
             "transparent)")
      .value("tex_size", &texSize, "maximum texture dimension, in pixels")
      .value("tex_quality", &texQuality, 99, "texture quality, in percent")
      .flag("no_color_correction", &noColorCorrection, "no texture color correction")
      .flag("no_sharpness", &noSharpness, "ignore image sharpness in selection criterion")
      .flag("double", &precise, "double precision output")
      .value("omp", &threads, "number of threads (default: number of CPUs)")
      .positional("input")
      .positional("views")
      .positional("output");
  if (const std::optional<int> end = commandLine.parse(argc, argv)) return *end;
  if (input.empty()) {
    std::cerr << "The input polyhedron filename must be specified" << std::endl;
    return 1;
  }
  const bool colorCorrection = !noColorCorrection;
  const std::string format = KVT::lowerCaseExtension(output);
  if (format != kvt && format != "obj") {
    std::cerr << "Error: unsupported output mesh format" << std::endl;
    return 1;
  }
  std::optional<KVT::RGB<std::uint8_t>> fill;
  if (!texFill.empty() && !(fill = parseFillColour(texFill)))
    return KVT::refuseOptionValue("tex_fill", texFill);
  if (!(sampling > 0) || !std::isfinite(sampling))
    return KVT::refuseOptionValue("sampling", sampling);
  if (mipmap < 0 || mipmap > 30) return KVT::refuseOptionValue("mipmap", mipmap);
  if (texSize < 1) return KVT::refuseOptionValue("tex_size", texSize);
  if (texQuality < 0 || texQuality > 100) return KVT::refuseOptionValue("tex_quality", texQuality);
  if (!std::isfinite(subdivideLength)) return KVT::refuseOptionValue("subdivide", subdivideLength);
  if (!std::isfinite(texSmooth) || texSmooth < 0)
    return KVT::refuseOptionValue("tex_smooth", double(texSmooth));
  KVT::plainViewsReadable = true;

  FinishMeshPolyhedron mesh;
  if (!KVT::loadPolyhedron(mesh, input)) return 1;
  KVT::Views views;
  if (!views.load(viewsPath, mipmap, base)) return 1;
  KVT::Region roi, colorRegion;
  if (!bbox.empty() && !loadRegion(roi, bbox)) return 1;
  if (colorCorrection && !colorBox.empty() && !loadRegion(colorRegion, colorBox)) return 1;
  KVT::LinearLawMeanEstimator own, given;
  bool saveOwn = false;
  if (colorCorrection) {
    if (std::filesystem::exists(kOwnEqualizationFile)) {
      if (!own.load(kOwnEqualizationFile)) return 1;
    } else {
      saveOwn = true;
    }
    if (!givenPath.empty() && !given.load(givenPath)) return 1;
  }
  KVT::Tracks cloud;
  if (!noVisibility && !cloud.load(visibPath)) return 1;

  KVT::TextureTable table;
  std::vector<KVT::TextureImage> images;
  FinishMeshSettings settings;
  settings.views = &views;
  settings.visibilityCloud = noVisibility ? nullptr : &cloud;
  settings.roi = bbox.empty() ? nullptr : &roi;
  settings.mesh = &mesh;
  settings.textureTable = &table;
  settings.textureImages = &images;
  settings.sampling = sampling;
  settings.subdivide = subdivideLength;
  settings.texSmooth = texSmooth;
  settings.mipmap = mipmap;
  settings.texSize = texSize;
  settings.threadCount = KVT::clampThreadCount(threads);
  settings.colorCorrection = colorCorrection;
  settings.colorCorrectionRegion = colorCorrection && !colorBox.empty() ? &colorRegion : nullptr;
  settings.ownEqualization = colorCorrection ? &own : nullptr;
  settings.givenEqualization = colorCorrection && !givenPath.empty() ? &given : nullptr;
  settings.noSharpness = noSharpness;
  if (!finishMesh(settings)) return 1;

  if (saveOwn && !own.save(kOwnEqualizationFile)) return 1;
  if (!KVT::saveTextureImages(images, output, texQuality)) return 1;
  const bool written = format == "obj"
                           ? KVT::writeTexturedOBJ(table, output, output, fill, precise, false)
                           : KVT::saveTexturedPolyhedron(mesh, table, output, precise);
  return written ? 0 : 1;
}

}  // namespace FinishMeshAPI
