/*
 * Turns a polyhedron and its oriented views into a textured mesh. FinishMesh parses the command
 * line and hands the options to FinishMeshStage::run, which loads the inputs, gathers pointers to
 * them in a FinishMeshSettings and calls finishMesh. That sets up the threads and the GPU context
 * and runs texture(), where the real work is done in a fixed order: subdivide, number the facets,
 * crop the views, measure visibility, choose a source view per facet, correct colours, then build
 * the atlas and its images. The results come back through the table and image pointers, and run()
 * writes them to disk. Failures travel up as false or as exit code 1.
 */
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
#include "data/texture_files.h"
#include "reconstruction/core/gpu_tool.h"
#include "reconstruction/core/polyhedron_file.h"
#include "reconstruction/core/reached_depths.h"
#include "reconstruction/core/view_cropping.h"
#include "reconstruction/core/view_set.h"
#include "reconstruction/texture/color_correction.h"
#include "reconstruction/texture/edge_limit_simplification.h"
#include "reconstruction/texture/mesh_visibility.h"
#include "reconstruction/texture/source_selection.h"
#include "reconstruction/texture/texture_atlas.h"
#include "reconstruction/texture/texture_maps.h"
#include "reconstruction/texture/textured_obj.h"
#include "reconstruction/texture/textured_polyhedron_file.h"
#include "reconstruction/texture/visibility_cloud_filter.h"

namespace FinishMeshAPI {

namespace {

// Pixels around each view's crop boxes and each atlas fragment.
constexpr int kMargin = 8;
// A relative path, so the file belongs to the current working directory. With colour correction
// on, run() loads it when it exists and otherwise writes it after a successful run.
constexpr const char* kOwnEqualizationFile = "color_equalization.bin";

// Keeps the points that some remaining view sees, inside the mesh's box and on the mesh.
void reduceVisibilityCloud(KVT::Tracks& cloud, const KVT::Views& views,
                           const FinishMeshPolyhedron& mesh, int step) {
  // Has to precede the erasing below, which recognises points without a remaining view by their
  // empty visibility list.
  cloud.restrictToViews(views);
  cloud.estimateMissingNormals(views, static_cast<float>(step));
  // CGAL's bounding_box requires at least one point, so the mesh must have vertices.
  const KVT::Box3 box = CGAL::bounding_box(mesh.points_begin(), mesh.points_end());
  // The box test is cheap and thins the cloud before the costlier comparison with the mesh. Points
  // exactly on the border of the box are kept.
  cloud.erase(std::remove_if(cloud.begin(), cloud.end(),
                             [&](const KVT::Track& t) {
                               const KVT::Point3 p(t.position[0], t.position[1], t.position[2]);
                               return t.visibility.empty() || box.has_on_unbounded_side(p);
                             }),
              cloud.end());
  KVT::FacetTriangleList triangles;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    // Takes three corners along the halfedges, so the facets must be triangles.
    const auto h = f->halfedge();
    KVT::Triangle3 t(h->vertex()->point(), h->next()->vertex()->point(),
                     h->next()->next()->vertex()->point());
    // A triangle with collinear corners has no supporting plane to measure against, so it stays
    // out of the tree.
    if (!t.is_degenerate()) triangles.push_back(t);
  }
  const KVT::FacetTree tree(triangles.begin(), triangles.end());
  KVT::filterVisibilityCloudByMesh(cloud, tree);
}

// The limit is a length in image pixels. Each vertex first gets the largest number of pixels per
// unit of length that the views give it, so that an edge can be judged by its projected size. The
// limit is handed over squared: 50 pixels become 2500.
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
  // Works on the caller's full cloud, before the copy below is reduced.
  if (settings.visibilityCloud != nullptr)
    lvx::reconstruction::reachDenseSurface(views, *settings.visibilityCloud);
  // Has to come before the numbering, because splitting adds facets. Zero or a negative value
  // leaves the mesh as it is.
  if (settings.subdivide > 0 && !subdivide(mesh, views, settings.subdivide)) return false;

