/*
 * Checks the point file writer from outside: one test writes small clouds and compares what an
 * independent reader reports with the input, the other provokes failures and checks the messages
 * and the files left behind. Both work in a temporary directory. The first is skipped when the
 * reader is not installed; the second needs no reader.
 */
#include "kernel/production/formats/las_writer.h"

#include <gtest/gtest.h>

#include "kernel/production/formats/las_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::reconstruction::LasPointWriter;

// What another reader finds: the header's version, format, count, scale, offset and bounds, and
// the points with their colours.
TEST(LasPointWriter, AnotherReaderReadsWhatWasWritten) {
  const auto node = lvx::testing::lasReaderNode();
  if (!node) GTEST_SKIP() << "Node.js or the LAS reader is missing: run make deps";
  lvx::testing::TempDir dir;
  struct Case {
    bool colour;
    LasPointWriter::Point scale;
    LasPointWriter::Point offset;
    std::vector<LasPointWriter::Point> points;
  };
  // The first case stores negative integers too: 4999995.125 with offset 5000000 and scale 0.001
  // becomes -4875. The second uses a fine scale for degree-sized values, where 45.5000001 becomes
  // 5000001, and no colour. The third has no points at all.
  const Case cases[] = {
      {true,
       {1e-3, 1e-3, 1e-3},
       {500000, 5000000, 100},
       {{500001.5, 5000002.25, 103}, {500004, 4999995.125, 99.5}, {500002, 5000000, 100}}},
      {false, {1e-7, 1e-7, 1e-3}, {6, 45, 0}, {{6.2512345, 45.5000001, 250.125}}},
      {true, {1e-3, 1e-3, 1e-3}, {0, 0, 0}, {}},
  };
  const std::vector<LasPointWriter::Colour> colours = {{255, 0, 0}, {0, 128, 255}, {7, 8, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points.size());
    const fs::path file = dir / "cloud.las";
    // The path is the same for each case, so the later ones also replace an existing target.
    LasPointWriter writer(file, c.colour, c.scale, c.offset);
    ASSERT_TRUE(writer.open());
    for (std::size_t i = 0; i < c.points.size(); ++i)
      ASSERT_TRUE(writer.add(c.points[i], colours[i]));
    ASSERT_TRUE(writer.finish());
    EXPECT_FALSE(fs::exists(file.string() + ".part"));
    // With no geo keys the points follow the header directly: three coloured points give 227 + 3 *
    // 26 = 305 bytes, the empty cloud 227.
    EXPECT_EQ(fs::file_size(file), 227 + c.points.size() * (c.colour ? 26 : 20));

    const auto read = lvx::testing::readLas(*node, file);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["version"], "1.2");
    EXPECT_EQ((*read)["format"], c.colour ? 2 : 0);
    EXPECT_EQ((*read)["count"], c.points.size());
    // Scale and offset are stored as doubles and must come back exact; coordinates are rounded to
    // a step and may be off by half of one.
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_EQ((*read)["scale"][axis], c.scale[axis]);
      EXPECT_EQ((*read)["offset"][axis], c.offset[axis]);
      if (c.points.empty()) continue;
      double low = c.points[0][axis], high = low;
      for (const auto& p : c.points) low = std::min(low, p[axis]), high = std::max(high, p[axis]);
      EXPECT_NEAR((*read)["mins"][axis].get<double>(), low, c.scale[axis] / 2);
      EXPECT_NEAR((*read)["maxs"][axis].get<double>(), high, c.scale[axis] / 2);
    }
    ASSERT_EQ((*read)["points"].size(), c.points.size());
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      const auto& p = (*read)["points"][i];
      for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(p[axis].get<double>(), c.points[i][axis], c.scale[axis] / 2);
      if (!c.colour) continue;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(p[3 + k], colours[i][k]);
    }
  }
}

// A file that cannot be finished leaves the previous one whole and no ".part" behind.
TEST(LasPointWriter, AFailedWriteLeavesTheOldFile) {
  lvx::testing::TempDir dir;
  const fs::path file = dir / "cloud.las";
  lvx::testing::writeFile(file, "previous");
  // The writer lives inside the lambda so that its destructor has run, and dropped the part file,
  // before the checks below look at the directory.
  const lvx::testing::Printed printed = lvx::testing::capture([&] {
    LasPointWriter writer(file, true, {1e-3, 1e-3, 1e-3}, {0, 0, 0});
    EXPECT_TRUE(writer.open());
    EXPECT_TRUE(writer.add({1, 2, 3}));
    // 3e6 / 0.001 is 3e9, above the limit of 2147483647.
    return writer.add({3e6, 0, 0});  // beyond 32-bit integers at this scale
  });
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(
      printed.err.find("Error: The point (3e+06, 0, 0) is out of the range of the point file"),
      std::string::npos)
      << printed.err;
  EXPECT_EQ(lvx::testing::readFile(file), "previous");
  EXPECT_FALSE(fs::exists(file.string() + ".part"));

  const lvx::testing::Printed missing = lvx::testing::capture([&] {
    LasPointWriter writer(dir / "no folder" / "cloud.las", false, {1, 1, 1}, {0, 0, 0});
    // Here open itself fails, so finish is not called.
    return writer.open() && writer.finish();
  });
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(
      missing.err.find("Error: Failed to write \"" + (dir / "no folder" / "cloud.las").string()),
      std::string::npos)
      << missing.err;
  // A zero scale is refused in the constructor, before open could touch the file.
  EXPECT_THROW(LasPointWriter(file, false, {0, 1, 1}, {0, 0, 0}), std::invalid_argument);
}

}  // namespace
