// RefineMesh on real photos: the surveyed facade photo set, a coarse start surface made from the
// dense points of its photo pairs, refined at the two coarsest levels.

#include <gtest/gtest.h>

#include <cstdio>

#include "reconstruction/refine/refine_survey_testing.h"
#include "testing/datasets.h"
#include "testing/software_gl.h"
#include "testing/temp_dir.h"

namespace lvx::reconstruction {
namespace {

using namespace testing::survey;

TEST(RefineMeshOnPhotos, FacadeSurfaceMovesOntoThePoints) {
  const auto datasets = testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the shared photo sets (../shared/datasets) are absent";
  const fs::path set = *datasets / "herz-jesus-p8";
  const std::optional<Survey> survey = buildSurvey(set);
  ASSERT_TRUE(survey);
  ASSERT_EQ(survey->pairs.size(), 13u);
  ASSERT_GT(survey->cloud.size(), 10000u);
  const KVT::View grid = survey->views[3].downsampled(2);
  const Polyhedron start = facadeGrid(grid, survey->cloud);
  const Photos photos = levelOnePhotos(survey->views);
  ASSERT_EQ(photos.views.size(), 8u);
  // Only the points in front of the grid's photo measure the surface.
  const KVT::Tracks seen = pointsSeenBy(grid, survey->cloud);
  const Measures before = measure(start, seen, survey->pairs, photos);

  testing::TempDir dir;
  std::string log;
  const std::optional<Polyhedron> result =
      refineSurvey(*survey, start, set / "images", dir.path(), log);
  ASSERT_TRUE(result) << log;
  const Polyhedron& refined = *result;
  const Measures after = measure(refined, seen, survey->pairs, photos);
  const double footprint = levelOnePixel(grid, seen);
  std::printf(
      "%zu points (%zu before the grid's photo); start %zu facets, refined %zu; median point "
      "distance %.4f -> %.4f m (level-1 pixel %.4f m); mean pair NCC %.3f -> %.3f\n",
      survey->cloud.size(), seen.size(), start.size_of_facets(), refined.size_of_facets(),
      before.medianDistance, after.medianDistance, footprint, before.meanNcc, after.meanNcc);
  EXPECT_LE(after.medianDistance, 0.5 * before.medianDistance);
  EXPECT_LE(after.medianDistance, 1.5 * footprint);
  EXPECT_GT(after.meanNcc, before.meanNcc);
}

}  // namespace
}  // namespace lvx::reconstruction
