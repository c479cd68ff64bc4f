// The whole tile chain on photo sets beside the reference chain (OpenMVS's DensifyPointCloud,
// ReconstructMesh, RefineMesh and TextureMesh, in $OPENMVS_BIN or ~/.cache/lvx-references/
// openmvs/bin; skipped with a message when absent), in one run per set, both at the same image
// level on every core.
//
//   tile_chain_reference_bench [--preset Medium|High|Highest|Ultra] [--level N] [--tile-size S]
//                              [--keep FOLDER] [--reference KEPT_FOLDER] [SET...]
//   tile_chain_reference_bench --measure FOLDER
//
// A set is a folder laid out as ../shared/datasets/herz-jesus-p8 (see photo_set_chain_testing.h);
// without one, herz-jesus-p8 of the shared sets. Each set's photos go into a project through the
// model and its AT is run by the built engine and LVXAT (tie points only for surveyed cameras).
// Ours is then a reconstruction of the AT block at the precision (default: the model's default),
// its image steps at level N (default 1, half the photos' size, the reference's default
// resolution level; -1 keeps the precision's own), cut into tiles of S (default: one tile),
// submitted through the model as an OBJ production and run tile after tile by the tile pipeline
// in a process of its own. The reference gets the AT's cameras and tie points and the photos as
// our chain sees them, at resolution level N.
//
// Prints per set each stage's and the whole chain's wall time, processor time and peak memory of
// both sides, then the quality tables (measureChainQuality below): each stage's mesh against
// both fused clouds, how much of each final surface each cloud covers, the distances between the
// final surfaces both ways, the slivers, the textures rendered into every photo beside the best
// any texture of each geometry can do, what of each model lies in the sky and how much of the
// ground at the photos' feet each covers, why the reference's surface that ours lacks is missing
// (by the stage that could have given it, with pictures of where each photo sees it), and
// pictures of both models from viewpoints no photo had. With --keep everything stays in FOLDER (one
// folder per set); --measure prints the quality tables again from such a set folder.
//
// The reference's chain does not change between our versions: --reference takes its outputs and
// figures from a folder kept by an earlier run (the folder given to --keep, or one of its set
// folders) instead of running it again. The kept run must be of the same photos at the same
// image level, and its cameras those of this run's AT; it is refused otherwise, before anything
// is made when the photos or the level differ.

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/gpu_context.h"
#include "core/thread_count.h"
#include "data/pairs.h"
#include "data/png_file.h"
#include "data/tracks.h"
#include "geodesy/region.h"
#include "jobs/engine_process.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "reconstruction/core/polyhedron_file.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/job/chain_quality_testing.h"
#include "reconstruction/job/photo_set_chain_testing.h"
#include "reconstruction/job/precision_presets.h"
#include "reconstruction/job/tile_production.h"
#include "reconstruction/refine/simplify_mesh.h"
#include "reconstruction/texture/model_rendering.h"
#include "reconstruction/texture/novel_views_testing.h"
#include "reconstruction/texture/side_by_side_testing.h"
#include "reconstruction/texture/textured_obj_measure_testing.h"
#include "reconstruction/texture/textured_rendering_testing.h"
#include "reconstruction/texture/turned_view.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/measured_run.h"
#include "testing/openmvs_reference.h"
#include "testing/reference_ply.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;
using namespace lvx::testing::chain;
using Precision = ReconstructionSettings::GeometryPrecisionMode;

// How many points the surface measures spread over each mesh.
constexpr std::size_t kSurfaceSamples = 200000;
// Surface farther than this from the other side's, in ground sampling distances, is surface the
// other lacks.
constexpr double kFar = 20;
// The line our side prints for each stage of each tile: name, wall and processor seconds, peak MB.
constexpr char kStageMark[] = "stage-figures";

// Our stages in the order they run.
const char* const kStages[] = {"dense matching", "surface extraction", "refinement",
                               "simplification", "texturing",          "export"};

// The figures of one stage of ours, taken inside the process that runs it: the peak is reset
// before the stage ("5" in clear_refs sets VmHWM back to the resident size).
class StageMeter {
 public:
  void start() {
    std::ofstream("/proc/self/clear_refs") << "5";
    wall_ = std::chrono::steady_clock::now();
    cpu_ = cpuSeconds();
  }
  void stop(const char* stage) {
    std::ostringstream line;
    line << kStageMark << "\t" << stage << "\t"
         << std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count() << "\t"
         << cpuSeconds() - cpu_ << "\t" << lvx::testing::residentMB(::getpid(), true).value_or(0)
         << "\n";
    lines_ += line.str();
  }
  // Printed once the pipeline has ended: the tools may point the standard output elsewhere.
  std::string takeLines() { return std::exchange(lines_, {}); }

 private:
  static double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_ = 0;
  std::string lines_;
};

StageMeter meter;

// Where the running tile's stage outputs are kept: the pipeline removes its temporary files when
// the job ends.
fs::path stageFolder;

// Keeps the files as they are now in the stage folder (by hard link, free and untouched by the
// pipeline's later removal of the working copy).
void keepStageFiles(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::error_code error;
    fs::remove(stageFolder / name, error);
    if (fs::exists(name)) fs::create_hard_link(name, stageFolder / name, error);
  }
}

template <class Options>
lvx::reconstruction::TileStage<Options> metered(const char* stage,
                                                lvx::reconstruction::TileStage<Options> tool,
                                                std::vector<std::string> kept) {
  return [stage, tool = std::move(tool), kept = std::move(kept)](const Options& options) {
    meter.start();
    const int result = tool(options);
    meter.stop(stage);
    keepStageFiles(kept);
    return result;
  };
}

// The export through the program's exporter, metered from reading the mesh to the written model.
class MeteredExporter : public lvx::reconstruction::TileMeshExporter {
 public:
  explicit MeteredExporter(std::unique_ptr<TileMeshExporter> exporter)
      : exporter_(std::move(exporter)) {}
  bool read(const fs::path& meshFile, bool textured) override {
    meter.start();
    return exporter_->read(meshFile, textured);
  }
  bool emptyIn(const KVT::Region& region) const override { return exporter_->emptyIn(region); }
  bool loadViews(const fs::path& viewsFile, int mipmap, const fs::path& imageFolder,
                 const fs::path& denseCloudFile) override {
    return exporter_->loadViews(viewsFile, mipmap, imageFolder, denseCloudFile);
  }
  bool exportMesh(const lvx::reconstruction::MeshExportRequest& request,
                  const lvx::reconstruction::TileJobSettings& settings) override {
    const bool done = exporter_->exportMesh(request, settings);
    meter.stop("export");
    return done;
  }

 private:
  std::unique_ptr<TileMeshExporter> exporter_;
};

// Every refinement level a tile can go through, finest last.
std::vector<std::string> refinedFileNames() {
  std::vector<std::string> names;
  for (int level = 6; level >= -1; --level)
    names.push_back(lvx::reconstruction::refinedMeshFileName(level));
  return names;
}

// Our side, in a process of its own: the tile jobs of the definitions one after the other, each
// in a folder of `work` named after its tile; each tile's stage outputs kept in "stages/<tile>"
// beside `work`.
int runOurs(const fs::path& work, const std::vector<fs::path>& definitions) {
  lvx::reconstruction::TileTools tools = lvx::reconstruction::programTileTools();
  tools.extractCloud =
      metered(kStages[0], tools.extractCloud, {"dense.kvt", "views.bin", "tile_tight.bin"});
  tools.globalMesh = metered(kStages[1], tools.globalMesh, {"global.kvt", "visib.kvt"});
  tools.refineMesh = metered(kStages[2], tools.refineMesh, refinedFileNames());
  tools.simplifyMesh = metered(kStages[3], tools.simplifyMesh, {"geometry.kvt"});
  tools.finishMesh = metered(kStages[4], tools.finishMesh, {});
  tools.meshExporter = [make = tools.meshExporter] {
    return std::make_unique<MeteredExporter>(make());
  };
  int result = 0;
  std::string lines;
  for (const fs::path& definitionFile : definitions) {
    KVT::ptree definition;
    if (!KVT::loadPropertyTree(definition, definitionFile, true)) return 1;
    const std::string tile =
        fs::path(definition.get<std::string>("JobDefinition.ItemPath", "tile")).filename();
    stageFolder = fs::absolute(work).parent_path() / "stages" / tile;
    fs::create_directories(stageFolder);
    fs::create_directories(work / tile);
    {
      lvx::testing::ScopedWorkingDirectory inWork(work / tile);
      KVT::EngineProcess process(false);
      result = lvx::reconstruction::runTileProduction(process,
                                                      definition.get_child("JobDefinition"), tools);
    }
    lines += meter.takeLines();
    if (result != 0) break;
  }
  std::fflush(stdout);
  std::printf("%s", lines.c_str());
  return result;
}

struct StageFigures {
  double seconds = 0, cpuSeconds = 0, peakMB = 0;
};

// Our stages' figures over every tile: times summed, the peak the highest.
std::map<std::string, StageFigures> stagesOfLog(const fs::path& log) {
  std::map<std::string, StageFigures> stages;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kStageMark, 0) != 0) continue;
    std::istringstream fields(line.substr(sizeof kStageMark));
    std::string name;
    StageFigures f;
    std::getline(fields, name, '\t');
    fields >> f.seconds >> f.cpuSeconds >> f.peakMB;
    StageFigures& sum = stages[name];
    sum.seconds += f.seconds, sum.cpuSeconds += f.cpuSeconds;
    sum.peakMB = std::max(sum.peakMB, f.peakMB);
  }
  return stages;
}

