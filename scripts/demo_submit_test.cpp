// The demo's submission step given relative folders, as a user types them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  fs::create_directories(dir / "work");
  // The photo folder as a user types it: relative to where the command runs.
  const fs::path photos =
      fs::relative(*datasets / "sceaux-castle" / "images", dir / "work").lexically_normal();
  bool ok = false;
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
        EXPECT_TRUE(photo->imagePath.is_absolute()) << photo->imagePath;
        EXPECT_TRUE(fs::exists(photo->imagePath)) << photo->imagePath;
      }
  EXPECT_GT(count, 0);
}

}  // namespace
