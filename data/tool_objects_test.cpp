/*
 * Checks how tool arguments resolve to registered objects or files, and who owns the result.
 * ObjectRegistration supplies live handles, capture records a call's result and its error text,
 * and TempDir holds the files. The ToolArguments tests cover the generic inputs and outputs, the
 * later ones the AT classes, which share the one-photo AT of smallAT().
 */
#include "data/tool_objects.h"

#include <gtest/gtest.h>

#include <string>

#include "data/object_handles.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using KVT::Calib;
using KVT::ObjectRegistration;
using lvx::testing::capture;
using lvx::testing::readFile;
using lvx::testing::TempDir;

TEST(ToolArguments, OutputsAreHandedObjectsOrFiles) {
  KVT::Pairs pairs;
  KVT::Views views;
  ObjectRegistration p(pairs), v(views);
  KVT::PairsOutput out;
  ASSERT_TRUE(out.resolve(p.text()));
  EXPECT_FALSE(out.isFile());
  EXPECT_EQ(&out.object(), &pairs);
  EXPECT_EQ(out.path(), "");
  // The capital X makes this a file name, not a handle. Resolving the same `out` again also shows
  // that the earlier handle is forgotten.
  ASSERT_TRUE(out.resolve("0Xpairs.txt"));
  EXPECT_TRUE(out.isFile());
  EXPECT_EQ(out.path(), "0Xpairs.txt");
  EXPECT_NE(&out.object(), &pairs);

  // A handle of another kind, or of nothing, is refused without being followed.
  for (const std::string& handle : {v.text(), std::string("0x1"), std::string("0x")}) {
    const auto printed = capture([&] { return out.resolve(handle); });
    EXPECT_FALSE(printed.ok) << handle;
    EXPECT_EQ(printed.err, "Error: no pairs registered under the handle \"" + handle + "\"\n");
  }
}