template <class Polyhedron>
std::vector<Triangle> polyhedronTriangles(const Polyhedron& mesh) {
  std::vector<Triangle> triangles;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    const auto point = [](const auto& v) {
      return Point(v->point().x(), v->point().y(), v->point().z());
    };
    triangles.emplace_back(point(h->vertex()), point(h->next()->vertex()),
                           point(h->next()->next()->vertex()));
  }
  return triangles;
}

std::vector<Point> positions(const KVT::Tracks& tracks) {
  std::vector<Point> points;
  for (const KVT::Track& t : tracks)
    points.emplace_back(t.position[0], t.position[1], t.position[2]);
  return points;
}

// Their median, and how many points it is taken over.
struct GsdMedian {
  double value = NAN;
  std::size_t points = 0;
};

template <class Distance>
GsdMedian medianGsd(const std::vector<Point>& points, const KVT::Views& views,
                    const TileRegions& regions, const Distance& distance) {
  std::vector<double> ratios = gsdRatios(points, views, regions, distance);
  return {quantile(ratios, 0.5), ratios.size()};
}

// The points' distances to the mesh inside the regions, with the median signed along the normal
// of the nearest facet (positive in front of it), which shows a surface shifted off the points.
struct GsdDistances {
  double median = NAN, signedMedian = NAN;
  std::size_t points = 0;
};

GsdDistances gsdDistances(const Surface& mesh, const std::vector<Point>& points,
                          const KVT::Views& views, const TileRegions& regions) {
  GsdDistances d;
  if (mesh.empty() || points.empty()) return d;
  const GsdMedian size =
      medianGsd(points, views, regions, [&](const Point& p) { return mesh.distance(p); });
  d.median = size.value;
  d.points = size.points;
  d.signedMedian = medianGsd(points, views, regions, [&](const Point& p) {
                     const auto [closest, facet] = mesh.tree().closest_point_and_primitive(p);
                     const double distance = std::sqrt(CGAL::squared_distance(p, closest));
                     return (p - closest) * facet->supporting_plane().orthogonal_vector() < 0
                                ? -distance
                                : distance;
                   }).value;
  return d;
}

// One textured model of a side as the scene-graph library reads it.
bool loadModel(const std::vector<fs::path>& files, lvx::testing::LoadedNodes& model) {
  for (const fs::path& file : files)
    if (!model.add(file, "noRotation")) {
      std::printf("Error: cannot read %s\n", file.c_str());
      return false;
    }
  model.build();
  return true;
}

