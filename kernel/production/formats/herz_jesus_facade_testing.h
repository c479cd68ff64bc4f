#pragma once

// A tile of real photos for the tile writers' tests: an irregular triangulation of a plane in
// front of herz-jesus-p8's façade, its facets textured alternately from photos 0 and 1 through
// their surveyed cameras. Texture k is the part of photo k that its facets cover.

#include <CGAL/Polyhedron_incremental_builder_3.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/matrix3.h"
#include "data/image_file.h"
#include "data/tile_polyhedron.h"
#include "testing/ground_truth.h"

namespace lvx::testing {

class HerzJesusFacade {
 public:
  // Empty when the tile was made; otherwise why not.
  std::string build(const std::filesystem::path& photoSet, double depth = 15.0) {
    const auto surveyed = readSurveyedCameras(photoSet / "ground-truth");
    if (!surveyed || surveyed->size() != 8) return "the surveyed cameras cannot be read";
    cameras = *surveyed;
    Builder builder(cameras[0], depth);
    polyhedron.delegate(builder);
    for (auto f = polyhedron.facets_begin(); f != polyhedron.facets_end(); ++f) facets.push_back(f);
    textured.textureMaps.resize(2);
    images.resize(2);
    for (int k = 0; k < 2; ++k) {
      KVT::RgbImage photo;
      const std::filesystem::path file = photoSet / "images" / cameras[k].photo;
      if (!KVT::loadImage(photo, file)) return "cannot read " + file.string();
      double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
      for (std::size_t f = k; f < facets.size(); f += 2)
        for (const auto& v : KVT::facetCorners(facets[f])) {
          const SurveyedPixel p = project(k, v->point());
          if (!insideSurveyedPhoto(cameras[k], p)) return "a corner lies outside its photo";
          lo[0] = std::min(lo[0], p.u), lo[1] = std::min(lo[1], p.v);
          hi[0] = std::max(hi[0], p.u), hi[1] = std::max(hi[1], p.v);
        }
      const int x0 = std::max(0, int(lo[0]) - 2), y0 = std::max(0, int(lo[1]) - 2);
      const int x1 = std::min(photo.width(), int(hi[0]) + 3),
                y1 = std::min(photo.height(), int(hi[1]) + 3);
      cropOrigin[k] = {x0, y0};
      images[k] = KVT::Image<KVT::RGB<unsigned char>>(x1 - x0, y1 - y0);
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) images[k](x - x0, y - y0) = photo(x, y);
    }
    // Alternate facets between the photos; one coordinate per corner.
    for (std::size_t f = 0; f < facets.size(); ++f) {
      const int k = static_cast<int>(f % 2);
      KVT::FacetTexture record;
      record.facet = facets[f];
      record.texture = k;
      const auto corners = KVT::facetCorners(facets[f]);
      for (int c = 0; c < 3; ++c) {
        const SurveyedPixel p = project(k, corners[c]->point());
        const float w = images[k].width(), h = images[k].height();
        record.uvs[c] = static_cast<std::uint32_t>(textured.uvs.size());
        // Rows of an image read by the scene-graph library count from the bottom.
        textured.uvs.push_back({static_cast<float>((p.u - cropOrigin[k][0]) / w),
                                static_cast<float>(1 - (p.v - cropOrigin[k][1]) / h)});
      }
      textured.facetTextures.push_back(record);
    }
    return {};
  }

  // Moves the vertices by the offset (the texture coordinates stay those of the photos).
  void translate(const KVT::Vec3& offset) {
    for (auto v = polyhedron.vertices_begin(); v != polyhedron.vertices_end(); ++v)
      v->point() = KVT::Point3(v->point().x() + offset[0], v->point().y() + offset[1],
                               v->point().z() + offset[2]);
  }

  static constexpr int kSide = 12;  // vertices along each side of the grid

  std::vector<SurveyedCamera> cameras;
  KVT::TilePolyhedron polyhedron;
  std::vector<KVT::TileFacet> facets;
  KVT::TexturedPolyhedron textured;
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> images;
  std::array<std::array<int, 2>, 2> cropOrigin{};

 private:
  // A grid of vertices seen by the camera at pixels jittered around a regular grid, all at one
  // depth along its axis, two triangles per cell.
  class Builder : public CGAL::Modifier_base<KVT::TilePolyhedron::HalfedgeDS> {
   public:
    Builder(const SurveyedCamera& camera, double depth) : camera_(camera), depth_(depth) {}
    void operator()(KVT::TilePolyhedron::HalfedgeDS& hds) override {
      CGAL::Polyhedron_incremental_builder_3<KVT::TilePolyhedron::HalfedgeDS> b(hds, true);
      b.begin_surface(kSide * kSide, 2 * (kSide - 1) * (kSide - 1));
      std::mt19937 random(11);
      std::uniform_real_distribution<double> jitter(-0.3, 0.3);
      const double step = 1800.0 / (kSide - 1);
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          const bool border = x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1;
          const double u = 600 + step * (x + (border ? 0 : jitter(random)));
          const double v = 300 + 0.7 * step * (y + (border ? 0 : jitter(random)));
          const auto X = surveyedBackProjection(camera_, u, v, depth_);
          b.add_vertex(KVT::Point3(X[0], X[1], X[2]));
        }
      for (int y = 0; y + 1 < kSide; ++y)
        for (int x = 0; x + 1 < kSide; ++x) {
          const std::size_t a = y * kSide + x, c = a + kSide;
          for (const std::array<std::size_t, 3> t : {std::array<std::size_t, 3>{a, c + 1, a + 1},
                                                     std::array<std::size_t, 3>{a, c, c + 1}}) {
            b.begin_facet();
            for (std::size_t v : t) b.add_vertex_to_facet(v);
            b.end_facet();
          }
        }
      b.end_surface();
    }

   private:
    const SurveyedCamera& camera_;
    double depth_;
  };

  SurveyedPixel project(int k, const KVT::Point3& point) const {
    return surveyedProjection(cameras[k], {point.x(), point.y(), point.z()});
  }
};

}  // namespace lvx::testing
