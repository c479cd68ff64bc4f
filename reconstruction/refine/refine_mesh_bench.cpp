// RefineMesh on the surveyed facade photos beside the reference refinement program, in one run:
// the same start surface, cameras, photos at level 1 and two scales. Prints the wall-time ratio,
// both peak memories and both median distances from the dense points to the refined surfaces.
// Skipped with a message when the photo set or the reference is absent.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "core/tool_launcher.h"
#include "data/mesh.h"
#include "reconstruction/refine/refine_mesh.h"
#include "reconstruction/refine/refine_survey_testing.h"
#include "testing/datasets.h"
#include "testing/software_gl.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace lvx::testing::survey;

struct Outcome {
  int status = -1;
  double seconds = 0;
  double peakMegabytes = 0;
};

// Runs the program with its arguments (no shell) and waits; wall time and peak resident memory.
Outcome runProgram(const std::vector<std::string>& arguments, const fs::path& log) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Outcome o;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return o;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.peakMegabytes = double(usage.ru_maxrss) / 1024;
  return o;
}

// The views as a text model of pinhole cameras (pixel centres at half pixels), no points.
bool writePinholeModel(const KVT::Views& views, const fs::path& folder) {
  fs::create_directories(folder / "sparse");
  std::ofstream cameras(folder / "sparse" / "cameras.txt"),
      images(folder / "sparse" / "images.txt"), points(folder / "sparse" / "points3D.txt");
  cameras.precision(17);
  images.precision(17);
  for (const KVT::View& v : views) {
    const KVT::ViewCamera& c = v.camera;
    cameras << v.id + 1 << " PINHOLE " << v.imageWidth() << " " << v.imageHeight() << " " << c.fx
            << " " << c.fy << " " << c.cx + 0.5 << " " << c.cy + 0.5 << "\n";
    const KVT::Matrix_3& r = c.rotation;
    double q[4];
    const double trace = r(0, 0) + r(1, 1) + r(2, 2);
    if (trace > 0) {
      const double s = std::sqrt(trace + 1) * 2;
      q[0] = s / 4, q[1] = (r(2, 1) - r(1, 2)) / s, q[2] = (r(0, 2) - r(2, 0)) / s,
      q[3] = (r(1, 0) - r(0, 1)) / s;
    } else {
      int i = 0;
      if (r(1, 1) > r(i, i)) i = 1;
      if (r(2, 2) > r(i, i)) i = 2;
      const int j = (i + 1) % 3, k = (i + 2) % 3;
      const double s = std::sqrt(1 + r(i, i) - r(j, j) - r(k, k)) * 2;
      q[0] = (r(k, j) - r(j, k)) / s;
      q[1 + i] = s / 4, q[1 + j] = (r(j, i) + r(i, j)) / s, q[1 + k] = (r(k, i) + r(i, k)) / s;
    }
    const KVT::Vec3 t = -1.0 * (r * c.center);
    images << v.id + 1 << " " << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << " " << t[0]
           << " " << t[1] << " " << t[2] << " " << v.id + 1 << " " << v.imageName.string()
           << "\n\n";
  }
  return bool(cameras) && bool(images) && bool(points);
}

bool writeStartPly(const Polyhedron& mesh, const fs::path& path) {
  std::ofstream out(path);
  out.precision(17);
  out << "ply\nformat ascii 1.0\nelement vertex " << mesh.size_of_vertices()
      << "\nproperty double x\nproperty double y\nproperty double z\nelement face "
      << mesh.size_of_facets() << "\nproperty list uchar int vertex_indices\nend_header\n";
  std::map<const void*, int> number;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    number[&*v] = int(number.size());
    out << v->point().x() << " " << v->point().y() << " " << v->point().z() << "\n";
  }
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    auto h = f->halfedge();
    out << "3 " << number[&*h->vertex()] << " " << number[&*h->next()->vertex()] << " "
        << number[&*h->next()->next()->vertex()] << "\n";
  }
  return bool(out);
}

// The reference's PLY mesh as a polyhedron (faces of three corners).
std::optional<Polyhedron> loadPlyMesh(const fs::path& path) {
  KVT::Mesh mesh;
  if (!lvx::testing::capture([&] { return mesh.load(path); }).ok) return std::nullopt;
  lvx::testing::MeshLists lists;
  lists.points = mesh.positions;
  for (const auto& face : mesh.faces)
    if (face.size() == 3) lists.triangles.push_back({int(face[0]), int(face[1]), int(face[2])});
  Polyhedron polyhedron;
  buildMesh(polyhedron, lists);
  return polyhedron;
}

}  // namespace

