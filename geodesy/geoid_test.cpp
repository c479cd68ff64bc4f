#include "geodesy/geoid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "core/environment.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

// PROJ's own command-line answer: the EGM96 height of an ellipsoidal point (lat, lon degrees).
std::optional<double> cs2csOrthometricHeight(double lat, double lon, double h) {
  char command[256];
  std::snprintf(command, sizeof command,
                "echo '%.10f %.10f %.6f' | cs2cs -f '%%.6f' EPSG:4979 EPSG:4326+5773 2>/dev/null",
                lat, lon, h);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command, "r"), pclose);
  if (!pipe) return std::nullopt;
  char line[256] = {};
  if (!std::fgets(line, sizeof line, pipe.get())) return std::nullopt;
  std::istringstream in(line);
  double a = 0, b = 0, height = 0;
  if (!(in >> a >> b >> height)) return std::nullopt;
  return height;
}

bool haveCs2cs() { return std::system("cs2cs >/dev/null 2>&1 </dev/null") != 127 * 256; }

const KVT::Vec3 kPoints[] = {{45 * kDeg, 3 * kDeg, 100},         {-33.9 * kDeg, 18.4 * kDeg, 0},
                             {27.98 * kDeg, 86.92 * kDeg, 8848}, {45 * kDeg, -1 * kDeg, 12.5},
                             {89.5 * kDeg, -120 * kDeg, 3},      {-8.5 * kDeg, 179.99 * kDeg, -40}};

TEST(Geoid, EllipsoidalHeightAgreesWithCs2cs) {
  if (!haveCs2cs()) GTEST_SKIP() << "cs2cs (package proj-bin) is not installed";
  for (const KVT::Vec3& p : kPoints) {
    // A point whose ellipsoidal height h has the orthometric height H: H -> h must give h back.
    const auto orthometric = cs2csOrthometricHeight(p[0] / kDeg, p[1] / kDeg, p[2]);
    ASSERT_TRUE(orthometric);
    const KVT::Vec3 e = KVT::ellipsoidalHeightFromEGM96({p[0], p[1], *orthometric});
    EXPECT_NEAR(e[2], p[2], 1e-3) << p[0] / kDeg << " " << p[1] / kDeg;
    EXPECT_NEAR(e[0], p[0], 1e-12);
    EXPECT_NEAR(e[1], p[1], 1e-12);
  }
}

TEST(Geoid, ToolHeightsAgreeWithCs2cs) {
  if (!haveCs2cs()) GTEST_SKIP() << "cs2cs (package proj-bin) is not installed";
  std::vector<KVT::Vec3> points(std::begin(kPoints), std::end(kPoints));
  ASSERT_TRUE(KVT::computeGeoidHeights(points));
  for (std::size_t i = 0; i < points.size(); ++i) {
    const KVT::Vec3& p = kPoints[i];
    // The positions have at most six significant digits: the tool reads them exactly.
    const auto expected = cs2csOrthometricHeight(p[0] / kDeg, p[1] / kDeg, p[2]);
    ASSERT_TRUE(expected);
    EXPECT_NEAR(points[i][2], *expected, 1e-3) << i;
    EXPECT_EQ(points[i][0], p[0]);
  }
  // Adding undoes subtracting.
  ASSERT_TRUE(KVT::computeGeoidHeights(points, KVT::GeoidDirection::Add));
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_NEAR(points[i][2], kPoints[i][2], 1e-6);

  // An empty list still runs the tool.
  std::vector<KVT::Vec3> none;
  EXPECT_TRUE(KVT::computeGeoidHeights(none));
}

TEST(Geoid, RunsLeaveNothingBehind) {
  // A temporary folder of its own: other processes' runs come and go in the shared one.
  lvx::testing::TempDir scratch;
  lvx::testing::ScopedVariable privateTemp("TEMP", scratch.path().c_str());
  const std::filesystem::path temp = KVT::applicationTempDirectory();
  ASSERT_FALSE(temp.empty());
  auto count = [&] {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp))
      if (entry.path().filename().string().rfind("geoid-", 0) == 0) ++n;
    return n;
  };
  const std::size_t before = count();
  std::vector<KVT::Vec3> points{{0.1, 0.2, 10}};
  ASSERT_TRUE(KVT::computeGeoidHeights(points));
  EXPECT_EQ(count(), before);
  // A point the tool cannot place (latitude beyond the pole) fails the run, heights unchanged.
  std::vector<KVT::Vec3> bad{{0.1, 0.2, 10}, {2.0, 0.0, 5}};
  const auto printed = lvx::testing::capture([&] { return KVT::computeGeoidHeights(bad); });
  EXPECT_FALSE(printed.ok);
  const std::string& err = printed.err;
  EXPECT_NE(err.find("Error while trying to launch intptdac (Process error 0X3)"),
            std::string::npos)
      << err;
  EXPECT_EQ(bad[0][2], 10);
  EXPECT_EQ(bad[1][2], 5);
  EXPECT_EQ(count(), before);
}

TEST(Geoid, NoTemporaryFolderIsAFailedRunNotAnException) {
  lvx::testing::TempDir scratch;
  lvx::testing::writeFile(scratch / "file", "x");
  lvx::testing::ScopedVariable blocked("TEMP", (scratch / "file" / "temp").c_str());
  std::vector<KVT::Vec3> points{{0.1, 0.2, 10}};
  const auto printed = lvx::testing::capture([&] { return KVT::computeGeoidHeights(points); });
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.err.find("Error: Failed to create directory"), std::string::npos)
      << printed.err;
  EXPECT_EQ(points[0][2], 10);
}

// Runs with an install that has no grid: exits 0 when the run failed and kept the height.
void runWithoutInstall() {
  setenv("LVX_QORV", "/nonexistent/install", 1);
  std::vector<KVT::Vec3> points(1, KVT::Vec3{0.1, 0.2, 10});
  const bool ok = KVT::computeGeoidHeights(points);
  std::exit(!ok && points[0][2] == 10 ? 0 : 1);
}

TEST(GeoidDeathTest, MissingGridInTheInstallIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runWithoutInstall(), testing::ExitedWithCode(0),
              "\"/nonexistent/install/bin/WW15MGH.DAC\" does not exist");
}

}  // namespace
