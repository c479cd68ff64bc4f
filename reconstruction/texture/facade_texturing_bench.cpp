// The texturing steps on the surveyed facade photos beside the reference texturing program, in
// one run: the same refined facade mesh (as PLY), cameras and photos at level 1. Prints the
// wall-time ratio, both peak memories, the PSNR of both OBJ files rendered into every photo and
// both atlas fill ratios. Our side runs twice: with each facet's strongest sample as its source,
// and with the finishing step's seam-aware choice. Skipped with a message when the photo set or
// the reference is absent.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/gpu_context.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/texture/finish_mesh.h"
#include "reconstruction/texture/textured_facade_testing.h"
#include "reconstruction/texture/textured_obj_measure_testing.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/measured_run.h"
#include "testing/openmvs_reference.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lvx::testing;

// Our side, in a process of its own: the views of the folder at level 1 and its PLY mesh,
// textured with colour equalization into `obj`, the sources chosen with `seamWeight` on the seams
// (0: each facet's strongest sample).
int textureOurs(const fs::path& folder, const fs::path& images, const fs::path& obj,
                float seamWeight) {
  KVT::Views views;
  KVT::Mesh mesh;
  if (!views.load(folder / "views.bin", 1, images) || !mesh.load(folder / "facade.ply")) return 1;
  TileMesh tile(mesh);
  if (!KVT::GPUContext::instance().initialize() || !KVT::GPUContext::instance().makeCurrent())
    return 1;
  FacadeTexturing out;
  return textureFacade(views, tile, true, folder / obj, out, seamWeight) ? 0 : 1;
}

