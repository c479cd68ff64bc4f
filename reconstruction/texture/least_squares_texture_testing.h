#pragma once

// The best that any one texture of a mesh can do in its photos together. A texture gives every
// surface point one colour, and the photos that see the point each compare their own colour with
// it; the colour with the least squared error over all of them is their mean, weighted by how
// many pixels of each photo cover the surface there. Rendering those colours into the photos
// gives, over all their covered pixels together, the least squared error any texture of that
// geometry can have: if it stays under a PSNR, some photo stays under it whatever the texturing.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/image.h"
#include "data/tile_polyhedron.h"
#include "data/views.h"
#include "reconstruction/core/image_ops.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/texture/textured_polyhedron_file.h"
#include "reconstruction/texture/textured_rendering_testing.h"

namespace lvx::testing {

// What the nearest facet holds at each pixel centre of a view: its depth (0 where no facet
// covers the pixel) and its position in the facet list.
struct FacetDepths {
  KVT::Image<float> depth;
  KVT::Image<int> facet;
};

// A plain z-buffer of the triangles (corner points) through the view; triangles reaching behind
// the camera are left out (a survey's model lies in front of its photos).
inline FacetDepths facetDepths(const KVT::View& view,
                               const std::vector<std::array<KVT::Vec3, 3>>& triangles) {
  const int w = view.imageWidth(), h = view.imageHeight();
  FacetDepths out{KVT::Image<float>(w, h), KVT::Image<int>(w, h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.depth(x, y) = 0, out.facet(x, y) = -1;
  for (std::size_t f = 0; f < triangles.size(); ++f) {
    std::array<double, 3> u{}, v{}, d{};
    bool inFront = true;
    for (std::size_t i = 0; i < 3; ++i) {
      const KVT::Vec3 q = view.camera.projection.apply(triangles[f][i]);
      inFront = inFront && q[2] > 0;
      d[i] = q[2], u[i] = q[0] / q[2], v[i] = q[1] / q[2];
    }
    const double area = (v[1] - v[2]) * (u[0] - u[2]) + (u[2] - u[1]) * (v[0] - v[2]);
    if (!inFront || !(std::abs(area) > 1e-12)) continue;
    const int x0 = std::max(0, int(std::ceil(std::min({u[0], u[1], u[2]}))));
    const int x1 = std::min(w - 1, int(std::floor(std::max({u[0], u[1], u[2]}))));
    const int y0 = std::max(0, int(std::ceil(std::min({v[0], v[1], v[2]}))));
    const int y1 = std::min(h - 1, int(std::floor(std::max({v[0], v[1], v[2]}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double a = ((v[1] - v[2]) * (x - u[2]) + (u[2] - u[1]) * (y - v[2])) / area;
        const double b = ((v[2] - v[0]) * (x - u[2]) + (u[0] - u[2]) * (y - v[2])) / area;
        const double c = 1 - a - b;
        if (a < 0 || b < 0 || c < 0) continue;
        // Depth is linear in the inverse over the image.
        const float depth = float(1 / (a / d[0] + b / d[1] + c / d[2]));
        if (out.depth(x, y) == 0 || depth < out.depth(x, y))
          out.depth(x, y) = depth, out.facet(x, y) = int(f);
      }
  }
  return out;
}

// The corner points of each facet, in order.
inline std::vector<std::array<KVT::Vec3, 3>> facetPoints(
    const std::vector<KVT::TileFacet>& facets) {
  std::vector<std::array<KVT::Vec3, 3>> out;
  out.reserve(facets.size());
  for (const KVT::TileFacet& f : facets) {
    const auto c = KVT::facetCorners(f);
    std::array<KVT::Vec3, 3> t;
    for (std::size_t i = 0; i < 3; ++i)
      t[i] = {c[i]->point().x(), c[i]->point().y(), c[i]->point().z()};
    out.push_back(t);
  }
  return out;
}

// The same of the facets, their positions in the list as the facet numbers.
inline FacetDepths facetDepths(const KVT::View& view, const std::vector<KVT::TileFacet>& facets) {
  return facetDepths(view, facetPoints(facets));
}

// The photos of the views at their size, as the next functions take them: each view's colour
// image, loaded into it. False, after the reader's message (standard output or error), for a photo
// that cannot be read.
inline bool loadPhotos(KVT::Views& views,
                       std::vector<KVT::Image<KVT::RGB<unsigned char>>>& photos) {
  photos.clear();
  for (KVT::View& view : views) {
    if (!KVT::loadColorImage(view)) return false;
    photos.push_back(view.colorImage);
  }
  return true;
}

struct LeastSquaresTexture {
  std::vector<double> psnrs;  // per photo, over its covered pixels
  double pooledPsnr = 0;      // over the covered pixels of every photo together
};

// For every photo (aligned with `views`, each at its view's size), the PSNR of the least-squares
// colours of the facets' surface against it, over the pixels at least `margin` pixels from an
// uncovered one, as coveredPsnr counts them. A point counts as seen by a photo when it projects
// inside it within 1 % of the depth of the nearest facet there; each photo that sees it weighs by
// its pixels per unit of surface.
inline LeastSquaresTexture leastSquaresTexture(
    const KVT::Views& views, const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& photos,
    const std::vector<KVT::TileFacet>& facets, int margin) {
  std::vector<FacetDepths> buffers;
  for (const KVT::View& view : views) buffers.push_back(facetDepths(view, facets));
  using KVT::operator-;
  using KVT::operator*;
  std::vector<KVT::Vec3> normals;
  for (const KVT::TileFacet& f : facets) {
    std::array<KVT::Vec3, 3> p;
    const auto corners = KVT::facetCorners(f);
    for (std::size_t i = 0; i < 3; ++i)
      p[i] = {corners[i]->point().x(), corners[i]->point().y(), corners[i]->point().z()};
    const KVT::Vec3 n = KVT::cross(p[1] - p[0], p[2] - p[0]);
    normals.push_back((1 / KVT::norm(n)) * n);
  }
  LeastSquaresTexture out;
  PooledPsnr pooled;
  for (std::size_t k = 0; k < views.size(); ++k) {
    const KVT::View& view = views[k];
    // Alpha marks the covered pixels, of which coveredPsnr keeps those `margin` inside.
    KVT::Image<KVT::RGBA<unsigned char>> mean(view.imageWidth(), view.imageHeight());
    for (int y = 0; y < view.imageHeight(); ++y)
      for (int x = 0; x < view.imageWidth(); ++x) {
        mean(x, y) = {0, 0, 0, 0};
        const double depth = buffers[k].depth(x, y);
        if (depth == 0) continue;
        const KVT::Vec3 point = view.backProject(x, y, depth);
        const KVT::Vec3& n = normals[std::size_t(buffers[k].facet(x, y))];
        std::array<double, 3> sum{};
        double weights = 0;
        for (std::size_t j = 0; j < views.size(); ++j) {
          const KVT::View& other = views[j];
          const KVT::Vec3 q = other.camera.projection.apply(point);
          if (!(q[2] > 0)) continue;
          const double u = q[0] / q[2], v = q[1] / q[2];
          if (!(u >= 0 && v >= 0 && u <= other.imageWidth() - 1 && v <= other.imageHeight() - 1))
            continue;
          const double nearest = buffers[j].depth(int(std::lround(u)), int(std::lround(v)));
          if (nearest == 0 || q[2] > 1.01 * nearest) continue;
          const KVT::Vec3 ray = other.camera.center - point;
          const double distance = KVT::norm(ray);
          const double cosine = std::abs(KVT::dot(ray, n)) / distance;
          // Its pixels per unit of surface: cos θ fx fy / (z² cos α), α off the optical axis.
          const double weight =
              cosine * other.camera.fx * other.camera.fy * distance / (q[2] * q[2] * q[2]);
          const KVT::RGB<double> colour = KVT::sampleBilinear(photos[j], u, v);
          sum[0] += weight * colour.r, sum[1] += weight * colour.g, sum[2] += weight * colour.b;
          weights += weight;
        }
        if (!(weights > 0)) continue;
        const auto channel = [&](std::size_t i) {
          return (unsigned char)std::clamp(std::lround(sum[i] / weights), 0L, 255L);
        };
        mean(x, y) = {channel(0), channel(1), channel(2), 255};
      }
    long long covered = 0;
    out.psnrs.push_back(coveredPsnr(mean, photos[k], margin, &covered));
    pooled.add(out.psnrs.back(), covered);
  }
  out.pooledPsnr = pooled.psnr();
  return out;
}

// The same for the tile meshes of `files` together, each read with its "Loading polyhedron" line on
// the standard output; nothing, after the reader's message, when one cannot be read.
inline std::optional<LeastSquaresTexture> leastSquaresTexture(
    const KVT::Views& views, const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& photos,
    const std::vector<std::filesystem::path>& files, int margin) {
  std::deque<KVT::ExportMeshPolyhedron> meshes;  // facet handles stay valid as it grows
  std::vector<KVT::TileFacet> facets;
  for (const std::filesystem::path& file : files) {
    KVT::TextureTable table;
    std::vector<KVT::TextureImage> images;
    KVT::ExportMeshPolyhedron& mesh = meshes.emplace_back();
    if (!KVT::loadExportMesh(file, true, mesh, table, images)) return std::nullopt;
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) facets.push_back(f);
  }
  return leastSquaresTexture(views, photos, facets, margin);
}

}  // namespace lvx::testing
