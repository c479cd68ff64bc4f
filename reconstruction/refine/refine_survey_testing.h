#pragma once

// The refinement's real-photo fixture: views of the surveyed facade photo set, its 13 pairs, the
// dense points of the pairs at level 2, a coarse start surface over photo 3 made from them, and
// what a surface is measured by (median distance from the points, mean NCC of the pairs seen
// through it).

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/gpu_context.h"
#include "core/tool_launcher.h"
#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/dense/depth_maps.h"
#include "reconstruction/refine/refine_mesh.h"
#include "reconstruction/refine/refine_records.h"
#include "testing/capture.h"
#include "testing/ground_truth.h"
#include "testing/surveyed_view.h"

namespace lvx::testing {

namespace survey {

namespace fs = std::filesystem;
using KVT::operator+;
using KVT::operator-;
using KVT::operator*;
using RefineMeshAPI::Polyhedron;
using Tree = CGAL::AABB_tree<
    CGAL::AABB_traits<KVT::PolyhedronKernel, CGAL::AABB_face_graph_triangle_primitive<Polyhedron>>>;

// The view of a surveyed photo, with the depth range of the facade.
inline KVT::View photoView(int id, const SurveyedCamera& c, const fs::path& images) {
  KVT::View v = surveyedView(id, c);
  v.baseDirectory = images;
  v.nearDepth = 3;
  v.farDepth = 40;
  return v;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// A grid over the photo of `view` (a level-2 view): one vertex per 32 pixels at the median depth
// of the points seen in its cell, cells without points taking their neighbours' depth, then the
// depths smoothed once over 3 x 3 vertices. Facets face the camera.
inline Polyhedron facadeGrid(const KVT::View& view, const KVT::Tracks& cloud) {
  const int step = 32;
  const int nx = view.imageWidth() / step + 1, ny = view.imageHeight() / step + 1;
  std::vector<std::vector<double>> depths(size_t(nx * ny));
  for (const KVT::Track& t : cloud) {
    double d = 0;
    const auto p = KVT::projectPoint(view.camera.projection, t.position, &d);
    if (d <= 0) continue;
    const int i = int(std::lround(p[0] / step)), j = int(std::lround(p[1] / step));
    if (i >= 0 && j >= 0 && i < nx && j < ny) depths[size_t(j * nx + i)].push_back(d);
  }
  std::vector<double> depth(size_t(nx * ny), 0);
  for (size_t k = 0; k < depth.size(); ++k) depth[k] = median(depths[k]);
  for (int pass = 0; pass < 4 * (nx + ny); ++pass)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        if (!std::isnan(depth[size_t(j * nx + i)])) continue;
        double sum = 0;
        int n = 0;
        for (int dj = -1; dj <= 1; ++dj)
          for (int di = -1; di <= 1; ++di) {
            const int a = i + di, b = j + dj;
            if (a < 0 || b < 0 || a >= nx || b >= ny) continue;
            const double d = depth[size_t(b * nx + a)];
            if (!std::isnan(d)) sum += d, ++n;
          }
        if (n > 0) depth[size_t(j * nx + i)] = sum / n;
      }
  std::vector<double> smooth(depth.size());
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      double sum = 0;
      int n = 0;
      for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) {
          const int a = i + di, b = j + dj;
          if (a >= 0 && b >= 0 && a < nx && b < ny) sum += depth[size_t(b * nx + a)], ++n;
        }
      smooth[size_t(j * nx + i)] = sum / n;
    }
  MeshLists lists;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const KVT::Vec3 x = view.backProject(i * step, j * step, smooth[size_t(j * nx + i)]);
      lists.points.push_back({x[0], x[1], x[2]});
      lists.accuracy.push_back(0.01f);
    }
  for (int j = 0; j + 1 < ny; ++j)
    for (int i = 0; i + 1 < nx; ++i) {
      const int a = j * nx + i;
      // Pixel rows run down the photo: this order faces the camera.
      lists.triangles.push_back({a, a + nx + 1, a + 1});
      lists.triangles.push_back({a, a + nx, a + nx + 1});
    }
  Polyhedron mesh;
  buildMesh(mesh, lists);
  return mesh;
}

struct Measures {
  double medianDistance = 0;  // from the cloud's points to the mesh
  double meanNcc = 0;         // of the photo pairs seen through the mesh
};

// Grey photos of the views at level 1, for the NCC through the mesh.
struct Photos {
  std::vector<KVT::View> views;
};

