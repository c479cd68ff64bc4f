// Building the drawing of a large block: CameraDraw::buildScene for 1,000 posed photos in 10
// photogroups plus createTiePointCloud of 10^6 points, beside a plain program that builds the
// same symbols and points with the scene-graph library alone (one geometry per camera, one point
// geometry). Each side runs in a process of its own; medians of five runs.
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "testing/child_measure.h"
#include "viewer/camera_draw.h"
#include "viewer/scene_helpers.h"

namespace {

// Together these give 10 * 100 = 1000 photos. The plain scene's child count is checked against
// this product plus one for the cloud, so 1001, and follows when either constant changes.
constexpr int kGroups = 10;
constexpr int kPhotosPerGroup = 100;
constexpr int kPoints = 1000000;

struct Block {
  MasterKernel::Project project;
  MasterKernel::Block* block = nullptr;
  KVT::Calib at;
};

void fill(Block& b) {
  b.block = b.project.addBlock(std::make_unique<MasterKernel::Block>(&b.project, "B"));
  // The fixed seed makes each start of the program draw the same centres and points, which keeps
  // timings comparable from one start to the next.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> spread(0, 3000);
  for (int g = 0; g < kGroups; ++g) {
    std::vector<std::int32_t> ids;
    // Photo ids stay distinct over the groups: group 0 gets 1 to 100 and group 9 gets 901 to 1000.
    for (int i = 0; i < kPhotosPerGroup; ++i) ids.push_back(g * kPhotosPerGroup + i + 1);
    MasterKernel::Photogroup* group = lvx::testing::addPhotogroup(
        *b.block, g + 1, MasterKernel::ImageSize{6000, 4000}, 5000, ids);
    for (const auto& photo : group->photos()) {
      photo->component = 1;
      photo->poseCenter = KVT::Vec3{spread(random), spread(random), 300};
      // The third row is the view direction, here (0, 0, -1), so each photo looks straight down
      // from height 300 on points whose heights lie between 0 and 30.
      photo->poseRotation = KVT::Matrix_3::fromRows(1, 0, 0, 0, -1, 0, 0, 0, -1);
    }
  }
  b.at.tiePoints.resize(kPoints);
  for (KVT::CalibPoint& point : b.at.tiePoints) {
    point.position = {spread(random), spread(random), spread(random) / 100};
    point.flags = {120, 130, 140};
  }
}

// The same picture with the library alone: a transform and a camera geometry per photo, one
// point geometry for the cloud.
osg::ref_ptr<osg::Group> plainScene(const Block& b) {
  osg::ref_ptr<osg::Group> root = new osg::Group;
  for (const auto& group : b.block->photogroups().list())
    for (const auto& photo : group->photos()) {
      osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
      // The centre is an optional read without a check, so this needs a block whose photos all
      // have one, as they do after fill.
      const KVT::Vec3& c = *photo->poseCenter;
      transform->setMatrix(osg::Matrixd::translate(c[0], c[1], c[2]));
      osg::ref_ptr<osg::Geometry> camera = new osg::Geometry;
      osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
      for (const osg::Vec3& v :
           {osg::Vec3(-1, -0.7f, 1), {1, -0.7f, 1}, {1, 0.7f, 1}, {-1, 0.7f, 1}, {0, 0, 0}})
        corners->push_back(v);
      camera->setVertexArray(corners.get());
      camera->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
      camera->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 4, 1));
      osg::ref_ptr<osg::Geode> geode = new osg::Geode;
      geode->addDrawable(camera.get());
      transform->addChild(geode.get());
      root->addChild(transform.get());
    }
  osg::ref_ptr<osg::Geometry> points = new osg::Geometry;
  // Both arrays get their full length here and are then written by index, so a million points
  // cause no regrowth that would add to the time or the peak memory.
  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(b.at.tiePoints.size());
  osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(b.at.tiePoints.size());
  for (std::size_t i = 0; i < b.at.tiePoints.size(); ++i) {
    const KVT::CalibPoint& p = b.at.tiePoints[i];
    (*vertices)[i].set(float(p.position[0]), float(p.position[1]), float(p.position[2]));
    (*colours)[i].set(p.flags[0] / 255.0f, p.flags[1] / 255.0f, p.flags[2] / 255.0f, 1);
  }
  points->setVertexArray(vertices.get());
  points->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
  points->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, GLsizei(vertices->size())));
  osg::ref_ptr<osg::Geode> cloud = new osg::Geode;
  cloud->addDrawable(points.get());
  root->addChild(cloud.get());
  return root;
}

}  // namespace

int main() {
  Block b;
  // Filling comes before the measurements and outside the measured functions, so the two sides
  // read the same block and its making is not in either function.
  fill(b);
  constexpr int kRuns = 5;
  std::vector<lvx::testing::ChildMeasure> ours, plain;
  for (int run = 0; run < kRuns; ++run) {
    // The two sides take turns within a run, so a slow spell of the machine tends to touch both
    // instead of one.
    ours.push_back(lvx::testing::measureInChild([&] {
      lvx::testing::KernelLog quiet;
      // The drawing does not own the mapper, so the mapper is declared first and outlives it.
      const lvx::viewer::SceneCoordMapper passThrough(lvx::viewer::SceneReference{}, "EPSG:4978");
      lvx::viewer::CameraDraw draw(true);
      draw.setBlock(b.block, &passThrough, lvx::viewer::ByComponent);
      osg::ref_ptr<osg::Group> cameras = draw.buildScene();
      osg::ref_ptr<osg::Group> cloud = lvx::viewer::createTiePointCloud(b.at, passThrough);
      return cameras->getNumChildren() == 2 && cloud->getNumChildren() == 1;
    }));
    plain.push_back(lvx::testing::measureInChild(
        [&] { return plainScene(b)->getNumChildren() == kGroups * kPhotosPerGroup + 1; }));
  }
  const auto own = lvx::testing::medianMeasure(ours);
  const auto reference = lvx::testing::medianMeasure(plain);
  // A negative time stands for a failed side and has to be caught before the ratios are formed
  // from it.
  if (own.seconds < 0 || reference.seconds < 0) {
    std::fprintf(stderr, "a side failed\n");
    return 1;
  }
  // The targets are printed beside the ratios and not enforced: the exit code is 0 however large a
  // ratio is.
  std::printf("build: ours %.1f ms, plain %.1f ms, ratio %.2f (target <= 1.5)\n", own.seconds * 1e3,
              reference.seconds * 1e3, own.seconds / reference.seconds);
  std::printf("peak memory: ours %ld KiB, plain %ld KiB, ratio %.2f (target <= 1.2)\n", own.peakKiB,
              reference.peakKiB, double(own.peakKiB) / double(reference.peakKiB));
  return 0;
}
