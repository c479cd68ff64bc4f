// ExtractCloud beside the reference dense matching (OpenMVS's DensifyPointCloud, in $OPENMVS_BIN
// or ~/.cache/lvx-references/openmvs/bin; skipped with a message when absent) on the eight
// surveyed facade photos at half their size: the views and tie points that MakeViews
// makes from the survey, handed to the reference as a text SfM model. Ours matches the pairs
// (i, i + 1) and (i, i + 2). Both run as child processes; prints wall time, peak memory, point
// counts and the median distance from our points to the reference cloud relative to their depth,
// with the ratios. With a folder as its argument it keeps its inputs and outputs there: views.bin,
// our clustered cloud dense.kvt, and the reference's reference/dense.ply.

#include <CGAL/Orthogonal_k_neighbor_search.h>
#include <CGAL/Search_traits_3.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/thread_count.h"
#include "core/tool_launcher.h"
#include "data/object_handles.h"
#include "data/tracks.h"
#include "data/view_testing.h"
#include "data/views.h"
#include "kernel/reconstruction/make_views.h"
#include "reconstruction/core/surveyed_views_testing.h"
#include "reconstruction/dense/extract_cloud.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/measured_run.h"
#include "testing/openmvs_reference.h"
#include "testing/reference_ply.h"
#include "testing/software_gl.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Search = CGAL::Orthogonal_k_neighbor_search<CGAL::Search_traits_3<Kernel>>;

// Half-size photos, 1536 x 1024: the reference's default resolution.
constexpr int kLevel = 1;

// The views and tie points of the surveyed block, as MakeViews makes them.
bool makeViews(const fs::path& dir, KVT::Views& views, KVT::Tracks& tiePoints) {
  const auto block = lvx::testing::orthonormalHerzJesusBlock();
  return block && lvx::testing::makeViewsOf(block->calib, dir, views, tiePoints);
}

