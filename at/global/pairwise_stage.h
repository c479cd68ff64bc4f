#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "at/global/keypoint_tables.h"
#include "at/global/relative_pose_table.h"
#include "data/calib.h"

namespace KVT {

// The pairwise stage of the orientation tool: every photo's keypoints, the matches of every
// selected pair and the relative poses of the pairs. Loops run on the current OpenMP team and
// show a progress display on the standard output.

// Loads every photo's keypoint file (at most nbKeysMax keypoints, -1 for all, thinned on a grid of
// gridSize cells or by suppression radius for gridSize < 1). False after printing
// "Cannot load \"<path>\"" on the error stream when a file cannot be read; the entries already
// loaded stay.
bool loadKeypointTable(KeypointTable& table, const KVT::Calib& at, int nbKeysMax, int gridSize);

// Replaces every keypoint position by its normalised undistorted coordinates through its photo's
// camera. Entries of photos without camera are left as they are.
void normalizeKeypointTable(KeypointTable& table, const KVT::Calib& at);

// Matches every pair of the set both ways (one descriptor index per photo and keypoint type,
// searched by every pair of that photo), merges keypoints at equal positions, removes duplicates
// and keeps the matches found both ways. Matches of keypoints whose position is not finite are
// dropped. Every pair gets an entry (maybe empty); returns the number of matches kept.
std::uint64_t matchSelectedPairs(MatchTable& forwardMatches, const KVT::Calib& at,
                                 const std::set<PhotoPair>& pairs, const KeypointTable& table,
                                 double ratio, double descDist);

// The three steps of matchSelectedPairs.
void matchPairsBothWays(const KVT::Calib& at, const std::set<PhotoPair>& pairs,
                        const KeypointTable& table, double ratio, double descDist,
                        MatchTable& forwardMatches, MatchTable& backwardMatches);
void cleanPairMatches(const KVT::Calib& at, const std::set<PhotoPair>& pairs,
                      const KeypointTable& table, MatchTable& forwardMatches,
                      MatchTable& backwardMatches);
std::uint64_t keepSymmetricPairMatches(const std::set<PhotoPair>& pairs, MatchTable& forwardMatches,
                                       MatchTable& backwardMatches);

// Gives back the memory of the descriptors and orientations; positions, colours and type bounds
// stay.
void releaseKeypointDescriptors(KeypointTable& table);

// The pairs of the set by decreasing number of matches (a pair without entry has none), pairs of
// equal counts in the set's order: the order in which the relative poses are estimated.
std::vector<PhotoPair> pairsByDecreasingMatches(const std::set<PhotoPair>& pairs,
                                                const MatchTable& matches);

// The relative pose of every pair of the set with at least 5 and at least nbMatches matches, by
// the competing estimators and a refinement, kept when its score accepts it (quality: the square
// root of the score). The table is emptied first; returns its number of entries. t is the
// threshold ratio of the image size.
std::uint64_t estimatePairRelativePoses(RelativePoseTable& table, const KVT::Calib& at,
                                        const std::set<PhotoPair>& pairs,
                                        const KeypointTable& keypoints,
                                        const MatchTable& forwardMatches, double t, int nbMatches,
                                        bool largeDistortion);

}  // namespace KVT
