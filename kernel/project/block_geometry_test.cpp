/*
 * Checks the values derived from a block's geometry: resolutions, default origin and control
 * points in ECEF. The tests build small blocks in a project, change photos or points directly and
 * call setModified(true) so that kept results are dropped before the next query. Conversions from
 * geographic coordinates are compared with PROJ itself, the rest with numbers that can be worked
 * out by hand.
 */
#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <memory>

#include "geodesy/ellipsoid.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "testing/capture.h"

namespace {

using lvx::testing::addPhotogroup;
using lvx::testing::KernelLog;
using MasterKernel::Block;
using MasterKernel::ControlPoint;
using MasterKernel::ImageSize;
using MasterKernel::KernelCallbacks;
using MasterKernel::Project;

constexpr double kDegree = 3.14159265358979323846 / 180;

// Takes latitude first, while projEcef() below takes longitude first.
KVT::Vec3 ecefOf(double latitudeDegrees, double longitudeDegrees, double height) {
  return KVT::Ellipsoid().geodeticToECEF(
      {latitudeDegrees * kDegree, longitudeDegrees * kDegree, height});
}

// Longitude, latitude, height in "EPSG:4326" to "EPSG:4978", straight from PROJ.
KVT::Vec3 projEcef(const KVT::Vec3& p) {
  PJ_CONTEXT* context = proj_context_create();
  PJ* raw = proj_create_crs_to_crs(context, "EPSG:4326", "EPSG:4978", nullptr);
  // EPSG:4326 has latitude as its first axis; normalizing puts longitude first. The call returns a
  // new object, so both are destroyed, and the context last.
  PJ* transform = proj_normalize_for_visualization(context, raw);
  const PJ_COORD result = proj_trans(transform, PJ_FWD, proj_coord(p[0], p[1], p[2], 0));
  proj_destroy(transform);
  proj_destroy(raw);
  proj_context_destroy(context);
  return {result.xyz.x, result.xyz.y, result.xyz.z};
}

TEST(BlockGeometry, ResolutionsOverPhotosWithFocalLengthAndDepth) {
  Project project;
  Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
  addPhotogroup(block, 1, ImageSize{4000, 3000}, 1000.0, {1, 2, 3, 4});
  addPhotogroup(block, 2, ImageSize{4000, 3000}, std::nullopt, {5});  // no focal length
  const double depths[] = {40, 10, 20, 0};                            // 0: no resolution
  // With a focal length of 1000 pixels the resolution is depth / 1000: 0.04, 0.01 and 0.02, whose
  // median is 0.02. The fourth photo gives no value.
  for (int i = 0; i < 4; ++i) block.photogroups().list()[0]->photos()[i]->depth.median = depths[i];
  // If this photo were counted, its small depth would show up as a new minimum.
  block.photogroups().list()[1]->photos()[0]->depth.median = 1;

  double min = -1, median = -1, max = -1;
  block.resolutions(min, median, max);
  EXPECT_DOUBLE_EQ(min, 0.01);
  EXPECT_DOUBLE_EQ(median, 0.02);
  EXPECT_DOUBLE_EQ(max, 0.04);

  // The rate is part of the block's state: a change comes with setModified, which drops the cache.
  block.setPhotoDownsamplingRate(0.5);
  // At half the image size a pixel covers twice the length, so all three expected values double.
  block.setModified(true);
  block.resolutions(min, median, max);
  EXPECT_DOUBLE_EQ(min, 0.02);
  EXPECT_DOUBLE_EQ(median, 0.04);
  EXPECT_DOUBLE_EQ(max, 0.08);

  // The photo of the second photogroup keeps its depth, but without a focal length it still gives
  // no resolution.
  for (const auto& photo : block.photogroups().list()[0]->photos()) photo->depth.median = 0;
  block.setModified(true);
  block.resolutions(min, median, max);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(median, 0);
  EXPECT_EQ(max, 0);
  EXPECT_FALSE(block.privatePart().minRes) << "a failed computation caches nothing";
}

TEST(BlockGeometry, DefaultENUOriginFromPoseCentresElseControlPoints) {
  Project project;
  Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
  double latitude = 0, longitude = 0;
  EXPECT_FALSE(block.defaultENUOrigin(latitude, longitude)) << "neither photos nor points";

  addPhotogroup(block, 1, ImageSize{4000, 3000}, 1000.0, {1, 2});
  const auto& photos = block.photogroups().list()[0]->photos();
  // Both angles have more than five decimals, so the expected values also show the rounding. Had
  // the zero centre of the second photo been averaged in, the mean point would lie halfway to the
  // Earth's centre.
  photos[0]->poseCenter = ecefOf(45.123456, -45.1234567, 120);
  photos[1]->poseCenter = KVT::Vec3{0, 0, 0};  // not a position
  ASSERT_TRUE(block.defaultENUOrigin(latitude, longitude));
  EXPECT_DOUBLE_EQ(latitude, 45.12346);
  EXPECT_DOUBLE_EQ(longitude, -45.12346) << "rounded away from zero";

  // Only zero centres: the control points give the origin.
  photos[0]->poseCenter = KVT::Vec3{0, 0, 0};
  ControlPoint point;
  // In this system the position is taken as it is, so the expected origin depends only on the
  // averaging and rounding.
  point.srsId = project.spatialReferenceSystems().findOrAdd("EPSG:4978", "");
  point.position = ecefOf(-10.000004, 20.5, 0);
  block.controlPoints().points = {point};
  // Without this call the origin found from the photo above would be returned again.
  block.setModified(true);
  ASSERT_TRUE(block.defaultENUOrigin(latitude, longitude));
  EXPECT_DOUBLE_EQ(latitude, -10.0);
  EXPECT_DOUBLE_EQ(longitude, 20.5);
}

TEST(BlockGeometry, ControlPointsInECEF) {
  Project project;
  Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
  auto& table = project.spatialReferenceSystems();
  // Digits that a round trip through a transformation would probably disturb; the comparisons
  // below are exact.
  const KVT::Vec3 odd{4201234.123456789, 177321.98765432, 4779000.5};
  ControlPoint point;
  point.position = odd;
  for (const char* definition : {"EPSG:4978", "Local:1"}) {
    point.srsId = table.findOrAdd(definition, "");
    EXPECT_EQ(block.controlPointToECEF(point), odd) << definition;
  }
  point.srsId = 77;  // no such system
  EXPECT_EQ(block.controlPointToECEF(point), odd);

  point.srsId = table.findOrAdd("EPSG:4326", "");
  // Longitude, latitude and height, the order projEcef() expects.
  point.position = {7.4321, 46.9876, 612.5};
  const KVT::Vec3 converted = block.controlPointToECEF(point);
  const KVT::Vec3 expected = projEcef(point.position);
  // The tolerance is one micrometre, as ECEF coordinates are in metres.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(converted[i], expected[i], 1e-6);

  KernelLog log;
  lvx::testing::Quiet quiet;
  point.srsId = table.findOrAdd("no such system", "");
  // A rejected definition is not an error for the caller: the position comes back as given and
  // only the log tells.
  EXPECT_EQ(block.controlPointToECEF(point), point.position);
  EXPECT_TRUE(log.has(KernelCallbacks::kWarning, "Failed to set SRS no such system"));
}

}  // namespace