std::vector<fs::path> filesUnder(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    if (it->path().extension() == extension) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

// A picture of a photo in cells of 8 pixels, each cell holding a value (-1: none) that gives its
// pixels their look.
class CellPicture {
 public:
  static constexpr int kCell = 8;
  explicit CellPicture(const KVT::View& view)
      : view_(view),
        columns_(view.imageWidth() / kCell + 1),
        cells_(std::size_t(columns_ * (view.imageHeight() / kCell + 1)), -1) {}
  // The cell where the point shows in the photo, or none.
  int* cellOf(const Point& p) {
    const KVT::Vec3 q = view_.camera.projection.apply(KVT::Vec3{p.x(), p.y(), p.z()});
    if (!(q[2] > 0)) return nullptr;
    const int u = int(std::lround(q[0] / q[2])), v = int(std::lround(q[1] / q[2]));
    if (u < 0 || v < 0 || u >= view_.imageWidth() || v >= view_.imageHeight()) return nullptr;
    return &cells_[std::size_t((v / kCell) * columns_ + u / kCell)];
  }
  // Each pixel as look(the photo's pixel, its cell's value) gives it; false after a line.
  template <class Look>
  bool write(const fs::path& file, const KVT::Image<KVT::RGB<unsigned char>>& photo,
             const Look& look) const {
    const int w = view_.imageWidth(), h = view_.imageHeight();
    KVT::Image<KVT::RGB<unsigned char>> shown(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        shown(x, y) = look(photo(x, y), cells_[std::size_t((y / kCell) * columns_ + x / kCell)]);
    if (lvx::testing::writeSideBySide(file, shown)) return true;
    std::printf("Error: cannot write %s\n", file.c_str());
    return false;
  }
  // The photo at half brightness, each cell of a value v >= 0 in colour v (values past the last
  // colour in the last).
  bool writeColoured(const fs::path& file, const KVT::Image<KVT::RGB<unsigned char>>& photo,
                     const std::vector<KVT::RGB<unsigned char>>& colours) const {
    return write(file, photo, [&](const KVT::RGB<unsigned char>& p, int c) {
      return c < 0 ? KVT::RGB<unsigned char>{(unsigned char)(p.r / 2), (unsigned char)(p.g / 2),
                                             (unsigned char)(p.b / 2)}
                   : colours[std::min(std::size_t(c), colours.size() - 1)];
    });
  }

 private:
  const KVT::View& view_;
  int columns_;
  std::vector<int> cells_;
};

// The sky test of a surface: the z-buffers of the surface through the photos (at the measured
// level, as their sky masks are), and which of its points every photo seeing them shows as sky.
class SkyTest {
 public:
  SkyTest(const KVT::Views& reduced, const std::vector<KVT::Image<unsigned char>>& sky,
          const TileRegions& regions)
      : reduced_(reduced), sky_(sky), regions_(regions) {}

  // The samples spread over the surface's area, those inside the tiles.
  std::vector<KVT::Vec3> samples(const Surface& mesh) const {
    std::vector<KVT::Vec3> points;
    for (const Point& p : surfaceSamples(mesh.triangles(), kSurfaceSamples))
      if (regions_.contains(p)) points.push_back(vec(p));
    return points;
  }
  std::vector<lvx::testing::FacetDepths> buffers(const Surface& mesh) const {
    std::vector<std::array<KVT::Vec3, 3>> corners;
    corners.reserve(mesh.triangles().size());
    for (const Triangle& t : mesh.triangles())
      corners.push_back({vec(t.vertex(0)), vec(t.vertex(1)), vec(t.vertex(2))});
    std::vector<lvx::testing::FacetDepths> buffers(reduced_.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t k = 0; k < std::int64_t(reduced_.size()); ++k)
      buffers[std::size_t(k)] = lvx::testing::facetDepths(reduced_[std::size_t(k)], corners);
    return buffers;
  }
  // Each point's flag as skyPoints gives it, seen past the surface of `buffers`.
  std::vector<signed char> flags(const std::vector<lvx::testing::FacetDepths>& buffers,
                                 const std::vector<KVT::Vec3>& points) const {
    std::vector<signed char> out(points.size());
    constexpr std::int64_t kChunk = 4096;
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t c = 0; c < (std::int64_t(points.size()) + kChunk - 1) / kChunk; ++c) {
      const std::size_t from = std::size_t(c * kChunk);
      const std::size_t to = std::min(points.size(), from + std::size_t(kChunk));
      const std::vector<KVT::Vec3> part(points.begin() + std::ptrdiff_t(from),
                                        points.begin() + std::ptrdiff_t(to));
      const std::vector<signed char> f = lvx::testing::skyPoints(reduced_, sky_, buffers, part);
      std::copy(f.begin(), f.end(), out.begin() + std::ptrdiff_t(from));
    }
    return out;
  }
  // The percentage of the points some photo sees that are in the sky.
  static double share(const std::vector<signed char>& flags) {
    const auto seen =
        std::count_if(flags.begin(), flags.end(), [](signed char f) { return f >= 0; });
    return 100.0 * double(std::count(flags.begin(), flags.end(), 1)) /
           double(std::max<std::ptrdiff_t>(seen, 1));
  }
  static KVT::Vec3 vec(const Point& p) { return {p.x(), p.y(), p.z()}; }

 private:
  const KVT::Views& reduced_;
  const std::vector<KVT::Image<unsigned char>>& sky_;
  const TileRegions& regions_;
};

// A surface's samples inside the tiles and their sky flags.
struct SkySamples {
  std::vector<KVT::Vec3> points;
  std::vector<signed char> flags;
};

SkySamples skySamples(const SkyTest& test, const Surface& mesh) {
  SkySamples s;
  s.points = test.samples(mesh);
  s.flags = test.flags(test.buffers(mesh), s.points);
  return s;
}

// Why the reference's final surface that ours lacks is missing, sample by sample, in the order of
// the stages that could have given it: fewer than two photos see it (unhidden by the reference's
// own surface), no selected pair holds two of them, our fused cloud reaches it (lost after dense
// matching), only the reference's fused cloud reaches it (our matching left it out), or neither
// cloud does (the reference's meshing closed it). The shares are of the reference's surface inside
// the tiles, so they add up to its share beyond reach of ours. For the surface a pair sees and
// only their matching reached: the best pair's angle at the surface, how obliquely the nearer of
// its views sees it, and how much lies nearer than one of the pair's depth ranges. Each photo's
// picture shows where the lacking surface lies, coloured by its cause.
enum class Lack { kFewPhotos, kNoPair, kAfterMatching, kOurMatching, kNeitherCloud, kCount };

bool printMissingSurfaceCauses(
    const fs::path& dir, const KVT::Views& views, const TileRegions& regions, const Surface& ours,
    const Surface& theirs, const Cloud& ourCloud, const Cloud& theirCloud,
    const std::vector<std::pair<std::string, const Surface*>>& stages, const SkyTest& test,
    const std::vector<lvx::testing::FacetDepths>& theirBuffers, const KVT::Views& reduced,
    const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& photos) {
  KVT::Pairs pairs;
  for (const fs::path& file : filesUnder(dir / "model", ".txt")) {
    KVT::Pairs some;
    if (file.filename() == "pairs.txt" && lvx::testing::capture([&] { return some.load(file); }).ok)
      pairs.insert(some.begin(), some.end());
  }
  const std::vector<Point> samples = surfaceSamples(theirs.triangles(), kSurfaceSamples);
  const std::int64_t n = std::int64_t(samples.size());
  std::vector<int> lack(samples.size(), -1);  // -1: outside the tiles, -2: ours reaches it
  std::vector<std::vector<int32_t>> seers(samples.size());
  std::vector<double> pairAngle(samples.size(), NAN), incidence(samples.size(), NAN);
  std::vector<char> nearer(samples.size(), 0);
  const auto towards = [](const Point& from, const KVT::Vec3& to) {
    return Kernel::Vector_3(to[0] - from.x(), to[1] - from.y(), to[2] - from.z());
  };
  const auto angle = [](const Kernel::Vector_3& a, const Kernel::Vector_3& b) {
    const double c = a * b / std::sqrt(a.squared_length() * b.squared_length());
    return std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI;
  };
#pragma omp parallel for schedule(dynamic, 256)
  for (std::int64_t i = 0; i < n; ++i) {
    const Point& p = samples[std::size_t(i)];
    if (!regions.contains(p)) continue;
    const double gsd = gsdAt(views, p);
    if (!(std::isfinite(gsd) && gsd > 0)) continue;
    if (!(ours.distance(p) / gsd > kFar)) {
      lack[std::size_t(i)] = -2;
      continue;
    }
    // The photos that see the sample past the reference's surface.
    std::vector<int32_t>& seen = seers[std::size_t(i)];
    lvx::testing::forEachViewSeeing(
        reduced, theirBuffers, SkyTest::vec(p),
        [&](std::size_t j, int, int) { seen.push_back(reduced[j].id); });
    Lack why;
    if (seen.size() < 2) {
      why = Lack::kFewPhotos;
    } else {
      double best = -1;
      const KVT::View* a = nullptr;
      const KVT::View* b = nullptr;
      for (std::size_t j = 0; j < seen.size(); ++j)
        for (std::size_t k = j + 1; k < seen.size(); ++k) {
          if (!pairs.count({std::min(seen[j], seen[k]), std::max(seen[j], seen[k])})) continue;
          const KVT::View& vj = views[std::size_t(views.positionOf(seen[j]))];
          const KVT::View& vk = views[std::size_t(views.positionOf(seen[k]))];
          const double t = angle(towards(p, vj.camera.center), towards(p, vk.camera.center));
          if (t > best) best = t, a = &vj, b = &vk;
        }
      if (!a) {
        why = Lack::kNoPair;
      } else if (ourCloud.distance(p) / gsd <= kFar) {
        why = Lack::kAfterMatching;
      } else if (theirCloud.distance(p) / gsd <= kFar) {
        why = Lack::kOurMatching;
        pairAngle[std::size_t(i)] = best;
        const auto facet = theirs.tree().closest_point_and_primitive(p).second;
        const Kernel::Vector_3 normal = facet->supporting_plane().orthogonal_vector();
        double least = 90;
        for (const KVT::View* v : {a, b}) {
          const double t = angle(normal, towards(p, v->camera.center));
          least = std::min(least, std::min(t, 180 - t));
          nearer[std::size_t(i)] |=
              v->camera.projection.applyRow(2, {p.x(), p.y(), p.z()}) < v->nearDepth;
        }
        incidence[std::size_t(i)] = least;
      } else {
        why = Lack::kNeitherCloud;
      }
    }
    lack[std::size_t(i)] = int(why);
  }
  // Which of the lacking samples are in the sky, seen past the reference's surface.
  std::vector<KVT::Vec3> lacking;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (lack[i] >= 0) lacking.push_back(SkyTest::vec(samples[i]));
  const std::vector<signed char> lackingSky = test.flags(theirBuffers, lacking);
  std::array<std::size_t, std::size_t(Lack::kCount)> counts{}, skyCounts{};
  std::size_t inside = 0;
  std::vector<double> angles, incidences;
  std::size_t near = 0, next = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (lack[i] == -1) continue;
    ++inside;
    if (lack[i] < 0) continue;
    ++counts[std::size_t(lack[i])];
    skyCounts[std::size_t(lack[i])] += lackingSky[next++] == 1;
    if (lack[i] == int(Lack::kOurMatching)) {
      angles.push_back(pairAngle[i]);
      incidences.push_back(incidence[i]);
      near += nearer[i];
    }
  }
  const auto share = [&](std::size_t c) {
    return 100.0 * double(c) / double(std::max<std::size_t>(inside, 1));
  };
  std::printf(
      "the reference's final surface beyond %.0f ground sampling distances from ours, by what "
      "could have given it (shares of its surface inside the tiles):\n",
      kFar);
  const auto line = [&](const std::string& label, Lack why) {
    std::printf("  %-40s %5.1f %% (%.1f %% in the sky)\n", label.c_str(),
                share(counts[std::size_t(why)]), share(skyCounts[std::size_t(why)]));
  };
  line("seen by fewer than two photos", Lack::kFewPhotos);
  line("seen by no selected pair (of " + std::to_string(pairs.size()) + ")", Lack::kNoPair);
  line("in our fused cloud, lost after matching", Lack::kAfterMatching);
  // The stage that lost what our fused cloud reached: each stage's share of it beyond reach.
  std::printf("    already beyond reach of");
  for (const auto& [label, mesh] : stages) {
    std::size_t beyond = 0;
#pragma omp parallel for reduction(+ : beyond) schedule(dynamic, 256)
    for (std::int64_t i = 0; i < n; ++i)
      if (lack[std::size_t(i)] == int(Lack::kAfterMatching))
        beyond +=
            mesh->distance(samples[std::size_t(i)]) / gsdAt(views, samples[std::size_t(i)]) > kFar;
    std::printf("%s %s %.1f %%", &label == &stages.front().first ? "" : ",", label.c_str(),
                share(beyond));
  }
  std::printf("\n");
  line("in their fused cloud only", Lack::kOurMatching);
  std::printf(
      "    its best pair's angle quartiles %.0f, %.0f, %.0f degrees; the nearer view's angle to "
      "the surface's normal quartiles %.0f, %.0f, %.0f; %.0f %% nearer than a pair view's range\n",
      quantile(angles, 0.25), quantile(angles, 0.5), quantile(angles, 0.75),
      quantile(incidences, 0.25), quantile(incidences, 0.5), quantile(incidences, 0.75),
      100.0 * double(near) / double(std::max<std::size_t>(angles.size(), 1)));
  line("in neither fused cloud", Lack::kNeitherCloud);

  // Each photo dimmed, with the cells where it sees lacking surface coloured by cause.
  const std::vector<KVT::RGB<unsigned char>> colours = {
      {80, 80, 255}, {255, 0, 255}, {0, 255, 255}, {255, 60, 0}, {255, 255, 0}};
  for (std::size_t k = 0; k < reduced.size(); ++k) {
    CellPicture picture(reduced[k]);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto& seen = seers[i];
      if (lack[i] < 0 || std::find(seen.begin(), seen.end(), reduced[k].id) == seen.end()) continue;
      if (int* cell = picture.cellOf(samples[i])) *cell = lack[i];
    }
    const fs::path file = dir / "pictures" / ("lacking_" + std::to_string(reduced[k].id) + ".png");
    if (!picture.writeColoured(file, photos[k], colours)) return false;
  }
  std::printf(
      "where each photo sees the reference's surface that ours lacks (blue: fewer than two photos, "
      "magenta: no selected pair, cyan: lost after matching, orange: their cloud only, yellow: "
      "neither cloud): %s\n",
      (dir / "pictures" / "lacking_<view>.png").c_str());
  return true;
}

