// A reconstruction of a real block: the eight photos of herz-jesus-p8 with their surveyed poses,
// placed on the globe, their depths from the survey's tie points. The frames and scales it derives
// are checked against PROJ's own numbers.
#include <proj.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "geodesy/ellipsoid.h"
#include "geodesy/srs.h"
#include "kernel/project/block.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::operator-;
using KVT::operator+;
using MasterKernel::Block;
using MasterKernel::Project;
using MasterKernel::Reconstruction;

constexpr double kDegree = M_PI / 180;
constexpr double kLatitude = 45.5, kLongitude = 6.25;

// PROJ objects released with their context.
struct Proj {
  PJ_CONTEXT* context = proj_context_create();
  ~Proj() { proj_context_destroy(context); }
  std::unique_ptr<PJ, decltype(&proj_destroy)> make(const char* definition) {
    return {proj_create(context, definition), &proj_destroy};
  }
  std::unique_ptr<PJ, decltype(&proj_destroy)> between(const char* from, const char* to) {
    return {proj_create_crs_to_crs(context, from, to, nullptr), &proj_destroy};
  }
};

// The survey placed upright (its up is its -z axis) 200 m above the ellipsoid at 45.5 N, 6.25 E:
// a survey point C lands at M C + (0, 0, 200) in that East-North-Up frame.
struct PlacedSurvey {
  KVT::Ellipsoid ellipsoid;
  KVT::Matrix_3 M = KVT::Matrix_3::fromRows(1, 0, 0, 0, -1, 0, 0, 0, -1);
  KVT::RigidTransform enuToECEF = ellipsoid.enuToECEF(kLatitude * kDegree, kLongitude* kDegree);
  KVT::Vec3 enu(const KVT::Vec3& c) const { return M * c + KVT::Vec3{0, 0, 200}; }
  KVT::Vec3 ecef(const KVT::Vec3& c) const { return enuToECEF.apply(enu(c)); }
};

struct SurveyProject {
  lvx::testing::TempDir dir;
  Project project;
  Block* block = nullptr;
  std::vector<KVT::Vec3> centres;  // earth-centred, photo by photo
};

// The block of the placed survey, built through the project model: photos from the photo set,
// the camera entered in pixels, poses and depths from the survey; level Georeferenced.
void makeBlock(const lvx::testing::SurveyedBlock& survey, SurveyProject& p) {
  const PlacedSurvey placed;
  KVT::Calib calib = survey.calib;
  calib.computePhotoDepthRanges(1.1, 0.01);
  p.project.setFilePath(p.dir / "Survey.lvp");
  p.block = p.project.addBlock(std::make_unique<Block>(&p.project, ""));
  p.block->setPositioningLevel(MasterKernel::PositioningLevel::Georeferenced);
  const KVT::Matrix_3 toSurvey = placed.M.transposed() * placed.enuToECEF.inverse().rotation;
  for (const KVT::Photo& photo : calib.photos) {
    MasterKernel::Photo* added = p.block->photogroups().addPhoto(calib.absoluteImagePath(photo));
    ASSERT_TRUE(added);
    const KVT::RigidTransform& pose = calib.poses.find(photo.poseId)->transform;
    added->poseCenter = placed.ecef(pose.center);
    added->poseRotation = pose.rotation * toSurvey;
    added->depth = {photo.nearDepth, photo.medianDepth, photo.farDepth};
    p.centres.push_back(*added->poseCenter);
  }
  ASSERT_EQ(p.block->photogroups().list().size(), 1u);
  MasterKernel::Photogroup& group = *p.block->photogroups().list().front();
  group.setFocalLengthInPixels(calib.cameras.begin()->focalLength);
  group.principalPoint = calib.cameras.begin()->principalPoint;
}

