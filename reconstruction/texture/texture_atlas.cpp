/*
 * Renders the facets assigned to a view into an off-screen mask, cuts the mask into numbered pixel
 * groups and packs those groups into texture maps. buildAtlas drives the steps: footprint yields
 * the widened mask, labelComponents numbers its pixels, and each number becomes a fragment with
 * its pixels, box and view. packAtlasFragments then settles map and position, after which facet
 * corners are projected again and shifted into the map. Packing has to finish before any
 * coordinate is computed, because a map may still grow and coordinates are divided by its final
 * size.
 */
#include "reconstruction/texture/texture_atlas.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>

#include "core/framebuffer.h"
#include "core/glsl_program.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/core/image_morphology.h"
#include "reconstruction/texture/atlas_pyramid.h"
#include "reconstruction/texture/facet_geometry.h"

namespace KVT {
namespace {

// One uniform value: the labelling joins equal values only.
const char* const kSimpleFragmentShader = R"(#version 450 compatibility
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1.0, 0.0, 0.0, 1.0); }
)";

// Follows parent links to the root, the entry that is its own parent. On the way each visited
// entry is relinked to its grandparent, which shortens later walks: with 3 -> 2 -> 0, a search
// from 3 leaves 3 linked directly to 0.
int find(std::vector<int>& parent, int i) {
  while (parent[static_cast<std::size_t>(i)] != i) {
    parent[static_cast<std::size_t>(i)] =
        parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
    i = parent[static_cast<std::size_t>(i)];
  }
  return i;
}

// Pixel centres lie at whole coordinates, so pixel 3 covers 2.5 up to but not including 3.5. The
// floor matters left of the window: -0.6 becomes -1 and is rejected by the caller, where a bare
// cast would give 0.
std::array<int, 2> pixelOf(const View& view, const Vec3& p) {
  const auto q = projectPoint(view.camera.projection, p);
  return {static_cast<int>(std::floor(q[0] + 0.5)), static_cast<int>(std::floor(q[1] + 0.5))};
}

// Returns 512 for 300 and 1 for 1.
int powerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n) p *= 2;
  return p;
}

// The footprint of the facets in the view, widened by the dilation radius.
Image<unsigned char> footprint(GPUView& view, const FacetTriangles& triangles, GLSLProgram& program,
                               int dilation) {
  // Expects the caller to have bound a framebuffer and opened the red channel for writing; only
  // the attachments are set here.
  const int w = view.imageWidth(), h = view.imageHeight();
  GLBuffer buffer;
  fillFacetVertexBuffer(buffer, triangles);
  GLuint target = 0;
  glGenRenderbuffers(1, &target);
  setRenderbufferStorage(target, w, h, GL_R8);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target);
  // No depth buffer is needed: overlapping facets write the same value, so their order does not
  // matter.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  checkFramebufferStatus();
  GLint viewport[4];
  // Saved because the viewport is set to the image size below; it is put back before returning.
  glGetIntegerv(GL_VIEWPORT, viewport);
  glViewport(0, 0, w, h);
  view.createMatrixLists(0.9995f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glCallList(view.projectionList);
  view.deleteMatrixLists();
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  program.setCurrentMatrix("modelViewProj", GL_PROJECTION_MATRIX);
  program.use();
  // Points and lines mark the pixels of facets thinner than a pixel.
  for (GLenum mode : {GL_FILL, GL_POINT, GL_LINE}) {
    glPolygonMode(GL_FRONT_AND_BACK, mode);
    buffer.draw(GL_TRIANGLES, 0);
  }
  program.unuse();
  // The polygon mode is global state and would otherwise stay on lines for later drawing.
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  buffer.release();
  Image<unsigned char> mask(w, h);
  readByteFramebuffer(mask, GL_RED);
  // Widening comes before labelling, so nearby footprints can touch and end up in one fragment. At
  // a radius of 8, facets 10 pixels apart join and facets 24 apart do not.
  dilate(mask, dilation);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  // Detached before deletion, since the framebuffer itself is used again for the next view.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
  glDeleteRenderbuffers(1, &target);
  return mask;
}