inline double bilinear(const KVT::Image<unsigned char>& image, double u, double v) {
  const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
  if (x0 < 0 || y0 < 0 || x0 + 1 >= image.width() || y0 + 1 >= image.height()) return std::nan("");
  const double fx = u - x0, fy = v - y0;
  return (1 - fy) * ((1 - fx) * image(x0, y0) + fx * image(x0 + 1, y0)) +
         fy * ((1 - fx) * image(x0, y0 + 1) + fx * image(x0 + 1, y0 + 1));
}

// NCC of 5 x 5 samples, one level-1 pixel of the first view apart, on the facets' planes around
// points spread over the mesh, for every pair; the mean over the samples both photos see.
inline double meanPairNcc(const Polyhedron& mesh, const KVT::Pairs& pairs, const Photos& photos) {
  double sum = 0;
  int count = 0;
  for (const auto& [a, b] : pairs) {
    const KVT::View& va = photos.views[size_t(a)];
    const KVT::View& vb = photos.views[size_t(b)];
    int facet = 0;
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f, ++facet) {
      if (facet % 7 != 0) continue;
      auto h = f->halfedge();
      const auto p0 = h->vertex()->point(), p1 = h->next()->vertex()->point(),
                 p2 = h->next()->next()->vertex()->point();
      const KVT::Vec3 c{(p0.x() + p1.x() + p2.x()) / 3, (p0.y() + p1.y() + p2.y()) / 3,
                        (p0.z() + p1.z() + p2.z()) / 3};
      double depth = 0;
      const auto centre = KVT::projectPoint(va.camera.projection, c, &depth);
      // The facet's plane through the pixels around the centre in the first view.
      const KVT::Vec3 n = KVT::cross(KVT::Vec3{p1.x() - p0.x(), p1.y() - p0.y(), p1.z() - p0.z()},
                                     KVT::Vec3{p2.x() - p0.x(), p2.y() - p0.y(), p2.z() - p0.z()});
      std::vector<double> ia, ib;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const KVT::Vec3 o = va.camera.center;
          const KVT::Vec3 ray = va.backProject(centre[0] + dx, centre[1] + dy, 1) - o;
          const double t = KVT::dot(n, c - o) / KVT::dot(n, ray);
          const KVT::Vec3 x = o + t * ray;
          const auto pa = KVT::projectPoint(va.camera.projection, x);
          const auto pb = KVT::projectPoint(vb.camera.projection, x);
          const double ga = bilinear(va.greyImage, pa[0], pa[1]);
          const double gb = bilinear(vb.greyImage, pb[0], pb[1]);
          if (std::isnan(ga) || std::isnan(gb)) continue;
          ia.push_back(ga), ib.push_back(gb);
        }
      if (ia.size() < 25) continue;
      double ma = 0, mb = 0;
      for (size_t k = 0; k < ia.size(); ++k) ma += ia[k], mb += ib[k];
      ma /= 25, mb /= 25;
      double saa = 0, sbb = 0, sab = 0;
      for (size_t k = 0; k < ia.size(); ++k)
        saa += (ia[k] - ma) * (ia[k] - ma), sbb += (ib[k] - mb) * (ib[k] - mb),
            sab += (ia[k] - ma) * (ib[k] - mb);
      if (saa < 25 || sbb < 25) continue;  // flat patches say nothing
      sum += sab / std::sqrt(saa * sbb);
      ++count;
    }
  }
  return count > 0 ? sum / count : 0;
}

inline Measures measure(Polyhedron mesh, const KVT::Tracks& cloud, const KVT::Pairs& pairs,
                        const Photos& photos) {
  Measures m;
  Tree tree(faces(mesh).first, faces(mesh).second, mesh);
  tree.accelerate_distance_queries();
  std::vector<double> distances;
  for (const KVT::Track& t : cloud)
    distances.push_back(std::sqrt(tree.squared_distance(
        KVT::PolyhedronKernel::Point_3(t.position[0], t.position[1], t.position[2]))));
  m.medianDistance = median(distances);
  m.meanNcc = meanPairNcc(mesh, pairs, photos);
  return m;
}

// The photo set's views (ids 0 to 7, images in its folder), pairs (i, i + 1) and (i, i + 2), and
// the dense points of every pair at level 2 seen by both of its photos. Nothing when the set
// cannot be read or a pair cannot be matched.
struct Survey {
  KVT::Views views;
  KVT::Pairs pairs;
  KVT::Tracks cloud;
};

