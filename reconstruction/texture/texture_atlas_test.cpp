#include "reconstruction/texture/texture_atlas.h"

#include <gtest/gtest.h>

#include <random>

#include "reconstruction/texture/texture_testing.h"
#include "testing/capture.h"

namespace KVT {
namespace {

Image<unsigned char> maskOf(const std::vector<std::string>& rows) {
  Image<unsigned char> mask(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x)
      mask(x, y) = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#' ? 255 : 0;
  return mask;
}

TEST(TextureAtlas, ComponentsAreEightConnectedAndNumberedInRasterOrder) {
  struct Case {
    std::vector<std::string> mask;
    std::vector<std::string> labels;  // '.' for none
  };
  const Case cases[] = {
      {{"#..#", ".#.#", "..##"}, {"0..0", ".0.0", "..00"}},  // joined through a diagonal
      {{"#...#", ".....", "#...#"}, {"0...1", ".....", "2...3"}},
      // A U shape met from two sides first is one component, numbered at its first pixel.
      {{"#.#", "#.#", "###"}, {"0.0", "0.0", "000"}},
      {{"..#", ".#.", "#.."}, {"..0", ".0.", "0.."}},  // anti-diagonal through upper-right
  };
  for (const Case& c : cases) {
    Image<int> labels;
    const int count = labelComponents(maskOf(c.mask), labels);
    int expectedCount = 0;
    for (std::size_t y = 0; y < c.labels.size(); ++y)
      for (std::size_t x = 0; x < c.labels[y].size(); ++x) {
        const char e = c.labels[y][x];
        EXPECT_EQ(labels(int(x), int(y)), e == '.' ? -1 : e - '0')
            << c.mask[0] << " at " << x << "," << y;
        if (e != '.') expectedCount = std::max(expectedCount, e - '0' + 1);
      }
    EXPECT_EQ(count, expectedCount);
  }
}

AtlasFragment fullFragment(int w, int h, int32_t view = 0) {
  AtlasFragment f;
  f.viewId = view;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      f.pixels.push_back({x + 5, y + 7});
      f.box.extend(x + 5, y + 7);
    }
  return f;
}

TEST(TextureAtlas, MapsStartAtPowersOfTwoAndGrowOneSideAtATime) {
  struct Case {
    std::vector<std::array<int, 2>> boxes;
    std::vector<std::array<int32_t, 2>> maps;
  };
  const Case cases[] = {
      {{{300, 70}}, {{512, 128}}},
      {{{1, 1}}, {{1, 1}}},
      {{{8192, 3}}, {{8192, 4}}},
      // 72 rows do not fit below the first fragment's 70, nor 290 columns beside its 300: the
      // map doubles its height.
      {{{300, 70}, {290, 72}}, {{512, 256}}},
      {{{300, 70}, {100, 50}}, {{512, 128}}},
  };
  for (const Case& c : cases) {
    std::vector<AtlasFragment> fragments;
    for (const auto& b : c.boxes) fragments.push_back(fullFragment(b[0], b[1]));
    std::vector<std::array<int32_t, 2>> maps;
    ASSERT_TRUE(packAtlasFragments(fragments, 8192, maps));
    EXPECT_EQ(maps, c.maps) << c.boxes[0][0] << "x" << c.boxes[0][1];
    EXPECT_EQ(fragments[0].map, 0);
    EXPECT_EQ(fragments[0].position, (std::array<int, 2>{0, 0}));
  }
  // With a maximum of 512 the full map cannot grow: a second one is started.
  std::vector<AtlasFragment> two = {fullFragment(300, 70), fullFragment(500, 500)};
  std::vector<std::array<int32_t, 2>> maps;
  ASSERT_TRUE(packAtlasFragments(two, 512, maps));
  EXPECT_EQ(maps, (std::vector<std::array<int32_t, 2>>{{512, 512}, {512, 128}}));
}

TEST(TextureAtlas, AFragmentLargerThanTheMaximumFails) {
  std::vector<AtlasFragment> fragments = {fullFragment(8193, 10)};
  std::vector<std::array<int32_t, 2>> maps;
  const auto printed =
      lvx::testing::capture([&] { return packAtlasFragments(fragments, 8192, maps); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "One fragment exceeds the maximum size ( 16384 > 8192 )\n");
  EXPECT_TRUE(maps.empty());
}

TEST(TextureAtlas, PlacedFragmentsNeverOverlapAndStayInsideTheirMaps) {
  std::mt19937 random(11);
  for (int round = 0; round < 6; ++round) {
    std::vector<AtlasFragment> fragments;
    const int count = 20 + round * 15;
    for (int k = 0; k < count; ++k) {
      // A random blob: a filled ellipse with random holes, of random size.
      const int w = 1 + int(random() % 90), h = 1 + int(random() % 60);
      AtlasFragment f;
      f.viewId = k % 3;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5;
          if ((dx * dx + dy * dy <= 0.25 && random() % 9 != 0) || (x == 0 && y == 0)) {
            f.pixels.push_back({x + 40, y + 3});
            f.box.extend(x + 40, y + 3);
          }
        }
      fragments.push_back(f);
    }
    std::vector<std::array<int32_t, 2>> maps;
    ASSERT_TRUE(packAtlasFragments(fragments, 256, maps));
    std::vector<Image<int>> owner;
    for (const auto& m : maps) {
      owner.emplace_back(m[0], m[1]);
      for (int y = 0; y < m[1]; ++y)
        for (int x = 0; x < m[0]; ++x) owner.back()(x, y) = -1;
    }
    for (std::size_t k = 0; k < fragments.size(); ++k) {
      const AtlasFragment& f = fragments[k];
      ASSERT_GE(f.map, 0);
      ASSERT_LT(f.map, static_cast<int>(maps.size()));
      const auto& size = maps[static_cast<std::size_t>(f.map)];
      ASSERT_GE(f.position[0], 0);
      ASSERT_GE(f.position[1], 0);
      ASSERT_LE(f.position[0] + f.box.width(), size[0]);
      ASSERT_LE(f.position[1] + f.box.height(), size[1]);
      for (const auto& p : f.pixels) {
        int& o = owner[static_cast<std::size_t>(f.map)](p[0] - f.box.xmin + f.position[0],
                                                        p[1] - f.box.ymin + f.position[1]);
        ASSERT_EQ(o, -1) << "fragments " << o << " and " << k << " overlap";
        o = static_cast<int>(k);
      }
    }
  }
}

}  // namespace
}  // namespace KVT

