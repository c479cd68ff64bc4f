#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace lvx::testing {
namespace {

// A benchmark's kept folder must start empty: the reference programs take up the depth maps an
// earlier run left there, and their time would be a fraction of a real run's.
TEST(WorkFolder, IsMadeWhenNewTakenWhenEmptyAndRefusedWhenItHoldsAnything) {
  TempDir parent;
  std::optional<TempDir> scratch;
  const std::filesystem::path fresh = parent / "a" / "b";
  EXPECT_EQ(workFolder(fresh.c_str(), scratch), fresh);
  EXPECT_TRUE(std::filesystem::is_directory(fresh));
  EXPECT_EQ(workFolder(fresh.c_str(), scratch), fresh);
  writeFile(fresh / "depth0000.dmap", "left from a run");
  EXPECT_TRUE(workFolder(fresh.c_str(), scratch).empty());
  EXPECT_TRUE(workFolder((fresh / "depth0000.dmap").c_str(), scratch).empty());
  EXPECT_FALSE(scratch);
  const std::filesystem::path own = workFolder(nullptr, scratch);
  ASSERT_TRUE(scratch);
  EXPECT_EQ(own, scratch->path());
}

}  // namespace
}  // namespace lvx::testing