inline std::optional<Survey> buildSurvey(const fs::path& set) {
  const auto cameras = readSurveyedCameras(set / "ground-truth");
  if (!cameras || cameras->size() != 8) return std::nullopt;
  Survey s;
  for (int i = 0; i < 8; ++i) s.views.insert(photoView(i, (*cameras)[size_t(i)], set / "images"));
  for (int i = 0; i < 8; ++i)
    for (int j = i + 1; j <= i + 2 && j < 8; ++j) s.pairs.insert({i, j});
  Quiet quiet;
  if (!KVT::GPUContext::instance().initialize()) return std::nullopt;
  bool matched = true;
  for (const auto& [a, b] : s.pairs) {
    const size_t first = s.cloud.size();
    matched = matched && reconstruction::computeDepthMaps(s.views[size_t(a)].downsampled(2),
                                                          s.views[size_t(b)].downsampled(2), 8,
                                                          0.3f, 3, 3, 1, s.cloud, true, false);
    for (size_t k = first; k < s.cloud.size(); ++k) s.cloud[k].visibility = {a, b};
  }
  KVT::GPUContext::instance().release();
  if (!matched) return std::nullopt;
  return s;
}

// Writes "views.bin" (images named relative to the photo folder), "pairs.txt", "visib.kvt" and the
// start mesh "global.kvt" into the folder.
inline bool writeSurvey(const Survey& s, const Polyhedron& start, const fs::path& folder) {
  KVT::Tracks::SaveOptions options;
  options.accuracy = options.sampling = options.normals = options.visibility = true;
  options.binary = true;
  KVT::Views saved;
  for (KVT::View v : s.views) {
    v.baseDirectory.clear();
    saved.insert(v);
  }
  return capture([&] {
           return saved.save(folder / "views.bin") && s.pairs.save(folder / "pairs.txt") &&
                  s.cloud.save(folder / "visib.kvt", options) &&
                  KVT::savePolyhedron(start, folder / "global.kvt", true, true);
         })
      .ok;
}

// The start mesh refined by RefineMesh in the folder at the two coarsest levels, with edges of 20
// pixels rather than 10 to keep the run to a few minutes on a software renderer. Nothing when the
// survey cannot be written, the run fails (its output in `log`) or its mesh cannot be read.
inline std::optional<Polyhedron> refineSurvey(const Survey& s, const Polyhedron& start,
                                              const fs::path& images, const fs::path& folder,
                                              std::string& log) {
  if (!writeSurvey(s, start, folder)) return std::nullopt;
  const std::vector<std::string> arguments = {
      "RefineMesh", "--min_mipmap", "1", "--subdivide", "20", "--base", images.string()};
  int code = 0;
  const Printed printed = capture([&] {
    code =
        KVT::runToolInProcess(RefineMeshAPI::RefineMesh, arguments, folder, {}, false, true, false);
  });
  log = printed.out + printed.err;
  if (code != 0) return std::nullopt;
  Polyhedron refined;
  if (!capture([&] { return KVT::loadPolyhedron(refined, folder / "refined_1.kvt"); }).ok)
    return std::nullopt;
  return refined;
}

// Grey photos of the views at level 1; empty when one cannot be read.
inline Photos levelOnePhotos(const KVT::Views& views) {
  Photos photos;
  for (const KVT::View& view : views) {
    KVT::View level = view.downsampled(1);
    if (!capture([&] { return KVT::loadGreyImage(level); }).ok) return {};
    photos.views.push_back(level);
  }
  return photos;
}

// The points in front of the view, inside its photo and depth range.
inline KVT::Tracks pointsSeenBy(const KVT::View& view, const KVT::Tracks& cloud) {
  KVT::Tracks seen;
  for (const KVT::Track& t : cloud)
    if (view.isVisible(t.position)) seen.push_back(t);
  return seen;
}

// One pixel of the view's photo at level 1, at the points' median depth.
inline double levelOnePixel(const KVT::View& view, const KVT::Tracks& seen) {
  std::vector<double> depths;
  for (const KVT::Track& t : seen) depths.push_back(view.camera.projection.applyRow(2, t.position));
  const double levelOneFocal =
      std::max(view.camera.fx, view.camera.fy) * double(1 << view.level) / 2;
  return median(depths) / levelOneFocal;
}

}  // namespace survey
}  // namespace lvx::testing
