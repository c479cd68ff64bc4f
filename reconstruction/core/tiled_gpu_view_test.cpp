/*
 * Tests the tile layout by pure arithmetic and the activation against a real GL context. The
 * layout tests need no image, since they look only at rectangles, cameras and the printed line.
 * The activation tests use the TiledActivation fixture, read textures back or query GL object
 * names, and follow one set through load, switch, release and failure.
 */
#include "reconstruction/core/tiled_gpu_view.h"

#include <gtest/gtest.h>

#include "data/view_testing.h"

#include "core/gpu_context.h"
#include "core/gpu_context_internal.h"
#include "data/image_file.h"
#include "testing/capture.h"
#include "testing/software_gl.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

using lvx::reconstruction::tileViewForGpu;

// A view of w x h pixels without any image; its rectangle has inclusive corners, hence the - 1.
// The principal point is the image centre and the camera is shifted but not rotated, so expected
// projections stay simple.
View plainView(int w, int h) {
  View view;
  view.id = 2;
  view.imageRectangle = Box2i(0, 0, w - 1, h - 1);
  view.nearDepth = 1;
  view.farDepth = 100;
  view.setProjection(KVT::Matrix_3::fromRows(1000, 0, w / 2.0, 0, 1000, h / 2.0, 0, 0, 1) *
                     KVT::Affine_3(KVT::Matrix_3::identity(), {0.5, -0.25, 3}));
  return view;
}

// One column fails the side limit of 8192. Two columns are 5028 wide; with 1 or 2 rows (8000 or
// 4028 high) a tile exceeds 20000000 pixels, while 3 rows of 2704 fit. Three columns would need 2
// rows, again 6 tiles, so 2x3 stays.
TEST(TileViewForGpu, SplitsTheExampleViewIntoTwoByThreeTiles) {
  TiledGPUView set;
  const lvx::testing::Printed printed = lvx::testing::capture(
      [&] { set = tileViewForGpu(plainView(10000, 8000), 8192, 56, 20000000, false); });
  EXPECT_EQ(printed.out, "View of dimensions 10000x8000 is split into 2x3 tiles\n");
  EXPECT_EQ(set.nx, 2);
  EXPECT_EQ(set.ny, 3);
  EXPECT_EQ(set.tileWidth, 5028);
  EXPECT_EQ(set.tileHeight, 2704);
  EXPECT_EQ(set.activeTile, -1);
  ASSERT_EQ(set.tiles.size(), 6u);
  // Tile origins are multiples of the size minus the overlap: 5028 - 56 = 4972 and 2704 - 56 =
  // 2648.
  const int xs[] = {0, 4972}, ys[] = {0, 2648, 5296};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) {
      const GPUView& tile = set.tiles[size_t(i * 2 + j)];
      EXPECT_EQ(tile.imageRectangle, Box2i(xs[j], ys[i], xs[j] + 5027, ys[i] + 2703));
      // The tile's camera sees a point where the view does, shifted by the tile's origin.
      const Vec3 point{0.7, 0.2, 5};
      const auto inView = projectPoint(plainView(10000, 8000).camera.projection, point);
      const auto inTile = projectPoint(tile.camera.projection, point);
      EXPECT_NEAR(inTile[0], inView[0] - xs[j], 1e-6);
      EXPECT_NEAR(inTile[1], inView[1] - ys[i], 1e-6);
    }
  // The shared band is split in its middle; outside pixels go to the nearest tile.
  struct Lookup {
    double u, v;
    int index;
  };
  // The bands end tile 0 at 5028 - 28 = 5000 across and 2704 - 28 = 2676 down; half a pixel
  // further belongs to the next column (index 1) or the next row (index 2).
  for (const Lookup& l : {Lookup{5000, 0, 0}, Lookup{5000.5, 0, 1}, Lookup{-10, -10, 0},
                          Lookup{20000, 20000, 5}, Lookup{0, 2676, 0}, Lookup{0, 2676.5, 2}}) {
    EXPECT_EQ(set.tileIndexAt(l.u, l.v), l.index) << l.u << " " << l.v;
  }
}