// Our surface in the sky stage by stage: each stage's share of its area inside the tiles that
// every photo seeing it shows as sky (seen past that stage's own surface), and for the final
// model's sky surface, whether the nearest surface of each earlier stage lay in the sky too and
// how far from it. Each photo's picture shows the final model's sky surface, coloured by the
// earliest stage whose surface was in the sky there. `stages` ends with the final model, whose
// samples and flags `last` holds.
bool printSkyByStage(const fs::path& dir, const KVT::Views& views,
                     const std::vector<std::pair<std::string, const Surface*>>& stages,
                     const SkyTest& test, const SkySamples& last, const KVT::Views& reduced,
                     const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& photos) {
  if (stages.empty()) return true;
  const auto vec = &SkyTest::vec;
  const auto share = &SkyTest::share;
  // The final model's sky samples are what the earlier stages are asked about.
  std::vector<KVT::Vec3> finalSky;
  for (std::size_t i = 0; i < last.points.size(); ++i)
    if (last.flags[i] == 1) finalSky.push_back(last.points[i]);
  std::vector<int> earliest(finalSky.size(), int(stages.size()) - 1);
  std::printf(
      "our surface in the sky by stage (share of its area inside the tiles; of the final model's "
      "%zu sky samples: the share whose nearest surface of the stage lies in the sky, and its "
      "median distance in ground sampling distances):\n",
      finalSky.size());
  for (std::size_t s = 0; s + 1 < stages.size(); ++s) {
    const Surface& mesh = *stages[s].second;
    const std::vector<lvx::testing::FacetDepths> buffers = test.buffers(mesh);
    const double own = share(test.flags(buffers, test.samples(mesh)));
    std::vector<KVT::Vec3> nearest(finalSky.size());
    std::vector<double> gaps(finalSky.size());
#pragma omp parallel for schedule(dynamic, 256)
    for (std::int64_t i = 0; i < std::int64_t(finalSky.size()); ++i) {
      const KVT::Vec3& x = finalSky[std::size_t(i)];
      const Point p(x[0], x[1], x[2]);
      const Point q = mesh.tree().closest_point(p);
      nearest[std::size_t(i)] = vec(q);
      gaps[std::size_t(i)] = std::sqrt(CGAL::squared_distance(p, q)) / gsdAt(views, p);
    }
    const std::vector<signed char> flags = test.flags(buffers, nearest);
    std::size_t inSky = 0;
    for (std::size_t i = 0; i < flags.size(); ++i)
      if (flags[i] == 1) {
        ++inSky;
        earliest[i] = std::min(earliest[i], int(s));
      }
    std::printf("  %-28s %5.2f %%; of the final sky %5.1f %% in the sky, %6.2f away\n",
                stages[s].first.c_str(), own,
                100.0 * double(inSky) / double(std::max<std::size_t>(finalSky.size(), 1)),
                quantile(gaps, 0.5));
  }
  std::printf("  %-28s %5.2f %%\n", stages.back().first.c_str(), share(last.flags));
  std::printf("  the final model's sky surface by the earliest stage in the sky there:");
  for (std::size_t s = 0; s < stages.size(); ++s)
    std::printf("%s %s %.1f %%", s ? "," : "", stages[s].first.c_str(),
                100.0 * double(std::count(earliest.begin(), earliest.end(), int(s))) /
                    double(std::max<std::size_t>(finalSky.size(), 1)));
  std::printf("\n");

  // Each photo dimmed, with the cells where it frames the final sky surface coloured by the
  // earliest stage in the sky there.
  const std::vector<KVT::RGB<unsigned char>> colours = {
      {255, 0, 0},   {255, 140, 0}, {255, 255, 0}, {0, 255, 0},
      {0, 255, 255}, {80, 80, 255}, {255, 0, 255}, {255, 255, 255}};
  for (std::size_t k = 0; k < reduced.size(); ++k) {
    CellPicture picture(reduced[k]);
    for (std::size_t i = 0; i < finalSky.size(); ++i) {
      const Point p(finalSky[i][0], finalSky[i][1], finalSky[i][2]);
      if (int* cell = picture.cellOf(p))
        *cell = *cell < 0 ? earliest[i] : std::min(*cell, earliest[i]);
    }
    const fs::path file = dir / "pictures" / ("sky_" + std::to_string(reduced[k].id) + ".png");
    if (!picture.writeColoured(file, photos[k], colours)) return false;
  }
  std::printf(
      "where each photo frames the final model's sky surface, by the earliest stage in the "
      "sky there (red, orange, yellow, green, cyan, blue, magenta in the order above): %s\n",
      (dir / "pictures" / "sky_<view>.png").c_str());
  return true;
}

