// A tile of real photos: an irregular triangulation of a plane in front of herz-jesus-p8's façade,
// textured from two photos through their surveyed cameras, written in a frame from a local system
// to ECEF and to UTM, and read back through the plug-in.
#include <gtest/gtest.h>

#include <CGAL/Polyhedron_incremental_builder_3.h>
#include <osg/Texture2D>
#include <osgDB/ReadFile>

#include <random>

#include "data/image_file.h"
#include "kernel/production/formats/formats_testing.h"
#include "kernel/production/formats/tile_scene.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/ground_truth.h"
#include "testing/scene_contents.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::SurveyedCamera;

// A grid of vertices seen by photo 0 at pixels jittered around a regular grid, all at one depth
// along its axis, two triangles per cell.
class FacadeBuilder : public CGAL::Modifier_base<KVT::TilePolyhedron::HalfedgeDS> {
 public:
  FacadeBuilder(const SurveyedCamera& camera, double depth) : camera_(camera), depth_(depth) {}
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
        const auto X = lvx::testing::surveyedBackProjection(camera_, u, v, depth_);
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
  static constexpr int kSide = 12;

 private:
  const SurveyedCamera& camera_;
  double depth_;
};

TEST(HerzJesusTile, GeometryAndTexturesSurviveTheFrameAndThePlugin) {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the photo sets are not here";
  const std::filesystem::path set = *datasets / "herz-jesus-p8";
  const auto cameras = lvx::testing::readSurveyedCameras(set / "ground-truth");
  ASSERT_TRUE(cameras && cameras->size() == 8);
  KVT::registerModelFormats();

  KVT::TilePolyhedron polyhedron;
  FacadeBuilder builder((*cameras)[0], 15.0);
  polyhedron.delegate(builder);
  std::vector<KVT::TileFacet> facets;
  for (auto f = polyhedron.facets_begin(); f != polyhedron.facets_end(); ++f) facets.push_back(f);

  // Texture k is the part of photo k that its facets cover, each corner at its projection.
  KVT::TexturedPolyhedron textured;
  textured.textureCount = 2;
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> images(2);
  std::array<std::array<int, 2>, 2> cropOrigin{};
  for (int k = 0; k < 2; ++k) {
    KVT::RgbImage photo;
    ASSERT_TRUE(KVT::loadImage(photo, set / "images" / (*cameras)[k].photo));
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
    for (std::size_t f = k; f < facets.size(); f += 2)
      for (const auto& v : KVT::facetCorners(facets[f])) {
        const auto p = lvx::testing::surveyedProjection(
            (*cameras)[k], {v->point().x(), v->point().y(), v->point().z()});
        ASSERT_TRUE(lvx::testing::insideSurveyedPhoto((*cameras)[k], p));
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
      const auto p = lvx::testing::surveyedProjection(
          (*cameras)[k],
          {corners[c]->point().x(), corners[c]->point().y(), corners[c]->point().z()});
      const float w = images[k].width(), h = images[k].height();
      record.uvs[c] = static_cast<std::uint32_t>(textured.uvs.size());
      // Rows of an image read by the scene-graph library count from the bottom.
      textured.uvs.push_back({static_cast<float>((p.u - cropOrigin[k][0]) / w),
                              static_cast<float>(1 - (p.v - cropOrigin[k][1]) / h)});
    }
    textured.facetTextures.push_back(record);
  }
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
          const KVT::Vec3 p = frame.map(
              {corners[c]->point().x(), corners[c]->point().y(), corners[c]->point().z()});
          t.corners[c] = {float(p[0]), float(p[1]), float(p[2])};
        }
        expected.insert(t.canonical().corners);
      }
      for (const auto& t : contents.triangles) {
        lvx::testing::SceneTriangle positions;
        positions.corners = t.corners;
        actual.insert(positions.canonical().corners);
      }
      EXPECT_EQ(actual, expected);

      // Textures: the photos' pixels at the facets' centres, within what JPEG keeps.
      struct Textures : osg::NodeVisitor {
        Textures() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geometry& g) override {
          auto* t = static_cast<osg::Texture2D*>(
              g.getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
          const auto* uvs = static_cast<const osg::Vec2Array*>(g.getTexCoordArray(0));
          const auto* indices = g.getPrimitiveSet(0);
          for (unsigned i = 0; i + 2 < indices->getNumIndices(); i += 3) {
            osg::Vec2 uv;
            for (unsigned c = 0; c < 3; ++c) uv += (*uvs)[indices->index(i + c)] / 3.0f;
            samples.push_back({t->getImage(), uv});
          }
        }
        std::vector<std::pair<osg::ref_ptr<osg::Image>, osg::Vec2>> samples;
      } textures;
      read->accept(textures);
      ASSERT_EQ(textures.samples.size(), facets.size());
      double total = 0;
      int worst = 0;
      for (const auto& [image, uv] : textures.samples) {
        ASSERT_TRUE(image && image->data());
        const int k = image->s() == images[0].width() && image->t() == images[0].height() ? 0 : 1;
        const int s = std::min(image->s() - 1, int(uv.x() * image->s()));
        const int r = std::min(image->t() - 1, int(uv.y() * image->t()));
        const unsigned char* texel = image->data(s, r);
        const auto& photo = images[k](s, image->t() - 1 - r);
        const int difference = std::abs(texel[0] - photo.r) + std::abs(texel[1] - photo.g) +
                               std::abs(texel[2] - photo.b);
        total += difference;
        worst = std::max(worst, difference);
      }
      EXPECT_LT(total / textures.samples.size(), 15.0);
      EXPECT_LT(worst, 90);
    }
  }
}

}  // namespace
