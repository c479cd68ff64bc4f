// Two single-threaded runs of the orientation tool, each in a process of its own, write the same
// AT byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/child_process.h"
#include "data/calib.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

// The AT the probe wrote into the folder (its files lie in the folder, so only the oriented
// content is compared).
KVT::Calib run(const std::filesystem::path& folder) {
  KVT::ChildProcess child;
  EXPECT_TRUE(child.createOutputFile(folder / "log.txt"));
  EXPECT_TRUE(child.start(false, std::vector<std::string>{DUREVEZ_PROBE, folder.string()}, ""));
  EXPECT_EQ(child.wait(), 0) << lvx::testing::readFile(folder / "log.txt");
  KVT::Calib at;
  EXPECT_TRUE(lvx::testing::capture([&] { return at.load(folder / "out.bin", 63, true); }).ok);
  return at;
}

TEST(DurevEZRepeat, OneThreadWritesIdenticalATs) {
  lvx::testing::TempDir first, second;
  const KVT::Calib a = run(first.path());
  const KVT::Calib b = run(second.path());
  ASSERT_EQ(a.poses.size(), 12u);
  ASSERT_GT(a.tiePoints.size(), 100u);
  EXPECT_TRUE(a.poses == b.poses) << "the poses differ";
  EXPECT_TRUE(a.tiePoints == b.tiePoints) << "the tie points differ";
  EXPECT_TRUE(a.cameras == b.cameras && a.pairs == b.pairs);
}

}  // namespace