// The quality tables of one set's kept folder (stages, reference, obj, views.bin, tie_points.kvt),
// at image level `level`, and the pictures in its "pictures" folder.
bool measureChainQuality(const fs::path& dir, int level) {
  const fs::path ws = dir / "reference";
  KVT::Views views;
  KVT::Tracks tiePoints;
  if (!lvx::testing::capture([&] {
         return views.load(dir / "views.bin", 0, {}) && tiePoints.load(dir / "tie_points.kvt");
       }).ok) {
    std::printf("Error: the views or tie points cannot be read from %s\n", dir.c_str());
    return false;
  }
  // Our tiles' files, each tile's in its own folder.
  TileRegions regions;
  KVT::Tracks dense, kept;
  std::vector<fs::path> tileFolders;
  for (const auto& entry : fs::directory_iterator(dir / "stages")) tileFolders.push_back(entry);
  std::sort(tileFolders.begin(), tileFolders.end());
  for (const fs::path& tile : tileFolders) {
    KVT::Region region;
    KVT::Tracks d, k;
    if (!lvx::testing::capture([&] {
           return region.loadFromFile(tile / "tile_tight.bin") && d.load(tile / "dense.kvt") &&
                  k.load(tile / "visib.kvt");
         }).ok) {
      std::printf("Error: the kept stage files cannot be read from %s\n", tile.c_str());
      return false;
    }
    regions.tiles.push_back(region);
    dense.insert(dense.end(), d.begin(), d.end());
    kept.insert(kept.end(), k.begin(), k.end());
  }
  const std::vector<std::pair<const char*, std::vector<Point>>> clouds = {
      {"our fused", positions(dense)},
      {"our kept", positions(kept)},
      {"their fused", lvx::testing::readPlyPoints<Kernel>(ws / "dense.ply")}};

  // Each stage's mesh of both sides, ours over every tile.
  const auto ourStage = [&](const std::string& name) {
    std::vector<Triangle> triangles;
    for (const fs::path& tile : tileFolders) {
      SimplifyMeshAPI::Polyhedron mesh;
      if (!fs::exists(tile / name)) continue;
      if (lvx::testing::capture([&] { return KVT::loadPolyhedron(mesh, tile / name); }).ok) {
        const std::vector<Triangle> t = polyhedronTriangles(mesh);
        triangles.insert(triangles.end(), t.begin(), t.end());
      }
    }
    return triangles;
  };
  std::vector<std::pair<std::string, std::unique_ptr<Surface>>> meshes;
  const auto addMesh = [&](const std::string& label, std::vector<Triangle> triangles) {
    if (!triangles.empty())
      meshes.push_back({label, std::make_unique<Surface>(std::move(triangles))});
  };
  addMesh("ours: surface extraction", ourStage("global.kvt"));
  for (int l = 6; l >= -1; --l)
    addMesh("ours: refined, level " + std::to_string(l),
            ourStage(lvx::reconstruction::refinedMeshFileName(l)));
  addMesh("ours: simplified", ourStage("geometry.kvt"));
  lvx::testing::LoadedNodes ourModel, theirModel;
  if (!loadModel(filesUnder(dir / "obj", ".obj"), ourModel) ||
      !lvx::testing::texturedPlyToObj(ws / "textured.ply", ws / "textured.obj") ||
      !loadModel({ws / "textured.obj"}, theirModel))
    return false;
  addMesh("ours: exported", trianglesOf(ourModel.facets));
  addMesh("reference: ReconstructMesh", lvx::testing::readPlyTriangles<Kernel>(ws / "mesh.ply"));
  addMesh("reference: RefineMesh", lvx::testing::readPlyTriangles<Kernel>(ws / "refined.ply"));
  const auto meshOf = [&](const std::string& label) -> const Surface* {
    for (const auto& [l, mesh] : meshes)
      if (l == label) return mesh.get();
    return nullptr;
  };
  const Surface* ours = meshOf("ours: exported");
  const Surface* theirs = meshOf("reference: RefineMesh");
  if (!ours || !theirs) {
    std::printf("Error: a final mesh is empty or missing\n");
    return false;
  }

  std::printf(
      "%zu tile(s). Median distance of the fused points inside the tiles to each stage's mesh, in "
      "ground sampling distances of the photos (a pixel of level %d is %d; in brackets: signed, "
      "positive in front of the surface), and the slivers (those along a border):\n  %-28s %8s "
      "%14s",
      regions.tiles.size(), level, 1 << std::max(level, 0), "mesh", "facets", "slivers");
  for (const auto& [name, points] : clouds) std::printf(" %20s", name);
  std::printf("\n");
  for (const auto& [label, mesh] : meshes) {
    const Slivers s = slivers(mesh->triangles(), views, regions);
    std::printf("  %-28s %8zu %6zu (%5zu)", label.c_str(), mesh->triangles().size(), s.count,
                s.onBorder);
    for (const auto& [name, points] : clouds) {
      const GsdDistances d = gsdDistances(*mesh, points, views, regions);
      std::printf("       %5.2f (%+5.2f)", d.median, d.signedMedian);
    }
    std::printf("\n");
  }
  std::printf("  %-37s", "points inside the tiles");
  for (const auto& [name, points] : clouds)
    std::printf(" %20zu",
                gsdRatios(points, views, regions, [](const Point&) { return 0.0; }).size());
  std::printf("\n");

  // The depth range of each view against the surface the reference found in it: points outside
  // the range can be matched by no view.
  std::printf(
      "each view's depth range from the tie points, and the share of the reference's fused points "
      "in the view that lie nearer or farther:\n");
  for (const KVT::View& v : views) {
    std::size_t in = 0, nearer = 0, farther = 0;
    for (const Point& p : clouds[2].second) {
      const KVT::Vec3 x = v.camera.projection.apply(KVT::Vec3{p.x(), p.y(), p.z()});
      if (!(x[2] > 0)) continue;
      const double u = x[0] / x[2], w = x[1] / x[2];
      if (u < 0 || w < 0 || u > v.imageWidth() - 1 || w > v.imageHeight() - 1) continue;
      ++in;
      nearer += x[2] < v.nearDepth;
      farther += x[2] > v.farDepth;
    }
    std::printf("  view %d: %.3g to %.3g, %.1f %% nearer, %.1f %% farther\n", v.id, v.nearDepth,
                v.farDepth, 100.0 * double(nearer) / double(std::max<std::size_t>(in, 1)),
                100.0 * double(farther) / double(std::max<std::size_t>(in, 1)));
  }

  // What dense matching found nearer than a view's range (the ground at the photo's feet) and
  // which later stage keeps it: the points that name the view, and each mesh's facets inside the
  // view's image with a corner nearer.
  std::printf(
      "our surface nearer than each view's near depth: fused and kept points that name the view, "
      "and each stage's facets in the view (their share of the stage's facets in it):\n  %-8s %9s "
      "%9s",
      "view", "fused", "kept");
  std::vector<std::size_t> stages;
  for (std::size_t m = 0; m < meshes.size(); ++m)
    if (meshes[m].first.rfind("ours:", 0) == 0) {
      stages.push_back(m);
      std::printf(" %18s", meshes[m].first.substr(6, 18).c_str());
    }
  std::printf("\n");
  for (const KVT::View& v : views) {
    const auto nearer = [&](const KVT::Tracks& tracks) {
      std::size_t count = 0;
      for (const KVT::Track& t : tracks) {
        if (std::find(t.visibility.begin(), t.visibility.end(), v.id) == t.visibility.end())
          continue;
        const double d = v.camera.projection.applyRow(2, t.position);
        count += d > 0 && d < v.nearDepth;
      }
      return count;
    };
    std::printf("  view %-3d %9zu %9zu", v.id, nearer(dense), nearer(kept));
    for (std::size_t m : stages) {
      std::size_t in = 0, near = 0;
      for (const Triangle& t : meshes[m].second->triangles()) {
        const Point c = CGAL::centroid(t.vertex(0), t.vertex(1), t.vertex(2));
        const KVT::Vec3 x = v.camera.projection.apply(KVT::Vec3{c.x(), c.y(), c.z()});
        if (!(x[2] > 0)) continue;
        const double u = x[0] / x[2], w = x[1] / x[2];
        if (u < 0 || w < 0 || u > v.imageWidth() - 1 || w > v.imageHeight() - 1) continue;
        ++in;
        bool closer = false;
        for (int k = 0; k < 3; ++k) {
          const Point& p = t.vertex(k);
          closer |= v.camera.projection.applyRow(2, KVT::Vec3{p.x(), p.y(), p.z()}) < v.nearDepth;
        }
        near += closer;
      }
      std::printf(" %9zu (%5.1f %%)", near,
                  100.0 * double(near) / double(std::max<std::size_t>(in, 1)));
    }
    std::printf("\n");
  }

  // Points that one pair alone gave are the ones fusion could not confirm.
  std::printf("our fused points inside the tiles by the number of views that see them:\n");
  for (std::size_t seen : {2, 3, 4, 5}) {
    std::vector<Point> points;
    for (const KVT::Track& t : dense)
      if (t.visibility.size() == seen || (seen == 5 && t.visibility.size() > 5))
        points.emplace_back(t.position[0], t.position[1], t.position[2]);
    const GsdDistances mine = gsdDistances(*ours, points, views, regions);
    const GsdDistances other = gsdDistances(*theirs, points, views, regions);
    const std::string label = std::to_string(seen) + (seen == 5 ? " or more" : "") + " views";
    std::printf("  %-16s %7zu points, median distance to our final mesh %5.2f, to theirs %5.2f\n",
                label.c_str(), mine.points, mine.median, other.median);
  }

  // Each stage's mesh the other way round, from points spread over its area inside the tiles: to
  // the nearest fused point of each cloud, and to the final mesh of either side.
  std::vector<std::unique_ptr<Cloud>> nearest;
  for (const auto& cloud : clouds) nearest.push_back(std::make_unique<Cloud>(cloud.second));
  const std::vector<std::pair<const char*, const Surface*>> finals = {{"our final", ours},
                                                                      {"their final", theirs}};
  std::printf(
      "from each stage's mesh (%zu points spread over it, those inside the tiles), the median "
      "distance to the nearest fused point and to the final meshes, in ground sampling "
      "distances:\n  %-37s",
      kSurfaceSamples, "mesh");
  for (const auto& cloud : clouds) std::printf(" %12s", cloud.first);
  for (const auto& target : finals) std::printf(" %12s", target.first);
  std::printf("\n");
  for (const auto& [label, mesh] : meshes) {
    const std::vector<Point> samples = surfaceSamples(mesh->triangles(), kSurfaceSamples);
    std::printf("  %-37s", label.c_str());
    for (const auto& cloud : nearest)
      std::printf(" %12.2f", medianGsd(samples, views, regions, [&](const Point& p) {
                               return cloud->distance(p);
                             }).value);
    for (const auto& target : finals)
      std::printf(" %12.2f", medianGsd(samples, views, regions, [&](const Point& p) {
                               return target.second->distance(p);
                             }).value);
    std::printf("\n");
  }

  // Coverage: how much of each final surface has a fused point of each cloud within reach.
  std::printf(
      "share of each final surface with a fused point within %.0f ground sampling distances:\n",
      kFar);
  for (const auto& [name, surface] : finals) {
    const std::vector<Point> samples = surfaceSamples(surface->triangles(), kSurfaceSamples);
    std::printf("  %-12s", name);
    for (std::size_t c = 0; c < clouds.size(); ++c) {
      const std::vector<double> gaps = gsdRatios(
          samples, views, regions, [&](const Point& p) { return nearest[c]->distance(p); });
      std::printf("  %s %5.1f %%", clouds[c].first, 100 * (1 - shareOver(gaps, kFar)));
    }
    std::printf("\n");
  }

  // The final surfaces both ways: a median between surfaces mixes how far they lie apart where
  // both have one with how much surface each has where the other has none.
  double theirsAway = NAN, oursAway = NAN;
  for (int from = 0; from < 2; ++from) {
    const Surface* source = finals[std::size_t(from)].second;
    const Surface* target = finals[std::size_t(1 - from)].second;
    std::vector<double> gaps =
        gsdRatios(surfaceSamples(source->triangles(), kSurfaceSamples), views, regions,
                  [&](const Point& p) { return target->distance(p); });
    const double far = 100 * shareOver(gaps, kFar);
    (from == 0 ? oursAway : theirsAway) = far;
    std::printf("  %s to %s: quartiles %.2f, %.2f, %.2f; %.1f %% of its area lies beyond %.0f\n",
                finals[std::size_t(from)].first, finals[std::size_t(1 - from)].first,
                quantile(gaps, 0.25), quantile(gaps, 0.5), quantile(gaps, 0.75), far, kFar);
  }

  {
    const std::vector<Point> samples = surfaceSamples(theirs->triangles(), kSurfaceSamples);
    const double inside = double(std::count_if(
        samples.begin(), samples.end(), [&](const Point& p) { return regions.contains(p); }));
    std::printf("  %.1f %% of the reference's final surface lies inside our tiles\n",
                100 * inside / double(std::max<std::size_t>(samples.size(), 1)));
  }

  // Slivers.
  for (const auto& [name, surface] : finals) {
    const Slivers s = slivers(surface->triangles(), views, regions);
    std::printf(
        "slivers of %s: %zu of its %zu facets inside the tiles (median edge %.2f ground sampling "
        "distances), %zu of them along a border, the longest edge of one %.1f\n",
        name, s.count, s.facets, s.medianEdgeGsd, s.onBorder, s.longestGsd);
  }

  // Texture: both models read by the same reader and rendered into every photo at the level.
  KVT::Views reduced;
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> photos;
  for (const KVT::View& view : views) reduced.insert(view.downsampled(std::max(level, 0)));
  if (!lvx::testing::capture([&] { return lvx::testing::loadPhotos(reduced, photos); }).ok) {
    std::printf("Error: the photos cannot be read\n");
    return false;
  }
  if (!KVT::GPUContext::instance().initialize() || !KVT::GPUContext::instance().makeCurrent()) {
    std::printf("Error: no GPU context\n");
    return false;
  }
  lvx::testing::ObjFigures mine, other;
  lvx::testing::measureModel(ourModel, "ours", reduced, photos, mine);
  lvx::testing::measureModel(theirModel, "reference", reduced, photos, other);
  std::printf(
      "texture, rendered into the photos at level %d: ours PSNR mean %.2f dB (lowest %.2f), "
      "reference mean %.2f dB (lowest %.2f), difference %+.2f dB\n",
      level, mine.meanPsnr, mine.minPsnr, other.meanPsnr, other.minPsnr,
      mine.meanPsnr - other.meanPsnr);
  std::printf(
      "texture, over every photo's covered pixels together: ours %.2f dB (the best texture of our "
      "geometry %.2f dB), reference %.2f dB (of its geometry %.2f dB), difference %+.2f dB\n",
      mine.pooledPsnr, mine.bestPsnr, other.pooledPsnr, other.bestPsnr,
      mine.pooledPsnr - other.pooledPsnr);

  // The sky and the ground at the photos' feet.
  std::vector<KVT::Image<unsigned char>> sky;
  for (const auto& photo : photos) sky.push_back(lvx::testing::skyMask(photo));
  const SkyTest skyTest(reduced, sky, regions);
  const SkySamples ourSky = skySamples(skyTest, *ours);
  const double ourSkyShare = SkyTest::share(ourSky.flags);
  // The reference's surface through the photos, which also says which photos see its samples.
  std::vector<lvx::testing::FacetDepths> theirBuffers = skyTest.buffers(*theirs);
  std::printf(
      "in the sky (every photo that sees it shows bright textureless pixels connected to its top): "
      "ours %.2f %% of its area, reference %.2f %%\n",
      ourSkyShare, SkyTest::share(skyTest.flags(theirBuffers, skyTest.samples(*theirs))));
  // The texture over the pixels both models cover, which a model covering more than the other,
  // and so more pixels that are hard to texture, does not pay for.
  double ourError = 0, theirError = 0;
  long long common = 0;
  std::printf("share of each photo's bottom fifth covered, ours / reference:");
  for (std::size_t k = 0; k < reduced.size(); ++k) {
    const auto a = KVT::renderTexturedMesh(reduced[k], ourModel.facets, ourModel.table,
                                           ourModel.maps, KVT::UntexturedFacets::kHidden);
    const auto b = KVT::renderTexturedMesh(reduced[k], theirModel.facets, theirModel.table,
                                           theirModel.maps, KVT::UntexturedFacets::kHidden);
    if (!a || !b) return false;
    const int h = reduced[k].imageHeight();
    std::printf(" %.2f/%.2f", lvx::testing::coveredShare(*a, h - h / 5, h),
                lvx::testing::coveredShare(*b, h - h / 5, h));
    const lvx::testing::CoveredSums mine = lvx::testing::coveredSums(*a, photos[k], 2, &*b);
    const lvx::testing::CoveredSums theirs = lvx::testing::coveredSums(*b, photos[k], 2, &*a);
    ourError += mine.dd, theirError += theirs.dd, common += mine.count;
  }
  std::printf("\n");
  const double ourCommon = lvx::testing::psnrOfSquaredError(ourError, 3 * common);
  const double theirCommon = lvx::testing::psnrOfSquaredError(theirError, 3 * common);
  std::printf(
      "texture, over the pixels both models cover (%lld): ours %.2f dB, reference %.2f dB, "
      "difference %+.2f dB\n",
      common, ourCommon, theirCommon, ourCommon - theirCommon);
  std::vector<std::pair<std::string, const Surface*>> ourStages;
  for (const auto& [label, mesh] : meshes)
    if (label.rfind("ours: ", 0) == 0) ourStages.push_back({label.substr(6), mesh.get()});
  if (!printMissingSurfaceCauses(dir, views, regions, *ours, *theirs, *nearest[0], *nearest[2],
                                 ourStages, skyTest, theirBuffers, reduced, photos))
    return false;
  theirBuffers = {};  // not held beside the stages' own
  if (!printSkyByStage(dir, views, ourStages, skyTest, ourSky, reduced, photos)) return false;

  // Where each cloud has points inside the tiles in each photo, in cells of 8 pixels: the photo
  // dimmed, cells with our fused points green, with the reference's red, with both yellow.
  for (std::size_t k = 0; k < reduced.size(); ++k) {
    CellPicture picture(reduced[k]);
    for (int c : {0, 2})
      for (const Point& p : clouds[std::size_t(c)].second)
        if (int* cell = picture.cellOf(p); cell && regions.contains(p))
          *cell = std::max(*cell, 0) | (c == 0 ? 1 : 2);
    const fs::path file = dir / "pictures" / ("clouds_" + std::to_string(reduced[k].id) + ".png");
    if (!picture.write(file, photos[k], [](const KVT::RGB<unsigned char>& p, int cell) {
          const int bits = std::max(cell, 0);
          const auto dim = [](unsigned char value, bool lit) {
            return (unsigned char)(value / 3 + (lit ? 160 : 0));
          };
          return KVT::RGB<unsigned char>{dim(p.r, bits & 2), dim(p.g, bits & 1), dim(p.b, false)};
        }))
      return false;
  }
  std::printf(
      "where the fused clouds have points inside the tiles in each photo (ours green, the "
      "reference's red, both yellow): %s\n",
      (dir / "pictures" / "clouds_<view>.png").c_str());

  // Both models from viewpoints no photo had, ours left of theirs.
  const KVT::View& middle = reduced[reduced.size() / 2];
  const std::vector<lvx::testing::Viewpoint> viewpoints = lvx::testing::novelViewpoints(
      middle, KVT::lookedAtPoint(middle, tiePoints), KVT::upOfViews(reduced));
  for (const lvx::testing::Viewpoint& viewpoint : viewpoints) {
    const auto a =
        KVT::renderTexturedMesh(viewpoint.view, ourModel.facets, ourModel.table, ourModel.maps);
    const auto b = KVT::renderTexturedMesh(viewpoint.view, theirModel.facets, theirModel.table,
                                           theirModel.maps);
    std::string name = viewpoint.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    const fs::path file = dir / "pictures" / (name + ".png");
    if (!a || !b || !lvx::testing::writeSideBySide(file, *a, *b)) {
      std::printf("Error: cannot render or write %s\n", file.c_str());
      return false;
    }
    std::printf("picture %s (ours left, reference right): %s\n", viewpoint.name.c_str(),
                file.c_str());
  }
  KVT::GPUContext::instance().release();
  std::printf(
      "summary: pooled PSNR %+.2f dB beside the reference (%+.2f dB over the pixels both cover), "
      "%.1f %% of its surface beyond %.0f ground sampling distances from ours (%.1f %% of ours "
      "from its), %.2f %% of ours in the sky\n",
      mine.pooledPsnr - other.pooledPsnr, ourCommon - theirCommon, theirsAway, kFar, oursAway,
      ourSkyShare);
  return true;
}

