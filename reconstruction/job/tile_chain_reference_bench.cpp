// The whole tile chain on herz-jesus-p8 with its surveyed cameras beside the reference chain
// (OpenMVS's DensifyPointCloud, ReconstructMesh, RefineMesh and TextureMesh, in $OPENMVS_BIN or
// ~/.cache/lvx-references/openmvs/bin; skipped with a message when absent), in one run, both at
// half the photos' size (our mipmap 1, the reference's default resolution level 1) on every core.
// Ours is one tile over the whole facade at the default precision with its mipmaps raised to 1,
// submitted through the model as an OBJ production and run by the tile pipeline in a process of
// its own. Prints for each stage and in total the wall time, processor time and peak memory of
// both sides, then the quality of both: the median distance from the fused points to the mesh and
// from our mesh to theirs in ground sampling distances, and the PSNR of both textured models
// rendered into every photo beside the best that any texture of its geometry can do. Then each
// stage's mesh of both sides against each side's fused points, both ways, inside the tile: a gap in
// the last figures can be traced to the stage that made it, or to the cloud. With a folder as its
// argument it keeps everything there, each stage's output in "stages"; with "--stages <folder>" it
// prints those tables again from what the folder kept.

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Orthogonal_k_neighbor_search.h>
#include <CGAL/Search_traits_3.h>
#include <CGAL/Simple_cartesian.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/gpu_context.h"
#include "core/thread_count.h"
#include "data/quantile.h"
#include "data/tracks.h"
#include "geodesy/region.h"
#include "jobs/engine_process.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/dense/surveyed_views_testing.h"
#include "reconstruction/job/precision_presets.h"
#include "reconstruction/job/tile_production.h"
#include "reconstruction/refine/polyhedron_file.h"
#include "reconstruction/refine/simplify_mesh.h"
#include "reconstruction/texture/textured_obj_measure_testing.h"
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
using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Triangle = Kernel::Triangle_3;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<
    Kernel, CGAL::AABB_triangle_primitive<Kernel, std::vector<Triangle>::iterator>>>;

// Half-size photos, 1536 x 1024: the reference's default resolution.
constexpr int kLevel = 1;
// How many points the mesh-to-point distances spread over each mesh.
constexpr int kSurfaceSamples = 200000;
// The line our side prints for each stage: name, wall and processor seconds, peak MB.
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
  const std::string& lines() const { return lines_; }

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

// Where each stage's output is kept: the pipeline removes its temporary files when the job ends.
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

