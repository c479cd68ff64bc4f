#include "reconstruction/texture/texture_maps.h"

#include <gtest/gtest.h>

#include "reconstruction/texture/texture_testing.h"
#include "testing/capture.h"

namespace KVT {
namespace {

using TextureMapsTest = lvx::testing::GpuTextureTest;

// A view onto a photo of one colour.
View frontView(int32_t id, const std::filesystem::path& folder, RGB<unsigned char> colour) {
  return lvx::testing::frontView(id, folder, "photo_" + std::to_string(id) + ".png",
                                 [&](int, int) { return colour; });
}

// Two facets, each drawn into one 64 x 64 map over the texel triangle given by its corners.
struct Tile {
  KVT::Mesh mesh;
  std::unique_ptr<lvx::testing::TileMesh> tile;
  TexturedPolyhedron textured;

  Tile() {
    mesh.positions = {{-0.5, -0.5, 2}, {-0.5, 0.5, 2}, {0.5, -0.5, 2}, {0.5, 0.5, 2}};
    mesh.faces = {{0, 1, 2}, {2, 1, 3}};
    tile = std::make_unique<lvx::testing::TileMesh>(mesh);
    textured.textureMaps = {{64, 64}};
  }
  // Facet f at the texels (x, y) of its corners, in corner order.
  void place(std::size_t f, const std::array<std::array<float, 2>, 3>& texels) {
    FacetTexture record;
    record.facet = tile->facets[f];
    record.texture = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      record.uvs[c] = static_cast<uint32_t>(textured.uvs.size());
      textured.uvs.push_back({(texels[c][0] + 0.5f) / 64, 1 - (texels[c][1] + 0.5f) / 64});
    }
    textured.facetTextures.push_back(record);
  }
};

TEST_F(TextureMapsTest, FacetsTakeTheirViewsColoursWithGainsAndTheGutterIsFilled) {
  Views views;
  views.insert(frontView(3, dir.path(), {40, 80, 120}));
  views.insert(frontView(5, dir.path(), {200, 100, 50}));
  Tile tile;
  tile.place(0, {{{2, 2}, {2, 20}, {20, 2}}});
  tile.place(1, {{{40, 40}, {40, 60}, {60, 40}}});
  // Facet 0 from view 3 (position 0), facet 1 from view 5 (position 1).
  const std::vector<int> sources = {0, 1};
  IndexedVector<ViewSeamCorrection> gains;
  ViewSeamCorrection five;
  five.id = 5;
  for (uint32_t v = 0; v < 4; ++v) five.corrections[v].gains = {0.5, 2, 1};
  gains.insert(five);
  std::vector<Image<RGB<unsigned char>>> maps;
  const auto printed = lvx::testing::capture(
      [&] { return createTextureMaps(views, sources, tile.textured, 8, gains, maps); });
  ASSERT_TRUE(printed.ok) << printed.err;
  EXPECT_EQ(printed.out, "Creating texture maps... OK\n");
  ASSERT_EQ(maps.size(), 1u);
  const auto& map = maps[0];
  // Inside each triangle: its own view's colour, with view 5's gains; the views do not overwrite
  // each other.
  EXPECT_EQ(map(6, 6), (RGB<unsigned char>{40, 80, 120}));
  EXPECT_EQ(map(45, 45), (RGB<unsigned char>{100, 200, 50}));
  // The gutter takes the nearest drawn colour; blocks with nothing drawn stay black.
  EXPECT_EQ(map(26, 4), (RGB<unsigned char>{40, 80, 120}));
  EXPECT_EQ(map(34, 44), (RGB<unsigned char>{100, 200, 50}));
  EXPECT_EQ(map(60, 4), (RGB<unsigned char>{}));
}

TEST_F(TextureMapsTest, NothingToDrawAndUnreadablePhotos) {
  Tile tile;
  std::vector<Image<RGB<unsigned char>>> maps(3);
  auto printed = lvx::testing::capture(
      [&] { return createTextureMaps(Views(), {0}, tile.textured, 8, {}, maps); });
  EXPECT_TRUE(printed.ok);
  EXPECT_EQ(printed.out + printed.err, "");
  EXPECT_TRUE(maps.empty());

  Views views;
  views.insert(frontView(3, dir.path(), {40, 80, 120}));
  views[0].imageName = "missing.png";
  tile.place(0, {{{2, 2}, {2, 20}, {20, 2}}});
  printed = lvx::testing::capture([&] {
    return createTextureMaps(views, {0, 0}, tile.textured, 8, {}, maps);
  });
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.err.find("missing.png"), std::string::npos) << printed.err;
}

}  // namespace
}  // namespace KVT
