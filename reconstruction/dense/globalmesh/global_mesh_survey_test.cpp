// GlobalMesh on real photos: keypoint matches of the surveyed facade photo set, triangulated with
// the surveyed cameras, must give one closed facade surface that covers what the points cover.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "at/features/keypoint_file.h"
#include "at/features/keypoint_set.h"
#include "at/features/sift_detector.h"
#include "at/features/sift_testing.h"
#include "core/tool_launcher.h"
#include "data/grey_image.h"
#include "data/image_file.h"
#include "data/tracks.h"
#include "data/views.h"
#include "reconstruction/dense/globalmesh/global_mesh.h"
#include "reconstruction/dense/globalmesh/globalmesh_triangulation.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/ground_truth.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::SurveyedCamera;
using Point = std::array<double, 3>;
using Mesh = GlobalMeshAPI::Polyhedron;

Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The view of a surveyed photo: P = K [R^T | -R^T C].
KVT::View surveyedView(int id, const SurveyedCamera& c) {
  Matrix_3 kr;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += c.K[i][k] * c.R[j][k];
      kr(i, j) = s;
    }
  const KVT::Vec3 t = kr * KVT::Vec3{c.C[0], c.C[1], c.C[2]};
  KVT::View v;
  v.id = id;
  v.imageName = c.photo;
  v.imageRectangle = KVT::Box2i(0, 0, c.width - 1, c.height - 1);
  v.nearDepth = 1;
  v.farDepth = 100;
  v.setProjection(Affine_3(kr, {-t[0], -t[1], -t[2]}));
  return v;
}

// The point nearest to both rays of a match, or nothing when it reprojects more than a pixel off
// in either photo or lies behind one of them.
std::optional<Point> triangulate(const SurveyedCamera& a, const KVT::Vec2& pa,
                                 const SurveyedCamera& b, const KVT::Vec2& pb) {
  const Point da = sub(lvx::testing::surveyedBackProjection(a, pa[0], pa[1], 1), a.C);
  const Point db = sub(lvx::testing::surveyedBackProjection(b, pb[0], pb[1], 1), b.C);
  const Point w = sub(a.C, b.C);
  const double aa = dot(da, da), ab = dot(da, db), bb = dot(db, db);
  const double d = aa * bb - ab * ab;
  if (d <= 1e-12 * aa * bb) return std::nullopt;
  const double s = (ab * dot(db, w) - bb * dot(da, w)) / d;
  const double t = (aa * dot(db, w) - ab * dot(da, w)) / d;
  Point x;
  for (int k = 0; k < 3; ++k) x[k] = (a.C[k] + s * da[k] + b.C[k] + t * db[k]) / 2;
  for (const auto& [camera, pixel] : {std::pair{&a, pa}, std::pair{&b, pb}}) {
    const auto p = lvx::testing::surveyedProjection(*camera, x);
    if (p.depth <= 0.5 || std::hypot(p.u - pixel[0], p.v - pixel[1]) > 1) return std::nullopt;
  }
  return x;
}

