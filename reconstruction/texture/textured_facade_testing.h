#pragma once

// The texturing steps on the facade of real photos, as its test and benchmark run them: the
// facade grid of the refinement tests as the tile mesh, textured from the surveyed photos in the
// order of the tile texturing (crop, visibility with or without colour equalization, the source
// choice, atlas, maps, OBJ), and what the result is measured by.

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "core/matrix3.h"
#include "data/mesh.h"
#include "data/texture_files.h"
#include "reconstruction/core/symmetric_eigen3.h"
#include "reconstruction/core/view_cropping.h"
#include "reconstruction/refine/refine_survey_testing.h"
#include "reconstruction/texture/color_correction.h"
#include "reconstruction/texture/mesh_visibility.h"
#include "reconstruction/texture/model_rendering.h"
#include "reconstruction/texture/scene_graph_mesh_testing.h"
#include "reconstruction/texture/source_selection.h"
#include "reconstruction/texture/texture_atlas.h"
#include "reconstruction/texture/texture_maps.h"
#include "reconstruction/texture/texture_testing.h"
#include "reconstruction/texture/textured_obj.h"
#include "reconstruction/texture/textured_rendering_testing.h"

namespace lvx::testing {

// The facade grid as a mesh of positions and faces.
inline KVT::Mesh facadeMesh(const survey::Polyhedron& grid) {
  KVT::Mesh mesh;
  std::map<const void*, std::uint32_t> index;
  for (auto v = grid.vertices_begin(); v != grid.vertices_end(); ++v) {
    index[&*v] = std::uint32_t(mesh.positions.size());
    mesh.positions.push_back({v->point().x(), v->point().y(), v->point().z()});
  }
  for (auto f = grid.facets_begin(); f != grid.facets_end(); ++f) {
    auto h = f->halfedge();
    std::vector<std::uint32_t> face;
    for (int c = 0; c < 3; ++c, h = h->next()) face.push_back(index.at(&*h->vertex()));
    mesh.faces.push_back(face);
  }
  return mesh;
}

struct FacadeTexturing {
  KVT::TexturedPolyhedron textured;
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> maps;
  std::vector<std::int32_t> sourceIds;  // per facet, the id of its source view; -1 for none
};

// Textures the mesh from the views (a working copy: the crop changes them) on the current GPU
// context, with an atlas of at most 8192 texels a side, dilation and gutter 8, and writes the
// OBJ with its maps. The sources are chosen with `seamWeight` on the seams; 0 takes each
// facet's strongest sample. False when a step fails.
inline bool textureFacade(KVT::Views views, TileMesh& mesh, bool equalize,
                          const std::filesystem::path& obj, FacadeTexturing& out,
                          float seamWeight = 0) {
  constexpr int kMargin = 8;
  const std::vector<KVT::TileFacet>& facets = mesh.facets;
  KVT::cropViewsToMesh(views, facets.begin(), facets.end(), kMargin);
  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  reconstruction::cropOversizedViews(views, maxTextureSize);
  KVT::MeshVisibilityOptions options;
  options.colorCorrection = equalize;
  KVT::FacetViewSamples samples;
  if (!KVT::computeMeshVisibility(views, facets, {}, options, samples)) return false;
  // Positions in `views` for the atlas and maps; views.size() means none.
  std::vector<std::int32_t> sources;
  KVT::selectSourceImages(views, mesh.polyhedron, samples, seamWeight, sources);
  out.sourceIds.assign(facets.size(), -1);
  for (std::size_t f = 0; f < facets.size(); ++f)
    if (std::size_t(sources[f]) < views.size())
      out.sourceIds[f] = views[std::size_t(sources[f])].id;
  KVT::ColorCorrection corrections;
  if (equalize)
    corrections = KVT::computeColorCorrection(views, mesh.polyhedron, samples, sources, nullptr);
  return KVT::buildAtlas(views, sources, facets, out.textured, 8192, kMargin) &&
         KVT::createTextureMaps(views, sources, out.textured, kMargin, corrections, out.maps) &&
         KVT::writeTexturedOBJ(out.textured, obj, obj, std::nullopt, false, false) &&
         KVT::saveTextureImages(out.maps, obj, 99);
}

// Covered texels (those whose centre lies in a textured facet) over all texels of the maps.
inline double atlasFillRatio(const KVT::TexturedPolyhedron& textured) {
  std::vector<std::vector<bool>> covered;
  double total = 0;
  for (const auto& size : textured.textureMaps) {
    covered.emplace_back(std::size_t(size[0]) * std::size_t(size[1]), false);
    total += double(size[0]) * size[1];
  }
  for (const KVT::FacetTexture& record : textured.facetTextures) {
    if (record.texture < 0 || std::size_t(record.texture) >= covered.size()) continue;
    const auto& size = textured.textureMaps[std::size_t(record.texture)];
    std::array<std::array<double, 2>, 3> t;
    for (std::size_t c = 0; c < 3; ++c) {
      const auto& uv = textured.uvs[record.uvs[c]];
      t[c] = {uv[0] * size[0] - 0.5, (1 - uv[1]) * size[1] - 0.5};
    }
    const auto edge = [&](std::size_t a, std::size_t b, double x, double y) {
      return (t[b][0] - t[a][0]) * (y - t[a][1]) - (t[b][1] - t[a][1]) * (x - t[a][0]);
    };
    const double area = edge(0, 1, t[2][0], t[2][1]);
    if (area == 0) continue;
    const int x0 = std::max(0, int(std::floor(std::min({t[0][0], t[1][0], t[2][0]}))));
    const int x1 = std::min(size[0] - 1, int(std::ceil(std::max({t[0][0], t[1][0], t[2][0]}))));
    const int y0 = std::max(0, int(std::floor(std::min({t[0][1], t[1][1], t[2][1]}))));
    const int y1 = std::min(size[1] - 1, int(std::ceil(std::max({t[0][1], t[1][1], t[2][1]}))));
    auto& bits = covered[std::size_t(record.texture)];
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (edge(0, 1, x, y) * area >= 0 && edge(1, 2, x, y) * area >= 0 &&
            edge(2, 0, x, y) * area >= 0)
          bits[std::size_t(y) * std::size_t(size[0]) + std::size_t(x)] = true;
  }
  double count = 0;
  for (const auto& bits : covered)
    for (bool b : bits) count += b;
  return total > 0 ? count / total : 0;
}

// The facade's flat wall, on which the texturing alone decides how the model renders: off it the
// porches, steps and railings differ from the refined mesh.
struct FacadeWall {
  static constexpr double kTolerance = 0.03;  // metres from the plane