// A failed program's log, on the standard output: the temporary folder goes with the run.
void printLog(const fs::path& log) {
  std::ifstream in(log);
  std::printf("%s\n", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // The program runs itself again for our side, in a fresh process: its peak memory is then its
  // own, and no GPU state crosses a fork.
  if (argc == 6 && std::string(argv[1]) == "--ours")
    return textureOurs(argv[2], argv[3], argv[4], std::stof(argv[5]));
  const auto datasets = datasetsDir();
  if (!datasets) {
    std::printf("Skipped: the shared photo sets (../shared/datasets) are absent\n");
    return 0;
  }
  const auto reference = openMvsFolder({"InterfaceCOLMAP", "TextureMesh"});
  if (!reference) {
    std::printf(
        "Skipped: the reference programs are not built (OPENMVS_BIN or "
        "~/.cache/lvx-references/openmvs/bin)\n");
    return 0;
  }
  const fs::path set = *datasets / "herz-jesus-p8";
  const fs::path images = set / "images";
  const auto built = survey::buildSurvey(set);
  if (!built) {
    std::printf("Error: the photo set cannot be read or matched\n");
    return 1;
  }
  TempDir dir;
  std::string log;
  std::error_code error;
  fs::create_directories(dir / "refine", error);
  const auto refined =
      survey::refineSurvey(*built, survey::facadeGrid(built->views[3].downsampled(2), built->cloud),
                           images, dir / "refine", log);
  if (!refined) {
    std::printf("Error: the facade cannot be refined\n%s", log.c_str());
    return 1;
  }
  KVT::Mesh mesh = facadeMesh(*refined);
  mesh.withTextures = false;
  mesh.doublePrecision = true;
  KVT::Views saved;
  for (KVT::View v : built->views) {
    v.baseDirectory.clear();
    saved.insert(v);
  }
  if (!capture([&] { return saved.save(dir / "views.bin") && mesh.save(dir / "facade.ply"); }).ok ||
      !writeColmapModel(built->views, nullptr, dir.path())) {
    std::printf("Error: cannot write the inputs\n");
    return 1;
  }

  const double load = loadAverage();
  const auto runOurs = [&](const std::string& obj, float seamWeight) {
    return runMeasured({fs::read_symlink("/proc/self/exe").string(), "--ours", dir.path().string(),
                        images.string(), obj, std::to_string(seamWeight)},
                       dir.path(), dir / (obj + ".log"));
  };
  // The stand-in of each facet's strongest sample, and the finishing step's seam-aware choice,
  // which the reference's own view selection matches better.
  const float seamWeight = FinishMeshAPI::FinishMeshSettings{}.texSmooth;
  const MeasuredRun ours = runOurs("ours.obj", 0);
  const MeasuredRun seams = runOurs("seams.obj", seamWeight);
  const MeasuredRun import =
      runMeasured({(*reference / "InterfaceCOLMAP").string(), "-w", dir.path().string(), "-i",
                   dir.path().string(), "-o", (dir / "scene.mvs").string(), "--image-folder",
                   images.string() + "/"},
                  dir.path(), dir / "import.log");
  // The same mesh as ours: no hole closing. Its OBJ export fails on a given mesh, so the textured
  // PLY is rewritten as OBJ below.
  const MeasuredRun theirs = runMeasured(
      {(*reference / "TextureMesh").string(), "-w", dir.path().string(), "-i",
       (dir / "scene.mvs").string(), "-m", (dir / "facade.ply").string(), "-o",
       (dir / "reference.mvs").string(), "--resolution-level", "1", "--close-holes", "0"},
      dir.path(), dir / "reference.log");
  if (ours.exitCode != 0 || seams.exitCode != 0) {
    std::printf("Error: our texturing failed:\n");
    printLog(dir / (ours.exitCode != 0 ? "ours.obj.log" : "seams.obj.log"));
    return 1;
  }
  if (import.exitCode != 0 || theirs.exitCode != 0) {
    std::printf("Error: the reference failed:\n");
    printLog(dir / (import.exitCode != 0 ? "import.log" : "reference.log"));
    return 1;
  }

  KVT::Views views;
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> photos;
  for (const KVT::View& view : built->views) {
    KVT::View level = view.downsampled(1);
    if (!capture([&] { return KVT::loadColorImage(level); }).ok) {
      std::printf("Error: cannot read %s\n", view.imageName.c_str());
      return 1;
    }
    photos.push_back(std::move(level.colorImage));
    views.insert(view.downsampled(1));
  }
  if (!KVT::GPUContext::instance().initialize() || !KVT::GPUContext::instance().makeCurrent()) {
    std::printf("Error: no GPU context\n");
    return 1;
  }
  ObjFigures mine, seamed, other;
  if (!measureObj(dir / "ours.obj", views, photos, mine) ||
      !measureObj(dir / "seams.obj", views, photos, seamed) ||
      !texturedPlyToObj(dir / "reference.ply", dir / "reference.obj") ||
      !measureObj(dir / "reference.obj", views, photos, other)) {
    std::printf("Error: an OBJ file cannot be read back\n");
    return 1;
  }
  std::printf(
      "Texturing the facade photos at level 1 (%zu facets), load %.0f on %ld cores:\n"
      "ours %.1f s, %.0f MB peak, %zu maps, fill %.1f %%, PSNR mean %.2f dB (lowest %.2f)\n"
      "ours with seam weight %.1f: %.1f s, %.0f MB peak, %zu maps, fill %.1f %%, PSNR mean %.2f dB "
      "(lowest %.2f)\n"
      "reference %.1f s, %.0f MB peak, %zu maps, fill %.1f %%, PSNR mean %.2f dB (lowest %.2f)\n"
      "wall time ratio %.2f (reach 1.5), PSNR difference %+.2f dB (reach -1.0); with seam weight "
      "%.2f and %+.2f dB\n",
      mesh.faces.size(), load, sysconf(_SC_NPROCESSORS_ONLN), ours.seconds, ours.peakMB, mine.maps,
      100 * mine.fill, mine.meanPsnr, mine.minPsnr, double(seamWeight), seams.seconds, seams.peakMB,
      seamed.maps, 100 * seamed.fill, seamed.meanPsnr, seamed.minPsnr, theirs.seconds,
      theirs.peakMB, other.maps, 100 * other.fill, other.meanPsnr, other.minPsnr,
      ours.seconds / theirs.seconds, mine.meanPsnr - other.meanPsnr, seams.seconds / theirs.seconds,
      seamed.meanPsnr - other.meanPsnr);
  return 0;
}