int main(int argc, char** argv) {
  // The program runs itself again for our side, in a fresh process: its peak memory is then its
  // own, and no GPU state crosses a fork.
  if (argc == 4 && std::string(argv[1]) == "--ours") {
    const fs::path folder = argv[2];
    return KVT::runToolInProcess(RefineMeshAPI::RefineMesh,
                                 {"RefineMesh", "--min_mipmap", "1", "--base", argv[3]}, folder,
                                 folder / "refine.log", false, true, false);
  }
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) {
    std::printf("Skipped: the shared photo sets (../shared/datasets) are absent\n");
    return 0;
  }
  const char* home = std::getenv("HOME");
  const fs::path reference = fs::path(home ? home : "/root") / ".cache/lvx-references/openmvs/bin";
  if (!fs::exists(reference / "RefineMesh") || !fs::exists(reference / "InterfaceCOLMAP")) {
    std::printf("Skipped: the reference is not built (%s)\n", reference.c_str());
    return 0;
  }
  const fs::path set = *datasets / "herz-jesus-p8";
  const std::optional<Survey> survey = buildSurvey(set);
  if (!survey) {
    std::printf("Error: the photo set cannot be read or matched\n");
    return 1;
  }
  const KVT::View grid = survey->views[3].downsampled(2);
  const Polyhedron start = facadeGrid(grid, survey->cloud);
  const KVT::Tracks seen = pointsSeenBy(grid, survey->cloud);
  lvx::testing::TempDir dir;
  if (!writeSurvey(*survey, start, dir.path()) || !writePinholeModel(survey->views, dir.path()) ||
      !writeStartPly(start, dir / "start.ply")) {
    std::printf("Error: cannot write the inputs\n");
    return 1;
  }

  const Outcome ours = runProgram({fs::read_symlink("/proc/self/exe").string(), "--ours",
                                   dir.path().string(), (set / "images").string()},
                                  dir / "ours.log");
  Polyhedron refined;
  if (ours.status != 0 || !lvx::testing::capture([&] {
                             return KVT::loadPolyhedron(refined, dir / "refined_1.kvt");
                           }).ok) {
    std::printf("Error: our refinement failed (%s)\n", (dir / "refine.log").c_str());
    return 1;
  }

  const Outcome import =
      runProgram({(reference / "InterfaceCOLMAP").string(), "-w", dir.path().string(), "-i",
                  dir.path().string(), "-o", (dir / "scene.mvs").string(), "--image-folder",
                  (set / "images").string() + "/"},
                 dir / "import.log");
  const Outcome theirs =
      runProgram({(reference / "RefineMesh").string(), "-w", dir.path().string(), "-i",
                  (dir / "scene.mvs").string(), "-m", (dir / "start.ply").string(), "-o",
                  (dir / "reference.mvs").string(), "--resolution-level", "1", "--scales", "2",
                  "--scale-step", "0.5", "--decimate", "1", "--close-holes", "0"},
                 dir / "reference.log");
  const std::optional<Polyhedron> referenceMesh =
      import.status == 0 && theirs.status == 0 ? loadPlyMesh(dir / "reference.ply") : std::nullopt;
  if (!referenceMesh) {
    std::printf("Error: the reference failed (%s)\n", (dir / "reference.log").c_str());
    return 1;
  }
  const Photos photos = levelOnePhotos(survey->views);
  const Measures mine = measure(refined, seen, survey->pairs, photos);
  const Measures other = measure(*referenceMesh, seen, survey->pairs, photos);
  std::printf(
      "RefineMesh on the facade photos at level 1 (%zu start facets): ours %.1f s, %.0f MB peak, "
      "%zu facets, median point distance %.4f m, mean pair NCC %.3f; reference %.1f s, %.0f MB "
      "peak, %zu facets, %.4f m, NCC %.3f\nwall time ratio %.2f (reach 2.0), distance ratio %.2f "
      "(reach 1.2)\n",
      start.size_of_facets(), ours.seconds, ours.peakMegabytes, refined.size_of_facets(),
      mine.medianDistance, mine.meanNcc, theirs.seconds, theirs.peakMegabytes,
      referenceMesh->size_of_facets(), other.medianDistance, other.meanNcc,
      ours.seconds / theirs.seconds, mine.medianDistance / other.medianDistance);
  return 0;
}