  std::vector<KVT::TileFacet> facets;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    // The index equals the position in `facets`, the order in which the visibility pass receives
    // them. It stays with the facet when a region selects only some: number 750 of 1000 is still
    // 750 in a shorter `textured` list.
    f->index = static_cast<std::int32_t>(facets.size());
    facets.push_back(f);
  }
  // The region limits only the last crop, the atlas and the images. Visibility and source
  // selection still use the whole mesh, so facets outside the region can hide others.
  std::vector<KVT::TileFacet> textured;
  if (settings.roi != nullptr)
    KVT::facetsInRegion(facets, *settings.roi, textured);
  else
    textured = facets;

  KVT::cropViewsToMesh(views, facets.begin(), facets.end(), kMargin);
  GLint maxTextureSize = 0;
  // Needs a current OpenGL context, which finishMesh provides. The limit is applied after the crop
  // to the mesh, so views that are already small enough by then need no further cut.
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  lvx::reconstruction::cropOversizedViews(views, maxTextureSize);

  // One step serves both the estimation of missing normals and the support radius, so the two stay
  // consistent.
  const int step = visibilityStep(settings.sampling, settings.mipmap);
  KVT::Tracks cloud;
  if (settings.visibilityCloud != nullptr) {
    // A copy, because the reduction erases points and the caller's cloud must stay complete.
    // Without a cloud the local one stays empty and is passed on like that.
    cloud = *settings.visibilityCloud;
    reduceVisibilityCloud(cloud, views, mesh, step);
  }
  KVT::MeshVisibilityOptions options;
  options.supportRadius = step;
  options.colorCorrection = settings.colorCorrection;
  // Points to the caller's estimator, not to a copy: run() saves that same object afterwards if it
  // was not loaded from a file.
  options.estimator = settings.ownEqualization;
  options.given = settings.givenEqualization;
  options.ignoreSharpness = settings.noSharpness;
  options.borderMargin = kMargin;
  KVT::FacetViewSamples samples;
  if (!KVT::computeMeshVisibility(views, facets, cloud, options, samples)) return false;

  std::vector<std::int32_t> labels;
  // The selection reads the samples and fills the labels; the colour correction below needs both,
  // so the samples may be released only after it.
  KVT::selectSourceImages(views, mesh, samples, settings.texSmooth, labels);
  KVT::ColorCorrection corrections;
  if (settings.colorCorrection)
    corrections =
        KVT::computeColorCorrection(views, mesh, samples, labels, settings.colorCorrectionRegion);
  // Frees the maps of every facet before the atlas and images are built, as those steps work from
  // the labels alone.
  samples.samples.clear();

  // Now that the sources are known, the views can shrink to what the textured facets take from
  // them. This is done before buildAtlas so that the atlas and createTextureMaps work with the
  // same crops.
  KVT::cropViewsToSources(views, labels, textured, kMargin, 0);
  if (!KVT::buildAtlas(views, labels, textured, *settings.textureTable, settings.texSize, kMargin))
    return false;
  return KVT::createTextureMaps(views, labels, *settings.textureTable, kMargin, corrections,
                                *settings.textureImages);
}

