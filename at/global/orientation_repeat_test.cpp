// Two single-threaded runs of the pairwise stage and the component orientation give the same
// tables, poses and tie points, bit for bit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/child_process.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

// The probe's output, from its results on.
std::string run(const std::filesystem::path& folder) {
  KVT::ChildProcess child;
  EXPECT_TRUE(child.createOutputFile(folder / "log.txt"));
  EXPECT_TRUE(child.start(false, std::vector<std::string>{ORIENTATION_PROBE, folder.string()}, ""));
  EXPECT_EQ(child.wait(), 0);
  const std::string out = lvx::testing::readFile(folder / "log.txt");
  const size_t start = out.find("=== results\n");
  return start == std::string::npos ? std::string() : out.substr(start);
}

TEST(OrientationRepeat, OneThreadGivesIdenticalResults) {
  lvx::testing::TempDir first, second;
  const std::string a = run(first.path());
  const std::string b = run(second.path());
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a.find("ok 1\n"), std::string::npos);
  EXPECT_NE(a.find("\npoint "), std::string::npos);
  EXPECT_TRUE(a == b) << "the two runs differ";
}

}  // namespace
