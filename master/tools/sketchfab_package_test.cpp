/*
 * Exercises the packaging on tiny OBJ files written into a temporary directory. Calls to
 * prepareUploadPackage run inside capture, because the mesh reader and writer print to their
 * streams. The tests then read the resulting archive back and compare the exact listing of the
 * temporary folder, so a leftover copy or partial archive fails them.
 */
#include "master/tools/sketchfab_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/mesh.h"
#include "master/tools/sketchfab_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

std::vector<std::string> entryNames(const fs::path& archive) {
  std::vector<std::string> names;
  for (const auto& entry : lvx::testing::zipEntries(readFile(archive)))
    names.push_back(entry.first);
  return names;
}

// Sorted because directory_iterator gives no fixed order and the tests compare whole lists.
std::vector<fs::path> contents(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(temp_); }

  TempDir dir_;
  // Must stay declared after dir_, since members are initialised in declaration order.
  fs::path temp_ = dir_ / "temp";
};

TEST(TurnZUpToYUp, TurnsPositionsAndNormals) {
  KVT::Mesh mesh;
  mesh.positions = {{1, 2, 3}};
  mesh.normals = {{0.5f, -0.25f, 1}};
  turnZUpToYUp(mesh);
  // Only signs and places change, so exact comparison of floating-point values holds here.
  EXPECT_EQ(mesh.positions[0], (std::array<double, 3>{1, 3, -2}));
  EXPECT_EQ(mesh.normals[0], (std::array<float, 3>{0.5f, 1, 0.25f}));
}

TEST_F(Package, AnUntexturedModelPublishesWithoutALibrary) {
  writeFile(dir_ / "S.obj", "v 0 0 0\nv 1 0 0\nv 0 1 2.5\nf 1 2 3\n");
  UploadPackage package;
  lvx::testing::capture([&] { package = prepareUploadPackage(dir_ / "S.obj", temp_); });
  ASSERT_EQ(package.result, PackageResult::Ready);
  EXPECT_EQ(package.archive, temp_ / "S.zip");
  EXPECT_EQ(entryNames(package.archive), std::vector<std::string>{"S.obj"});
  const std::string obj = lvx::testing::zipEntries(readFile(package.archive)).at(0).second;
  // The third vertex (0, 1, 2.5) turns into (0, 2.5, -1).
  EXPECT_NE(obj.find("v 0.00000000e+00 2.50000000e+00 -1.00000000e+00"), std::string::npos) << obj;
  EXPECT_EQ(contents(temp_), std::vector<fs::path>{temp_ / "S.zip"});  // the copy is gone
}

TEST_F(Package, TakesFreeNamesBesideWhatAnEarlierRunLeft) {
  writeFile(dir_ / "S.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  fs::create_directory(temp_ / "S");
  writeFile(temp_ / "S.zip", "older");
  UploadPackage package;
  lvx::testing::capture([&] { package = prepareUploadPackage(dir_ / "S.obj", temp_); });
  ASSERT_EQ(package.result, PackageResult::Ready);
  EXPECT_EQ(package.archive, temp_ / "S (2).zip");
  EXPECT_EQ(readFile(temp_ / "S.zip"), "older");
  // A space sorts before a dot, so "S (2).zip" precedes "S.zip".
  EXPECT_EQ(contents(temp_),
            (std::vector<fs::path>{temp_ / "S", temp_ / "S (2).zip", temp_ / "S.zip"}));
}

TEST_F(Package, FailuresLeaveNothingBehind) {
  UploadPackage package;
  // The copy's folder is made before the model loads, so the empty listing also proves its
  // removal.
  lvx::testing::capture([&] { package = prepareUploadPackage(dir_ / "missing.obj", temp_); });
  EXPECT_EQ(package.result, PackageResult::LoadFailed);
  EXPECT_TRUE(contents(temp_).empty());

  writeFile(dir_ / "S.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // mkdir makes no parent folders, so the copy's folder cannot be made; the model itself loads,
  // hence SaveFailed.
  lvx::testing::capture([&] { package = prepareUploadPackage(dir_ / "S.obj", dir_ / "none"); });
  EXPECT_EQ(package.result, PackageResult::SaveFailed);
  EXPECT_FALSE(fs::exists(dir_ / "none"));
}

}  // namespace
}  // namespace lvx::master
