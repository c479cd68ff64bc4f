// The texturing steps on the surveyed facade photos beside the reference texturing program, in
// one run: the same refined facade mesh (as PLY), cameras and photos at level 1. Prints the
// wall-time ratio, both peak memories, the PSNR of both OBJ files rendered into every photo and
// both atlas fill ratios. Skipped with a message when the photo set or the reference is absent.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/gpu_context.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/texture/textured_facade_testing.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/measured_run.h"
#include "testing/openmvs_reference.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lvx::testing;

// Our side, in a process of its own: the views of the folder at level 1 and its PLY mesh,
// textured with colour equalization into "ours.obj".
int textureOurs(const fs::path& folder, const fs::path& images) {
  KVT::Views views;
  KVT::Mesh mesh;
  if (!views.load(folder / "views.bin", 1, images) || !mesh.load(folder / "facade.ply")) return 1;
  TileMesh tile(mesh);
  if (!KVT::GPUContext::instance().initialize() || !KVT::GPUContext::instance().makeCurrent())
    return 1;
  FacadeTexturing out;
  return textureFacade(views, tile, true, folder / "ours.obj", out) ? 0 : 1;
}

// A failed program's log, on the standard output: the temporary folder goes with the run.
void printLog(const fs::path& log) {
  std::ifstream in(log);
  std::printf("%s\n", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
}

// The reference's textured PLY (binary, vertices of three floats, faces with their corner
// indices, texture coordinates with v up as in OBJ and, with several maps, a map number)
// rewritten as an OBJ file with its material library, so that both sides are read back by the
// same reader. False, with why on the standard output, for any other layout.
bool plyToObj(const fs::path& ply, const fs::path& obj) {
  std::ifstream in(ply, std::ios::binary);
  std::string line, word;
  std::vector<std::string> textures;
  std::size_t vertexCount = 0, faceCount = 0;
  std::vector<std::string> vertexProperties, faceProperties;
  std::string element;
  while (std::getline(in, line) && line != "end_header") {
    std::istringstream words(line);
    words >> word;
    if (word == "comment") {
      words >> word;
      if (word == "TextureFile") {
        words >> word;
        textures.push_back(word);
      }
    } else if (word == "element") {
      words >> element;
      (element == "vertex" ? vertexCount : faceCount) = [&] {
        std::size_t n = 0;
        words >> n;
        return n;
      }();
    } else if (word == "property") {
      (element == "vertex" ? vertexProperties : faceProperties).push_back(line);
    } else if (word == "format") {
      words >> word;
      if (word != "binary_little_endian") {
        std::printf("Error: %s is not binary little-endian\n", ply.c_str());
        return false;
      }
    }
  }
  const std::vector<std::string> expectedVertex = {"property float32 x", "property float32 y",
                                                   "property float32 z"};
  const bool numbered = faceProperties.size() == 3;
  if (vertexProperties != expectedVertex || faceProperties.size() < 2 ||
      faceProperties[0] != "property list uint8 uint32 vertex_indices" ||
      faceProperties[1] != "property list uint8 float32 texcoord" ||
      (numbered && faceProperties[2] != "property int32 texnumber") || faceProperties.size() > 3 ||
      textures.empty()) {
    std::printf("Error: unexpected layout of %s\n", ply.c_str());
    return false;
  }
  std::ofstream out(obj), mtl(fs::path(obj).replace_extension(".mtl"));
  out.imbue(std::locale::classic());
  mtl.imbue(std::locale::classic());
  out << "mtllib " << fs::path(obj).replace_extension(".mtl").filename().string() << "\n";
  for (std::size_t t = 0; t < textures.size(); ++t)
    mtl << "newmtl map" << t << "\nKa 1 1 1\nKd 1 1 1\nmap_Kd " << textures[t] << "\n";
  for (std::size_t v = 0; v < vertexCount; ++v) {
    float p[3];
    in.read(reinterpret_cast<char*>(p), sizeof p);
    out << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
  }
  std::vector<std::vector<std::array<std::uint32_t, 3>>> corners(textures.size());
  std::vector<std::vector<std::array<float, 6>>> uvs(textures.size());
  for (std::size_t f = 0; f < faceCount; ++f) {
    std::uint8_t n = 0, m = 0;
    std::array<std::uint32_t, 3> c{};
    std::array<float, 6> t{};
    in.read(reinterpret_cast<char*>(&n), 1);
    if (n != 3) break;
    in.read(reinterpret_cast<char*>(c.data()), 12);
    in.read(reinterpret_cast<char*>(&m), 1);
    if (m != 6) break;
    in.read(reinterpret_cast<char*>(t.data()), 24);
    std::int32_t map = 0;
    if (numbered) in.read(reinterpret_cast<char*>(&map), 4);
    if (map < 0 || std::size_t(map) >= textures.size()) break;
    corners[std::size_t(map)].push_back(c);
    uvs[std::size_t(map)].push_back(t);
  }
  if (!in) {
    std::printf("Error: %s is cut short or has faces of other shapes\n", ply.c_str());
    return false;
  }
  std::size_t written = 0;
  for (std::size_t map = 0; map < textures.size(); ++map) {
    out << "usemtl map" << map << "\n";
    for (std::size_t f = 0; f < corners[map].size(); ++f) {
      for (int c = 0; c < 3; ++c) {
        const float u = uvs[map][f][std::size_t(2 * c)], v = uvs[map][f][std::size_t(2 * c + 1)];
        out << "vt " << u << " " << v << "\n";
      }
      out << "f";
      for (std::size_t c = 0; c < 3; ++c)
        out << " " << corners[map][f][c] + 1 << "/" << written + c + 1;
      out << "\n";
      written += 3;
    }
  }
  out.close();
  mtl.close();
  return !out.fail() && !mtl.fail();
}

struct Figures {
  double meanPsnr = 0, minPsnr = 0, fill = 0;
  std::size_t facets = 0, maps = 0;
};

// The OBJ read back by the scene-graph library and rendered into every photo.
bool measureObj(const fs::path& obj, const KVT::Views& views,
                const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& photos, Figures& f) {
  LoadedNodes model;
  if (!model.add(obj, "noRotation")) return false;
  model.build();
  f = Figures();
  f.facets = model.facets.size();
  f.maps = model.maps.size();
  f.fill = atlasFillRatio(model.table);
  f.minPsnr = 1e9;
  for (std::size_t k = 0; k < views.size(); ++k) {
    long long covered = 0;
    const double psnr = renderedPsnr(model, views[k], photos[k], covered);
    std::printf("  %s, photo %zu: PSNR %.2f dB over %lld pixels\n", obj.filename().c_str(), k, psnr,
                covered);
    f.meanPsnr += psnr / double(views.size());
    f.minPsnr = std::min(f.minPsnr, psnr);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The program runs itself again for our side, in a fresh process: its peak memory is then its
  // own, and no GPU state crosses a fork.
  if (argc == 4 && std::string(argv[1]) == "--ours") return textureOurs(argv[2], argv[3]);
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
  const MeasuredRun ours = runMeasured(
      {fs::read_symlink("/proc/self/exe").string(), "--ours", dir.path().string(), images.string()},
      dir.path(), dir / "ours.log");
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
  if (ours.exitCode != 0) {
    std::printf("Error: our texturing failed:\n");
    printLog(dir / "ours.log");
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
  Figures mine, other;
  if (!measureObj(dir / "ours.obj", views, photos, mine) ||
      !plyToObj(dir / "reference.ply", dir / "reference.obj") ||
      !measureObj(dir / "reference.obj", views, photos, other)) {
    std::printf("Error: an OBJ file cannot be read back\n");
    return 1;
  }
  std::printf(
      "Texturing the facade photos at level 1 (%zu facets), load %.0f on %ld cores:\n"
      "ours %.1f s, %.0f MB peak, %zu maps, fill %.1f %%, PSNR mean %.2f dB (lowest %.2f)\n"
      "reference %.1f s, %.0f MB peak, %zu maps, fill %.1f %%, PSNR mean %.2f dB (lowest %.2f)\n"
      "wall time ratio %.2f (reach 1.5), PSNR difference %+.2f dB (reach -1.0)\n",
      mesh.faces.size(), load, sysconf(_SC_NPROCESSORS_ONLN), ours.seconds, ours.peakMB, mine.maps,
      100 * mine.fill, mine.meanPsnr, mine.minPsnr, theirs.seconds, theirs.peakMB, other.maps,
      100 * other.fill, other.meanPsnr, other.minPsnr, ours.seconds / theirs.seconds,
      mine.meanPsnr - other.meanPsnr);
  return 0;
}
