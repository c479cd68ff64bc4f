// Keypoints and pairs of the hand-held photo sequence sceaux-castle (eleven photos of one camera,
// taken in order around a castle, no ground truth).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "at/base/tool_testing.h"
#include "at/features/extract_keys.h"
#include "at/features/select_couples.h"
#include "core/path_utils.h"
#include "data/calib.h"
#include "data/object_handles.h"
#include "testing/datasets.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using KVT::Calib;
using lvx::testing::runTool;

TEST(SequenceSet, SelectedPairsFollowTheSequenceAndJoinEveryPhoto) {
  const std::optional<fs::path> datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the shared photo sets are absent";
  const fs::path images = *datasets / "sceaux-castle" / "images";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(images))
    if (entry.path().extension() == ".JPG") files.push_back(entry.path());
  // A directory is listed in no particular order. Sorting by name puts the photos in the order
  // they were taken, so that neighbouring ids below mean neighbouring views.
  std::sort(files.begin(), files.end());
  // The ids 0 to 10 and the group table below are fixed to eleven photos, so another number has to
  // stop the test.
  ASSERT_EQ(files.size(), 11u);

  lvx::testing::TempDir dir;
  Calib at;
  at.baseDirectory = dir.path();
  KVT::Camera camera;  // images/K.txt
  camera.id = 0;
  camera.width = 2832;
  camera.height = 2128;
  camera.focalLength = 2905.88;
  camera.principalPoint = {1416, 1064};
  at.cameras.insert(camera);
  for (size_t i = 0; i < files.size(); ++i) {
    KVT::Pose pose;  // not oriented yet
    pose.id = static_cast<int32_t>(i);
    at.poses.insert(pose);
    KVT::Photo photo;
    photo.id = static_cast<int32_t>(i);
    photo.cameraId = 0;
    photo.poseId = photo.id;
    photo.imagePath = files[i].string();
    // The index goes into the hashed text so that each photo gets a keypoint file of its own.
    photo.keypointsFileName =
        "keypoints/" + KVT::hashedSubPath("s" + std::to_string(i) + "fedcba", "bin").string();
    at.photos.insert(photo);
  }
  // Both tools work on this one object: ExtractKeys writes the keypoint files that SelectCouples
  // then reads through the same photo entries, so their order cannot change.
  KVT::ObjectRegistration handle(at);
  const auto keys = runTool("ExtractKeys --input " + handle.text(), KVT::ExtractKeys);
  ASSERT_EQ(keys.result, 0) << keys.err;
  const auto pairs = runTool("SelectCouples --input " + handle.text(), KVT::SelectCouples);
  ASSERT_EQ(pairs.result, 0) << pairs.err;
  for (int32_t i = 0; i + 1 < 11; ++i) EXPECT_EQ(at.pairs.count({i, i + 1}), 1u) << i;
  // One connected graph.
  std::vector<int32_t> group(11);
  std::iota(group.begin(), group.end(), 0);
  // Follows the links up to the entry that points to itself, which stands for the whole group.
  const auto root = [&](int32_t v) {
    while (group[v] != v) v = group[v];
    return v;
  };
  // Each pair links the group of one photo to that of the other. After 0-1 and 1-2 the three
  // photos share one root; a pair within a group changes nothing.
  for (const auto& [a, b] : at.pairs) group[root(a)] = root(b);
  for (int32_t i = 1; i < 11; ++i) EXPECT_EQ(root(i), root(0)) << i;
  std::cout << at.pairs.size() << " pairs selected" << std::endl;
}

}  // namespace