  KVT::Vec3 normal{0, 0, 1};
  double offset = 0;
  std::size_t facets = 0;  // of the mesh it was found on

  static KVT::Vec3 centre(const KVT::TileFacet& facet) {
    using KVT::operator+;
    using KVT::operator*;
    KVT::Vec3 sum{0, 0, 0};
    for (const auto& v : KVT::facetCorners(facet))
      sum = sum + KVT::Vec3{v->point().x(), v->point().y(), v->point().z()};
    return (1.0 / 3) * sum;
  }
  bool holds(const KVT::Vec3& point) const {
    return std::abs(KVT::dot(normal, point) - offset) < kTolerance;
  }
  bool holds(const KVT::TileFacet& facet) const { return holds(centre(facet)); }
};

// The plane through three facet centres that holds the most centres, refitted by least squares
// to the facets it holds. The triples come from a generator of fixed seed, whose sequence the
// standard fixes, so the same mesh always gives the same wall.
inline FacadeWall facadeWall(const std::vector<KVT::TileFacet>& facets) {
  using KVT::operator+;
  using KVT::operator-;
  using KVT::operator*;
  FacadeWall wall;
  if (facets.size() < 3) return wall;
  std::vector<KVT::Vec3> centres;
  for (const KVT::TileFacet& f : facets) centres.push_back(FacadeWall::centre(f));
  const auto count = [&](const FacadeWall& plane) {
    std::size_t n = 0;
    for (const KVT::Vec3& c : centres) n += plane.holds(c);
    return n;
  };
  std::mt19937 random(7);
  const auto pick = [&] { return centres[random() % centres.size()]; };
  for (int trial = 0; trial < 400; ++trial) {
    const KVT::Vec3 a = pick(), b = pick(), c = pick();
    const KVT::Vec3 m = KVT::cross(b - a, c - a);
    const double length = KVT::norm(m);
    if (length < 1e-9) continue;
    FacadeWall plane;
    plane.normal = (1 / length) * m;
    plane.offset = KVT::dot(plane.normal, a);
    plane.facets = count(plane);
    if (plane.facets > wall.facets) wall = plane;
  }
  for (int refit = 0; refit < 3 && wall.facets >= 3; ++refit) {
    std::vector<KVT::Vec3> held;
    for (const KVT::Vec3& c : centres)
      if (wall.holds(c)) held.push_back(c);
    KVT::Vec3 mean{0, 0, 0};
    for (const KVT::Vec3& c : held) mean = mean + c;
    mean = (1.0 / double(held.size())) * mean;
    std::array<double, 9> scatter{};
    for (const KVT::Vec3& c : held)
      for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
          scatter[3 * i + j] += (c[i] - mean[i]) * (c[j] - mean[j]);
    std::array<double, 9> vectors{};
    std::array<double, 3> values{};
    KVT::symmetricEigen3(scatter, vectors, values);
    wall.normal = {vectors[6], vectors[7], vectors[8]};  // the least spread
    wall.offset = KVT::dot(wall.normal, mean);
    wall.facets = count(wall);
  }
  return wall;
}

// A textured model as the scene-graph library read it, rendered through the view on the current
// GPU context: its PSNR against the photo over the covered pixels at least 2 pixels off the
// silhouettes (their number in `covered`); 0 when it cannot be rendered.
inline double renderedPsnr(const LoadedNodes& model, const KVT::View& view,
                           const KVT::Image<KVT::RGB<unsigned char>>& photo, long long& covered) {
  covered = 0;
  const auto picture = KVT::renderTexturedMesh(view, model.facets, model.table, model.maps,
                                               KVT::UntexturedFacets::kHidden);
  return picture ? coveredPsnr(*picture, photo, 2, &covered) : 0;
}

// The same over the wall alone, after one gain per channel fitted over its covered pixels (the
// photo's exposure): the other facets untextured, hiding what lies behind them.
inline double wallGainedPsnr(const LoadedNodes& model, const FacadeWall& wall,
                             const KVT::View& view,
                             const KVT::Image<KVT::RGB<unsigned char>>& photo, long long& covered) {
  covered = 0;
  KVT::TexturedPolyhedron table = model.table;
  for (KVT::FacetTexture& record : table.facetTextures)
    if (!wall.holds(record.facet)) record.texture = -1;
  const auto picture = KVT::renderTexturedMesh(view, model.facets, table, model.maps,
                                               KVT::UntexturedFacets::kHidden);
  return picture ? gainedCoveredPsnr(*picture, photo, 2, &covered) : 0;
}

// The share of the model's wall facets that carry a texture. The wall's PSNR counts only those, so
// wall left untextured shows here.
inline double texturedWallShare(const LoadedNodes& model, const FacadeWall& wall) {
  std::size_t on = 0, textured = 0;
  for (const KVT::FacetTexture& record : model.table.facetTextures)
    if (wall.holds(record.facet)) ++on, textured += record.texture >= 0;
  return on == 0 ? 0 : double(textured) / double(on);
}

}  // namespace lvx::testing
