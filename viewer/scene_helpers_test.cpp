/*
 * Checks the scene-graph builders, the coordinate mapper and the polygon meshing by building small
 * inputs and reading the resulting nodes, arrays and states back. Several scene tests use a mapper
 * made from an empty SceneReference, which is not valid and hands points through unchanged, so the
 * expected positions equal the inputs. Reading back relies on the builders' order of children,
 * such as the line before its label in an axis geode. KernelLog objects collect log lines, and
 * small lambdas work out mesh areas independently of the meshing code.
 */
#include "viewer/scene_helpers.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include <osg/AutoTransform>
#include <osg/Point>
#include <osg/Texture2D>
#include <osgText/Text>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/scene_contents.h"
#include "viewer/geometry_builders.h"
#include "viewer/kml_meshes.h"
#include "viewer/osgconv_testing.h"
#include "viewer/tag_icon.h"

namespace lvx::viewer {
namespace {

// The eight corners of the unit cube in the order of a box: bottom face, then the top one.
osg::ref_ptr<osg::Vec3Array> unitCube() {
  osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
  // In x and y the corners run (0,0), (1,0), (1,1), (0,1) for k from 0 to 3 at z 0, then the same
  // again for 4 to 7 at z 1.
  for (int k = 0; k < 8; ++k)
    corners->push_back(osg::Vec3(float(k == 1 || k == 2 || k == 5 || k == 6),
                                 float(k == 2 || k == 3 || k == 6 || k == 7), float(k >= 4)));
  return corners;
}

TEST(SceneHelpers, ColourTexts) {
  struct Case {
    std::string text;
    std::vector<float> colour;
  };
  // The text with the leading blank has seven characters, so its odd length already turns it away.
  // "FFFFFFFF" saturates to 0x7FFFFFFF, whose low three bytes still read as white.
  const std::vector<Case> cases = {
      {"FF8F4A", {1.0f, float(0x8F / 255.0), float(0x4A / 255.0)}},
      {"ff8f4a", {1.0f, float(0x8F / 255.0), float(0x4A / 255.0)}},
      {"00007F", {0.0f, 0.0f, float(0x7F / 255.0)}},
      {"FFFF", {1, 1, 1}},  // short
      {"", {1, 1, 1}},
      {"000000", {1, 1, 1}},    // zero is white, not black
      {"80000000", {1, 1, 1}},  // beyond a 32-bit long: saturates
      {"FFFFFFFF", {1, 1, 1}},
      {"FF8F4", {1, 1, 1}},   // odd length
      {"GG8F4A", {1, 1, 1}},  // not hexadecimal
      {" FF8F4A", {1, 1, 1}},
  };
  for (const Case& c : cases) {
    // Starting from grey shows that white is really written for a refused text, and the fourth
    // element shows that nothing past the third is touched.
    std::vector<float> colour{0.5f, 0.5f, 0.5f, 0.25f};
    hexToColor(colour, c.text);
    EXPECT_EQ(std::vector<float>(colour.begin(), colour.begin() + 3), c.colour) << c.text;
    EXPECT_EQ(colour[3], 0.25f) << c.text;
  }
  std::vector<float> two{0.5f, 0.5f};
  hexToColor(two, "FF8F4A");
  EXPECT_EQ(two, (std::vector<float>{0.5f, 0.5f}));
}

TEST(SceneHelpers, TagIconsHoldTheirColourExactly) {
  for (int byte = 1; byte < 256; ++byte) {
    char text[7];
    // The channels change at different rates, so a swapped or rounded one shows up: byte 100 gives
    // "649BBC", which is 100, 155 and 700 mod 256 = 188. The pixmaps made from these texts need a
    // QGuiApplication to exist.
    std::snprintf(text, sizeof text, "%02X%02X%02X", byte, 255 - byte, (byte * 7) % 256);
    const QImage image = tagIcon(text).pixmap(10, 10).toImage();
    ASSERT_EQ(image.size(), QSize(10, 10));
    const QColor expected(byte, 255 - byte, (byte * 7) % 256, 255);
    EXPECT_EQ(image.pixelColor(0, 0), expected) << text;
    EXPECT_EQ(image.pixelColor(9, 9), expected) << text;
  }
  EXPECT_EQ(tagIcon("bad").pixmap(10, 10).toImage().pixelColor(5, 5), QColor(Qt::white));
}

TEST(SceneHelpers, PoseMatricesPlaceTheCameraFrame) {
  // A quarter turn about z.
  const KVT::Matrix_3 rotation = KVT::Matrix_3::fromRows(0, 1, 0, -1, 0, 0, 0, 0, 1);
  const KVT::Vec3 centre{10, 20, 30};
  osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
  setMatrixFromPose(centre, rotation, *transform);
  const osg::Matrixd& m = transform->getMatrix();
  EXPECT_EQ(osg::Vec3d(0, 0, 0) * m, osg::Vec3d(10, 20, 30));
  // Camera y, taken to the block, is R^T e_y: block -x.
  EXPECT_EQ(osg::Vec3d(0, 1, 0) * m - osg::Vec3d(0, 0, 0) * m, osg::Vec3d(-1, 0, 0));

  // The same transform is used again, which also shows that the earlier rotation is replaced and
  // not combined with the new pose.
  setMatrixFromPose(centre, std::nullopt, *transform);
  EXPECT_EQ(transform->getMatrix(), osg::Matrixd::translate(10, 20, 30));

  std::array<double, 12> values{};
  values[9] = 1, values[10] = 2, values[11] = 3;
  setMatrixFromRigidTransform(values, *transform);  // nine zeros: no rotation
  EXPECT_EQ(transform->getMatrix(), osg::Matrixd::translate(1, 2, 3));
  // data() gives the columns one after another, the layout the function expects; copying rows
  // would give the inverse rotation. The point (0, 1, 0) then goes to (-1, 0, 0) + (1, 2, 3) = (0,
  // 2, 3).
  std::copy(rotation.data(), rotation.data() + 9, values.begin());
  setMatrixFromRigidTransform(values, *transform);
  EXPECT_EQ(osg::Vec3d(0, 1, 0) * transform->getMatrix(), osg::Vec3d(0, 2, 3));

  osg::Vec3 normal(9, 9, 9);
  triangleNormal(normal, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(normal, osg::Vec3(0, 0, -1));  // along (c - a) x (b - a)
  // The corners lie on one line, so the cross product is zero and there is no direction to
  // normalise.
  triangleNormal(normal, {0, 0, 0}, {1, 0, 0}, {2, 0, 0});
  EXPECT_EQ(normal, osg::Vec3(0, 0, 0));
}

TEST(SceneHelpers, TiePointCloud) {
  const SceneCoordMapper passThrough(SceneReference{}, "EPSG:4978");
  KVT::Calib at;
  lvx::testing::KernelLog log;
  // An empty cloud still comes back as a group with its point size, but without a geode or a log
  // line.
  osg::ref_ptr<osg::Group> empty = createTiePointCloud(at, passThrough);
  EXPECT_EQ(empty->getNumChildren(), 0u);
  EXPECT_NE(empty->getStateSet()->getAttribute(osg::StateAttribute::POINT), nullptr);
  EXPECT_TRUE(log.lines.empty());

  // Earth-centred points, with the origin taken off before they become floats.
  SceneReference scene;
  // Scene and target are the same system, so the mapping comes down to subtracting the origin.
  scene.srs.setDefinition("EPSG:4978");
  scene.origin = {4201000.25, 177000.5, 4779000.75};
  const SceneCoordMapper mapper(scene, "EPSG:4978");
  for (int i = 0; i < 3; ++i) {
    KVT::CalibPoint point;
    point.position = {scene.origin[0] + i * 0.001, scene.origin[1] - 2.5, scene.origin[2] + 7};
    point.flags = {std::uint8_t(i), 128, 255};
    at.tiePoints.push_back(point);
  }
  osg::ref_ptr<osg::Group> cloud = createTiePointCloud(at, mapper);
  ASSERT_EQ(cloud->getNumChildren(), 1u);
  const osg::Geometry* points = cloud->getChild(0)->asGeode()->getDrawable(0)->asGeometry();
  const auto* vertices = static_cast<const osg::Vec3Array*>(points->getVertexArray());
  const auto* colours = static_cast<const osg::Vec4Array*>(points->getColorArray());
  ASSERT_EQ(vertices->size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Steps of 0.001 are far below what a float can hold at 4.2 million, so this tolerance needs
    // the origin to be subtracted in doubles.
    EXPECT_NEAR((*vertices)[i].x(), i * 0.001, 1e-6);
    EXPECT_NEAR((*vertices)[i].y(), -2.5, 1e-6);
    // Exact equality works because the expected value divides by 255.0f in float, just as the
    // builder does.
    EXPECT_EQ((*colours)[i], osg::Vec4(i / 255.0f, 128 / 255.0f, 1, 1));
  }
  EXPECT_EQ(points->getPrimitiveSet(0)->getNumIndices(), 3u);
  // One line for two calls, since the empty cloud returned before the logging.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.has(2, "3D points created in ")) << log.lines[0].second;
}

TEST(SceneHelpers, AxesAndLabels) {
  // The box is flat, yet z still gets an axis, because the overhang comes from the diagonal:
  // sqrt(9 + 16 + 0) / 10 = 0.5.
  osg::ref_ptr<osg::Group> axes = createBoxAxes(osg::BoundingBox(0, 0, 0, 3, 4, 0));
  ASSERT_EQ(axes->getNumChildren(), 3u);
  const char* names[3] = {"X", "Y", "Z"};
  const osg::Vec3 ends[3] = {{3.5f, 0, 0}, {0, 4.5f, 0}, {0, 0, 0.5f}};  // a tenth of 5 beyond
  for (int k = 0; k < 3; ++k) {
    const osg::Geode* geode = axes->getChild(k)->asGeode();
    const auto* line =
        static_cast<const osg::Vec3Array*>(geode->getDrawable(0)->asGeometry()->getVertexArray());
    EXPECT_EQ((*line)[1], ends[k]) << k;
    const auto* label = dynamic_cast<const osgText::Text*>(geode->getDrawable(1));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText().createUTF8EncodedString(), names[k]);
    EXPECT_EQ(label->getPosition(), ends[k]);
    // The label font is one that exists here, so no fallback is needed.
    ASSERT_NE(label->getFont(), nullptr);
    EXPECT_NE(label->getFont()->getFileName().find("LiberationSans"), std::string::npos);
    EXPECT_EQ(label->getStateSet()->getBinName(), "DepthSortedBin");
    // The label keeps what the text needs to draw its glyphs: without its program and blending
    // the glyphs' quads show as solid squares.
    const osg::ref_ptr<osgText::Text> plain = createLabel(names[k], ends[k]);
    ASSERT_NE(plain->getStateSet(), nullptr);
    // Attributes are compared by address. This holds because labels built alike share their
    // attribute objects and the axis label's state is a shallow copy; a deep copy would fail here.
    for (const auto& [type, attribute] : plain->getStateSet()->getAttributeList())
      EXPECT_EQ(label->getStateSet()->getAttribute(type.first, type.second), attribute.first.get())
          << names[k] << " " << attribute.first->className();
    EXPECT_EQ(label->getStateSet()->getMode(GL_BLEND), plain->getStateSet()->getMode(GL_BLEND));
  }

  MasterKernel::Project project;
  // The project takes ownership of the block, so the plain pointer is good for as long as the
  // project lives.
  MasterKernel::Block* block =
      project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
  MasterKernel::Reconstruction reconstruction(block, "R");
  reconstruction.d().srs.axisX = "Longitude";
  reconstruction.d().srs.axisY = "Latitude";
  reconstruction.d().srs.axisZ = "H";
  // Without a scene system the mapper is not valid, so the box's numbers are used directly as
  // scene coordinates.
  const SceneCoordMapper passThrough(SceneReference{}, "EPSG:4326");
  osg::ref_ptr<osg::Group> srsAxes =
      createSrsAxes(reconstruction, {0.0, 10.0, 0.0, 20.0, 0.0, 5.0}, passThrough);
  ASSERT_EQ(srsAxes->getNumChildren(), 3u);
  const char* labels[3] = {"Lon", "Lat", "H"};
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(static_cast<const osgText::Text*>(srsAxes->getChild(k)->asGeode()->getDrawable(1))
                  ->getText()
                  .createUTF8EncodedString(),
              labels[k]);
  // The third bound has no value, and a single gap empties the whole group.
  EXPECT_EQ(
      createSrsAxes(reconstruction, {0.0, 10.0, {}, 20.0, 0.0, 5.0}, passThrough)->getNumChildren(),
      0u);
}

TEST(SceneHelpers, ControlPointSpritesShowWhetherTheyAreMeasured) {
  MasterKernel::Project project;
  MasterKernel::Block* block =
      project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
  MasterKernel::ControlPoint measured, unmeasured;
  measured.position = {1, 2, 3};
  measured.measurements.push_back({1, {10, 20}});
  // The list holds copies of the two locals, so the address check below passes only if the sprites
  // point at the block's own elements.
  block->controlPoints().points = {measured, unmeasured};
  const SceneCoordMapper passThrough(SceneReference{}, "EPSG:4978");
  osg::ref_ptr<osg::Group> sprites = createControlPointSprites(*block, passThrough);
  ASSERT_EQ(sprites->getNumChildren(), 2u);
  // Sprites follow the order of the points because neither point fails to map; a skipped one would
  // shift the indexes.
  const char* images[2] = {"controlPoint.png", "controlPointInvalid.png"};
  for (unsigned k = 0; k < 2; ++k) {
    auto* sprite = dynamic_cast<osg::AutoTransform*>(sprites->getChild(k));
    ASSERT_NE(sprite, nullptr);
    const auto* data =
        dynamic_cast<UserDataInfo<MasterKernel::ControlPoint>*>(sprite->getUserData());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->object, &block->controlPoints().points[k]);
    const osg::Geometry* quad = sprite->getChild(0)->asGeode()->getDrawable(0)->asGeometry();
    const auto* texture = dynamic_cast<const osg::Texture2D*>(
        quad->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_NE(texture, nullptr) << "no picture for " << images[k];
    ASSERT_NE(texture->getImage(), nullptr);
    EXPECT_NE(texture->getImage()->getFileName().find(images[k]), std::string::npos);
    // With the depth test off, a sprite is not hidden by geometry drawn earlier in front of it.
    EXPECT_EQ(sprite->getStateSet()->getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);
  }
  EXPECT_EQ(dynamic_cast<osg::AutoTransform*>(sprites->getChild(0))->getPosition(),
            osg::Vec3d(1, 2, 3));
}

TEST(SceneHelpers, TileUnderAPick) {
  osg::ref_ptr<osg::Group> outer = new osg::Group;
  osg::ref_ptr<osg::Geode> inner = new osg::Geode;
  // A null tile is enough here: the search looks at the type of the user data and does not follow
  // the pointer.
  outer->setUserData(new UserDataInfo<MasterKernel::InternalTile>(nullptr));
  EXPECT_EQ(findInternalTileNode({outer.get(), inner.get()}), outer.get());
  EXPECT_EQ(findInternalTileNode({inner.get()}), nullptr);
}

TEST(GeometryBuilders, QuadsLinesAndBoxes) {
  osg::ref_ptr<osg::Geometry> keep = createTexturedQuad(nullptr, 16, 16, {0, 0, 0});
  const auto* corners = static_cast<const osg::Vec3Array*>(keep->getVertexArray());
  // The quad is centred on its position, so 16 by 16 runs from -8 to 8, and corners 0 and 2 are
  // opposite each other.
  EXPECT_EQ((*corners)[0], osg::Vec3(-8, -8, 0));
  EXPECT_EQ((*corners)[2], osg::Vec3(8, 8, 0));
  // Without a picture: white, untextured, blended.
  EXPECT_EQ(keep->getStateSet()->getTextureMode(0, GL_TEXTURE_2D), osg::StateAttribute::OFF);
  EXPECT_EQ(keep->getStateSet()->getMode(GL_BLEND), osg::StateAttribute::ON);

  osg::ref_ptr<osg::Vec3Array> box = unitCube();
  osg::ref_ptr<osg::Geode> geode = createBoxGeode(box.get(), {1, 1, 1, 0.7f});
  const osg::Geometry* geometry = geode->getDrawable(0)->asGeometry();
  EXPECT_EQ(geometry->getVertexArray(), box.get());  // shared, not copied
  const auto* colours = static_cast<const osg::Vec4Array*>(geometry->getColorArray());
  // The second colour has 0.4 more alpha than the 0.7 passed in, and the array keeps the sum
  // without a clamp to 1.
  EXPECT_FLOAT_EQ((*colours)[1].a(), 1.1f);
  const auto contents = lvx::testing::contentsOf(*geode);
  EXPECT_EQ(contents.triangles.size(), 12u);  // six quads
}

TEST(SceneHelpers, BuiltGraphsReadBackWithTheLibrarysConverter) {
  KVT::Calib at;
  for (int i = 0; i < 4; ++i) {
    KVT::CalibPoint point;
    point.position = {double(i), 1, 2};
    at.tiePoints.push_back(point);
  }
  MasterKernel::Project project;
  MasterKernel::Block* block =
      project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
  block->controlPoints().points.resize(2);
  osg::ref_ptr<osg::Vec3Array> corners = unitCube();
  const SceneCoordMapper passThrough(SceneReference{}, "EPSG:4978");
  lvx::testing::KernelLog quiet;
  // The temporary ref_ptr keeps its graph alive until the end of the statement, so the
  // dereferenced object can be passed on directly.
  lvx::testing::expectOsgconvReadsBack(*createTiePointCloud(at, passThrough), "cloud");
  lvx::testing::expectOsgconvReadsBack(*createBoxAxes(osg::BoundingBox(0, 0, 0, 1, 2, 3)), "axes");
  lvx::testing::expectOsgconvReadsBack(*createControlPointSprites(*block, passThrough), "sprites");
  lvx::testing::expectOsgconvReadsBack(*createBoxGeode(corners.get(), {1, 1, 1, 0.2f}), "box");
}

TEST(SceneCoordMapper, RoundTripsAndPassesThroughWhenNotValid) {
  // A target alone does not make a mapper valid; the scene needs a system too.
  const SceneCoordMapper invalid(SceneReference{}, "EPSG:4326");
  EXPECT_FALSE(invalid.valid());
  EXPECT_EQ(*invalid.toTarget({1, 2, 3}), (KVT::Vec3{1, 2, 3}));
  EXPECT_FALSE(invalid.frameAt({1, 2, 3}));

  for (const double heightFix : {0.0, 12.5}) {
    SceneReference scene;
    scene.srs.setDefinition("EPSG:32632");
    scene.origin = {500000, 5400000, 100};
    scene.heightFix = heightFix;
    const SceneCoordMapper mapper(scene, "EPSG:4978");
    ASSERT_TRUE(mapper.valid());
    const KVT::Vec3 p{12.5, -40.25, 3};
    const KVT::Vec3 back = *mapper.fromTarget(*mapper.toTarget(p));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], p[k], 1e-6) << heightFix;
    // Near a point, the frame carries scene points to the target as the mapper does.
    const KVT::Vec3 q = *mapper.toTarget(p);
    const std::optional<KVT::RigidTransform> frame = mapper.frameAt(q);
    ASSERT_TRUE(frame);
    // With a height correction, only the existence of the frame is checked; the comparison below
    // runs for 0 alone.
    if (heightFix != 0) continue;
    const KVT::Vec3 near{p[0] + 1, p[1] - 1, p[2] + 0.5};
    const KVT::Vec3 exact = *mapper.toTarget(near);
    const KVT::Vec3 framed = frame->apply(near);
    // A rigid frame cannot follow the scale of the projection, which is 0.9996 near the central
    // meridian of this UTM zone. The offset is about 1.41 units horizontally, so the error is near
    // 0.0006, inside the tolerance. A point much further away would fail.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(framed[k], exact[k], 1e-3);
  }
}

