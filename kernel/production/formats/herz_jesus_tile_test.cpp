// A tile of real photos: an irregular triangulation of a plane in front of herz-jesus-p8's façade,
// textured from two photos through their surveyed cameras, written in a frame from a local system
// to ECEF and to UTM, and read back through the plug-in.
#include <gtest/gtest.h>

#include <osg/Texture2D>
#include <osgDB/ReadFile>

#include "kernel/production/formats/formats_testing.h"
#include "kernel/production/formats/herz_jesus_facade_testing.h"
#include "kernel/production/formats/tile_scene.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/scene_contents.h"
#include "testing/temp_dir.h"

using lvx::kernel::I3SNodeFrame;

namespace {

// Each target and file name pair writes the facade again and reads it back. Positions are compared
// exactly as floats, pixels only within a tolerance, since JPEG loses detail.
TEST(HerzJesusTile, GeometryAndTexturesSurviveTheFrameAndThePlugin) {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the photo sets are not here";
  lvx::testing::HerzJesusFacade facade;
  const std::string failure = facade.build(*datasets / "herz-jesus-p8");
  ASSERT_EQ(failure, "");
  KVT::registerModelFormats();
  const std::vector<KVT::TileFacet>& facets = facade.facets;
  const KVT::TexturedPolyhedron& textured = facade.textured;
  const auto& images = facade.images;
  const KVT::Box3 box = KVT::facetsBoundingBox(facets);
  const KVT::Vec3 centre{(box.xmin() + box.xmax()) / 2, (box.ymin() + box.ymax()) / 2,
                         (box.zmin() + box.zmax()) / 2};

  lvx::testing::TempDir dir;
  for (const char* target : {"EPSG:4978", "EPSG:32632"}) {
    for (const char* file : {"tile.lvx", "tile.kvt"}) {
      SCOPED_TRACE(std::string(target) + " " + file);
      auto transformation = std::make_shared<KVT::SRSTransformation>();
      KVT::SRS source, destination;
      ASSERT_TRUE(source.setDefinition("ENU:49.0,8.4") && destination.setDefinition(target));
      ASSERT_TRUE(transformation->set(source, destination));
      I3SNodeFrame frame(transformation);
      // The argument is evaluated while the origin is still (0, 0, 0), so the origin becomes the
      // transformed centre and later calls of map() give offsets from it. ECEF Z is about 4.8
      // million metres here, where neighbouring floats lie half a metre apart.
      frame.setOrigin(frame.map(centre));
      KVT::LODNode node;
      node.outputPath = dir / file;
      KVT::TileExportOptions options;
      options.compression = std::string(file) == "tile.kvt" ? 1 : 0;
      const KVT::TileModel model{facets, textured, images, node, frame, options};
      ASSERT_TRUE(lvx::testing::capture([&] { return KVT::writeTileScene(model); }).ok);

      osg::ref_ptr<osg::Node> read = osgDB::readNodeFile(node.outputPath.string());
      ASSERT_TRUE(read);
      const auto contents = lvx::testing::contentsOf(*read);
      // Positions: the frame's map of the originals, to float precision.
      std::multiset<std::array<lvx::testing::Position, 3>> expected, actual;
      for (KVT::TileFacet f : facets) {
        lvx::testing::SceneTriangle t;
        const auto corners = KVT::facetCorners(f);
        for (int c = 0; c < 3; ++c) {
          // Subtracted in double and narrowed to float only afterwards; the multisets are compared
          // for equality, so the order of these two steps matters.
          const KVT::Vec3 p = frame.map(
              {corners[c]->point().x(), corners[c]->point().y(), corners[c]->point().z()});
          t.corners[c] = {float(p[0]), float(p[1]), float(p[2])};
        }
        expected.insert(t.canonical().corners);
      }
      for (const auto& t : contents.triangles) {
        // Only the corners go into a fresh triangle, so other data read from the file cannot
        // influence the canonical form.
        lvx::testing::SceneTriangle positions;
        positions.corners = t.corners;
        actual.insert(positions.canonical().corners);
      }
      EXPECT_EQ(actual, expected);

      // Textures: the photos' pixels at the facets' centres, within what JPEG keeps.
      struct Textures : osg::NodeVisitor {
        Textures() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geometry& g) override {
          // The casts rely on each geometry having a state set with a 2D texture on unit 0, and
          // Vec2 texture coordinates.
          auto* t = static_cast<osg::Texture2D*>(
              g.getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
          const auto* uvs = static_cast<const osg::Vec2Array*>(g.getTexCoordArray(0));
          const auto* indices = g.getPrimitiveSet(0);
          // Takes the first primitive set as a plain triangle list, three indices to a facet.
          for (unsigned i = 0; i + 2 < indices->getNumIndices(); i += 3) {
            osg::Vec2 uv;
            // The mean of the corners: (0, 0), (0.3, 0) and (0, 0.6) give (0.1, 0.2).
            for (unsigned c = 0; c < 3; ++c) uv += (*uvs)[indices->index(i + c)] / 3.0f;
            samples.push_back({t->getImage(), uv});
          }
        }
        std::vector<std::pair<osg::ref_ptr<osg::Image>, osg::Vec2>> samples;
      } textures;
      read->accept(textures);
      // One sample per facet, so a lost or doubled triangle shows before any pixels are compared.
      ASSERT_EQ(textures.samples.size(), facets.size());
      double total = 0;
      int worst = 0;
      for (const auto& [image, uv] : textures.samples) {
        ASSERT_TRUE(image && image->data());
        // The image's size tells which photo it came from; any size other than the first photo's
        // counts as the second.
        const int k = image->s() == images[0].width() && image->t() == images[0].height() ? 0 : 1;
        // A coordinate of exactly 1 would fall one past the end: at width 100 it gives 100, which
        // is held to 99.
        const int s = std::min(image->s() - 1, int(uv.x() * image->s()));
        const int r = std::min(image->t() - 1, int(uv.y() * image->t()));
        const unsigned char* texel = image->data(s, r);
        // Image row 0 is the bottom one and photo row 0 the top one, so with 100 rows, row 0 is
        // compared with row 99.
        const auto& photo = images[k](s, image->t() - 1 - r);
        const int difference = std::abs(texel[0] - photo.r) + std::abs(texel[1] - photo.g) +
                               std::abs(texel[2] - photo.b);
        total += difference;
        worst = std::max(worst, difference);
      }
      // Differences are sums over three channels, so 15 on average means 5 per channel, and 90 at
      // worst means 30.
      EXPECT_LT(total / textures.samples.size(), 15.0);
      EXPECT_LT(worst, 90);
    }
  }
}

}  // namespace
