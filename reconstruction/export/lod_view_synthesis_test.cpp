/*
 * Renders a red square over plain green photos and reads the resulting pyramids back, so that a
 * pixel's colour tells whether mesh or photo won. The helpers build a camera with easily computed
 * pixel positions and a mesh whose single map has one colour. The tests cover the paste inside a
 * cropped window, the culling of facets turned away, and the stop at a view that cannot be
 * rendered. Output is captured, since the messages are part of what is checked.
 */
#include "reconstruction/export/lod_view_synthesis.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/affine3.h"
#include "core/gpu_context.h"
#include "core/matrix3.h"
#include "data/image_file.h"
#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/core/view_images.h"
#include "testing/capture.h"
#include "testing/software_gl.h"
#include "testing/temp_dir.h"

namespace lvx::reconstruction {
namespace {

using Rgb = KVT::RGB<unsigned char>;

// A 64 x 64 view looking down +z from the origin, f = 64: (x, y, 4) lands on (16 x + 32,
// 16 y + 32). Its photo is plain green.
KVT::View frontView(const std::filesystem::path& folder, int32_t id) {
  KVT::Image<Rgb> photo(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) photo(x, y) = {0, 200, 0};
  // Views made in the same folder share this one file; each call rewrites it with the same pixels.
  EXPECT_TRUE(KVT::saveImage(photo, folder / "photo.png", 95));
  KVT::View view;
  view.id = id;
  view.baseDirectory = folder;
  view.imageName = "photo.png";
  view.imageRectangle = KVT::Box2i(0, 0, 63, 63);
  // The depth range must enclose the square, which lies at depth 4.
  view.nearDepth = 2;
  view.farDepth = 8;
  // For example (-1, -1, 4) becomes (64, 64, 4), and dividing by the depth gives pixel (16, 16).
  view.setProjection(KVT::Matrix_3::fromRows(64, 0, 32, 0, 64, 32, 0, 0, 1) *
                     KVT::Affine_3(KVT::Matrix_3::identity(), {0, 0, 0}));
  return view;
}

// The square [-1, 1]^2 at depth 4 facing the view, textured with one plain red map.
struct RedSquare {
  // The table keeps facet handles into this mesh, so the two must live together; a copy of the
  // struct would still refer to the original's facets.
  KVT::ExportMeshPolyhedron mesh;
  KVT::TextureTable table;
  std::vector<KVT::Image<Rgb>> images;

  RedSquare() {
    // Both triangles are wound so that their normals point down -z, towards the camera at the
    // origin; the opposite order would have them culled.
    testing::buildMesh(
        mesh, {{{-1, -1, 4}, {-1, 1, 4}, {1, -1, 4}, {1, 1, 4}}, {}, {{0, 1, 2}, {2, 1, 3}}});
    images.emplace_back(16, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) images[0](x, y) = {220, 10, 10};
    table.textureMaps.push_back({16, 16});
    // The map has one colour, so the exact coordinates do not affect the result.
    table.uvs = {{0.1f, 0.1f}, {0.9f, 0.9f}, {0.1f, 0.9f}};
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f)
      table.facetTextures.push_back({f, 0, {0, 1, 2}});
  }
};

class ViewSynthesisTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a context.
  void SetUp() override { ASSERT_TRUE(KVT::GPUContext::instance().initialize()); }
};