// Polygons become triangle meshes that cover exactly their area, holes cut out, on the polygon's
// own heights, whatever the distance of the coordinates from the origin.
TEST(KmlMeshes, FarPolygonsCoverTheirAreaWithoutTheirHoles) {
  const KVT::Vec3 far{500000, 5000000, 250};
  const auto at = [&](double x, double y, double z) {
    return KVT::Vec3{far[0] + x, far[1] + y, far[2] + z};
  };
  KmlPolygon square;
  square.outer = {at(0, 0, 0), at(10, 0, 0), at(10, 10, 5), at(0, 10, 5)};
  KmlPolygon holed = square;
  // The hole lies on the slope z = y / 2 of the outer ring and takes 2 by 2 = 4 from the area of
  // 100.
  holed.inners = {{at(2, 2, 1), at(4, 2, 1), at(4, 4, 2), at(2, 4, 2)}};
  KmlPolygon line;
  // Two points enclose nothing, but the polygon still gets a mesh, without faces, so meshes and
  // polygons keep the same indexes.
  line.outer = {at(0, 0, 0), at(1, 0, 0)};

  std::vector<std::unique_ptr<KVT::Mesh>> meshes;
  polygonsToMeshes({square, holed, line}, meshes);
  ASSERT_EQ(meshes.size(), 3u);
  const auto area = [](const KVT::Mesh& mesh) {
    double sum = 0;
    for (const auto& face : mesh.faces) {
      // EXPECT is usable in a lambda that returns a value; ASSERT is not, as it needs a void
      // return.
      EXPECT_EQ(face.size(), 3u);
      const auto& a = mesh.positions[face[0]];
      const auto& b = mesh.positions[face[1]];
      const auto& c = mesh.positions[face[2]];
      // This is the area in plan, from x and y alone: the sloped square counts 100, not the 111.8
      // or so of its surface. The absolute value keeps triangles of opposite winding from
      // cancelling out.
      sum += std::abs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
    }
    return sum;
  };
  EXPECT_NEAR(area(*meshes[0]), 100, 1e-3);
  EXPECT_NEAR(area(*meshes[1]), 96, 1e-3);
  EXPECT_TRUE(meshes[2]->faces.empty());
  for (const auto& p : meshes[1]->positions) {
    // Being within 5.001 of the middle means that x stays between 0 and 10 from the far corner,
    // with a margin of 0.001.
    EXPECT_NEAR(p[0], far[0] + 5, 5.001);
    EXPECT_GE(p[2], far[2] - 1e-3);
    EXPECT_LE(p[2], far[2] + 5 + 1e-3);
  }
}