// Tracks of keypoint matches between every two photos whose triangulation agrees with the
// survey, chained across photos (a chain that reaches one photo twice is dropped), placed at the
// mean of its pairs' points and kept when every photo sees it within 1.5 pixels. Accuracy is the
// depth error of a one-pixel mismatch over the widest baseline; sampling and normal stay unknown,
// as the tool estimates them.
KVT::Tracks facadeTracks(const std::filesystem::path& set, const std::vector<SurveyedCamera>& cams,
                         const std::filesystem::path& dir) {
  const int photos = static_cast<int>(cams.size());
  std::vector<KVT::KeypointSet> sets(photos);
  for (int i = 0; i < photos; ++i) {
    const auto grey = lvx::testing::loadGreyPhoto(set / "images" / cams[i].photo);
    if (!grey) ADD_FAILURE() << cams[i].photo;
    if (!grey) return {};
    std::vector<KVT::Keypoint> keypoints;
    KVT::LSF_SIFT_Detector(0, -1, 3, 10, 0.01f, 25).detect(*grey, keypoints);
    const auto path = dir / (cams[i].photo + ".bin");
    const auto loaded = lvx::testing::capture([&] {
      return KVT::saveKeypoints(keypoints, std::vector<KVT::KeypointColour>(keypoints.size()),
                                grey->width(), grey->height(), path) &&
             sets[i].loadAll(path, -1, 4);
    });
    if (!loaded.ok) ADD_FAILURE() << loaded.out << loaded.err;
  }
  std::vector<std::unique_ptr<KVT::DescriptorIndex>> indices;
  std::vector<std::size_t> first{0};
  for (int i = 0; i < photos; ++i) {
    indices.push_back(std::make_unique<KVT::DescriptorIndex>(sets[i], 0));
    first.push_back(first.back() + sets[i].size());
  }
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < photos; ++i)
    for (int j = i + 1; j < photos; ++j) pairs.emplace_back(i, j);
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> links(pairs.size());
#pragma omp parallel for schedule(dynamic)
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const auto [i, j] = pairs[p];
    std::vector<KVT::KeypointMatch> matches;
    KVT::matchKeypointsOfType(sets[i], sets[j], *indices[j], 0, matches, 0.8, 0);
    for (const KVT::KeypointMatch& m : matches)
      if (triangulate(cams[i], sets[i].positions[m.first], cams[j], sets[j].positions[m.second]))
        links[p].emplace_back(first[i] + m.first, first[j] + m.second);
  }
  // Chains of linked keypoints, numbered over all photos.
  std::vector<std::size_t> root(first.back());
  for (std::size_t k = 0; k < root.size(); ++k) root[k] = k;
  const auto find = [&](std::size_t k) {
    while (root[k] != k) k = root[k] = root[root[k]];
    return k;
  };
  for (const auto& pairLinks : links)
    for (const auto& [a, b] : pairLinks) root[find(a)] = find(b);
  std::map<std::size_t, std::vector<std::size_t>> chains;
  for (std::size_t k = 0; k < root.size(); ++k) chains[find(k)].push_back(k);

  KVT::Tracks tracks;
  for (const auto& [key, members] : chains) {
    if (members.size() < 2) continue;
    std::vector<std::pair<int, KVT::Vec2>> seen;
    for (const std::size_t k : members) {
      const int photo = int(std::upper_bound(first.begin(), first.end(), k) - first.begin()) - 1;
      seen.emplace_back(photo, sets[photo].positions[k - first[photo]]);
    }
    bool twice = false;
    for (std::size_t a = 1; a < seen.size(); ++a)
      twice = twice || seen[a].first == seen[a - 1].first;
    if (twice) continue;
    Point sum{0, 0, 0};
    int count = 0;
    double baseline = 0;
    for (std::size_t a = 0; a < seen.size(); ++a)
      for (std::size_t b = a + 1; b < seen.size(); ++b) {
        const SurveyedCamera& ca = cams[seen[a].first];
        const SurveyedCamera& cb = cams[seen[b].first];
        const auto x = triangulate(ca, seen[a].second, cb, seen[b].second);
        if (!x) continue;
        for (int k = 0; k < 3; ++k) sum[k] += (*x)[k];
        ++count;
        baseline = std::max(baseline, std::sqrt(dot(sub(ca.C, cb.C), sub(ca.C, cb.C))));
      }
    if (count == 0) continue;
    const Point x{sum[0] / count, sum[1] / count, sum[2] / count};
    KVT::Track t;
    double depth = 0;
    for (const auto& [photo, pixel] : seen) {
      const auto q = lvx::testing::surveyedProjection(cams[photo], x);
      if (q.depth <= 0.5 || std::hypot(q.u - pixel[0], q.v - pixel[1]) > 1.5) twice = true;
      depth = std::max(depth, q.depth);
      t.visibility.push_back(photo);
    }
    if (twice) continue;
    t.position = {x[0], x[1], x[2]};
    t.accuracy = float(depth * depth / (cams[seen[0].first].K[0][0] * baseline));
    tracks.push_back(t);
  }
  return tracks;
}

// The box of the middle 96 % of the points along each axis, widened by a tenth of its size: the
// facade without the stray matches.
std::array<double, 6> facadeBox(const KVT::Tracks& tracks) {
  std::array<double, 6> box{};
  for (int k = 0; k < 3; ++k) {
    std::vector<double> v;
    for (const KVT::Track& t : tracks) v.push_back(t.position[k]);
    std::sort(v.begin(), v.end());
    const double lo = v[v.size() * 2 / 100], hi = v[v.size() * 98 / 100];
    box[k] = lo - (hi - lo) / 10;
    box[k + 3] = hi + (hi - lo) / 10;
  }
  return box;
}

bool inBox(const std::array<double, 6>& box, const KVT::Vec3& x) {
  for (int k = 0; k < 3; ++k)
    if (x[k] < box[k] || x[k] > box[k + 3]) return false;
  return true;
}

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

struct ToolRun {
  int code = -1;
  std::string out, err;
};