// The median over our points of the distance to the nearest reference point, divided by the
// point's depth in the first view that sees it.
double medianRelativeDistance(const std::vector<Point>& reference, const KVT::Tracks& ours,
                              const KVT::Views& views) {
  if (reference.empty() || ours.empty()) return NAN;
  Search::Tree tree(reference.begin(), reference.end());
  tree.build();
  std::vector<double> relative(ours.size(), NAN);
  const int64_t n = int64_t(ours.size());
#pragma omp parallel for schedule(dynamic, 1024)
  for (int64_t i = 0; i < n; ++i) {
    const KVT::Track& t = ours[size_t(i)];
    if (t.visibility.empty() || !views.contains(t.visibility[0])) continue;
    const double depth = views.find(t.visibility[0])->camera.projection.applyRow(2, t.position);
    const Search search(tree, Point(t.position[0], t.position[1], t.position[2]), 1);
    if (search.begin() != search.end() && depth > 0)
      relative[size_t(i)] = std::sqrt(search.begin()->second) / depth;
  }
  relative.erase(
      std::remove_if(relative.begin(), relative.end(), [](double d) { return std::isnan(d); }),
      relative.end());
  if (relative.empty()) return NAN;
  std::nth_element(relative.begin(), relative.begin() + long(relative.size() / 2), relative.end());
  return relative[relative.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  // The child that runs our tool, so that its peak memory is its own.
  if (argc == 4 && std::string(argv[1]) == "--ours") {
    return KVT::runToolInProcess(lvx::reconstruction::ExtractCloud,
                                 {"ExtractCloud", "--views", "views.bin", "--pairs", argv[3],
                                  "--mipmap", std::to_string(kLevel), "--output", "dense.kvt"},
                                 argv[2], "ExtractCloud.log", false, true, false);
  }
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) {
    std::printf("Skipped: the shared photo sets (../shared/datasets) are absent\n");
    return 0;
  }
  const auto reference = lvx::testing::openMvsFolder({"InterfaceCOLMAP", "DensifyPointCloud"});
  if (!reference) {
    std::printf("Skipped: DensifyPointCloud not found (set OPENMVS_BIN)\n");
    return 0;
  }
  const fs::path images = *datasets / "herz-jesus-p8" / "images";
  // A folder given as the argument keeps the views, both clouds and the logs.
  std::optional<lvx::testing::TempDir> temporary;
  const fs::path dir = lvx::testing::workFolder(argc == 2 ? argv[1] : nullptr, temporary);
  if (dir.empty()) {
    std::printf("Error: %s cannot be made, or is not empty\n", argv[1]);
    return 1;
  }
  KVT::Views views;
  KVT::Tracks tiePoints;
  // makeViewsOf captures MakeViews's output itself: a capture around it would nest, and abort.
  if (!makeViews(dir, views, tiePoints) ||
      !lvx::testing::capture([&] { return views.save(dir / "views.bin"); }).ok) {
    std::printf("Error: cannot make the views of the photo set\n");
    return 1;
  }
  std::string pairs;
  const std::vector<int32_t> ids = views.ids();
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t k : {i + 1, i + 2})
      if (k < ids.size()) pairs += std::to_string(ids[i]) + " " + std::to_string(ids[k]) + " ";
  std::printf("%zu views, %zu tie points, pairs \"%s\", load %.1f\n", views.size(),
              tiePoints.size(), pairs.c_str(), lvx::testing::loadAverage());

  // The reference reads the source photos by name from the photo set's folder.
  const fs::path ws = dir / "reference";
  KVT::Views named = views;
  for (KVT::View& v : named) v.imageName = v.source.sourcePhotoPath.filename();
  if (!lvx::testing::writeColmapModel(named, &tiePoints, ws)) {
    std::printf("Error: cannot write the reference's model in %s\n", ws.c_str());
    return 1;
  }
  const lvx::testing::MeasuredRun import = lvx::testing::runMeasured(
      {(*reference / "InterfaceCOLMAP").string(), "-w", ws.string(), "-i", ws.string(), "-o",
       (ws / "scene.mvs").string(), "--image-folder", images.string() + "/", "-v", "0"},
      ws, dir / "import.log");
  if (import.exitCode != 0) {
    lvx::testing::printLogEnd("reference import failed", dir / "import.log");
    return 1;
  }
  const lvx::testing::MeasuredRun theirs = lvx::testing::runMeasured(
      {(*reference / "DensifyPointCloud").string(), "-w", ws.string(), "-i",
       (ws / "scene.mvs").string(), "-o", (ws / "dense.mvs").string(), "--resolution-level",
       std::to_string(kLevel), "--max-threads", std::to_string(KVT::getMaxThreads()), "-v", "0"},
      ws, dir / "reference.log");
  const std::vector<Point> theirCloud = theirs.exitCode == 0
                                            ? lvx::testing::readPlyPoints<Kernel>(ws / "dense.ply")
                                            : std::vector<Point>();
  if (theirCloud.empty()) {
    lvx::testing::printLogEnd("reference failed", dir / "reference.log");
    return 1;
  }
  std::printf("reference: %.1f s, peak %.0f MB, %zu points, load %.1f\n", theirs.seconds,
              theirs.peakMB, theirCloud.size(), lvx::testing::loadAverage());
  const lvx::testing::MeasuredRun ours = lvx::testing::runMeasured(
      {fs::read_symlink("/proc/self/exe").string(), "--ours", dir.string(), pairs}, dir,
      dir / "ours.log");
  KVT::Tracks cloud;
  if (ours.exitCode != 0 ||
      !lvx::testing::capture([&] { return cloud.load(dir / "dense.kvt"); }).ok) {
    lvx::testing::printLogEnd("ExtractCloud failed", dir / "ExtractCloud.log");
    return 1;
  }
  std::printf("ours:      %.1f s, peak %.0f MB, %zu points, load %.1f\n", ours.seconds, ours.peakMB,
              cloud.size(), lvx::testing::loadAverage());

  const double distance = medianRelativeDistance(theirCloud, cloud, views);
  std::printf(
      "ratios (ours / reference): wall time %.2f (reach 2.0), peak memory %.2f (reach 1.5); "
      "median distance to the reference cloud %.3f %% of depth (reach 0.5 %%)\n",
      ours.seconds / theirs.seconds, ours.peakMB / theirs.peakMB, distance * 100);
  return 0;
}