TEST(TileViewForGpu, SmallAndDegenerateViews) {
  struct Case {
    const char* name;
    int w, h, side, overlap;
    uint64_t pixels;
    int nx, ny;
    const char* out;
  };
  // With overlap 56 no tile of the 300x200 view gets smaller than 57x57 = 3249 pixels, so a budget
  // of 3248 rules out every layout. The side limit of 160 gives tiles of 155x105.
  const Case cases[] = {
      {"within limits", 300, 200, 8192, 56, 1000000, 1, 1, ""},
      {"one pixel wide", 1, 500, 8192, 56, 1000000, 1, 1, ""},
      {"one pixel high", 500, 1, 8192, 56, 1000000, 1, 1, ""},
      {"budget below (O+1)^2", 300, 200, 8192, 56, 57 * 57 - 1, 0, 0,
       "Error: available memory do no allow any view tiling (dims=300x200 maxsize=8192, "
       "overlap=56 maxpixnumber=3248)\n"},
      {"side limit", 300, 200, 160, 10, 1000000, 2, 2,
       "View of dimensions 300x200 is split into 2x2 tiles\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiledGPUView set;
    const lvx::testing::Printed printed = lvx::testing::capture(
        [&] { set = tileViewForGpu(plainView(c.w, c.h), c.side, c.overlap, c.pixels, false); });
    EXPECT_EQ(printed.out, c.out);
    EXPECT_EQ(set.nx, c.nx);
    EXPECT_EQ(set.ny, c.ny);
    EXPECT_EQ(set.tiles.size(), size_t(c.nx * c.ny));
    // The one-pixel views are smaller than the overlap, so this lookup also covers the case in
    // which there is no band to split.
    if (c.nx == 1 && c.ny == 1) {
      EXPECT_EQ(set.tiles[0].imageRectangle, Box2i(0, 0, c.w - 1, c.h - 1));
      EXPECT_EQ(set.tileIndexAt(0.5, 0.5), 0);
    }
  }
}

// Makes the GL context current before each test, and afterwards drops the vendor override so that
// one test's pretended vendor does not reach the next.
class TiledActivation : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GPUContext::instance().initialize());
    ASSERT_TRUE(GPUContext::instance().makeCurrent());
  }
  void TearDown() override { setVendorOverride(std::nullopt); }
};

