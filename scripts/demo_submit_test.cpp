// The demo's submission step given relative folders, as a user types them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/image_file.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "testing/datasets.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::shellQuoted;

TEST(DemoSubmit, RelativeFoldersAreStoredFromTheWorkingDirectory) {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the shared photo sets are absent";
  lvx::testing::TempDir dir;
  // The cd in the command below needs this folder, so it is made before the program runs.
  fs::create_directories(dir / "work");
  // The photo folder as a user types it: relative to where the command runs.
  const fs::path photos =
      fs::relative(*datasets / "sceaux-castle" / "images", dir / "work").lexically_normal();
  bool ok = false;
  // The && lets the program start only when the cd succeeded. Each path is quoted separately, so a
  // space in it does not split it into two arguments. The last argument, demo, is relative, which
  // puts the project into work/demo, where the checks below look.
  const std::string printed = lvx::testing::runShellCommand("cd " + shellQuoted(dir / "work") +
                                                                " && " + shellQuoted(DEMO_SUBMIT) +
                                                                " " + shellQuoted(photos) + " demo",
                                                            &ok);
  ASSERT_TRUE(ok) << printed;
  EXPECT_NE(printed.find("Project " + (dir / "work" / "demo" / "Demo.lvp").string()),
            std::string::npos)
      << printed;

  MasterKernel::Project project;
  ASSERT_TRUE(project.load(dir / "work" / "demo" / "Demo.lvp").ok());
  int count = 0;
  for (const auto& block : project.blocks())
    for (const auto& group : block->photogroups().list())
      for (const auto& photo : group->photos()) {
        ++count;
        // Both checks are needed: an absolute path built from the wrong base folder passes the
        // first and fails the second.
        EXPECT_TRUE(photo->imagePath.is_absolute()) << photo->imagePath;
        EXPECT_TRUE(fs::exists(photo->imagePath)) << photo->imagePath;
      }
  // Without this count a project that holds no photos would pass, because the loops above would
  // check nothing.
  EXPECT_GT(count, 0);
}

// Photos without EXIF, and too few photos: the demo names the cause, as the desktop does.
TEST(DemoSubmit, ARefusedSubmissionSaysWhy) {
  struct Case {
    int photos;
    std::vector<std::string> says;
  };
  // Three photos meet the minimum of 3, so that refusal comes from the missing focal length and
  // sensor size. Two photos fall short of it and get the message about the count.
  const Case cases[] = {
      {3,
       {"Photogroup 1 lacks a focal length and a sensor size: its photos give no focal length, "
        "no 35 mm equivalent, no focal-plane resolution and no camera model.\nEnter the missing "
        "values in the photogroup's properties on the 'Photos' tab: the focal length and the "
        "sensor size (the sensor's largest dimension), in millimetres."}},
      {2,
       {"has 2 photo(s); an aerotriangulation needs at least 3. Add photos on the 'Photos' tab."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photos);
    lvx::testing::TempDir dir;
    fs::create_directories(dir / "photos");
    // One grey picture of 64 x 48 pixels with 3 bytes each, 9216 bytes in all, serves for every
    // photo of the case.
    const std::vector<std::uint8_t> grey(64 * 48 * 3, 128);
    for (int i = 0; i < c.photos; ++i)
      ASSERT_TRUE(KVT::writeImage(dir / "photos" / ("IMG_" + std::to_string(i) + ".jpg"),
                                  grey.data(), 64, 48, 90));
    // Starts as true, the opposite of what is expected, so the check below passes only if the call
    // has reported a failure.
    bool ok = true;
    const std::string printed =
        lvx::testing::runShellCommand(shellQuoted(DEMO_SUBMIT) + " " + shellQuoted(dir / "photos") +
                                          " " + shellQuoted(dir / "demo"),
                                      &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(printed.find("could not be submitted:"), std::string::npos) << printed;
    for (const std::string& text : c.says)
      EXPECT_NE(printed.find(text), std::string::npos) << printed;
  }
}

}  // namespace
