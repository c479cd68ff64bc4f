/*
 * Turns the survey of a photo set into a calibration block that tests can take as the truth. The
 * surveyed cameras are all checked before any is used, then one pass over the photos adds cameras,
 * poses, photos and pairs, and the tie points come last. These are made from the surveys alone, so
 * their measures stay the same when the photos share one simplified camera. A survey's index
 * serves as its photo id throughout.
 */
#include "testing/surveyed_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "testing/datasets.h"

namespace lvx::testing {
namespace {

// The cameras the block can hold exactly: no distortion and a plain upper-triangular K.
bool isPinhole(const SurveyedCamera& c) {
  for (double k : c.distortion)
    if (k != 0) return false;
  // K[0][1] is not tested because cameraOf carries it over as the skew. K[2][2] must be 1 because
  // the entries are copied without dividing by it.
  return c.K[1][0] == 0 && c.K[2][0] == 0 && c.K[2][1] == 0 && c.K[2][2] == 1;
}

KVT::Camera cameraOf(const SurveyedCamera& s, bool shared) {
  KVT::Camera camera;
  camera.width = s.width;
  camera.height = s.height;
  if (shared) {
    // With fx 2000 and fy 2420 the shared camera gets 2200; the other branch keeps 2000 and an
    // aspect ratio of 1.21.
    camera.focalLength = std::sqrt(s.K[0][0] * s.K[1][1]);
  } else {
    camera.focalLength = s.K[0][0];
    camera.aspectRatio = s.K[1][1] / s.K[0][0];
  }
  camera.skew = s.K[0][1];
  camera.principalPoint = {s.K[0][2], s.K[1][2]};
  return camera;
}

// Adds 5 x 3 x 4 = 60 points per photo, 480 for eight photos, however few photos see a point.
void addTiePoints(const std::vector<SurveyedCamera>& surveys, KVT::Calib& calib) {
  for (const SurveyedCamera& from : surveys) {
    for (double fu : {0.1, 0.3, 0.5, 0.7, 0.9}) {
      for (double fv : {0.15, 0.5, 0.85}) {
        for (double depth : {3.0, 7.0, 12.0, 25.0}) {
          KVT::CalibPoint point;
          point.position = surveyedBackProjection(from, fu * from.width, fv * from.height, depth);
          for (size_t j = 0; j < surveys.size(); ++j) {
            const SurveyedPixel p = surveyedProjection(surveys[j], point.position);
            if (insideSurveyedPhoto(surveys[j], p))
              point.measures.push_back({-1, static_cast<int32_t>(j), p.u, p.v});
          }
          calib.tiePoints.push_back(point);
        }
      }
    }
  }
}

}  // namespace

std::optional<SurveyedBlock> surveyedBlock(const std::string& set,
                                           const SurveyedBlockOptions& options) {
  const auto datasets = datasetsDir();
  if (!datasets || !std::filesystem::is_directory(*datasets / set)) return std::nullopt;
  SurveyedBlock block;
  block.folder = *datasets / set;
  const auto surveys = readSurveyedCameras(block.folder / "ground-truth");
  if (!surveys || surveys->empty()) {
    ADD_FAILURE() << "unreadable ground truth in " << block.folder;
    // ADD_FAILURE does not leave this function. The caller gets a block with only its folder set,
    // unlike the nullopt of an absent set.
    return block;
  }
  for (const SurveyedCamera& s : *surveys) {
    if (!isPinhole(s)) {
      ADD_FAILURE() << "unexpected ground truth for " << s.photo;
      return block;
    }
  }
  block.surveys = *surveys;

  KVT::Calib& calib = block.calib;
  for (size_t i = 0; i < block.surveys.size(); ++i) {
    const SurveyedCamera& s = block.surveys[i];
    const auto id = static_cast<int32_t>(i);
    if (!options.sharedCamera || i == 0) {
      KVT::Camera camera = cameraOf(s, options.sharedCamera);
      camera.id = id + options.cameraIdOffset;
      camera.name = "Photogroup " + std::to_string(i + 1);
      calib.cameras.insert(camera);
    }

    KVT::Pose pose;
    pose.id = id + options.poseIdOffset;
    // World to photo frame is R^T, whose columns are the rows of R.
    pose.transform.rotation = KVT::Matrix_3::fromColumns(s.R[0], s.R[1], s.R[2]);
    pose.transform.center = s.C;
    pose.initialTransform = pose.transform;
    pose.label = s.photo;
    calib.poses.insert(pose);

    KVT::Photo photo;
    photo.id = id;
    // With an offset of 7, photo 3 refers to camera 7 when it is shared and to camera 10
    // otherwise.
    photo.cameraId = (options.sharedCamera ? 0 : id) + options.cameraIdOffset;
    photo.poseId = pose.id;
    photo.imagePath = (block.folder / "images" / s.photo).string();
    photo.label = s.photo;
    calib.photos.insert(photo);
    // Pairing a photo only with earlier ones puts the smaller id first and gives no pair twice: 28
    // pairs for eight photos.
    for (int32_t other = 0; other < id; ++other) calib.pairs.insert({other, id});
  }
  addTiePoints(block.surveys, calib);
  return block;
}

std::optional<SurveyedBlock> herzJesusBlock(const SurveyedBlockOptions& options) {
  return surveyedBlock("herz-jesus-p8", options);
}

}  // namespace lvx::testing
