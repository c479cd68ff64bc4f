// GlobalMesh on real photos: the points of the surveyed facade photo set (keypoint matches
// triangulated with the surveyed cameras, and the dense cloud of the photo pairs) must give one
// closed facade surface that covers what the points cover.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/grey_image.h"
#include "data/image_file.h"
#include "data/tracks.h"
#include "data/view_testing.h"
#include "data/views.h"
#include "reconstruction/core/surveyed_views_testing.h"
#include "reconstruction/dense/globalmesh/facade_testing.h"
#include "reconstruction/dense/globalmesh/fused_facade_testing.h"
#include "reconstruction/dense/globalmesh/global_mesh.h"
#include "reconstruction/dense/globalmesh/global_mesh_testing.h"
#include "reconstruction/dense/globalmesh/globalmesh_triangulation.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/ground_truth.h"
#include "testing/software_gl.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::cross;
using lvx::testing::dot;
using lvx::testing::Point;
using lvx::testing::sub;
using lvx::testing::SurveyedCamera;
using Mesh = GlobalMeshAPI::Polyhedron;

// Facets of each connected component (joined by edges), largest first.
std::vector<std::vector<Mesh::Facet_const_handle>> components(const Mesh& mesh) {
  std::map<Mesh::Facet_const_handle, bool> seen;
  std::vector<std::vector<Mesh::Facet_const_handle>> result;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    if (seen[f]) continue;
    std::vector<Mesh::Facet_const_handle> part{f}, stack{f};
    seen[f] = true;
    while (!stack.empty()) {
      const auto g = stack.back();
      stack.pop_back();
      auto h = g->facet_begin();
      do {
        const auto o = h->opposite();
        if (!o->is_border() && !seen[o->facet()]) {
          seen[o->facet()] = true;
          part.push_back(o->facet());
          stack.push_back(o->facet());
        }
      } while (++h != g->facet_begin());
    }
    result.push_back(std::move(part));
  }
  std::sort(result.begin(), result.end(),
            [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return result;
}

// The edge counts of the border loops around a component, longest first.
std::vector<std::size_t> borderLoops(const std::vector<Mesh::Facet_const_handle>& part) {
  std::map<Mesh::Halfedge_const_handle, bool> walked;
  std::vector<std::size_t> loops;
  for (const auto& f : part) {
    auto h = f->facet_begin();
    do {
      const auto b = h->opposite();
      if (b->is_border() && !walked[b]) {
        std::size_t length = 0;
        auto e = b;
        do {
          walked[e] = true;
          ++length;
          e = e->next();
        } while (e != b);
        loops.push_back(length);
      }
    } while (++h != f->facet_begin());
  }
  std::sort(loops.rbegin(), loops.rend());
  return loops;
}

// Calls `cover(x, y, depth, facet)` for every sample (x, y) of a grid of `step` pixels of the
// photo that a facet's projection covers.
template <class Cover>
void rasterize(const Mesh& mesh, const SurveyedCamera& camera, double step, Cover cover) {
  const int w = int(camera.width / step), h = int(camera.height / step);
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    std::array<lvx::testing::SurveyedPixel, 3> p;
    auto e = f->facet_begin();
    bool front = true;
    for (int k = 0; k < 3; ++k, ++e) {
      const auto& q = e->vertex()->point();
      p[k] = lvx::testing::surveyedProjection(camera, {q.x(), q.y(), q.z()});
      p[k].u /= step;
      p[k].v /= step;
      front = front && p[k].depth > 0;
    }
    const double area =
        (p[1].u - p[0].u) * (p[2].v - p[0].v) - (p[2].u - p[0].u) * (p[1].v - p[0].v);
    if (!front || area == 0) continue;
    const int x0 = std::max(0, int(std::floor(std::min({p[0].u, p[1].u, p[2].u}))));
    const int x1 = std::min(w - 1, int(std::ceil(std::max({p[0].u, p[1].u, p[2].u}))));
    const int y0 = std::max(0, int(std::floor(std::min({p[0].v, p[1].v, p[2].v}))));
    const int y1 = std::min(h - 1, int(std::ceil(std::max({p[0].v, p[1].v, p[2].v}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double u = x + 0.5, v = y + 0.5;
        std::array<double, 3> b;
        for (int k = 0; k < 3; ++k) {
          const auto& s = p[(k + 1) % 3];
          const auto& t = p[(k + 2) % 3];
          b[k] = ((s.u - u) * (t.v - v) - (t.u - u) * (s.v - v)) / area;
        }
        if (b[0] < 0 || b[1] < 0 || b[2] < 0) continue;
        cover(x, y, b[0] * p[0].depth + b[1] * p[1].depth + b[2] * p[2].depth, f);
      }
  }
}

// The photo reduced by 4 beside the mesh seen from its camera, shaded by the facets' slant.
// Cells (64 pixels) of the photo that hold points but that the surface does not cover are
// outlined in red on the shaded side.
void writeShadedView(const Mesh& mesh, const SurveyedCamera& camera, const KVT::RgbImage& photo,
                     const std::vector<char>& missed, const std::filesystem::path& path) {
  const KVT::RgbImage left = KVT::reduceImage(photo, 4);
  const int w = left.width(), h = left.height();
  std::vector<double> depth(std::size_t(w) * h, 1e300);
  std::vector<unsigned char> shade(depth.size(), 0);
  rasterize(mesh, camera, 4, [&](int x, int y, double z, Mesh::Facet_const_handle f) {
    if (x >= w || y >= h || z >= depth[std::size_t(y) * w + x]) return;
    const auto e = f->halfedge();
    const auto& a = e->vertex()->point();
    const auto& b = e->next()->vertex()->point();
    const auto& c = e->next()->next()->vertex()->point();
    const Point n = cross({b.x() - a.x(), b.y() - a.y(), b.z() - a.z()},
                          {c.x() - a.x(), c.y() - a.y(), c.z() - a.z()});
    const Point view = sub({a.x(), a.y(), a.z()}, camera.C);
    const double cosine = std::abs(dot(n, view)) / std::sqrt(dot(n, n) * dot(view, view));
    depth[std::size_t(y) * w + x] = z;
    shade[std::size_t(y) * w + x] = static_cast<unsigned char>(40 + 215 * cosine);
  });
  KVT::RgbImage out(2 * w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      out(x, y) = left(x, y);
      const unsigned char s = shade[std::size_t(y) * w + x];
      out(w + x, y) = {s, s, s};
      const int cw = (camera.width + 63) / 64;
      const bool edge = x % 16 == 0 || y % 16 == 0 || x % 16 == 15 || y % 16 == 15;
      if (edge && missed[std::size_t(y / 16) * cw + x / 16]) out(w + x, y) = {255, 0, 0};
    }
  EXPECT_TRUE(KVT::saveImage(out, path, 90));
}

// The figures of GlobalMesh on facade points inside `box`: the tool runs twice in `dir` (which
// holds "views.bin" and "dense.kvt"), as it is and with " --spacing 0"; the shaded view is written
// as `shadedName` in the working folder.
struct FacadeFigures {
  std::size_t inside = 0, facets = 0, loops = 0, holes = 0, heldCells = 0, coveredCells = 0;
  double largest = 0, coverage = 0, kept = 0;
};

FacadeFigures measureFacade(const KVT::Tracks& tracks, const std::array<double, 6>& box,
                            const SurveyedCamera& middle, const std::filesystem::path& photoPath,
                            const std::filesystem::path& dir, const std::string& shadedName) {
  FacadeFigures figures;
  std::ostringstream bbox;
  bbox.precision(17);
  for (double b : box) bbox << b << " ";
  const lvx::testing::GlobalMeshRun run =
      lvx::testing::runGlobalMesh({"--bbox", bbox.str(), "--omp", "4"}, dir);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  const lvx::testing::GlobalMeshRun open = lvx::testing::runGlobalMesh(
      {"--bbox", bbox.str(), "--omp", "4", "--spacing", "0", "-o", "open.kvt", "--visib", "v0.kvt"},
      dir);
  EXPECT_EQ(open.code, 0) << open.out << open.err;

  Mesh mesh, unpeeled;
  KVT::Tracks visib;
  const bool loaded = lvx::testing::capture([&] {
                        return KVT::loadPolyhedron(mesh, dir / "global.kvt") &&
                               KVT::loadPolyhedron(unpeeled, dir / "open.kvt") &&
                               visib.load(dir / "visib.kvt");
                      }).ok;
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(mesh.is_valid());
  EXPECT_TRUE(unpeeled.is_valid());
  const auto parts = components(mesh);
  const auto openParts = components(unpeeled);
  if (!loaded || parts.empty() || openParts.empty()) {
    ADD_FAILURE() << "no surface";
    return figures;
  }
  figures.facets = mesh.size_of_facets();
  figures.largest = double(parts.front().size()) / double(figures.facets);
  const auto loops = borderLoops(openParts.front());
  figures.loops = loops.size();
  if (!loops.empty())
    figures.holes =
        std::count_if(loops.begin() + 1, loops.end(), [](std::size_t n) { return n > 10; });

  // 64-pixel cells of the middle photo that hold points, and those the surface covers.
  const int cw = (middle.width + 63) / 64, ch = (middle.height + 63) / 64;
  std::vector<char> held(std::size_t(cw) * ch, 0);
  for (const KVT::Track& t : tracks) {
    if (!lvx::testing::inBox(box, t.position)) continue;
    ++figures.inside;
    const auto p =
        lvx::testing::surveyedProjection(middle, {t.position[0], t.position[1], t.position[2]});
    if (p.depth > 0 && p.u >= 0 && p.v >= 0 && p.u < middle.width && p.v < middle.height)
      held[std::size_t(p.v / 64) * cw + std::size_t(p.u / 64)] = 1;
  }
  // Each cell is sampled every 8 pixels; it counts as covered when half its samples are.
  std::vector<int> samples(held.size(), 0);
  std::vector<char> sampled(std::size_t(middle.width / 8) * (middle.height / 8), 0);
  rasterize(mesh, middle, 8, [&](int x, int y, double, Mesh::Facet_const_handle) {
    char& s = sampled[std::size_t(y) * (middle.width / 8) + x];
    if (!s) ++samples[std::size_t(y / 8) * cw + x / 8];
    s = 1;
  });
  for (std::size_t c = 0; c < held.size(); ++c) {
    figures.heldCells += held[c];
    figures.coveredCells += held[c] && samples[c] >= 32;
  }
  figures.coverage =
      double(figures.coveredCells) / double(std::max<std::size_t>(figures.heldCells, 1));
  figures.kept = double(visib.size()) / double(std::max<std::size_t>(figures.inside, 1));

  KVT::RgbImage photo;
  EXPECT_TRUE(KVT::loadImage(photo, photoPath));
  const auto shaded = std::filesystem::current_path() / shadedName;
  std::vector<char> missed(held.size());
  for (std::size_t c = 0; c < held.size(); ++c) missed[c] = held[c] && samples[c] < 32;
  writeShadedView(mesh, middle, photo, missed, shaded);
  std::printf(
      "%zu tracks, %zu in the box; %zu facets, largest component %.4f; %zu border loops without "
      "peeling, %zu beyond the outer one longer than 10 edges; %zu of %zu cells covered (%.4f); "
      "visibility cloud keeps %.4f; shaded view in %s\n",
      tracks.size(), figures.inside, figures.facets, figures.largest, figures.loops, figures.holes,
      figures.coveredCells, figures.heldCells, figures.coverage, figures.kept, shaded.c_str());
  return figures;
}

TEST(GlobalMeshOnPhotos, FacadePointsGiveOneClosedSurfaceCoveringThem) {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the shared photo sets (../shared/datasets) are absent";
  const auto set = *datasets / "herz-jesus-p8";
  const auto cameras = lvx::testing::readSurveyedCameras(set / "ground-truth");
  ASSERT_TRUE(cameras);
  ASSERT_EQ(cameras->size(), 8u);
  const int threads = omp_get_max_threads();
  omp_set_num_threads(std::min(threads, 4));
  lvx::testing::TempDir dir;
  const KVT::Tracks tracks = lvx::testing::facadeTracks(set, *cameras, dir.path());
  omp_set_num_threads(threads);
  ASSERT_GT(tracks.size(), 10000u);

  KVT::Views views;
  for (int i = 0; i < 8; ++i) views.insert(lvx::testing::surveyedView(i, (*cameras)[i]));
  KVT::Tracks::SaveOptions options;
  options.accuracy = options.sampling = options.normals = options.visibility = true;
  options.binary = true;
  ASSERT_TRUE(lvx::testing::capture([&] {
                return views.save(dir / "views.bin") && tracks.save(dir / "dense.kvt", options);
              }).ok);
  const SurveyedCamera& middle = (*cameras)[4];
  const FacadeFigures f =
      measureFacade(tracks, lvx::testing::facadeBox(tracks), middle, set / "images" / middle.photo,
                    dir.path(), "global_mesh_survey_view.png");
  // Keypoints are sparse on the dark doors and on the ground seen at a grazing angle, where the
  // large-triangle filter peels the surface and the labelling leaves one door open: measured
  // coverage 0.91 and one inner border loop (19 edges).
  EXPECT_GE(f.largest, 0.95);
  EXPECT_LE(f.holes, 1u);
  EXPECT_GE(f.coverage, 0.85);
  EXPECT_GE(f.kept, 0.90);
}

TEST(GlobalMeshOnPhotos, FusedFacadeCloudGivesOneClosedSurfaceCoveringIt) {
  // The dense cloud of thirteen pairs of whole photos takes a quarter of an hour on a software
  // renderer.
  if (!std::getenv("LVX_PHOTO_SURVEY"))
    GTEST_SKIP() << "set LVX_PHOTO_SURVEY (and LVX_DATASETS) to run the photo survey";
  auto block = lvx::testing::orthonormalHerzJesusBlock();
  if (!block) GTEST_SKIP() << "the shared photo sets are absent";
  lvx::testing::TempDir dir;
  // Matched as the tool does by default, on the whole photos. Matched smaller, the depths are
  // noisier against the spacing of the points, so their normals are more often the fallback or
  // tilted, and fewer points keep the surface within their accuracy along them: a quarter of the
  // size keeps 0.85 of the points, half of it 0.88.
  const lvx::testing::FusedFacade fused = lvx::testing::fusedFacade(*block, dir.path(), 0);
  ASSERT_EQ(fused.code, 0) << fused.printed.out << fused.printed.err;
  std::printf("%s", fused.printed.out.c_str());
  const KVT::Tracks& tracks = fused.tracks;
  ASSERT_GT(tracks.size(), 10000u);

  const SurveyedCamera& middle = block->surveys[4];
  const FacadeFigures f = measureFacade(tracks, lvx::testing::facadeBox(tracks), middle,
                                        block->folder / "images" / middle.photo, dir.path(),
                                        "global_mesh_fused_view.png");
  EXPECT_GE(f.largest, 0.95);
  EXPECT_EQ(f.holes, 0u);
  EXPECT_GE(f.coverage, 0.95);
  // Measured 0.910.
  EXPECT_GE(f.kept, 0.90);
}

}  // namespace