// Three integers separated by white space, each kept to its low 8 bits.
std::optional<KVT::RGB<std::uint8_t>> parseFillColour(const std::string& text) {
  std::istringstream in(text);
  // Wider than a byte so that the masking below decides the result: 256 becomes 0 and -1 becomes
  // 255.
  long long channels[3];
  for (long long& c : channels)
    if (!(in >> c)) return std::nullopt;
  // Anything but white space after the third number makes the text invalid, so "128 128 128 x" is
  // refused. "10.5 20 30" fails earlier, at the ".5".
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

// The product is truncated before the shift: sampling 1.5 at mipmap 2 gives 12 >> 2 = 3, and
// sampling 1 at mipmap 4 gives 8 >> 4 = 0. The shift needs a mipmap between 0 and 30, which
// Options::check ensures for the command line.
int visibilityStep(double sampling, int mipmap) { return static_cast<int>(sampling * 8) >> mipmap; }

bool finishMesh(const FinishMeshSettings& settings) {
  // These four are required; the cloud, the regions and the estimators may be null, which switches
  // off their part.
  if (settings.mesh == nullptr || settings.views == nullptr || settings.textureTable == nullptr ||
      settings.textureImages == nullptr)
    return false;
  const KVT::ScopedOpenMPThreads threads(settings.threadCount);
  // The lambda speaks in exit codes, 0 for success, and the code returned by runWithGpuContext is
  // turned back into a bool at the end.
  const int code = KVT::runWithGpuContext([&] {
    KVT::GPUContext& context = KVT::GPUContext::instance();
    if (!context.checkCapabilities()) return 1;
    std::cout << "GPU: " << context.renderer() << ", OpenGL Version: " << context.version()
              << std::endl;
    // The views are cropped during texturing, so a copy keeps the caller's set intact. The mesh is
    // not copied: subdivision and facet indices change the caller's mesh.
    KVT::Views views = *settings.views;
    return texture(settings, views) ? 0 : 1;
  });
  return code == 0;
}

// Returns the first refusal, or nothing when the options are usable. run() calls it before loading
// anything, so a bad value costs no time.
std::optional<KVT::OptionRefusal> FinishMeshStage::Options::check() const {
  if (input.empty()) return KVT::OptionRefusal{"The input polyhedron filename must be specified"};
  // The extension of the output name alone selects the writer at the end of run(), so an unknown
  // one is refused before the long computation.
  const std::string format = KVT::lowerCaseExtension(output);
  if (format != KVT::kvtExtension() && format != "obj")
    return KVT::OptionRefusal{"Error: unsupported output mesh format"};
  if (!texFill.empty() && !parseFillColour(texFill))
    return KVT::invalidOptionValue("tex_fill", texFill);
  // Written as a negation so that NaN, which fails every comparison, is refused too. Infinity
  // could not be converted to int in visibilityStep.
  if (!(sampling > 0) || !std::isfinite(sampling))
    return KVT::invalidOptionValue("sampling", sampling);
  // The upper bound keeps the right shift in visibilityStep within the width of an int.
  if (mipmap < 0 || mipmap > 30) return KVT::invalidOptionValue("mipmap", mipmap);
  if (texSize < 1) return KVT::invalidOptionValue("tex_size", texSize);
  if (texQuality < 0 || texQuality > 100) return KVT::invalidOptionValue("tex_quality", texQuality);
  // Negative values pass on purpose of the rule in texture(), where only a positive limit
  // subdivides.
  if (!std::isfinite(subdivide)) return KVT::invalidOptionValue("subdivide", subdivide);
  if (!std::isfinite(texSmooth) || texSmooth < 0)
    return KVT::invalidOptionValue("tex_smooth", double(texSmooth));
  return std::nullopt;
}

const lvx::jobs::OptionTable<FinishMeshStage::Options>& FinishMeshStage::optionTable() {
  using O = Options;
  // Built once, on the first call, and shared afterwards. Each entry ties an option name to a
  // member of Options; the order of the positional entries at the end decides which member a bare
  // argument fills.
  static const auto table =
      lvx::jobs::OptionTable<O>(
          "FinishMesh [input_filename [views_filename [output_filename]]]\nAllowed options")
          .ignoredFlag("texture", "output with texture")
          .value("color_correction_bbox", &O::colorCorrectionBbox,
                 "tile bounding box for color correction in \"xmin ymin zmin xmax ymax zmax\" "
                 "format")
          .value("given_color_correction", &O::givenColorCorrection,
                 "use given color correction (usually, common between sevral tiles)")
          .value("input,i", &O::input, "input polyhedron filename")
          .value("mipmap,m", &O::mipmap, "mipmap level (0 = full resolution)")
          .value("views,v", &O::views, "views filename")
          .value("visib", &O::visib, "visibility cloud filename")
          .value("output,o", &O::output, "output polyhedron filename")
          .value("base", &O::base,
                 "base path used to resolve relative paths in views file (default: use path of "
                 "views file)")
          .value("sampling", &O::sampling,
                 "sampling factor (keep the same value along the whole reconstruction pipeline")
          .flag("no_visibility", &O::noVisibility, "unavailable visibility information")
          .value("bbox", &O::bbox,
                 "bounding box of interest in \"xmin ymin zmin xmax ymax zmax\" format")
          .value("subdivide", &O::subdivide,
                 "subdivision length, in pixels per edge (0 = no subdivision)")
          .value("tex_smooth", &O::texSmooth,
                 "regularization coefficient for selection of texture source")
          .value("tex_fill", &O::texFill,
                 "Fill color for unseen facets, in RGB format (eg. \"128 128 128\", default: "
                 "transparent)")
          .value("tex_size", &O::texSize, "maximum texture dimension, in pixels")
          .value("tex_quality", &O::texQuality, "texture quality, in percent")
          .flag("no_color_correction", &O::noColorCorrection, "no texture color correction")
          .flag("no_sharpness", &O::noSharpness, "ignore image sharpness in selection criterion")
          .flag("double", &O::doublePrecision, "double precision output")
          .value("omp", &O::omp, "number of threads (default: number of CPUs)")
          .positional("input")
          .positional("views")
          .positional("output");
  return table;
}

int FinishMeshStage::run(const Options& o) {
  if (const auto refusal = o.check()) return KVT::printRefusal(*refusal);
  const bool colorCorrection = !o.noColorCorrection;
  // check() has already accepted the text, so an empty optional here can only mean that no colour
  // was given, which stands for transparent.
  const std::optional<KVT::RGB<std::uint8_t>> fill =
      o.texFill.empty() ? std::nullopt : parseFillColour(o.texFill);
  // A shared switch rather than an argument of load(), so it is set before the views are read.
  KVT::plainViewsReadable = true;

  FinishMeshPolyhedron mesh;
  if (!KVT::loadPolyhedron(mesh, o.input)) return 1;
  KVT::Views views;
  if (!views.load(o.views, o.mipmap, o.base)) return 1;
  KVT::Region roi, colorRegion;
  if (!o.bbox.empty() && !loadRegion(roi, o.bbox)) return 1;
  if (colorCorrection && !o.colorCorrectionBbox.empty() &&
      !loadRegion(colorRegion, o.colorCorrectionBbox))
    return 1;
  // Declared outside the block because the settings keep pointers to both until finishMesh
  // returns.
  KVT::LinearLawMeanEstimator own, given;
  bool saveOwn = false;
  if (colorCorrection) {
    if (std::filesystem::exists(kOwnEqualizationFile)) {
      // An existing file that cannot be read ends the run instead of being replaced by a new
      // estimate.
      if (!own.load(kOwnEqualizationFile)) return 1;
    } else {
      saveOwn = true;
    }
    if (!o.givenColorCorrection.empty() && !given.load(o.givenColorCorrection)) return 1;
  }
  KVT::Tracks cloud;
  // Unless no_visibility is given, the cloud is required and a failed load ends the run.
  if (!o.noVisibility && !cloud.load(o.visib)) return 1;

  KVT::TextureTable table;
  std::vector<KVT::TextureImage> images;
  // Holds plain pointers to the local objects above and owns nothing; that works because
  // finishMesh is done with them before this function returns.
  FinishMeshSettings settings;
  settings.views = &views;
  settings.visibilityCloud = o.noVisibility ? nullptr : &cloud;
  settings.roi = o.bbox.empty() ? nullptr : &roi;
  settings.mesh = &mesh;
  settings.textureTable = &table;
  settings.textureImages = &images;
  settings.sampling = o.sampling;
  settings.subdivide = o.subdivide;
  settings.texSmooth = o.texSmooth;
  settings.mipmap = o.mipmap;
  settings.texSize = o.texSize;
  settings.threadCount = KVT::clampThreadCount(o.omp);
  settings.colorCorrection = colorCorrection;
  // With correction off, the region and both estimators stay null even if their options were
  // given, matching the loads skipped above.
  settings.colorCorrectionRegion =
      colorCorrection && !o.colorCorrectionBbox.empty() ? &colorRegion : nullptr;
  settings.ownEqualization = colorCorrection ? &own : nullptr;
  settings.givenEqualization =
      colorCorrection && !o.givenColorCorrection.empty() ? &given : nullptr;
  settings.noSharpness = o.noSharpness;
  if (!finishMesh(settings)) return 1;

  // Reached only after successful texturing, so a failed run leaves no equalization file for the
  // next one to pick up.
  if (saveOwn && !own.save(kOwnEqualizationFile)) return 1;
  if (!KVT::saveTextureImages(images, o.output, o.texQuality)) return 1;
  // The fill colour reaches the OBJ writer only. That writer works from the table, while the other
  // format also stores the mesh itself.
  const bool written =
      KVT::lowerCaseExtension(o.output) == "obj"
          ? KVT::writeTexturedOBJ(table, o.output, o.output, fill, o.doublePrecision, false)
          : KVT::saveTexturedPolyhedron(mesh, table, o.output, o.doublePrecision);
  return written ? 0 : 1;
}

int FinishMesh(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;
  FinishMeshStage::Options o;
  // A returned value means that parsing already settled the exit code and the stage must not run.
  if (const std::optional<int> end = FinishMeshStage::optionTable().parse(argc, argv, o))
    return *end;
  return FinishMeshStage::run(o);
}

}  // namespace FinishMeshAPI