TEST(ToolArguments, HandedInputsAreCopiedOrUsedAsTheyAre) {
  KVT::Tracks tracks(2);
  KVT::Views views;
  KVT::View view;
  view.id = 4;
  views.insert(view);
  ObjectRegistration t(tracks), v(views);

  // Read in place until the tool changes them: then it has a copy.
  KVT::TracksInput handed;
  ASSERT_TRUE(handed.resolve(t.text()));
  EXPECT_EQ(&handed.object(), &tracks);
  // writable() copies the tracks first, so the weight 3 lands in the tool's copy while the
  // caller's track keeps its 1.
  handed.writable()[0].weight = 3;
  EXPECT_EQ(handed.object()[0].weight, 3);
  EXPECT_EQ(tracks[0].weight, 1);
  EXPECT_NE(&handed.object(), &tracks);

  KVT::ViewsInput input;
  ASSERT_TRUE(input.resolve(v.text()));
  EXPECT_EQ(&input.object(), &views);
  const auto printed = capture([&] { return input.resolve(t.text()); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "Error: no views registered under the handle \"" + t.text() + "\"\n");

  lvx::testing::TempDir temp;
  const std::string missing = (temp / "views.bin").string();
  // The refused handle above left no handed object, so object() is the tool's own views here,
  // still empty after the failed load.
  EXPECT_FALSE(capture([&] { return input.resolve(missing); }).ok);
  EXPECT_TRUE(input.object().empty());
}

// The ids link the photo to its camera and pose, so the AT passes the consistency check on
// loading. The single pair serves as a marker for skipped sections and for changes made to copies.
Calib smallAT() {
  Calib at;
  KVT::Camera camera;
  camera.id = 0;
  camera.width = 100;
  camera.height = 80;
  camera.focalLength = 90;
  at.cameras.insert(camera);
  KVT::Pose pose;
  pose.id = 0;
  pose.transform = KVT::RigidTransform::identity();
  at.poses.insert(pose);
  KVT::Photo photo;
  photo.id = 0;
  photo.cameraId = 0;
  photo.poseId = 0;
  photo.imagePath = "a.jpg";
  at.photos.insert(photo);
  at.pairs.insert({0, 0});
  return at;
}

TEST(CalibHandle, OpensRegisteredATsAndFiles) {
  TempDir dir;
  Calib at = smallAT();
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(at.save(dir / "AT.bin", Calib::kAllSections));
    quiet.finish();
  }
  KVT::ObjectRegistration registration(at);
  {
    KVT::CalibHandle handle(registration.text(), Calib::kCameras);
    EXPECT_TRUE(handle.loaded);
    EXPECT_FALSE(handle.owned);
    EXPECT_EQ(handle.at, &at);
  }
  EXPECT_EQ(at.pairs.size(), 1u);  // the handle never owns the pipeline's AT
  {
    lvx::testing::Quiet quiet;
    // The file was saved with its pair, so an empty list shows that mask 55 skipped that section.
    KVT::CalibHandle handle((dir / "AT.bin").string(), 55);
    quiet.finish();
    EXPECT_TRUE(handle.loaded);
    EXPECT_TRUE(handle.owned);
    EXPECT_EQ(handle.at->photos.size(), 1u);
    EXPECT_TRUE(handle.at->pairs.empty());  // not in the mask
  }
  // Its handle text is well formed and its object exists, but without a registration it is refused
  // like the other two texts.
  Calib unregistered;
  for (const std::string& text :
       {std::string("0x"), std::string("0xZZ"), KVT::objectHandleText(&unregistered)}) {
    SCOPED_TRACE(text);
    // Lets the handle be built inside the capture and examined after it, since it cannot be copied
    // out.
    std::optional<KVT::CalibHandle> handle;
    const auto printed = capture([&] { handle.emplace(text, 63); });
    EXPECT_FALSE(handle->loaded);
    EXPECT_EQ(printed.err, "Error: \"" + text + "\" is not the handle of an AT of this process\n");
  }
  lvx::testing::Quiet quiet;
  KVT::CalibHandle missing((dir / "none.bin").string(), 63);
  EXPECT_FALSE(missing.loaded);
  EXPECT_NE(quiet.finish().find("Cannot open file"), std::string::npos);
}

TEST(CalibOutput, CopiesIntoRegisteredATsOrKeepsACopyForTheFile) {
  Calib result = smallAT();
  Calib target;
  KVT::ObjectRegistration registration(target), resultRegistration(result);
  {
    // The output is the result AT itself, so nothing is copied and save() has nothing to write.
    KVT::CalibOutput same(result, resultRegistration.text());
    EXPECT_EQ(same.at, &result);
    EXPECT_TRUE(same.path.empty());
    EXPECT_TRUE(same.save());
  }
  {
    KVT::CalibOutput other(result, registration.text());
    EXPECT_EQ(other.at, &target);
    EXPECT_EQ(target.photos.size(), 1u);
  }
  TempDir dir;
  {
    KVT::CalibOutput file(result, (dir / "out.bin").string());
    EXPECT_TRUE(file.owned);
    EXPECT_NE(file.at, &result);
    file.at->pairs.clear();  // the tool works on the copy
    lvx::testing::Quiet quiet;
    EXPECT_TRUE(file.save());
    quiet.finish();
  }
  EXPECT_EQ(result.pairs.size(), 1u);
  Calib back;
  lvx::testing::Quiet quiet;
  ASSERT_TRUE(back.load(dir / "out.bin", Calib::kAllSections, false));
  EXPECT_TRUE(back.pairs.empty());
  // An output file that cannot be written keeps the previous one whole.
  const std::string before = readFile(dir / "out.bin");
  // This folder is never created; the constructor only copies the AT, so the failure appears in
  // save().
  KVT::CalibOutput blocked(result, (dir / "missing-folder" / "out.bin").string());
  EXPECT_FALSE(blocked.save());
  quiet.finish();
  EXPECT_EQ(readFile(dir / "out.bin"), before);
}

}  // namespace
