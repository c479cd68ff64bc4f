// The drawing of a real block: herz-jesus-p8's eight surveyed photos and their tie points, in the
// survey's frame and placed on the globe, checked against the survey, then drawn for a picture.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgGA/TrackballManipulator>
#include <osgViewer/Viewer>

#include <cmath>
#include <map>
#include <string>

#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "testing/gui/screenshot.h"
#include "viewer/camera_draw.h"
#include "viewer/scene_helpers.h"

namespace lvx::viewer {
namespace {

constexpr double kDegree = 3.14159265358979323846 / 180;

// A scene in earth-centred coordinates whose origin is the first tie point.
SceneReference earthCentredScene(const KVT::Calib& at) {
  SceneReference scene;
  scene.srs.setDefinition("EPSG:4978");
  scene.origin = at.tiePoints.front().position;
  return scene;
}

osg::Vec3d apply(const osg::Matrixd& m, const osg::Vec3d& p) { return p * m; }

TEST(CameraDrawHerzJesus, CamerasFrustaAndTiePointsWhereTheSurveyPutsThem) {
  for (const bool placed : {false, true}) {
    SCOPED_TRACE(placed ? "placed on the globe" : "survey frame");
    auto project = lvx::testing::HerzJesusProject::make(placed);
    if (!project) GTEST_SKIP() << "the photo sets are not here";
    MasterKernel::Block& block = *project->prepared->block;
    KVT::Calib at;
    ASSERT_TRUE(at.load(block.atFilePath(), KVT::Calib::kTiePoints, false));
    ASSERT_FALSE(at.tiePoints.empty());
    const SceneReference scene = placed ? earthCentredScene(at) : SceneReference{};
    const SceneCoordMapper mapper(scene, "EPSG:4978");
    EXPECT_EQ(mapper.valid(), placed);

    // Tie points: one per point, where it lies once the origin is taken off.
    osg::ref_ptr<osg::Group> cloud = createTiePointCloud(at, mapper);
    ASSERT_EQ(cloud->getNumChildren(), 1u);
    const auto* points = cloud->getChild(0)->asGeode()->getDrawable(0)->asGeometry();
    const auto* vertices = static_cast<const osg::Vec3Array*>(points->getVertexArray());
    ASSERT_EQ(vertices->size(), at.tiePoints.size());
    double worst = 0;
    for (std::size_t i = 0; i < at.tiePoints.size(); ++i)
      for (int k = 0; k < 3; ++k)
        worst = std::max(
            worst, std::abs((*vertices)[i][k] + scene.origin[k] - at.tiePoints[i].position[k]));
    EXPECT_LT(worst, 1e-3);

    CameraDraw draw(true);
    draw.setBlock(&block, &mapper, ByComponent);
    osg::ref_ptr<osg::Group> root = draw.buildScene();
    osg::BoundingBox box = points->getBoundingBox();
    draw.setSceneBox(box);
    int checked = 0;
    for (const auto& group : block.photogroups().list())
      for (const auto& photo : group->photos()) {
        SCOPED_TRACE(photo->imagePath.filename().string());
        // The survey of this photo, carried like the block when it was placed.
        const lvx::testing::SurveyedCamera* survey = nullptr;
        for (const auto& s : project->survey.surveys)
          if (s.photo == photo->imagePath.filename().string()) survey = &s;
        ASSERT_NE(survey, nullptr);
        osg::MatrixTransform* node = draw.findPhotoNode(*photo, draw.componentSwitch(*photo));
        ASSERT_NE(node, nullptr);
        const osg::Matrixd& m = node->getMatrix();
        // Block coordinates of a scene point.
        const auto toBlock = [&](const osg::Vec3d& p) {
          return KVT::Vec3{p.x() + scene.origin[0], p.y() + scene.origin[1],
                           p.z() + scene.origin[2]};
        };
        const KVT::Vec3 centre = toBlock(apply(m, {0, 0, 0}));
        const KVT::Vec3 ahead = toBlock(apply(m, {0, 0, 1}));
        // The survey's centre and viewing direction (carried to the globe with the block when
        // placed); its K as the block holds it, with one focal length sqrt(fx fy).
        const KVT::Matrix_3& r = *photo->poseRotation;
        const KVT::Vec3 expectedCentre = placed ? *photo->poseCenter : survey->C;
        const KVT::Vec3 expectedAxis =
            placed ? KVT::Vec3{r(2, 0), r(2, 1), r(2, 2)}
                   : KVT::Vec3{survey->R[0][2], survey->R[1][2], survey->R[2][2]};
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre[k], expectedCentre[k], 1e-3);
        KVT::Vec3 axis{ahead[0] - centre[0], ahead[1] - centre[1], ahead[2] - centre[2]};
        const auto length = [](const KVT::Vec3& v) {
          return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        };
        const double cosine =
            (axis[0] * expectedAxis[0] + axis[1] * expectedAxis[1] + axis[2] * expectedAxis[2]) /
            (length(axis) * length(expectedAxis));
        EXPECT_LT(std::acos(std::min(1.0, cosine)), 0.01 * kDegree);

        // The far corners of the frustum project to the image corners.
        if (!placed) {
          osg::ref_ptr<osg::Geode> frustum = draw.makeViewFrustum(*photo);
          ASSERT_TRUE(frustum);
          const auto* corners = static_cast<const osg::Vec3Array*>(
              frustum->getDrawable(1)->asGeometry()->getVertexArray());
          lvx::testing::SurveyedCamera held = *survey;
          const KVT::Vec2 principal = *group->principalPoint;
          const double f = *group->focalLengthInPixels();
          held.K = {{{f, 0, principal[0]}, {0, f, principal[1]}, {0, 0, 1}}};
          const double w = survey->width - 1, h = survey->height - 1;
          const double pixels[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
          for (int k = 0; k < 4; ++k) {
            const KVT::Vec3 world = toBlock(apply(m, osg::Vec3d((*corners)[k + 1])));
            const auto seen = lvx::testing::surveyedProjection(held, world);
            EXPECT_NEAR(seen.u, pixels[k][0], 0.5) << k;
            EXPECT_NEAR(seen.v, pixels[k][1], 0.5) << k;
          }
        }
        ++checked;
      }
    EXPECT_EQ(checked, 8);

    if (placed) continue;
    // A picture of the block for review: cameras, the selected one's frustum, and the cloud,
    // seen from behind and above the cameras.
    osg::BoundingSphere cameras;
    osg::Vec3d ahead, down;
    for (unsigned i = 0; i < draw.mainSwitch()->getNumChildren(); ++i) {
      const auto* node = dynamic_cast<const osg::MatrixTransform*>(draw.mainSwitch()->getChild(i));
      if (!node || !photoOfNode(node)) continue;
      const osg::Matrixd& m = node->getMatrix();
      cameras.expandBy(apply(m, {0, 0, 0}));
      ahead += apply(m, {0, 0, 1}) - apply(m, {0, 0, 0});
      down += apply(m, {0, 1, 0}) - apply(m, {0, 0, 0});
    }
    ahead.normalize();
    down.normalize();
    draw.selectPhoto(block.photogroups().list()[0]->photos()[3].get());
    osg::ref_ptr<osg::Group> picture = new osg::Group;
    picture->addChild(root.get());
    picture->addChild(cloud.get());
    osgViewer::Viewer viewer;
    viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
    viewer.setUpViewInWindow(0, 0, 1000, 750);
    // Light, so that the uncoloured (black) tie points of the survey show.
    viewer.getCamera()->setClearColor(osg::Vec4(0.75f, 0.8f, 0.85f, 1));
    viewer.setSceneData(picture.get());
    osg::ref_ptr<osgGA::TrackballManipulator> manipulator = new osgGA::TrackballManipulator;
    viewer.setCameraManipulator(manipulator.get());
    const double r = std::max(1.0f, cameras.radius());
    const osg::Vec3d eye = cameras.center() - ahead * (3 * r) - down * (1.5 * r);
    manipulator->setHomePosition(eye, cameras.center() + ahead * (2 * r), -down);
    viewer.home();
    viewer.realize();
    ASSERT_TRUE(viewer.isRealized());
    for (int frame = 0; frame < 5; ++frame) {
      viewer.frame();
      QTest::qWait(50);
    }
    const QString path = lvx::testing::saveScreenScreenshot("herz-jesus-cameras");
    ASSERT_FALSE(path.isEmpty());
    const QImage shot(path);
    int drawn = 0;
    for (int y = 0; y < std::min(750, shot.height()); y += 3)
      for (int x = 0; x < std::min(1000, shot.width()); x += 3)
        if (shot.pixelColor(x, y) != QColor(191, 204, 217)) ++drawn;
    EXPECT_GT(drawn, 500) << path.toStdString();
  }
}

}  // namespace
}  // namespace lvx::viewer