// Level 0 of the pyramid is the map's occupancy at full size, width by height. lastPlacement is
// the raster offset of the latest chart, by which the packer ranks the maps.
struct MapState {
  OccupancyPyramid pyramid;
  int width = 0, height = 0;
  long long lastPlacement = 0;
};

void place(AtlasFragment& fragment, int index, MapState& map, ChartPosition at,
           const Image<unsigned char>& mask) {
  placeChart(map.pyramid, at, mask);
  fragment.map = index;
  fragment.position = {at.x, at.y};
  // Position (10, 3) in a map 512 wide gives 1546. The value is not recomputed when the map grows
  // later.
  map.lastPlacement = static_cast<long long>(at.y) * map.width + at.x;
}

}  // namespace

int labelComponents(const Image<unsigned char>& mask, Image<int>& labels) {
  const int w = mask.width(), h = mask.height();
  labels = Image<int>(w, h);
  std::vector<int> parent;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      labels(x, y) = -1;
      if (mask(x, y) == 0) continue;
      int label = -1;
      // The raster scan has already labelled these four, left and the three above; the other four
      // neighbours come later and look back at this pixel.
      const int neighbours[4][2] = {{x - 1, y}, {x - 1, y - 1}, {x, y - 1}, {x + 1, y - 1}};
      for (const auto& n : neighbours) {
        // No test against h is needed, as no neighbour lies below. Pixels join on equal values
        // only, so differing non-zero values stay apart.
        if (n[0] < 0 || n[1] < 0 || n[0] >= w || mask(n[0], n[1]) != mask(x, y)) continue;
        const int other = find(parent, labels(n[0], n[1]));
        if (label < 0)
          label = other;
        else if (other != label)
          parent[static_cast<std::size_t>(std::max(label, other))] = label = std::min(label, other);
      }
      // No usable neighbour: the pixel opens a new label that is its own root.
      if (label < 0) {
        label = static_cast<int>(parent.size());
        parent.push_back(label);
      }
      labels(x, y) = label;
    }
  // Roots numbered in the raster order of their first pixel.
  std::vector<int> number(parent.size(), -1);
  int count = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (labels(x, y) < 0) continue;
      // A reference into the table, so numbering a root here also serves its later pixels.
      int& n = number[static_cast<std::size_t>(find(parent, labels(x, y)))];
      if (n < 0) n = count++;
      labels(x, y) = n;
    }
  return count;
}