TEST_F(ViewSynthesisTest, TheMeshReplacesThePhotoWhereItIsDrawn) {
  const testing::TempDir dir;
  RedSquare square;
  KVT::Views views;
  // cropped: the pyramid holds the window only
  views.insert(frontView(dir.path(), 12).cropped(KVT::Box2i(4, 8, 59, 55)));
  const testing::Printed printed = testing::capture(
      [&] { return synthesizeViews(views, square.table, square.images, dir.path()); });
  ASSERT_TRUE(printed.ok) << printed.err;
  EXPECT_EQ(printed.out, "Synthesizing views of the textured polyhedron... OK\n");
  // Indexed by position, not by the view's id, which is 12.
  const KVT::View& result = views[0];
  EXPECT_EQ(result.imageName, std::filesystem::absolute(dir.path() / "tmp_12.jpg_pyramid"));
  // The window's inclusive corners (4, 8) and (59, 55) moved to the origin: 59 - 4 = 55 and 55 - 8
  // = 47.
  EXPECT_EQ(result.imageRectangle, KVT::Box2i(0, 0, 55, 47));
  KVT::Image<Rgb> image;
  ASSERT_TRUE(KVT::readColorImage(result, image, KVT::imagePath(result)));
  ASSERT_EQ(image.width(), 56);
  ASSERT_EQ(image.height(), 48);
  // the square covers photo pixels 16..48, that is 12..44 across and 8..40 down the window
  const auto near = [](Rgb a, Rgb b) {
    // The margin allows for the loss of JPEG compression.
    return std::abs(a.r - b.r) < 12 && std::abs(a.g - b.g) < 12 && std::abs(a.b - b.b) < 12;
  };
  EXPECT_TRUE(near(image(28, 24), Rgb{220, 10, 10}));
  // This is photo pixel (18, 18), just inside the square's corner at (16, 16). Were the crop
  // offset ignored in rendering, (14, 10) would fall outside and stay green.
  EXPECT_TRUE(near(image(14, 10), Rgb{220, 10, 10}));
  EXPECT_TRUE(near(image(2, 2), Rgb{0, 200, 0}));
  EXPECT_TRUE(near(image(50, 44), Rgb{0, 200, 0}));
}

TEST_F(ViewSynthesisTest, AFacetSeenFromBehindLeavesThePhoto) {
  const testing::TempDir dir;
  RedSquare square;
  // Negating x maps the square onto itself, so it would cover the same pixels, but reverses the
  // winding of its facets.
  for (auto v = square.mesh.vertices_begin(); v != square.mesh.vertices_end(); ++v)
    v->point() =
        KVT::Point3(-v->point().x(), v->point().y(), v->point().z());  // mirrored: reversed
  KVT::Views views;
  views.insert(frontView(dir.path(), 1));
  ASSERT_TRUE(testing::capture([&] {
                return synthesizeViews(views, square.table, square.images, dir.path());
              }).ok);
  KVT::Image<Rgb> image;
  ASSERT_TRUE(KVT::readColorImage(views[0], image, KVT::imagePath(views[0])));
  // The photo's green is 200 and the map's is 10, so 150 separates them. The call succeeds
  // although nothing is drawn.
  EXPECT_GT(image(32, 32).g, 150);
}

TEST_F(ViewSynthesisTest, StopsAtTheFirstViewThatCannotBeRendered) {
  const testing::TempDir dir;
  RedSquare square;
  KVT::Views views;
  views.insert(frontView(dir.path(), 0));
  KVT::View empty = frontView(dir.path(), 1);
  // A default box is empty, which is rejected before the photo is read.
  empty.imageRectangle = KVT::Box2i();
  views.insert(empty);
  KVT::View missing = frontView(dir.path(), 2);
  missing.imageName = "nowhere.png";
  views.insert(missing);
  const testing::Printed printed = testing::capture(
      [&] { return synthesizeViews(views, square.table, square.images, dir.path()); });
  EXPECT_FALSE(printed.ok);
  // The exact match also shows that the third view was never tried, as its missing photo adds no
  // message.
  EXPECT_EQ(printed.err, "Error: view 1 has no pixel to render\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "tmp_0.jpg_pyramid"));
  EXPECT_EQ(views[0].imageName.filename(), "tmp_0.jpg_pyramid");
  EXPECT_EQ(views[2].imageName, "nowhere.png");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "tmp_2.jpg_pyramid"));
}

}  // namespace
}  // namespace lvx::reconstruction