namespace KVT {
namespace {

using TextureAtlasTest = lvx::testing::GpuTextureTest;

// Facets over the pixels of the front views: A and B share an edge, C shares a vertex with B,
// D lies outside every window.
struct AtlasScene {
  Views views;
  KVT::Mesh mesh;
  std::unique_ptr<lvx::testing::TileMesh> tile;

  explicit AtlasScene(const std::filesystem::path& folder) {
    for (int32_t id : {1, 2})
      views.insert(lvx::testing::frontView(id, folder, "photo.png", [](int, int) {
        return RGB<unsigned char>{9, 9, 9};
      }));
    auto world = [](double px, double py) { return Vec3{(px - 32) / 32, (py - 32) / 32, 2}; };
    mesh.positions = {world(10, 10),   world(10, 30),   world(30, 10),
                      world(30, 30),   world(50, 30),   world(50, 50),
                      world(100, 100), world(100, 120), world(120, 100)};
    mesh.faces = {{0, 1, 2}, {2, 1, 3}, {3, 4, 5}, {6, 7, 8}};
    tile = std::make_unique<lvx::testing::TileMesh>(mesh);
  }

  // The texture coordinate index of facet f's corner at mesh vertex v.
  uint32_t uvOf(const TexturedPolyhedron& textured, std::size_t f, std::size_t v) const {
    const auto& record = textured.facetTextures[f];
    const auto corners = facetCorners(record.facet);
    for (std::size_t c = 0; c < 3; ++c)
      if (corners[c]->point() ==
          KVT::Point3(mesh.positions[v][0], mesh.positions[v][1], mesh.positions[v][2]))
        return record.uvs[c];
    ADD_FAILURE() << "vertex " << v << " is no corner of facet " << f;
    return 0;
  }
};

TEST_F(TextureAtlasTest, FacetsOfOneFragmentShareCoordinatesAndCornersArePixelCentres) {
  AtlasScene scene(dir.path());
  // A and B from view position 0, C from 1, D from 0 but outside the window.
  const std::vector<int> sources = {0, 0, 1, 0};
  TexturedPolyhedron textured;
  const auto printed = lvx::testing::capture(
      [&] { return buildAtlas(scene.views, sources, scene.tile->facets, textured, 8192, 0); });
  ASSERT_TRUE(printed.ok) << printed.err;
  // The square of A and B (21 x 21) starts a 32 x 32 map; C's box does not fit beside it, so
  // the map doubles its width.
  EXPECT_EQ(printed.out,
            "Computing atlas fragments... 2 fragments\nPacking fragments in mesh atlas... "
            "64x32, OK\n");
  EXPECT_EQ(textured.textureMaps, (std::vector<std::array<int32_t, 2>>{{64, 32}}));
  ASSERT_EQ(textured.facetTextures.size(), 4u);
  EXPECT_EQ(textured.facetTextures[3].texture, -1);
  EXPECT_EQ(textured.uvs.size(), 7u);
  EXPECT_EQ(scene.uvOf(textured, 0, 1), scene.uvOf(textured, 1, 1));
  EXPECT_EQ(scene.uvOf(textured, 0, 2), scene.uvOf(textured, 1, 2));
  EXPECT_NE(scene.uvOf(textured, 1, 3), scene.uvOf(textured, 2, 3));
  // Vertex 0 lies on the centre of the top-left pixel of the first fragment, placed at (0, 0).
  const auto& corner = textured.uvs[scene.uvOf(textured, 0, 0)];
  EXPECT_FLOAT_EQ(corner[0], 0.5f / 64);
  EXPECT_FLOAT_EQ(corner[1], 1 - 0.5f / 32);
  // Vertex 5 of C: 20 pixels right and down of its fragment's corner, which lies at x 32.
  const auto& far = textured.uvs[scene.uvOf(textured, 2, 5)];
  EXPECT_FLOAT_EQ(far[0], (32 + 20 + 0.5f) / 64);
  EXPECT_FLOAT_EQ(far[1], 1 - (20 + 0.5f) / 32);

  // No facet at all: true, no map.
  TexturedPolyhedron none;
  EXPECT_TRUE(lvx::testing::capture([&] {
                return buildAtlas(scene.views, sources, {}, none, 8192, 8);
              }).ok);
  EXPECT_TRUE(none.textureMaps.empty() && none.facetTextures.empty());
}

// Facets of one view whose dilated footprints touch make one fragment, rather than a fragment
// with its own border per facet.
TEST_F(TextureAtlasTest, DilationJoinsNearbyFacetsOfOneViewIntoOneFragment) {
  Views views;
  views.insert(lvx::testing::frontView(1, dir.path(), "photo.png", [](int, int) {
    return RGB<unsigned char>{9, 9, 9};
  }));
  const struct {
    int gap, dilation, fragments;
  } cases[] = {{10, 8, 1}, {10, 0, 2}, {24, 8, 2}, {24, 12, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "gap " << c.gap << ", dilation " << c.dilation);
    auto world = [](double px, double py) { return Vec3{(px - 32) / 32, (py - 32) / 32, 2}; };
    KVT::Mesh mesh;
    const double x2 = 14 + c.gap;
    mesh.positions = {world(4, 10),  world(4, 20),  world(14, 10),
                      world(x2, 10), world(x2, 20), world(x2 + 10, 10)};
    mesh.faces = {{0, 1, 2}, {3, 4, 5}};
    const lvx::testing::TileMesh tile(mesh);
    TexturedPolyhedron textured;
    const auto printed = lvx::testing::capture([&] {
      return buildAtlas(views, {0, 0}, tile.facets, textured, 8192, c.dilation);
    });
    ASSERT_TRUE(printed.ok) << printed.err;
    EXPECT_NE(printed.out.find("... " + std::to_string(c.fragments) + " fragments\n"),
              std::string::npos)
        << printed.out;
    ASSERT_EQ(textured.facetTextures.size(), 2u);
    EXPECT_EQ(textured.facetTextures[0].texture, 0);
    EXPECT_EQ(textured.facetTextures[1].texture, 0);
  }
}

}  // namespace
}  // namespace KVT
