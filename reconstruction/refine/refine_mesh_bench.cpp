// RefineMesh on the surveyed facade photos beside the reference refinement program, in one run:
// the same start surface, cameras, photos at level 1 and two scales. Prints the wall-time ratio,
// both peak memories and both median distances from the dense points to the refined surfaces.
// Skipped with a message when the photo set or the reference is absent.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "core/tool_launcher.h"
#include "data/mesh.h"
#include "reconstruction/refine/refine_mesh.h"
#include "reconstruction/refine/refine_survey_testing.h"
#include "testing/datasets.h"
#include "testing/openmvs_reference.h"
#include "testing/software_gl.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lvx::testing::survey;

// Writes the start surface as a text PLY for the reference. Vertices are numbered from 0 in the
// order they are written, and the faces look those numbers up by vertex address, so the mesh must
// not change between the two loops.
bool writeStartPly(const Polyhedron& mesh, const fs::path& path) {
  std::ofstream out(path);
  // Seventeen significant digits let a double be read back exactly, so both programs start from
  // the same coordinates.
  out.precision(17);
  out << "ply\nformat ascii 1.0\nelement vertex " << mesh.size_of_vertices()
      << "\nproperty double x\nproperty double y\nproperty double z\nelement face "
      << mesh.size_of_facets() << "\nproperty list uchar int vertex_indices\nend_header\n";
  std::map<const void*, int> number;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    // Since C++17 the right side of an assignment is evaluated first, so size() is read before the
    // new key goes in: the first vertex gets 0, the second 1.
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
  // A face with four or more corners is left out, not cut into triangles, so it counts neither in
  // the facet total nor in the measures.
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
    // Child mode: argv[2] is the working folder and argv[3] the photo folder. The tool's coarsest
    // level is 2 by default, so a minimum of 1 refines levels 2 and 1. The returned code becomes
    // the exit code that the parent checks.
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
  // One downsampled view serves twice: it lays out the start grid and picks the points that
  // measure the result. Both refined surfaces are therefore judged by the same points.
  const KVT::View grid = survey->views[3].downsampled(2);
  const Polyhedron start = facadeGrid(grid, survey->cloud);
  const KVT::Tracks seen = pointsSeenBy(grid, survey->cloud);
  lvx::testing::TempDir dir;
  if (!writeSurvey(*survey, start, dir.path()) ||
      !lvx::testing::writeColmapModel(survey->views, nullptr, dir.path()) ||
      !writeStartPly(start, dir / "start.ply")) {
    std::printf("Error: cannot write the inputs\n");
    return 1;
  }

  // On Linux /proc/self/exe links to the running program. With its own name the child gets four
  // arguments, which is what the branch at the top of main tests for.
  const lvx::testing::MeasuredRun ours =
      lvx::testing::runMeasured({fs::read_symlink("/proc/self/exe").string(), "--ours",
                                 dir.path().string(), (set / "images").string()},
                                dir.path(), dir / "ours.log");
  Polyhedron refined;
  // The exit code is tested first, so the mesh is loaded only after a successful run. Level 1 is
  // the last one refined, hence refined_1.kvt.
  if (ours.exitCode != 0 || !lvx::testing::capture([&] {
                               return KVT::loadPolyhedron(refined, dir / "refined_1.kvt");
                             }).ok) {
    std::printf("Error: our refinement failed (%s)\n", (dir / "refine.log").c_str());
    return 1;
  }

  const lvx::testing::MeasuredRun import = lvx::testing::runMeasured(
      {(reference / "InterfaceCOLMAP").string(), "-w", dir.path().string(), "-i",
       dir.path().string(), "-o", (dir / "scene.mvs").string(), "--image-folder",
       (set / "images").string() + "/"},
      dir.path(), dir / "import.log");
  // Two scales a factor 0.5 apart, starting from level 1, correspond to our levels 2 and 1.
  // Decimation 1 and hole size 0 keep the reference from altering the start surface before it
  // refines.
  const lvx::testing::MeasuredRun theirs = lvx::testing::runMeasured(
      {(reference / "RefineMesh").string(), "-w", dir.path().string(), "-i",
       (dir / "scene.mvs").string(), "-m", (dir / "start.ply").string(), "-o",
       (dir / "reference.mvs").string(), "--resolution-level", "1", "--scales", "2", "--scale-step",
       "0.5", "--decimate", "1", "--close-holes", "0"},
      dir.path(), dir / "reference.log");
  // Both exit codes count, because the refinement reads the scene that the import writes.
  const std::optional<Polyhedron> referenceMesh = import.exitCode == 0 && theirs.exitCode == 0
                                                      ? loadPlyMesh(dir / "reference.ply")
                                                      : std::nullopt;
  if (!referenceMesh) {
    std::printf("Error: the reference failed (%s)\n", (dir / "reference.log").c_str());
    return 1;
  }
  const Photos photos = levelOnePhotos(survey->views);
  const Measures mine = measure(refined, seen, survey->pairs, photos);
  const Measures other = measure(*referenceMesh, seen, survey->pairs, photos);
  // Both ratios are ours over the reference's, so less than 1 favours ours: 30 s against 20 s
  // prints 1.50. The reach values are only printed; exceeding them does not change the exit code.
  std::printf(
      "RefineMesh on the facade photos at level 1 (%zu start facets): ours %.1f s, %.0f MB peak, "
      "%zu facets, median point distance %.4f m, mean pair NCC %.3f; reference %.1f s, %.0f MB "
      "peak, %zu facets, %.4f m, NCC %.3f\nwall time ratio %.2f (reach 2.0), distance ratio %.2f "
      "(reach 1.2)\n",
      start.size_of_facets(), ours.seconds, ours.peakMB, refined.size_of_facets(),
      mine.medianDistance, mine.meanNcc, theirs.seconds, theirs.peakMB,
      referenceMesh->size_of_facets(), other.medianDistance, other.meanNcc,
      ours.seconds / theirs.seconds, mine.medianDistance / other.medianDistance);
  return 0;
}