bool packAtlasFragments(std::vector<AtlasFragment>& fragments, int texSize,
                        std::vector<std::array<int32_t, 2>>& maps) {
  std::vector<std::size_t> order(fragments.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts by pixel count, not box area, and through indices, so the caller's fragments keep their
  // order. Equal counts stay in list order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return fragments[a].pixels.size() > fragments[b].pixels.size();
  });
  std::vector<MapState> states;
  for (std::size_t f : order) {
    AtlasFragment& fragment = fragments[f];
    const int bw = static_cast<int>(fragment.box.width()),
              bh = static_cast<int>(fragment.box.height());
    Image<unsigned char> mask(bw, bh);
    // Shifts the pixels so that the box starts at (0, 0). The chart holds the fragment's real
    // shape rather than its full box.
    for (const auto& p : fragment.pixels)
      mask(p[0] - fragment.box.xmin, p[1] - fragment.box.ymin) = 1;
    const OccupancyPyramid chart = createChartPyramid(mask);

    std::vector<int> tries(states.size());
    std::iota(tries.begin(), tries.end(), 0);
    // Maps whose last chart lies nearest the top come first, and the index breaks ties, so the
    // result does not depend on the sort implementation.
    std::sort(tries.begin(), tries.end(), [&](int a, int b) {
      const auto& sa = states[static_cast<std::size_t>(a)];
      const auto& sb = states[static_cast<std::size_t>(b)];
      return sa.lastPlacement != sb.lastPlacement ? sa.lastPlacement < sb.lastPlacement : a < b;
    });
    bool placed = false;
    for (int k : tries) {
      MapState& map = states[static_cast<std::size_t>(k)];
      if (const auto at = findChartPosition(map.pyramid, chart, 3, 5)) {
        place(fragment, k, map, *at, mask);
        placed = true;
        break;
      }
    }
    // Grow the newest map one side at a time while it stays within texSize.
    while (!placed && !states.empty()) {
      MapState& map = states.back();
      // Doubles the height while it is the smaller side, otherwise the width: 512 x 128 goes to
      // 512 x 256, 512 x 512, then 1024 x 512.
      const int w = map.height < map.width ? map.width : map.width * 2;
      const int h = map.height < map.width ? map.height * 2 : map.height;
      if (w > texSize || h > texSize) break;
      // The old occupancy stays in the top-left corner, so positions already handed out remain
      // valid. The pyramid is rebuilt from the enlarged level 0, and the recorded size changes
      // only after the copy, which still reads the old one.
      Image<unsigned char> level0(w, h);
      for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) level0(x, y) = map.pyramid[0](x, y);
      map.pyramid = createChartPyramid(level0);
      map.width = w;
      map.height = h;
      if (const auto at = findChartPosition(map.pyramid, chart, 3, 5)) {
        place(fragment, static_cast<int>(states.size()) - 1, map, *at, mask);
        placed = true;
      }
    }
    if (placed) continue;
    const int w = powerOfTwoAtLeast(bw), h = powerOfTwoAtLeast(bh);
    // The rounded size counts, not the box: a side of 600 needs 1024 and fails when texSize is
    // 1000.
    if (texSize < w || texSize < h) {
      std::cerr << "One fragment exceeds the maximum size ( " << std::max(w, h) << " > " << texSize
                << " )" << std::endl;
      return false;
    }
    MapState map;
    map.pyramid = createAtlasPyramid(w, h);
    map.width = w;
    map.height = h;
    const auto at = findChartPosition(map.pyramid, chart, 3, 5);
    if (!at) {
      std::cerr << "Unexpectedly, the fragment could not be added to the new map" << std::endl;
      return false;
    }
    // Stored before placing, so that the chart is marked in the map that is kept.
    states.push_back(std::move(map));
    place(fragment, static_cast<int>(states.size()) - 1, states.back(), *at, mask);
  }
  // Sizes are reported last because the newest map can grow until the final fragment is placed.
  // After a failure the list is unchanged.
  for (const MapState& map : states) maps.push_back({map.width, map.height});
  return true;
}