TEST(ReconstructionOfASurveyedBlock, FramesAndScalesAgreeWithProj) {
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  const auto survey = lvx::testing::herzJesusBlock(options);
  if (!survey) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  SurveyProject p;
  makeBlock(*survey, p);
  if (HasFatalFailure()) return;

  // The block's own origin: the photo centres' centroid, at the place chosen for the survey.
  double latitude = 0, longitude = 0;
  ASSERT_TRUE(p.block->defaultENUOrigin(latitude, longitude));
  EXPECT_NEAR(latitude, kLatitude, 1e-3);
  EXPECT_NEAR(longitude, kLongitude, 1e-3);
  double minimum = 0, median = 0, maximum = 0;
  p.block->resolutions(minimum, median, maximum);
  ASSERT_GT(minimum, 0);
  EXPECT_LE(minimum, median);

  Reconstruction* r = p.block->addReconstruction(std::make_unique<Reconstruction>(p.block, ""));
  EXPECT_EQ(r->srs(), KVT::makeENUDefinition(latitude, longitude));
  EXPECT_EQ(r->internalSRS(), r->srs());
  ASSERT_TRUE(r->setSrs("EPSG:32632"));
  EXPECT_EQ(r->internalSRS(), KVT::makeENUDefinition(latitude, longitude));

  // The photo centres in UTM, as PROJ gives them, come back to their ENU coordinates.
  Proj proj;
  const auto toUtm = proj.between("EPSG:4978", "EPSG:32632");
  ASSERT_TRUE(toUtm);
  const KVT::RigidTransform toENU =
      KVT::Ellipsoid().ecefToENU(latitude * kDegree, longitude * kDegree);
  for (const KVT::Vec3& centre : p.centres) {
    const PJ_COORD utm =
        proj_trans(toUtm.get(), PJ_FWD, proj_coord(centre[0], centre[1], centre[2], 0));
    const KVT::Vec3 enu = r->transformPoint({utm.xyz.x, utm.xyz.y, utm.xyz.z});
    EXPECT_LT(KVT::norm(enu - toENU.apply(centre)), 0.001)
        << utm.xyz.x << " " << utm.xyz.y << " " << utm.xyz.z;
  }

  // The scale of the projection at the block is PROJ's point scale there.
  const auto utm = proj.make("EPSG:32632");
  ASSERT_TRUE(utm);
  const PJ_FACTORS factors =
      proj_factors(utm.get(), proj_coord(longitude * kDegree, latitude * kDegree, 0, 0));
  EXPECT_NEAR(factors.meridional_scale, factors.parallel_scale, 1e-9) << "conformal";
  EXPECT_NEAR(r->srsScaleFactor(), factors.parallel_scale, 1e-6);
  EXPECT_NEAR(r->srsScaleFactor(), 1.00017, 1e-4);
  double low = 0, high = 0;
  r->recommendedTileSizeRange(low, high);
  EXPECT_EQ(low, KVT::roundToSignificantDigits(2500 * minimum * r->srsScaleFactor(), 2));
  EXPECT_EQ(high, KVT::roundToSignificantDigits(5000 * minimum * r->srsScaleFactor(), 2));
}

// Other projections at the same block: each scale is PROJ's point scale there.
TEST(ReconstructionOfASurveyedBlock, ScaleFactorsOfSeveralProjections) {
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  const auto survey = lvx::testing::herzJesusBlock(options);
  if (!survey) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  SurveyProject p;
  makeBlock(*survey, p);
  if (HasFatalFailure()) return;
  double latitude = 0, longitude = 0;
  ASSERT_TRUE(p.block->defaultENUOrigin(latitude, longitude));
  Reconstruction* r = p.block->addReconstruction(std::make_unique<Reconstruction>(p.block, ""));
  Proj proj;
  // A zone away from its central meridian and a conformal conic projection.
  for (const char* definition : {"EPSG:32631", "EPSG:2154"}) {
    ASSERT_TRUE(r->setSrs(definition)) << definition;
    const auto projection = proj.make(definition);
    ASSERT_TRUE(projection) << definition;
    const PJ_FACTORS factors =
        proj_factors(projection.get(), proj_coord(longitude * kDegree, latitude * kDegree, 0, 0));
    EXPECT_NEAR(r->srsScaleFactor(), std::sqrt(factors.meridional_scale * factors.parallel_scale),
                1e-6)
        << definition;
    EXPECT_GT(std::abs(r->srsScaleFactor() - 1), 1e-5) << definition << " scales";
  }
}

}  // namespace
