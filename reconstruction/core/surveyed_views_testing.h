#pragma once

// The views of the surveyed photo set as the worker gets them: MakeViews run in this process on
// the block of herz-jesus-p8, whose rotations are made orthonormal first (the survey prints them
// rounded).

#include <filesystem>
#include <optional>
#include <string>

#include "core/tool_launcher.h"
#include "data/object_handles.h"
#include "data/tracks.h"
#include "data/view_testing.h"
#include "data/views.h"
#include "kernel/reconstruction/make_views.h"
#include "testing/capture.h"
#include "testing/surveyed_block.h"

namespace lvx::testing {

// The surveyed block with orthonormal rotations; nullopt when the photo set is absent.
inline std::optional<SurveyedBlock> orthonormalHerzJesusBlock() {
  std::optional<SurveyedBlock> block = herzJesusBlock();
  if (!block) return std::nullopt;
  for (KVT::Pose& pose : block->calib.poses) {
    pose.transform.rotation = nearestRotation(pose.transform.rotation);
    pose.initialTransform = pose.transform;
  }
  return block;
}

// Runs MakeViews on `at` in `folder` (its log there, its output captured), with `extra` options
// after the objects; true when it ends with 0.
inline bool makeViewsOf(const KVT::Calib& at, const std::filesystem::path& folder,
                        KVT::Views& views, KVT::Tracks& tiePoints, const std::string& extra = {}) {
  KVT::Calib input = at;
  KVT::ObjectRegistration a(input), v(views), t(tiePoints);
  const std::string arguments = "\"/opt/lvx/bin/MakeViews\" --input " + a.text() + " --views " +
                                v.text() + " --tracks " + t.text() + extra;
  int result = -1;
  capture([&] {
    result =
        KVT::runToolInProcess(KVT::MakeViews, arguments, folder, "MakeViews.log", true, true, true);
  });
  return result == 0;
}

}  // namespace lvx::testing