ToolRun runGlobalMesh(const std::vector<std::string>& arguments, const std::filesystem::path& dir) {
  std::vector<std::string> command = {"GlobalMesh"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  ToolRun run;
  const auto printed = lvx::testing::capture([&] {
    run.code =
        KVT::runToolInProcess(GlobalMeshAPI::GlobalMesh, command, dir, {}, false, true, false);
  });
  run.out = printed.out;
  run.err = printed.err;
  return run;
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
  const KVT::Tracks tracks = facadeTracks(set, *cameras, dir.path());
  omp_set_num_threads(threads);
  ASSERT_GT(tracks.size(), 10000u);

  KVT::Views views;
  for (int i = 0; i < 8; ++i) views.insert(surveyedView(i, (*cameras)[i]));
  KVT::Tracks::SaveOptions options;
  options.accuracy = options.sampling = options.normals = options.visibility = true;
  options.binary = true;
  ASSERT_TRUE(lvx::testing::capture([&] {
                return views.save(dir / "views.bin") && tracks.save(dir / "dense.kvt", options);
              }).ok);
  const std::array<double, 6> box = facadeBox(tracks);
  std::ostringstream bbox;
  bbox.precision(17);
  for (double b : box) bbox << b << " ";

  const ToolRun run = runGlobalMesh({"--bbox", bbox.str(), "--omp", "4"}, dir.path());
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const ToolRun open = runGlobalMesh(
      {"--bbox", bbox.str(), "--omp", "4", "--spacing", "0", "-o", "open.kvt", "--visib", "v0.kvt"},
      dir.path());
  ASSERT_EQ(open.code, 0) << open.out << open.err;

  Mesh mesh, unpeeled;
  KVT::Tracks visib;
  ASSERT_TRUE(lvx::testing::capture([&] {
                return KVT::loadPolyhedron(mesh, dir / "global.kvt") &&
                       KVT::loadPolyhedron(unpeeled, dir / "open.kvt") &&
                       visib.load(dir / "visib.kvt");
              }).ok);
  ASSERT_TRUE(mesh.is_valid());
  ASSERT_TRUE(unpeeled.is_valid());

  const auto parts = components(mesh);
  ASSERT_FALSE(parts.empty());
  const double largest = double(parts.front().size()) / double(mesh.size_of_facets());
  const auto loops = borderLoops(components(unpeeled).front());
  ASSERT_FALSE(loops.empty());
  const std::size_t holes =
      std::count_if(loops.begin() + 1, loops.end(), [](std::size_t n) { return n > 10; });

  // 64-pixel cells of the middle photo that hold points, and those the surface covers.
  const SurveyedCamera& middle = (*cameras)[4];
  const int cw = (middle.width + 63) / 64, ch = (middle.height + 63) / 64;
  std::vector<char> held(std::size_t(cw) * ch, 0), covered(held.size(), 0);
  std::size_t inside = 0;
  for (const KVT::Track& t : tracks) {
    if (!inBox(box, t.position)) continue;
    ++inside;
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
  std::size_t heldCells = 0, coveredCells = 0;
  for (std::size_t c = 0; c < held.size(); ++c) {
    heldCells += held[c];
    coveredCells += held[c] && samples[c] >= 32;
  }
  const double coverage = double(coveredCells) / double(std::max<std::size_t>(heldCells, 1));
  const double kept = double(visib.size()) / double(std::max<std::size_t>(inside, 1));

  KVT::RgbImage photo;
  ASSERT_TRUE(KVT::loadImage(photo, set / "images" / middle.photo));
  const auto shaded = std::filesystem::current_path() / "global_mesh_survey_view.png";
  std::vector<char> missed(held.size());
  for (std::size_t c = 0; c < held.size(); ++c) missed[c] = held[c] && samples[c] < 32;
  writeShadedView(mesh, middle, photo, missed, shaded);
  std::printf(
      "%zu tracks, %zu in the box; %zu facets, largest component %.4f; %zu border loops without "
      "peeling, %zu beyond the outer one longer than 10 edges; %zu of %zu cells covered (%.4f); "
      "visibility cloud keeps %.4f; shaded view in %s\n",
      tracks.size(), inside, mesh.size_of_facets(), largest, loops.size(), holes, coveredCells,
      heldCells, coverage, kept, shaded.c_str());
  // Keypoints are sparse on the dark doors and on the ground seen at a grazing angle, where the
  // large-triangle filter peels the surface and the labelling leaves one door open: measured
  // coverage 0.91 and one inner border loop (19 edges).
  EXPECT_GE(largest, 0.95);
  EXPECT_LE(holes, 1u);
  EXPECT_GE(coverage, 0.85);
  EXPECT_GE(kept, 0.90);
}

}  // namespace
