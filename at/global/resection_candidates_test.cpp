#include "at/global/resection_candidates.h"

#include <gtest/gtest.h>

using namespace KVT;

namespace {

TEST(SortByValueDescending, OrdersByValueWithTheirPositions) {
  Ranking ranking;
  sortByValueDescending(ranking, {3, 7, 5}, -1);
  EXPECT_EQ(ranking, (Ranking{{7, 1}, {5, 2}, {3, 0}}));
  sortByValueDescending(ranking, {3, 7, 5}, 1);
  ASSERT_EQ(ranking.size(), 3u);
  EXPECT_EQ(ranking[0], (std::pair<std::uint64_t, std::uint64_t>{7, 1}));
  // Values are truncated; equal values keep their positions in order.
  sortByValueDescending(ranking, {2.9, 4.0, 2.1}, -1);
  EXPECT_EQ(ranking, (Ranking{{4, 1}, {2, 0}, {2, 2}}));
}

KVT::CalibPoint track(const std::vector<std::int32_t>& photos) {
  KVT::CalibPoint t;
  for (std::int32_t p : photos) t.measures.push_back({0, p, 0, 0});
  return t;
}

TEST(RankResectionCandidates, CountsMeasuresOfPhotosOutsideTheComponent) {
  std::vector<KVT::CalibPoint> tracks;
  for (int k = 0; k < 13; ++k) tracks.push_back(track({0, 1, 7}));
  for (int k = 0; k < 12; ++k) tracks.push_back(track({1, 4}));
  tracks.push_back(track({9, 4, 9}));  // photo 9 measured twice by one track counts twice
  std::map<std::int32_t, std::uint32_t> counts;
  Ranking ranking;
  rankResectionCandidates({0, 1}, tracks, counts, ranking);
  EXPECT_EQ(counts, (std::map<std::int32_t, std::uint32_t>{{4, 13}, {7, 13}, {9, 2}}));
  EXPECT_EQ(ranking, (Ranking{{13, 0}, {13, 1}, {2, 2}}));

  // Every measure inside the component: nothing to rank, and earlier results are replaced.
  rankResectionCandidates({0, 1, 4, 7, 9}, tracks, counts, ranking);
  EXPECT_TRUE(counts.empty());
  EXPECT_TRUE(ranking.empty());
}

}  // namespace