KVT::ToolEntry metered(const char* stage, KVT::ToolEntry tool, std::vector<std::string> kept) {
  return [stage, tool = std::move(tool), kept = std::move(kept)](int argc, char** argv) {
    meter.start();
    const int result = tool(argc, argv);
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
  bool empty() const override { return exporter_->empty(); }
  bool loadViews(const fs::path& viewsFile, int mipmap, const fs::path& imageFolder) override {
    return exporter_->loadViews(viewsFile, mipmap, imageFolder);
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

// Our side, in a process of its own: the tile job of the definition, run in `work`.
int runOurs(const fs::path& definitionFile, const fs::path& work) {
  stageFolder = fs::absolute(work).parent_path() / "stages";
  fs::create_directories(stageFolder);
  // Every level the refinement goes through, finest last.
  std::vector<std::string> refinedFiles;
  for (int level = 6; level >= kLevel; --level)
    refinedFiles.push_back(lvx::reconstruction::refinedMeshFileName(level));
  lvx::reconstruction::TileTools tools = lvx::reconstruction::programTileTools();
  tools.extractCloud =
      metered(kStages[0], tools.extractCloud, {"dense.kvt", "views.bin", "tile_tight.bin"});
  tools.globalMesh = metered(kStages[1], tools.globalMesh, {"global.kvt", "visib.kvt"});
  tools.refineMesh = metered(kStages[2], tools.refineMesh, refinedFiles);
  tools.simplifyMesh = metered(kStages[3], tools.simplifyMesh, {"geometry.kvt"});
  tools.finishMesh = metered(kStages[4], tools.finishMesh, {});
  tools.meshExporter = [make = tools.meshExporter] {
    return std::make_unique<MeteredExporter>(make());
  };
  KVT::ptree definition;
  if (!KVT::loadPropertyTree(definition, definitionFile, true)) return 1;
  int result = -1;
  {
    lvx::testing::ScopedWorkingDirectory inWork(work);
    KVT::EngineProcess process(false);
    result = lvx::reconstruction::runTileProduction(process, definition.get_child("JobDefinition"),
                                                    tools);
  }
  std::fflush(stdout);
  std::printf("%s", meter.lines().c_str());
  return result;
}

struct StageFigures {
  double seconds = 0, cpuSeconds = 0, peakMB = 0;
};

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
    stages[name] = f;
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

// The ground sampling distance at a point: its depth in the nearest view it lies in, over that
// view's focal length in photo pixels; infinite when no view sees it.
double gsdAt(const KVT::Views& views, const Point& p) {
  double best = std::numeric_limits<double>::infinity();
  for (const KVT::View& v : views) {
    const KVT::Vec3 x = v.camera.projection.apply(KVT::Vec3{p.x(), p.y(), p.z()});
    if (!(x[2] > 0)) continue;
    const double u = x[0] / x[2], w = x[1] / x[2];
    if (u < 0 || w < 0 || u > v.imageWidth() - 1 || w > v.imageHeight() - 1) continue;
    best = std::min(best, x[2] / v.camera.fx);
  }
  return best;
}

// The distances of the points inside the region that a view sees, in ground sampling distances of
// the photos, in no particular order.
template <class Distance>
std::vector<double> gsdRatios(const std::vector<Point>& points, const KVT::Views& views,
                              const KVT::Region& region, const Distance& distance) {
  std::vector<double> ratios(points.size(), NAN);
  const int64_t n = int64_t(points.size());
#pragma omp parallel for schedule(dynamic, 1024)
  for (int64_t i = 0; i < n; ++i) {
    const Point& p = points[size_t(i)];
    if (!region.contains(KVT::Point3(p.x(), p.y(), p.z()))) continue;
    const double gsd = gsdAt(views, p);
    if (std::isfinite(gsd) && gsd > 0) ratios[size_t(i)] = distance(p) / gsd;
  }
  ratios.erase(std::remove_if(ratios.begin(), ratios.end(), [](double r) { return std::isnan(r); }),
               ratios.end());
  return ratios;
}

// KVT::quantile, not a number for no value.
double quantile(std::vector<double>& values, double f) {
  return values.empty() ? NAN : KVT::quantile(values, f);
}

// Their median, and how many points it is taken over.
struct GsdMedian {
  double value = NAN;
  std::size_t points = 0;
};

template <class Distance>
GsdMedian medianGsd(const std::vector<Point>& points, const KVT::Views& views,
                    const KVT::Region& region, const Distance& distance) {
  std::vector<double> ratios = gsdRatios(points, views, region, distance);
  return {quantile(ratios, 0.5), ratios.size()};
}

KVT::Region everywhere() {
  KVT::Region region;
  region.kind = KVT::Region::Full;
  return region;
}

// The median over the points that a view sees of their distance to the mesh.
double medianGsdDistance(std::vector<Triangle> mesh, const std::vector<Point>& points,
                         const KVT::Views& views) {
  if (mesh.empty() || points.empty()) return NAN;
  Tree tree(mesh.begin(), mesh.end());
  tree.accelerate_distance_queries();
  return medianGsd(points, views, everywhere(),
                   [&](const Point& p) { return std::sqrt(tree.squared_distance(p)); })
      .value;
}

// The same over the points inside the region, with the median signed along the normal of the
// nearest facet (positive in front of it), which shows a surface shifted off the points.
struct GsdDistances {
  double median = NAN, signedMedian = NAN;
  std::size_t points = 0;
};

GsdDistances gsdDistances(std::vector<Triangle> mesh, const std::vector<Point>& points,
                          const KVT::Views& views, const KVT::Region& region) {
  GsdDistances d;
  if (mesh.empty() || points.empty()) return d;
  Tree tree(mesh.begin(), mesh.end());
  tree.accelerate_distance_queries();
  const GsdMedian size = medianGsd(
      points, views, region, [&](const Point& p) { return std::sqrt(tree.squared_distance(p)); });
  d.median = size.value;
  d.points = size.points;
  d.signedMedian = medianGsd(points, views, region, [&](const Point& p) {
                     const auto [closest, facet] = tree.closest_point_and_primitive(p);
                     const double distance = std::sqrt(CGAL::squared_distance(p, closest));
                     return (p - closest) * facet->supporting_plane().orthogonal_vector() < 0
                                ? -distance
                                : distance;
                   }).value;
  return d;
}

// Points spread evenly over the mesh's area, drawn from a fixed seed, so that a mesh with many
// small facets where it bends weighs no more there than a uniform one.
std::vector<Point> surfaceSamples(const std::vector<Triangle>& mesh, std::size_t count) {
  std::vector<double> area(mesh.size());
  double total = 0;
  for (std::size_t i = 0; i < mesh.size(); ++i)
    area[i] = total += std::sqrt(mesh[i].squared_area());
  std::vector<Point> samples;
  if (!(total > 0)) return samples;
  std::mt19937_64 generator(1);
  const auto uniform = [&] { return double(generator() >> 11) * 0x1.0p-53; };
  for (std::size_t k = 0; k < count; ++k) {
    const auto at = std::upper_bound(area.begin(), area.end(), uniform() * total);
    const Triangle& t = mesh[std::min(std::size_t(at - area.begin()), mesh.size() - 1)];
    double a = uniform(), b = uniform();
    if (a + b > 1) a = 1 - a, b = 1 - b;
    samples.push_back(t.vertex(0) + a * (t.vertex(1) - t.vertex(0)) +
                      b * (t.vertex(2) - t.vertex(0)));
  }
  return samples;
}

using NearestSearch = CGAL::Orthogonal_k_neighbor_search<CGAL::Search_traits_3<Kernel>>;

// Each stage's mesh the other way round, from points spread over its area inside the tile: to the
// nearest fused point of each cloud, and to the final mesh of either side.
void printMeshToPointDistances(
    const std::vector<std::pair<std::string, std::vector<Triangle>>>& meshes,
    const std::vector<std::pair<const char*, std::vector<Point>>>& clouds,
    std::vector<std::pair<const char*, std::vector<Triangle>>> targets, const KVT::Views& views,
    const KVT::Region& region) {
  std::vector<std::unique_ptr<NearestSearch::Tree>> nearest;
  for (const auto& cloud : clouds)
    nearest.push_back(
        std::make_unique<NearestSearch::Tree>(cloud.second.begin(), cloud.second.end()));
  std::vector<std::unique_ptr<Tree>> surfaces;
  for (auto& target : targets) {
    surfaces.push_back(std::make_unique<Tree>(target.second.begin(), target.second.end()));
    surfaces.back()->accelerate_distance_queries();
  }
  std::printf(
      "median distance from each stage's mesh (%zu points spread over it, those inside the tile) "
      "to "
      "the nearest fused point and to the final meshes, in ground sampling distances:\n  %-37s",
      std::size_t(kSurfaceSamples), "mesh");
  for (const auto& cloud : clouds) std::printf(" %12s", cloud.first);
  for (const auto& target : targets) std::printf(" %20s", target.first);
  std::printf("\n");
  for (const auto& [label, mesh] : meshes) {
    const std::vector<Point> samples = surfaceSamples(mesh, kSurfaceSamples);
    std::printf("  %-37s", label.c_str());
    for (const auto& tree : nearest)
      std::printf(" %12.2f", medianGsd(samples, views, region, [&](const Point& p) {
                               const NearestSearch search(*tree, p, 1);
                               return std::sqrt(search.begin()->second);
                             }).value);
    for (const auto& tree : surfaces)
      std::printf(" %20.2f", medianGsd(samples, views, region, [&](const Point& p) {
                               return std::sqrt(tree->squared_distance(p));
                             }).value);
    std::printf("\n");
  }
  // A median between surfaces mixes how far they lie apart where both have one with how much
  // surface each has where the other has none.
  for (std::size_t from = 0; from < targets.size(); ++from) {
    const std::size_t to = (from + 1) % targets.size();
    std::vector<double> gaps =
        gsdRatios(surfaceSamples(targets[from].second, kSurfaceSamples), views, region,
                  [&](const Point& p) { return std::sqrt(surfaces[to]->squared_distance(p)); });
    const double beyond =
        double(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 20; }));
    std::printf("  %s to %s: quartiles %.2f, %.2f, %.2f; %.1f %% of its area lies beyond 20\n",
                targets[from].first, targets[to].first, quantile(gaps, 0.25), quantile(gaps, 0.5),
                quantile(gaps, 0.75), 100 * beyond / double(std::max<std::size_t>(gaps.size(), 1)));
  }
}

// Each stage's mesh of both sides against the fused points of both, over the points inside the
// tile's tight region, so that neither side is measured where the other has no surface.
bool printStageDistances(const fs::path& dir, const KVT::Views& views) {
  const fs::path stages = dir / "stages", ws = dir / "reference";
  KVT::Region region;
  KVT::Tracks dense, kept;
  if (!lvx::testing::capture([&] {
         return region.loadFromFile(stages / "tile_tight.bin") &&
                dense.load(stages / "dense.kvt") && kept.load(stages / "visib.kvt");
       }).ok) {
    std::printf("Error: the kept stage files cannot be read from %s\n", stages.c_str());
    return false;
  }
  const auto positions = [](const KVT::Tracks& tracks) {
    std::vector<Point> points;
    for (const KVT::Track& t : tracks)
      points.emplace_back(t.position[0], t.position[1], t.position[2]);
    return points;
  };
  const std::vector<std::pair<const char*, std::vector<Point>>> clouds = {
      {"our fused", positions(dense)},
      {"our kept", positions(kept)},
      {"their fused", lvx::testing::readPlyPoints<Kernel>(ws / "dense.ply")}};
  std::vector<std::pair<std::string, std::vector<Triangle>>> meshes;
  const auto addOurs = [&](const std::string& label, const fs::path& file) {
    SimplifyMeshAPI::Polyhedron mesh;
    if (lvx::testing::capture([&] { return KVT::loadPolyhedron(mesh, file); }).ok)
      meshes.push_back({label, polyhedronTriangles(mesh)});
  };
  addOurs("ours: surface extraction", stages / "global.kvt");
  for (int level = 6; level >= kLevel; --level)
    addOurs("ours: refined, level " + std::to_string(level),
            stages / lvx::reconstruction::refinedMeshFileName(level));
  addOurs("ours: simplified", stages / "geometry.kvt");
  for (const auto& entry : fs::recursive_directory_iterator(dir / "obj"))
    if (entry.path().extension() == ".obj") {
      lvx::testing::LoadedNodes model;
      if (model.add(entry.path(), "noRotation")) {
        model.build();
        meshes.push_back({"ours: exported", polyhedronTriangles(model.mesh)});
      }
    }
  meshes.push_back(
      {"reference: ReconstructMesh", lvx::testing::readPlyTriangles<Kernel>(ws / "mesh.ply")});
  meshes.push_back(
      {"reference: RefineMesh", lvx::testing::readPlyTriangles<Kernel>(ws / "refined.ply")});
  std::printf(
      "median distance of the fused points inside the tile to each stage's mesh, in ground "
      "sampling "
      "distances (in brackets: signed, positive in front of the surface):\n  %-28s %8s",
      "mesh", "facets");
  for (const auto& [name, points] : clouds) std::printf(" %20s", name);
  std::printf("\n");
  for (const auto& [label, mesh] : meshes) {
    std::printf("  %-28s %8zu", label.c_str(), mesh.size());
    for (const auto& [name, points] : clouds) {
      const GsdDistances d = gsdDistances(mesh, points, views, region);
      std::printf("       %5.2f (%+5.2f)", d.median, d.signedMedian);
    }
    std::printf("\n");
  }
  std::printf("  %-37s", "points inside the tile");
  for (const auto& [name, points] : clouds)
    std::printf(" %20zu", gsdDistances(meshes.back().second, points, views, region).points);
  std::printf("\n");
  const auto meshOf = [&](const std::string& label) -> const std::vector<Triangle>* {
    for (const auto& [l, mesh] : meshes)
      if (l == label) return &mesh;
    return nullptr;
  };
  const std::vector<Triangle>* ours = meshOf("ours: simplified");
  const std::vector<Triangle>* theirs = meshOf("reference: RefineMesh");
  if (!ours || !theirs) return true;
  // Points that one pair alone gave are the ones fusion could not confirm.
  std::printf("our fused points inside the tile by the number of views that see them:\n");
  for (std::size_t seen : {2, 3, 4, 5}) {
    std::vector<Point> points;
    for (const KVT::Track& t : dense)
      if (t.visibility.size() == seen || (seen == 5 && t.visibility.size() > 5))
        points.emplace_back(t.position[0], t.position[1], t.position[2]);
    const GsdDistances mine = gsdDistances(*ours, points, views, region);
    const GsdDistances other = gsdDistances(*theirs, points, views, region);
    const std::string label = std::to_string(seen) + (seen == 5 ? " or more" : "") + " views";
    std::printf(
        "  %-16s %7zu points, median distance to our simplified mesh %5.2f, to theirs %5.2f\n",
        label.c_str(), mine.points, mine.median, other.median);
  }
  printMeshToPointDistances(
      meshes, clouds, {{"our simplified", *ours}, {"their RefineMesh", *theirs}}, views, region);
  return true;
}

std::vector<Point> trianglesCorners(const std::vector<Triangle>& mesh) {
  std::vector<Point> corners;
  for (const Triangle& t : mesh)
    for (int i = 0; i < 3; ++i) corners.push_back(t.vertex(i));
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  return corners;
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

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 4 && std::string(argv[1]) == "--ours") return runOurs(argv[2], argv[3]);
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) {
    std::printf("Skipped: the shared photo sets (../shared/datasets) are absent\n");
    return 0;
  }
  // The stage table again, from the files an earlier run kept in the folder.
  if (argc == 3 && std::string(argv[1]) == "--stages") {
    KVT::Views views;
    const fs::path viewsFile = fs::path(argv[2]) / "stages" / "views.bin";
    if (!lvx::testing::capture([&] {
           return views.load(viewsFile, 0, *datasets / "herz-jesus-p8" / "images");
         }).ok) {
      std::printf("Error: cannot read %s\n", viewsFile.c_str());
      return 1;
    }
    return printStageDistances(argv[2], views) ? 0 : 1;
  }
  const auto reference = lvx::testing::openMvsFolder(
      {"InterfaceCOLMAP", "DensifyPointCloud", "ReconstructMesh", "RefineMesh", "TextureMesh"});
  if (!reference) {
    std::printf(
        "Skipped: the reference programs are not built (OPENMVS_BIN or "
        "~/.cache/lvx-references/openmvs/bin)\n");
    return 0;
  }
  std::unique_ptr<lvx::testing::HerzJesusProject> herz =
      lvx::testing::HerzJesusProject::make(false);
  if (!herz) {
    std::printf("Skipped: herz-jesus-p8 is not in the datasets folder\n");
    return 0;
  }
  std::optional<lvx::testing::TempDir> temporary;
  const fs::path dir = lvx::testing::workFolder(argc == 2 ? argv[1] : nullptr, temporary);
  if (dir.empty()) {
    std::printf("Error: %s cannot be made, or is not empty\n", argv[1]);
    return 1;
  }
  const fs::path images = *datasets / "herz-jesus-p8" / "images";

  // One tile over the facade at the default precision, every image step at half size.
  Project& project = herz->prepared->project;
  const lvx::testing::ProjectSaveRequests saves(project);
  Block* block = herz->prepared->block;
  Reconstruction* recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  ReconstructionSettings settings;
  lvx::jobs::ReconsParams params;
  params.extractCloud.emplace().setInt("mipmap", kLevel);
  params.refineMesh.emplace().setInt("min_mipmap", kLevel);
  params.finishMesh.emplace().setInt("mipmap", kLevel);
  settings.setReconsParams(params);
  recons->setSettings(settings);
  lvx::testing::capture([&] { recons->updateLayout(); });
  if (recons->tileCount() != 1) {
    std::printf("Error: the facade is not one tile\n");
    return 1;
  }
  const std::string tileName = recons->d().layout.tiles.front().name();
  Production* production = recons->addProduction(std::make_unique<Production>(recons));
  production->setDriverName("OBJ");
  production->setDestination((dir / "obj").string());
  ProductionJob& job =
      *production->addJob(std::make_unique<TileProductionJob>(production, tileName));
  fs::create_directories(dir / "queue");
  fs::create_directories(dir / "work");
  if (!lvx::testing::capture([&] { return production->submit(dir / "queue") == 0; }).ok) {
    std::printf("Error: the production cannot be submitted\n");
    return 1;
  }
  const fs::path tile = recons->directory() / tileName;
  KVT::Views views;
  if (!lvx::testing::capture([&] { return views.load(tile / "views.bin", 0, images); }).ok) {
    std::printf("Error: the tile's views cannot be read\n");
    return 1;
  }

  // The reference gets the tile's cameras and the survey's tie points, and reads the photos from
  // the photo set.
  const auto surveyed = lvx::testing::orthonormalHerzJesusBlock();
  KVT::Views surveyViews;
  KVT::Tracks tiePoints;
  const fs::path ws = dir / "reference";
  fs::create_directories(ws / "views");
  KVT::Views named = views;
  for (KVT::View& v : named) v.imageName = v.source.sourcePhotoPath.filename();
  if (!surveyed ||
      !lvx::testing::makeViewsOf(surveyed->calib, ws / "views", surveyViews, tiePoints) ||
      !lvx::testing::writeColmapModel(named, &tiePoints, ws)) {
    std::printf("Error: cannot write the reference's model in %s\n", ws.c_str());
    return 1;
  }
  const std::string threads = std::to_string(KVT::getMaxThreads());
  std::printf("%zu views, %zu tie points, level %d, %s threads, load %.1f\n", views.size(),
              tiePoints.size(), kLevel, threads.c_str(), lvx::testing::loadAverage());

  // The reference chain, one program after the other.
  Side theirs;
  struct Step {
    const char* name;
    std::vector<std::string> arguments;
  };
  const std::string level = std::to_string(kLevel);
  const Step steps[] = {
      {"import",
       {"InterfaceCOLMAP", "-i", ws.string(), "-o", (ws / "scene.mvs").string(), "--image-folder",
        images.string() + "/"}},
      {"DensifyPointCloud",
       {"DensifyPointCloud", "-i", (ws / "scene.mvs").string(), "-o", (ws / "dense.mvs").string(),
        "--resolution-level", level, "--max-threads", threads}},
      // Each of the next writes its mesh as PLY beside the scene named; the next takes it with the
      // dense scene.
      {"ReconstructMesh",
       {"ReconstructMesh", "-i", (ws / "dense.mvs").string(), "-o", (ws / "mesh.mvs").string(),
        "--max-threads", threads}},
      {"RefineMesh",
       {"RefineMesh", "-i", (ws / "dense.mvs").string(), "-m", (ws / "mesh.ply").string(), "-o",
        (ws / "refined.mvs").string(), "--resolution-level", level, "--max-threads", threads}},
      {"TextureMesh",
       {"TextureMesh", "-i", (ws / "dense.mvs").string(), "-m", (ws / "refined.ply").string(), "-o",
        (ws / "textured.mvs").string(), "--resolution-level", level, "--max-threads", threads}}};
  for (const Step& step : steps) {
    std::vector<std::string> arguments = step.arguments;
    arguments[0] = (*reference / arguments[0]).string();
    arguments.insert(arguments.begin() + 1, {"-w", ws.string()});
    arguments.insert(arguments.end(), {"-v", "0"});
    const fs::path log = dir / (std::string(step.name) + ".log");
    const double load = lvx::testing::loadAverage();
    const lvx::testing::MeasuredRun run = lvx::testing::runMeasured(arguments, ws, log);
    if (run.exitCode != 0) {
      lvx::testing::printLogEnd(step.name, log);
      return 1;
    }
    std::printf("reference %-17s %7.1f s wall, %8.1f s CPU, peak %6.0f MB, load %.1f\n", step.name,
                run.seconds, run.cpuSeconds, run.peakMB, load);
    theirs.add(step.name, run);
  }

  // Ours, in a process of its own.
  const double load = lvx::testing::loadAverage();
  const lvx::testing::MeasuredRun ours =
      lvx::testing::runMeasured({fs::read_symlink("/proc/self/exe").string(), "--ours",
                                 job.definitionFilePath().string(), (dir / "work").string()},
                                dir / "work", dir / "ours.log");
  if (ours.exitCode != 0) {
    lvx::testing::printLogEnd("our tile chain failed", dir / "ours.log");
    return 1;
  }
  const std::map<std::string, StageFigures> stages = stagesOfLog(dir / "ours.log");
  for (const char* stage : kStages) {
    const auto found = stages.find(stage);
    if (found == stages.end()) {
      lvx::testing::printLogEnd("a stage of ours left no figures", dir / "ours.log");
      return 1;
    }
    std::printf("ours %-22s %7.1f s wall, %8.1f s CPU, peak %6.0f MB\n", stage,
                found->second.seconds, found->second.cpuSeconds, found->second.peakMB);
  }
  std::printf(
      "ours in total (load %.1f at the start, %.1f at the end): %.1f s wall, %.1f s CPU, "
      "peak %.0f MB\n",
      load, lvx::testing::loadAverage(), ours.seconds, ours.cpuSeconds, ours.peakMB);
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
  std::printf("  %-42s wall %.2f (reach 1.5), CPU %.2f, peak %.2f (reach 1.0)\n", "whole chain",
              ours.seconds / theirs.seconds, ours.cpuSeconds / theirs.cpuSeconds,
              ours.peakMB / theirs.peakMB);

  // Geometry: the fused points against each side's mesh, and our mesh against theirs.
  SimplifyMeshAPI::Polyhedron geometry;
  KVT::Tracks visible;
  if (!lvx::testing::capture([&] {
         return KVT::loadPolyhedron(geometry, tile / "geometry.kvt") &&
                visible.load(tile / "visib.kvt");
       }).ok) {
    std::printf("Error: our mesh or points cannot be read from %s\n", tile.c_str());
    return 1;
  }
  std::vector<Point> ourPoints;
  for (const KVT::Track& t : visible)
    ourPoints.emplace_back(t.position[0], t.position[1], t.position[2]);
  const std::vector<Triangle> ourMesh = polyhedronTriangles(geometry);
  const std::vector<Triangle> theirMesh =
      lvx::testing::readPlyTriangles<Kernel>(ws / "refined.ply");
  const std::vector<Point> theirPoints = lvx::testing::readPlyPoints<Kernel>(ws / "dense.ply");
  std::printf(
      "geometry, in ground sampling distances of the photos (a half-size pixel is 2):\n"
      "  ours: %zu facets, median distance of its %zu kept fused points %.2f\n"
      "  reference: %zu facets, median distance of its %zu fused points %.2f\n"
      "  median distance from our vertices to the reference's mesh %.2f\n",
      ourMesh.size(), ourPoints.size(), medianGsdDistance(ourMesh, ourPoints, views),
      theirMesh.size(), theirPoints.size(), medianGsdDistance(theirMesh, theirPoints, views),
      medianGsdDistance(theirMesh, trianglesCorners(ourMesh), views));
  if (!printStageDistances(dir, views)) return 1;

  // Texture: both OBJ models read by the same reader and rendered into every photo at half size.
  KVT::Views reduced;
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> photos;
  for (const KVT::View& view : views) {
    KVT::View v = view.downsampled(kLevel);
    if (!lvx::testing::capture([&] { return KVT::loadColorImage(v); }).ok) {
      std::printf("Error: cannot read %s\n", view.source.sourcePhotoPath.c_str());
      return 1;
    }
    photos.push_back(std::move(v.colorImage));
    reduced.insert(view.downsampled(kLevel));
  }
  if (!KVT::GPUContext::instance().initialize() || !KVT::GPUContext::instance().makeCurrent()) {
    std::printf("Error: no GPU context\n");
    return 1;
  }
  const fs::path ourObj = dir / "obj" / "Data" / tileName / (tileName + ".obj");
  lvx::testing::ObjFigures mine, other;
  if (!lvx::testing::measureObj(ourObj, reduced, photos, mine) ||
      !lvx::testing::texturedPlyToObj(ws / "textured.ply", ws / "textured.obj") ||
      !lvx::testing::measureObj(ws / "textured.obj", reduced, photos, other)) {
    std::printf("Error: an OBJ file cannot be read back\n");
    return 1;
  }
  std::printf(
      "texture, rendered into the photos at half size: ours PSNR mean %.2f dB (lowest %.2f), "
      "reference mean %.2f dB (lowest %.2f), difference %+.2f dB (reach -1.0)\n",
      mine.meanPsnr, mine.minPsnr, other.meanPsnr, other.minPsnr, mine.meanPsnr - other.meanPsnr);
  std::printf(
      "texture, over every photo's covered pixels together: ours %.2f dB (the best texture of our "
      "geometry %.2f dB), reference %.2f dB (of its geometry %.2f dB)\n",
      mine.pooledPsnr, mine.bestPsnr, other.pooledPsnr, other.bestPsnr);
  KVT::GPUContext::instance().release();
  return 0;
}