// The reference's programs in the order they run.
const char* const kReferencePrograms[] = {"InterfaceCOLMAP", "DensifyPointCloud", "ReconstructMesh",
                                          "RefineMesh", "TextureMesh"};
// The set folder's file of the reference's figures: a line saying when and how it ran, then one
// line per program as the run prints it, so that the same lines taken from the printed output of
// a run kept before the file existed serve as well.
constexpr char kReferenceFigures[] = "reference_figures.txt";

struct ReferenceStep {
  std::string name;
  lvx::testing::MeasuredRun run;
  double load = -1;  // at its start
};

std::string referenceLine(const ReferenceStep& step) {
  char line[256];
  std::snprintf(
      line, sizeof line, "reference %-17s %7.1f s wall, %8.1f s CPU, peak %6.0f MB, load %.1f\n",
      step.name.c_str(), step.run.seconds, step.run.cpuSeconds, step.run.peakMB, step.load);
  return line;
}

// The programs' figures of the lines of `file` that referenceLine wrote, in the order of the
// chain; empty unless every program has one.
std::vector<ReferenceStep> readReferenceSteps(const fs::path& file) {
  std::vector<ReferenceStep> read;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    char name[64];
    ReferenceStep s;
    if (std::sscanf(line.c_str(), "reference %63s %lf s wall, %lf s CPU, peak %lf MB, load %lf",
                    name, &s.run.seconds, &s.run.cpuSeconds, &s.run.peakMB, &s.load) != 5)
      continue;
    s.name = name;
    s.run.exitCode = 0;
    read.push_back(s);
  }
  std::vector<ReferenceStep> steps;
  for (const char* program : kReferencePrograms) {
    const auto found = std::find_if(read.begin(), read.end(),
                                    [&](const ReferenceStep& s) { return s.name == program; });
    if (found == read.end()) return {};
    steps.push_back(*found);
  }
  return steps;
}

// The resolution level on the command line that the reference's dense matching logged.
std::optional<int> loggedResolutionLevel(const fs::path& log) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("Command line:");
    if (at == std::string::npos) continue;
    std::istringstream words(line.substr(at));
    for (std::string word; words >> word;) {
      int level = 0;
      if (word == "--resolution-level" && words >> level) return level;
    }
  }
  return std::nullopt;
}