TEST(KmlMeshes, RingsBecomeTrianglesWoundUp) {
  using Ring = std::vector<KVT::Vec3>;
  const Ring triangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const Ring square{{0, 0, 5}, {4, 0, 5}, {4, 4, 5}, {0, 4, 5}};
  const Ring clockwise(square.rbegin(), square.rend());
  const Ring hole{{1, 1, 5}, {3, 1, 5}, {3, 3, 5}, {1, 3, 5}};
  std::vector<std::unique_ptr<KVT::Mesh>> meshes;
  polygonsToMeshes({{triangle, {}},
                    {square, {}},
                    {clockwise, {}},
                    {square, {hole}},
                    {{}, {}},
                    {{{0, 0, 0}, {1, 1, 0}}, {}}},
                   meshes);
  ASSERT_EQ(meshes.size(), 6u);
  // Area and +Z winding of a mesh's triangles.
  const auto area = [](const KVT::Mesh& mesh, bool& allUp) {
    double total = 0;
    allUp = true;
    for (const auto& face : mesh.faces) {
      const auto& a = mesh.positions[face[0]];
      const auto& b = mesh.positions[face[1]];
      const auto& c = mesh.positions[face[2]];
      // Twice the signed area in plan, positive when the triangle runs counterclockwise seen from
      // above. There is no absolute value here, so a triangle wound down would lower the total.
      const double z = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
      // With no faces this stays true, which is why the two empty meshes also pass the check on
      // the winding.
      allUp = allUp && z > 0;
      total += z / 2;
    }
    return total;
  };
  struct Expected {
    std::size_t faces;
    double area;
  };
  // The reversed square must give the same result as the square. With the hole there are 4 + 4
  // corners, which make 8 + 2 - 2 = 8 triangles, and the area is 16 - 4 = 12.
  const Expected expected[6] = {{1, 0.5}, {2, 16}, {2, 16}, {8, 12}, {0, 0}, {0, 0}};
  for (int k = 0; k < 6; ++k) {
    bool up = false;
    EXPECT_EQ(meshes[k]->faces.size(), expected[k].faces) << k;
    EXPECT_DOUBLE_EQ(area(*meshes[k], up), expected[k].area) << k;
    EXPECT_TRUE(up) << k;
  }
  EXPECT_TRUE(isRingClockwise(clockwise));
  EXPECT_FALSE(isRingClockwise(square));
  // Points on one line have a signed area of 0, which does not count as clockwise.
  EXPECT_FALSE(isRingClockwise({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}));
  EXPECT_FALSE(isRingClockwise({}));
  // A new mesh starts as every other: binary, single precision, quality 75, with textures.
  EXPECT_TRUE(meshes[0]->binaryPly);
  EXPECT_FALSE(meshes[0]->doublePrecision);
  EXPECT_EQ(meshes[0]->jpegQuality, 75);
}

}  // namespace
}  // namespace lvx::viewer
