#pragma once

// The block of herz-jesus-p8 prepared for reconstructions: its eight photos (real image paths)
// with their surveyed poses, depths and tie points, either in the survey's own frame or placed
// upright 200 m above the ellipsoid at latitude 45.5, longitude 6.25 (georeferenced). What the
// survey says each photo sees is the truth the layout tests compare with.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "data/views.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "testing/surveyed_block.h"

namespace lvx::testing {

class HerzJesusProject {
 public:
  // Null when the photo set is absent (the caller skips).
  static std::unique_ptr<HerzJesusProject> make(bool placed) {
    SurveyedBlockOptions options;
    options.sharedCamera = true;
    std::optional<SurveyedBlock> survey = herzJesusBlock(options);
    if (!survey) return nullptr;
    return std::unique_ptr<HerzJesusProject>(new HerzJesusProject(std::move(*survey), placed));
  }

  // The survey's up is its -z axis: it stands upright in the East-North-Up frame under this.
  static KVT::Matrix_3 upright() { return KVT::Matrix_3::fromRows(1, 0, 0, 0, -1, 0, 0, 0, -1); }
  static constexpr double kHeight = 200;

  // The survey of the view's photo, by file name, with the K the block's photogroup holds: the
  // survey's principal point and one focal length sqrt(fx fy) (the model has no aspect ratio).
  const SurveyedCamera& surveyOf(const KVT::View& view) const {
    const std::string name = view.source.sourcePhotoPath.filename().string();
    for (const SurveyedCamera& camera : cameras_)
      if (camera.photo == name) return camera;
    ADD_FAILURE() << "no survey for " << view.source.sourcePhotoPath;
    return cameras_.front();
  }

  // Whether the view sees the point (survey frame) by the survey alone: K R^T (X - C) in front,
  // inside the photo (pixel centres span 0 to size - 1), at a depth between the view's near and
  // far depths.
  bool sees(const KVT::View& view, const KVT::Vec3& x) const {
    const SurveyedCamera& camera = surveyOf(view);
    const SurveyedPixel p = surveyedProjection(camera, {x[0], x[1], x[2]});
    return p.depth > 0 && p.u >= 0 && p.u <= camera.width - 1 && p.v >= 0 &&
           p.v <= camera.height - 1 && p.depth >= view.nearDepth && p.depth <= view.farDepth;
  }

  SurveyedBlock survey;
  std::unique_ptr<PreparedProject> prepared;

 private:
  HerzJesusProject(SurveyedBlock block, bool placed) : survey(std::move(block)) {
    KVT::Calib at = survey.calib;
    at.computePhotoDepthRanges(1.1, 0.01);
    if (placed) PreparedProject::placeOnTheGlobe(at, upright(), kHeight);
    prepared = std::make_unique<PreparedProject>(at, placed);
    // The photos are the photo set's files; the camera has the survey's principal point.
    const KVT::Camera& camera = *at.cameras.begin();
    for (const auto& group : prepared->block->photogroups().list()) {
      group->principalPoint = camera.principalPoint;
      for (const auto& photo : group->photos())
        for (const KVT::Photo& p : at.photos)
          if (p.id == photo->id) photo->imagePath = at.absoluteImagePath(p);
    }
    for (SurveyedCamera s : survey.surveys) {
      s.K = {{{camera.focalLength, 0, camera.principalPoint[0]},
              {0, camera.focalLength, camera.principalPoint[1]},
              {0, 0, 1}}};
      cameras_.push_back(s);
    }
  }

  std::vector<SurveyedCamera> cameras_;
};

}  // namespace lvx::testing