// The 40x30 view with side limit 24 and overlap 4 becomes 2x2 tiles of 22x17, starting at 0 and 18
// across and at 0 and 13 down.
TEST_F(TiledActivation, OneTileAtATimeWithItsImageFromTheWorkingFile) {
  lvx::testing::TempDir dir;
  ASSERT_TRUE(saveImage(lvx::testing::colourPattern(40, 30), dir / "w.png", 90));
  View view = plainView(40, 30);
  view.baseDirectory = dir.path();
  view.imageName = "w.png";
  TiledGPUView set;
  lvx::testing::capture([&] { set = tileViewForGpu(view, 24, 4, 100000, false); });
  ASSERT_EQ(set.nx, 2);
  ASSERT_EQ(set.ny, 2);

  ASSERT_TRUE(set.activate(1, false));
  const GPUView& tile = set.tiles[1];
  EXPECT_TRUE(glIsList(tile.projectionList));
  EXPECT_TRUE(glIsTexture(tile.texture));
  EXPECT_TRUE(tile.colorImage.empty());  // released after the upload
  std::vector<unsigned char> rgb(size_t(tile.imageWidth()) * tile.imageHeight() * 3);
  glBindTexture(GL_TEXTURE_2D, tile.texture);
  // A row of 22 RGB pixels takes 66 bytes. The default alignment of 4 would pad it to 68, shifting
  // the rows and writing past the end of the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  const Image<RGB<unsigned char>> source = lvx::testing::colourPattern(40, 30);
  const int x0 = tile.imageRectangle.xmin;
  EXPECT_EQ(x0, 18);
  for (int y = 0; y < tile.imageHeight(); ++y)
    for (int x = 0; x < tile.imageWidth(); ++x)
      ASSERT_EQ(rgb[(size_t(y) * tile.imageWidth() + x) * 3], source(x0 + x, y).r);

  // The same tile and kind again: nothing happens.
  const GLuint texture = tile.texture;
  ASSERT_TRUE(set.activate(1, false));
  EXPECT_EQ(set.tiles[1].texture, texture);
  // The other kind rebuilds it from the grey image.
  ASSERT_TRUE(set.activate(1, true));
  GLint format = 0;
  glBindTexture(GL_TEXTURE_2D, set.tiles[1].texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  // The two-channel format shows that the grey image, not the colour one, reached the texture.
  EXPECT_EQ(format, GL_RG);
  EXPECT_TRUE(set.activeGrey);

  // Another tile: the old one's objects go away.
  const GPUView old = set.tiles[1];
  // Both tiles measure 22x17 and the kind is unchanged, so only the vendor check stops the old
  // texture from being reused here.
  ASSERT_TRUE(set.activate(0, true));
  EXPECT_FALSE(glIsList(old.projectionList));
  EXPECT_FALSE(glIsTexture(old.texture));
  EXPECT_EQ(set.activeTile, 0);

  ASSERT_TRUE(set.activate(-1, false));
  // The second call finds no active tile and must still succeed.
  ASSERT_TRUE(set.activate(-1, false));
  EXPECT_EQ(set.activeTile, -1);
  for (const GPUView& t : set.tiles) {
    EXPECT_EQ(t.texture, 0u);
    EXPECT_EQ(t.projectionList, 0u);
  }
}

// Side limit 22 and overlap 4 cut 40 columns into 0..21 and 18..39. The equal sizes are a
// condition for reuse. The image is already in memory, so no file is read.
TEST_F(TiledActivation, NvidiaOverwritesATextureOfTheSameSize) {
  View view = plainView(40, 20);
  view.colorImage = lvx::testing::colourPattern(40, 20);
  TiledGPUView set;
  lvx::testing::capture([&] { set = tileViewForGpu(view, 22, 4, 100000, true); });
  ASSERT_EQ(set.tiles.size(), 2u);
  ASSERT_EQ(set.tiles[0].imageWidth(), set.tiles[1].imageWidth());
  VendorFlags nvidia;
  nvidia.nvidia = true;
  setVendorOverride(nvidia);
  ASSERT_TRUE(set.activate(0, false));
  const GLuint texture = set.tiles[0].texture;
  ASSERT_TRUE(set.activate(1, false));
  // The same texture name on the second tile proves that the texture was handed over and not
  // created anew.
  EXPECT_EQ(set.tiles[1].texture, texture);
  EXPECT_FALSE(set.tiles[0].colorImage.empty());  // kept images
  ASSERT_TRUE(set.activate(-1, false));
  // The handed-over texture now belongs to tile 1 and must go with it.
  EXPECT_FALSE(glIsTexture(texture));
}

// The view fits into a single tile, whose image file does not exist. Its display lists are made
// before loading is tried, so the zero names below show that the failure path removes them again.
TEST_F(TiledActivation, ATileWithoutImageFailsAndLeavesNothing) {
  View view = plainView(30, 20);
  view.imageName = "/nonexistent/folder/w.png";
  TiledGPUView set;
  lvx::testing::capture([&] { set = tileViewForGpu(view, 8192, 4, 100000, false); });
  lvx::testing::Printed printed = lvx::testing::capture([&] { return set.activate(0, false); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(set.activeTile, -1);
  EXPECT_EQ(set.tiles[0].projectionList, 0u);
  EXPECT_EQ(set.tiles[0].texture, 0u);
}

}  // namespace
}  // namespace KVT
