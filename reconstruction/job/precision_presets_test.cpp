/*
 * Gathers the precision-dependent values into one struct and compares it field by field with an
 * expected row, first for the presets alone and then with user options set. The comparisons are
 * exact: the presets are binary fractions, and scaling by these powers of two adds no rounding.
 */
#include "reconstruction/job/precision_presets.h"

#include <gtest/gtest.h>

using namespace lvx::jobs;

namespace {

using namespace lvx::reconstruction;

// Filled by position in valuesOf and in the expected rows, so a new field order must be carried
// into all of them; neighbours of one type, such as mipmap and level, would swap without a compile
// error.
struct Values {
  double sampling;
  int mipmap, level;
  double subSampling;
  int minMipmap, maxMipmap;
  double subdivide, tolerance, exportTolerance;
  std::string finalMesh;
};

Values valuesOf(Precision precision, const ReconsParams& params) {
  return {precisionSampling(precision, params),  precisionMipmap(precision, params),
          precisionLevel(precision, params),     precisionSubSampling(precision, params),
          precisionMinMipmap(precision, params), precisionMaxMipmap(precision, params),
          precisionSubdivide(precision, params), precisionTolerance(precision, params),
          exportTolerance(precision, params),    finalRefinedMeshFileName(precision, params)};
}

void expectValues(const Values& actual, const Values& expected) {
  EXPECT_EQ(actual.sampling, expected.sampling);
  EXPECT_EQ(actual.mipmap, expected.mipmap);
  EXPECT_EQ(actual.level, expected.level);
  EXPECT_EQ(actual.subSampling, expected.subSampling);
  EXPECT_EQ(actual.minMipmap, expected.minMipmap);
  EXPECT_EQ(actual.maxMipmap, expected.maxMipmap);
  EXPECT_EQ(actual.subdivide, expected.subdivide);
  EXPECT_EQ(actual.tolerance, expected.tolerance);
  EXPECT_EQ(actual.exportTolerance, expected.exportTolerance);
  EXPECT_EQ(actual.finalMesh, expected.finalMesh);
}

TEST(PrecisionPresets, FourPresetsWithoutParameters) {
  // The export tolerance follows from the rest of its row: Medium has min_mipmap 1 and tolerance
  // 1.0, giving 1.0 * 2 = 2.0, while the other rows have level 0 and keep their tolerance.
  const struct {
    Precision precision;
    Values values;
  } cases[] = {
      {Precision::Medium, {2.0, 1, 4, 2.0, 1, 3, 10, 1.0, 2.0, "refined_1.kvt"}},
      {Precision::High, {1.0, 0, 5, 1.0, 0, 3, 10, 1.0, 1.0, "refined_0.kvt"}},
      {Precision::Highest, {1.0, 0, 5, 1.0, 0, 3, 10, 0.5, 0.5, "refined_0.kvt"}},
      {Precision::Ultra, {0.5, 0, 5, 1.0, 0, 3, 5, 0.25, 0.25, "refined_0.kvt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.precision));
    expectValues(valuesOf(c.precision, ReconsParams()), c.values);
  }
  // 4 is one past Ultra; with no user level set, the lookup reaches the range check.
  EXPECT_THROW(precisionLevel(static_cast<Precision>(4), ReconsParams()), std::invalid_argument);
}

TEST(PrecisionPresets, UserOptionsOverrideTheirRow) {
  // Each value set here differs from its Medium preset, so an ignored option would show.
  ReconsParams all;
  all.sharedRecons.emplace();
  all.sharedRecons->setDouble("sampling", 0.75);
  all.sharedRecons->setDouble("tolerance", 0.1);
  all.extractCloud.emplace();
  all.extractCloud->setInt("mipmap", 2);
  all.extractCloud->setInt("level", 7);
  all.extractCloud->setDouble("sub_sampling", 3.5);
  all.refineMesh.emplace();
  // A negative level divides: 0.1 / 2 = 0.05, and the sign goes into the file name.
  all.refineMesh->setInt("min_mipmap", -1);
  all.refineMesh->setInt("max_mipmap", 4);
  all.refineMesh->setDouble("subdivide", 12.5);
  expectValues(valuesOf(Precision::Medium, all),
               {0.75, 2, 7, 3.5, -1, 4, 12.5, 0.1, 0.05, "refined_-1.kvt"});

  ReconsParams minMipmap;
  minMipmap.refineMesh.emplace();
  // sharedRecons stays empty, so High's preset tolerance 1.0 is multiplied by 4.
  minMipmap.refineMesh->setInt("min_mipmap", 2);
  EXPECT_EQ(exportTolerance(Precision::High, minMipmap), 4.0);
  EXPECT_EQ(finalRefinedMeshFileName(Precision::High, minMipmap), "refined_2.kvt");

  // A group without the option leaves the preset.
  ReconsParams groupWithoutLevel;
  groupWithoutLevel.extractCloud.emplace();
  groupWithoutLevel.extractCloud->setInt("mipmap", 3);
  EXPECT_EQ(precisionLevel(Precision::Medium, groupWithoutLevel), 4);
  EXPECT_EQ(precisionMipmap(Precision::Medium, groupWithoutLevel), 3);

  // Large powers stay exact.
  ReconsParams deep;
  deep.refineMesh.emplace();
  // 30 is 11110 in binary, so the factor is 4 * 16 * 256 * 65536 = 1073741824.
  deep.refineMesh->setInt("min_mipmap", 30);
  EXPECT_EQ(exportTolerance(Precision::Highest, deep), 0.5 * 1073741824.0);
}

TEST(PrecisionPresets, FileNames) {
  EXPECT_EQ(refinedMeshFileName(0), "refined_0.kvt");
  EXPECT_EQ(refinedMeshFileName(12), "refined_12.kvt");
  EXPECT_EQ(geometryFileName(), "geometry.kvt");
  EXPECT_EQ(texturedGeometryFileName(), "textured_geometry.kvt");
}

}  // namespace