std::string utcTime(std::time_t t) {
  char text[64];
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// The reference's run kept in a set folder by an earlier run of the bench.
struct KeptReference {
  fs::path folder;
  KVT::Views views;                  // the cameras it was given
  std::vector<ReferenceStep> steps;  // empty when its figures were not kept
  std::string about;                 // when it ran, as kept
};

// The kept run of `set` in `given` (a folder given to --keep, or one of its set folders), made at
// the reference's image level `level` from the same photos; nothing, with why, otherwise.
std::optional<KeptReference> keptReference(const fs::path& given, const lvx::testing::PhotoSet& set,
                                           int level, std::string& why) {
  KeptReference kept;
  kept.folder = fs::is_directory(given / set.name) ? given / set.name : given;
  const fs::path ws = kept.folder / "reference";
  for (const fs::path& file : {kept.folder / "views.bin", ws / "dense.ply", ws / "mesh.ply",
                               ws / "refined.ply", ws / "textured.ply"})
    if (!fs::is_regular_file(file)) {
      why = "\"" + given.string() + "\" holds no whole reference run of " + set.name + " (no \"" +
            file.string() + "\")";
      return std::nullopt;
    }
  const fs::path denseLog = kept.folder / (std::string(kReferencePrograms[1]) + ".log");
  const std::optional<int> keptLevel = loggedResolutionLevel(denseLog);
  if (!keptLevel) {
    why = "\"" + denseLog.string() + "\" does not say at which image level the reference ran";
    return std::nullopt;
  }
  if (*keptLevel != level) {
    why = "the reference in \"" + kept.folder.string() + "\" ran at image level " +
          std::to_string(*keptLevel) + ", this run is at level " + std::to_string(level);
    return std::nullopt;
  }
  if (!lvx::testing::capture([&] {
         return kept.views.load(kept.folder / "views.bin", 0, {});
       }).ok) {
    why = "\"" + (kept.folder / "views.bin").string() + "\" cannot be read";
    return std::nullopt;
  }
  std::vector<fs::path> photos;
  for (const fs::path& photo : set.photos) photos.push_back(fs::weakly_canonical(photo));
  for (const KVT::View& v : kept.views)
    if (std::find(photos.begin(), photos.end(), fs::weakly_canonical(v.source.sourcePhotoPath)) ==
        photos.end()) {
      why = "the reference in \"" + kept.folder.string() + "\" was given " +
            v.source.sourcePhotoPath.string() + ", which is not a photo of " + set.folder.string();
      return std::nullopt;
    }
  const fs::path figures = kept.folder / kReferenceFigures;
  kept.steps = readReferenceSteps(figures);
  std::ifstream in(figures);
  if (!std::getline(in, kept.about) || kept.about.rfind("# ", 0) != 0) {
    struct stat status {};
    kept.about = ::stat(denseLog.c_str(), &status) == 0
                     ? "its dense matching ended " + utcTime(status.st_mtime)
                     : std::string();
  } else {
    kept.about.erase(0, 2);
  }
  return kept;
}

// How far our cameras are from the kept ones: the largest over the photos of the median distance,
// in pixels of the photo, between where the two project the tie points; nothing when the views
// are not of the same photos.
std::optional<double> cameraShift(const KVT::Views& ours, const KVT::Views& kept,
                                  const KVT::Tracks& tiePoints) {
  if (ours.size() != kept.size()) return std::nullopt;
  double largest = 0;
  for (const KVT::View& a : ours) {
    const auto b = std::find_if(kept.begin(), kept.end(), [&](const KVT::View& v) {
      return v.source.sourcePhotoPath == a.source.sourcePhotoPath;
    });
    if (b == kept.end() || b->imageWidth() != a.imageWidth() || b->imageHeight() != a.imageHeight())
      return std::nullopt;
    std::vector<double> shifts;
    for (const KVT::Track& t : tiePoints) {
      const KVT::Vec3 p = a.camera.projection.apply(t.position);
      const KVT::Vec3 q = b->camera.projection.apply(t.position);
      if (!(p[2] > 0) || !(q[2] > 0)) continue;
      shifts.push_back(std::hypot(p[0] / p[2] - q[0] / q[2], p[1] / p[2] - q[1] / q[2]));
    }
    if (shifts.empty()) return std::nullopt;
    largest = std::max(largest, quantile(shifts, 0.5));
  }
  return largest;
}

// The kept reference's outputs and figures brought into the set folder `dir` as a run of its own
// would leave them, by hard link (a copy across file systems): the measures and --measure read
// them there and write their own files beside them, never into the kept folder.
bool bringKeptReference(const KeptReference& kept, const fs::path& dir) {
  const auto bring = [](const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::remove(to, error);
    fs::create_hard_link(from, to, error);
    if (error) fs::copy_file(from, to, error);
    if (error) std::printf("Error: cannot bring %s into %s\n", from.c_str(), to.c_str());
    return !error;
  };
  std::error_code error;
  fs::create_directories(dir / "reference", error);
  // The scenes and depth maps are the reference programs' own working files; the OBJ form of its
  // model is remade by the measures.
  const std::vector<std::string> left = {".mvs", ".dmap", ".log", ".obj", ".mtl"};
  for (fs::directory_iterator it(kept.folder / "reference", error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file() &&
        std::find(left.begin(), left.end(), it->path().extension()) == left.end() &&
        !bring(it->path(), dir / "reference" / it->path().filename()))
      return false;
  if (error) {
    std::printf("Error: cannot list %s\n", (kept.folder / "reference").c_str());
    return false;
  }
  for (const char* program : kReferencePrograms) {
    const fs::path log = kept.folder / (std::string(program) + ".log");
    if (fs::exists(log) && !bring(log, dir / log.filename())) return false;
  }
  const fs::path figures = kept.folder / kReferenceFigures;
  return !fs::exists(figures) || bring(figures, dir / kReferenceFigures);
}

struct Options {
  Precision precision = ReconstructionSettings().geometryPrecisionMode;
  int level = 1;
  double tileSize = 0;
  const char* keep = nullptr;
  const char* reference = nullptr;
  std::vector<fs::path> sets;
};

// The reference chain in `dir`/reference, one program of `programs` after the other, given our
// AT's views and tie points and the photos as our chain sees them (corrected for the AT's
// distortion, at full size); its figures kept in the set folder's figures file. Nothing after a
// line saying why.
std::optional<std::vector<ReferenceStep>> runReference(const fs::path& dir,
                                                       const fs::path& programs,
                                                       const KVT::Views& views,
                                                       const KVT::Tracks& tiePoints,
                                                       const std::string& level) {
  const std::string threads = std::to_string(KVT::getMaxThreads());
  const fs::path ws = dir / "reference";
  fs::create_directories(ws / "images");
  KVT::Views named = views;
  for (KVT::View& v : named) {
    v.imageName = v.source.sourcePhotoPath.stem().string() + ".png";
    if (!lvx::testing::capture([&] {
           return KVT::generateImage(v.source, ws / "images" / v.imageName, 100, false);
         }).ok) {
      std::printf("Error: cannot write the reference's photo of %s\n",
                  v.source.sourcePhotoPath.c_str());
      return std::nullopt;
    }
  }
  if (!lvx::testing::writeColmapModel(named, &tiePoints, ws)) {
    std::printf("Error: cannot write the reference's model in %s\n", ws.c_str());
    return std::nullopt;
  }
  std::ofstream figures(dir / kReferenceFigures);
  figures << "# run " << utcTime(std::time(nullptr)) << " at image level " << level << " on "
          << threads << " threads\n";
  const std::vector<std::vector<std::string>> steps = {
      {kReferencePrograms[0], "-i", ws.string(), "-o", (ws / "scene.mvs").string(),
       "--image-folder", (ws / "images").string() + "/"},
      {kReferencePrograms[1], "-i", (ws / "scene.mvs").string(), "-o", (ws / "dense.mvs").string(),
       "--resolution-level", level, "--max-threads", threads},
      // Each of the next writes its mesh as PLY beside the scene named; the next takes it with the
      // dense scene.
      {kReferencePrograms[2], "-i", (ws / "dense.mvs").string(), "-o", (ws / "mesh.mvs").string(),
       "--max-threads", threads},
      {kReferencePrograms[3], "-i", (ws / "dense.mvs").string(), "-m", (ws / "mesh.ply").string(),
       "-o", (ws / "refined.mvs").string(), "--resolution-level", level, "--max-threads", threads},
      {kReferencePrograms[4], "-i", (ws / "dense.mvs").string(), "-m",
       (ws / "refined.ply").string(), "-o", (ws / "textured.mvs").string(), "--resolution-level",
       level, "--max-threads", threads}};
  std::vector<ReferenceStep> done;
  for (std::vector<std::string> arguments : steps) {
    ReferenceStep step;
    step.name = arguments[0];
    arguments[0] = (programs / step.name).string();
    arguments.insert(arguments.begin() + 1, {"-w", ws.string()});
    arguments.insert(arguments.end(), {"-v", "0"});
    const fs::path log = dir / (step.name + ".log");
    step.load = lvx::testing::loadAverage();
    step.run = lvx::testing::runMeasured(arguments, ws, log);
    if (step.run.exitCode != 0) {
      lvx::testing::printLogEnd(step.name.c_str(), log);
      return std::nullopt;
    }
    const std::string line = referenceLine(step);
    std::printf("%s", line.c_str());
    figures << line << std::flush;
    done.push_back(step);
  }
  return done;
}

struct Side {
  std::vector<std::pair<std::string, lvx::testing::MeasuredRun>> stages;
  double seconds = 0, cpuSeconds = 0, peakMB = 0;
  void add(const std::string& name, const lvx::testing::MeasuredRun& run) {
    stages.push_back({name, run});
    seconds += run.seconds;
    cpuSeconds += run.cpuSeconds;
    peakMB = std::max(peakMB, run.peakMB);
  }
};

// The whole comparison on one set in `dir`, the reference run by the programs in `programs` or
// taken from `kept`; false after a line saying why.
bool benchSet(const lvx::testing::PhotoSet& set, const Options& options, const fs::path& dir,
              const fs::path& programs, const KeptReference* kept) {
  std::printf("== %s: %zu photos, %s, precision %s, level %d\n", set.name.c_str(),
              set.photos.size(), set.surveyed() ? "surveyed cameras" : "cameras from its AT",
              geometryPrecisionModeName(options.precision).c_str(), options.level);
  for (const char* folder : {"queue", "tmp", "work", "obj", "reference"})
    fs::create_directories(dir / folder);

  // The AT through the engine, as a user's.
  Project project;
  project.setFilePath(dir / "model" / (set.name + ".lvp"));
  const lvx::testing::ProjectSaveRequests saves(project);
  std::string why;
  AT* at = nullptr;
  if (!lvx::testing::capture([&] {
         at = lvx::testing::addPhotoSetAT(project, set, why);
         return at && at->submitNew(dir / "queue") == 0;
       }).ok) {
    std::printf("Error: the AT cannot be submitted: %s\n", why.c_str());
    return false;
  }
  const lvx::testing::MeasuredRun atRun = lvx::testing::runMeasured(
      {LVX_ENGINE, (dir / "queue").string(), "--type", "AT", "--tmp", (dir / "tmp").string()}, dir,
      dir / "engine_at.log");
  lvx::testing::capture([&] { at->updateStatus(); });
  if (atRun.exitCode != 0 || at->jobState().status != JobStatus::Completed) {
    std::printf("Error: the AT did not complete (%s; log %s)\n", at->jobMessage().c_str(),
                at->logFilePath().c_str());
    return false;
  }
  std::printf("AT: %d of %zu photos in %.1f s\n", at->photoCount().value_or(0), set.photos.size(),
              atRun.seconds);

  lvx::jobs::ReconsParams params;
  if (options.level >= 0) {
    params.extractCloud.emplace().setInt("mipmap", options.level);
    params.refineMesh.emplace().setInt("min_mipmap", options.level);
    params.finishMesh.emplace().setInt("mipmap", options.level);
  }
  Production* production = lvx::testing::submitPhotoSetProduction(
      *at, options.precision, params, options.tileSize, dir / "obj", dir / "queue", why);
  if (!production) {
    std::printf("Error: %s\n", why.c_str());
    return false;
  }
  const fs::path recons = production->parentReconstruction()->directory();
  KVT::Views views;
  KVT::Tracks tiePoints;
  std::error_code error;
  fs::copy_file(recons / "views.bin", dir / "views.bin", fs::copy_options::overwrite_existing,
                error);
  fs::copy_file(recons / "tie_points.kvt", dir / "tie_points.kvt",
                fs::copy_options::overwrite_existing, error);
  if (!lvx::testing::capture([&] {
         return views.load(dir / "views.bin", 0, {}) && tiePoints.load(dir / "tie_points.kvt");
       }).ok) {
    std::printf("Error: the reconstruction's views or tie points cannot be read\n");
    return false;
  }
  // The kept reference's surfaces are measured in our AT's frame: its cameras must be ours.
  if (kept) {
    const std::optional<double> shift = cameraShift(views, kept->views, tiePoints);
    if (!shift || !(*shift <= 1)) {
      std::printf(
          "Error: the reference in %s was given other cameras than this run's AT (%s): run it "
          "again\n",
          kept->folder.c_str(),
          shift ? ("the tie points lie up to " + std::to_string(*shift) + " pixels apart").c_str()
                : "not the same photos");
      return false;
    }
  }

  const std::string level = std::to_string(std::max(options.level, 0));
  std::printf("%zu views, %zu tie points, %d tile(s), %d threads\n", views.size(), tiePoints.size(),
              int(production->jobs().size()), KVT::getMaxThreads());

  // Ours, in a process of its own.
  std::vector<std::string> command = {fs::read_symlink("/proc/self/exe").string(), "--ours",
                                      (dir / "work").string()};
  for (const auto& job : production->jobs()) command.push_back(job->definitionFilePath().string());
  const double load = lvx::testing::loadAverage();
  const lvx::testing::MeasuredRun ours =
      lvx::testing::runMeasured(command, dir / "work", dir / "ours.log");
  if (ours.exitCode != 0) {
    lvx::testing::printLogEnd("our tile chain failed", dir / "ours.log");
    return false;
  }
  const std::map<std::string, StageFigures> stages = stagesOfLog(dir / "ours.log");
  for (const char* stage : kStages) {
    const auto found = stages.find(stage);
    if (found == stages.end()) {
      lvx::testing::printLogEnd("a stage of ours left no figures", dir / "ours.log");
      return false;
    }
    std::printf("ours %-22s %7.1f s wall, %8.1f s CPU, peak %6.0f MB\n", stage,
                found->second.seconds, found->second.cpuSeconds, found->second.peakMB);
  }
  std::printf(
      "ours in total (load %.1f at the start, %.1f at the end): %.1f s wall, %.1f s CPU, "
      "peak %.0f MB\n",
      load, lvx::testing::loadAverage(), ours.seconds, ours.cpuSeconds, ours.peakMB);

  std::vector<ReferenceStep> steps;
  if (kept) {
    if (!bringKeptReference(*kept, dir)) return false;
    std::printf("the reference's outputs and figures come from %s (%s)\n", kept->folder.c_str(),
                kept->about.empty() ? "its date was not kept" : kept->about.c_str());
    steps = kept->steps;
    for (const ReferenceStep& step : steps) std::printf("%s", referenceLine(step).c_str());
  } else {
    std::optional<std::vector<ReferenceStep>> run =
        runReference(dir, programs, views, tiePoints, level);
    if (!run) return false;
    steps = std::move(*run);
  }
  if (steps.empty()) {
    std::printf("the reference's figures were not kept in %s (no %s): no ratios\n",
                kept->folder.c_str(), kReferenceFigures);
    return measureChainQuality(dir, options.level);
  }
  Side theirs;
  for (const ReferenceStep& step : steps) theirs.add(step.name, step.run);
  std::printf("reference in total: %.1f s wall, %.1f s CPU, peak %.0f MB\n", theirs.seconds,
              theirs.cpuSeconds, theirs.peakMB);
  // Stage against stage: the reference's simplification is part of its meshing and refinement,
  // its export part of its texturing.
  const auto of = [&](const char* name) {
    for (const auto& [n, run] : theirs.stages)
      if (n == name) return run;
    return lvx::testing::MeasuredRun();
  };
  const auto ourStage = [&](std::initializer_list<const char*> names) {
    StageFigures sum;
    for (const char* n : names) {
      const StageFigures& f = stages.at(n);
      sum.seconds += f.seconds, sum.cpuSeconds += f.cpuSeconds;
      sum.peakMB = std::max(sum.peakMB, f.peakMB);
    }
    return sum;
  };
  struct Pairing {
    const char* label;
    StageFigures mine;
    lvx::testing::MeasuredRun other;
  };
  const Pairing pairings[] = {
      {"dense matching / DensifyPointCloud", ourStage({kStages[0]}), of("DensifyPointCloud")},
      {"surface extraction / ReconstructMesh", ourStage({kStages[1]}), of("ReconstructMesh")},
      {"refinement + simplification / RefineMesh", ourStage({kStages[2], kStages[3]}),
       of("RefineMesh")},
      {"texturing + export / TextureMesh", ourStage({kStages[4], kStages[5]}), of("TextureMesh")}};
  std::printf("ratios (ours / reference):\n");
  for (const Pairing& p : pairings)
    std::printf("  %-42s wall %.2f, CPU %.2f, peak %.2f\n", p.label,
                p.mine.seconds / p.other.seconds, p.mine.cpuSeconds / p.other.cpuSeconds,
                p.mine.peakMB / p.other.peakMB);
  std::printf("  %-42s wall %.2f (aim 1.0), CPU %.2f, peak %.2f (aim 0.6)\n", "whole chain",
              ours.seconds / theirs.seconds, ours.cpuSeconds / theirs.cpuSeconds,
              ours.peakMB / theirs.peakMB);
  return measureChainQuality(dir, options.level);
}

int usage() {
  std::printf(
      "Usage: tile_chain_reference_bench [--preset Medium|High|Highest|Ultra] [--level N] "
      "[--tile-size S] [--keep FOLDER] [--reference KEPT_FOLDER] [SET...]\n"
      "       tile_chain_reference_bench --measure SET_FOLDER [--level N]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc >= 3 && std::string(argv[1]) == "--ours")
    return runOurs(argv[2], std::vector<fs::path>(argv + 3, argv + argc));
  Options options;
  const char* measure = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool valued = i + 1 < argc;
    if (a == "--preset" && valued) {
      if (!parseGeometryPrecisionMode(argv[++i], options.precision)) return usage();
    } else if (a == "--level" && valued) {
      options.level = std::atoi(argv[++i]);
    } else if (a == "--tile-size" && valued) {
      options.tileSize = std::atof(argv[++i]);
    } else if (a == "--keep" && valued) {
      options.keep = argv[++i];
    } else if (a == "--reference" && valued) {
      options.reference = argv[++i];
    } else if (a == "--measure" && valued) {
      measure = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      options.sets.push_back(a);
    }
  }
  if (measure) return measureChainQuality(measure, options.level) ? 0 : 1;
  if (options.sets.empty()) {
    const auto datasets = lvx::testing::datasetsDir();
    if (!datasets) {
      std::printf(
          "Skipped: no set given and the shared photo sets (../shared/datasets) are absent\n");
      return 0;
    }
    options.sets.push_back(*datasets / "herz-jesus-p8");
  }
  // Every set and kept reference is checked before anything is made: a refused one leaves the
  // keep folder as it was, ready for the run again.
  std::vector<lvx::testing::PhotoSet> sets;
  std::vector<KeptReference> keptReferences;
  for (const fs::path& folder : options.sets) {
    std::string why;
    std::optional<lvx::testing::PhotoSet> set = lvx::testing::readPhotoSet(folder, why);
    if (!set) {
      std::printf("Error: %s\n", why.c_str());
      return 1;
    }
    if (options.reference) {
      std::optional<KeptReference> kept =
          keptReference(options.reference, *set, std::max(options.level, 0), why);
      if (!kept) {
        std::printf("Error: %s\n", why.c_str());
        return 1;
      }
      keptReferences.push_back(std::move(*kept));
    }
    sets.push_back(std::move(*set));
  }
  fs::path programs;
  if (!options.reference) {
    const auto found = lvx::testing::openMvsFolder(
        {"InterfaceCOLMAP", "DensifyPointCloud", "ReconstructMesh", "RefineMesh", "TextureMesh"});
    if (!found) {
      std::printf(
          "Skipped: the reference programs are not built (OPENMVS_BIN or "
          "~/.cache/lvx-references/openmvs/bin)\n");
      return 0;
    }
    programs = *found;
  }
  std::optional<lvx::testing::TempDir> temporary;
  const fs::path dir = lvx::testing::workFolder(options.keep, temporary);
  if (dir.empty()) {
    std::printf("Error: %s cannot be made, or is not empty\n", options.keep);
    return 1;
  }
  // The engine of the AT takes the machine's engine lock in the temporary folder: a folder of
  // the run's own keeps it from every other engine.
  fs::create_directories(dir / "machine");
  ::setenv("TMPDIR", (dir / "machine").c_str(), 1);
  int failures = 0;
  for (std::size_t i = 0; i < sets.size(); ++i)
    if (!benchSet(sets[i], options, dir / sets[i].name, programs,
                  options.reference ? &keptReferences[i] : nullptr))
      ++failures;
  return failures ? 1 : 0;
}