bool buildAtlas(const Views& views, const std::vector<int>& sourceViews,
                const std::vector<TileFacet>& facets, TexturedPolyhedron& textured, int texSize,
                int dilation) {
  std::cout << "Computing atlas fragments... " << std::flush;
  GLSLProgram program;
  {
    VertexShader vertex;
    FragmentShader fragment;
    if (!vertex.compile(kSimpleVertexShader, "simpleVShader") ||
        !fragment.compile(kSimpleFragmentShader, "simpleFShader") ||
        !program.combineShaders2(vertex, fragment, "simpleProgram"))
      return false;
  }
  // An index outside sourceViews gives -1, which matches no view position, so the facet is never
  // gathered.
  auto sourceOf = [&](const TileFacet& f) {
    const int index = f->index;
    return index >= 0 && static_cast<std::size_t>(index) < sourceViews.size()
               ? sourceViews[static_cast<std::size_t>(index)]
               : -1;
  };

  GLuint framebuffer = 0;
  createFramebuffer(framebuffer);
  bindFramebuffer(framebuffer);
  // With culling off, facets seen from behind leave a footprint too. These settings are put back
  // to fixed values after the loop, not to what the caller had.
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);

  std::vector<AtlasFragment> fragments;
  std::vector<int> fragmentOfFacet(facets.size(), -1);  // by position in the list
  for (std::size_t p = 0; p < views.size(); ++p) {
    GPUView view(views[p]);
    if (view.imageRectangle.isEmpty()) continue;
    std::vector<std::size_t> gathered;
    for (std::size_t k = 0; k < facets.size(); ++k)
      if (sourceOf(facets[k]) == static_cast<int>(p)) gathered.push_back(k);
    if (gathered.empty()) continue;
    std::vector<TileFacet> chosen;
    for (std::size_t k : gathered) chosen.push_back(facets[k]);
    const Image<unsigned char> mask = footprint(view, facetTriangles(chosen), program, dilation);

    Image<int> labels;
    const int components = labelComponents(mask, labels);
    // Component numbers restart at 0 for each view; this offset turns them into positions in the
    // shared list.
    const std::size_t first = fragments.size();
    fragments.resize(first + static_cast<std::size_t>(components));
    for (int c = 0; c < components; ++c)
      fragments[first + static_cast<std::size_t>(c)].viewId = view.id;
    const int w = mask.width(), h = mask.height();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (labels(x, y) < 0) continue;
        AtlasFragment& f = fragments[first + static_cast<std::size_t>(labels(x, y))];
        f.pixels.push_back({x, y});
        f.box.extend(x, y);
      }
    // The first corner that falls on a labelled pixel decides the fragment. A facet with no such
    // corner keeps -1 and gets no texture, even if its interior crosses the window.
    for (std::size_t k : gathered)
      for (const auto& corner : facetCorners(facets[k])) {
        const auto& q = corner->point();
        const auto [x, y] = pixelOf(view, {q.x(), q.y(), q.z()});
        if (x < 0 || y < 0 || x >= w || y >= h || labels(x, y) < 0) continue;
        fragmentOfFacet[k] = static_cast<int>(first) + labels(x, y);
        break;
      }
  }
  unbindFramebuffer();
  deleteFramebuffer(framebuffer);
  glEnable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  program.release();
  std::cout << fragments.size() << " fragments" << std::endl;

  std::cout << "Packing fragments in mesh atlas... " << std::flush;
  std::vector<std::array<int32_t, 2>> maps;
  // Returning here leaves the caller's textured mesh as it was.
  if (!packAtlasFragments(fragments, texSize, maps)) return false;
  for (const auto& m : maps) std::cout << m[0] << "x" << m[1] << ", ";
  std::cout << "OK" << std::endl;

  textured.textureMaps = maps;
  textured.uvs.clear();
  textured.facetTextures.clear();
  // Untextured facets get a record as well, so records and facets correspond by position.
  for (std::size_t k = 0; k < facets.size(); ++k) {
    FacetTexture record;
    record.facet = facets[k];
    const int index = fragmentOfFacet[k];
    if (index >= 0) {
      AtlasFragment& fragment = fragments[static_cast<std::size_t>(index)];
      const View& view = *views.find(fragment.viewId);
      const float W = static_cast<float>(maps[static_cast<std::size_t>(fragment.map)][0]);
      const float H = static_cast<float>(maps[static_cast<std::size_t>(fragment.map)][1]);
      record.texture = fragment.map;
      const auto corners = facetCorners(facets[k]);
      for (int c = 0; c < 3; ++c) {
        const auto& v = corners[static_cast<std::size_t>(c)];
        // The offered index is the slot the new coordinate will take, so the append below must
        // follow whenever the insertion succeeds. Facets of one fragment share a vertex's
        // coordinate; another fragment makes its own.
        auto [at, added] =
            fragment.cornerIndices.emplace(&*v, static_cast<uint32_t>(textured.uvs.size()));
        if (added) {
          const auto& q = v->point();
          const auto p = projectPoint(view.camera.projection, {q.x(), q.y(), q.z()});
          // The clamp keeps a corner projected outside the window within the map.
          const float x = std::clamp(
              static_cast<float>(p[0]) - fragment.box.xmin + fragment.position[0], 0.0f, W - 1);
          const float y = std::clamp(
              static_cast<float>(p[1]) - fragment.box.ymin + fragment.position[1], 0.0f, H - 1);
          // Adding 0.5 aims at the pixel centre, and v is flipped because rows count from the top.
          // Pixel (52, 20) in a 64 x 32 map gives u = 52.5 / 64 and v = 1 - 20.5 / 32, about 0.82
          // and 0.36.
          textured.uvs.push_back({(x + 0.5f) / W, 1 - (y + 0.5f) / H});
        }
        record.uvs[static_cast<std::size_t>(c)] = at->second;
      }
    }
    textured.facetTextures.push_back(record);
  }
  return true;
}

}  // namespace KVT
