#pragma once

// The stages of one MakeTiePoints run, for the tool and its tests.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "at/base/keypoint_match.h"
#include "at/features/keypoint_set.h"
#include "core/affine3.h"

namespace KVT {

class Calib;
struct Camera;
struct CalibPoint;

using PhotoPair = std::pair<std::int32_t, std::int32_t>;
using MatchTable = std::map<PhotoPair, std::vector<KeypointMatch>>;
// Keypoint indices in the three photos of a triplet.
using KeypointTriple = std::array<std::int32_t, 3>;

// The epipolar relation of two photos with projections P_a and P_b: F maps an undistorted pixel
// of a to its line in b (its transpose the other way), e_b is a's centre seen by b, e_a b's
// centre seen by a. Nothing when a projection is degenerate or the result not finite.
struct PairRelation {
  KVT::Matrix_3 F;
  Vec3 epipoleB;
  Vec3 epipoleA;
};
std::optional<PairRelation> pairRelation(const KVT::Affine_3& Pa, const KVT::Affine_3& Pb);

// The matching threshold of a photo: the larger image side times rho, at least 2 pixels.
double pixelThreshold(const Camera& camera, double rho);

// Joins the groups of two keypoints (union by size with path halving; equal sizes join v's group
// to u's).
void mergeTrackNodes(std::vector<std::uint32_t>& parent, std::vector<std::uint32_t>& size,
                     std::uint32_t u, std::uint32_t v);

// Counters of track lengths 0 to 9 and 10 or more, printed with their title.
void printTrackHistogram(const std::vector<CalibPoint>& tracks, const std::string& title);

class MakeTiePointsEngine {
 public:
  // The stages after the options, on `at`; the exit code.
  int run();

  void loadKeypoints();
  void matchPairs();
  void matchPair(const PhotoPair& pair, std::vector<KeypointMatch>& forward,
                 std::vector<KeypointMatch>& backward) const;
  // One of the two searches of matchPair: the first photo's keypoints among the second's
  // (`forward`), or the second's among the first's.
  void matchPairOneWay(const PhotoPair& pair, bool forward,
                       std::vector<KeypointMatch>& matches) const;
  void keepUniqueMatches();
  void filterSymmetricMatches();
  void buildTracks();
  void tripletMatches(const std::array<std::int32_t, 3>& triplet,
                      std::set<KeypointTriple>& triples) const;
  void filterTracks();
  bool exportTracks(const std::string& fileName) const;

  // Options.
  int nbKeysMax = 10000;
  int gridSize = 0;
  int threads = 1;
  double ratio = 0.6;
  int nbPhotos = 3;
  int nbMatches = 15;
  double inlierThresholdRatio = 0.009;  // rho once the run has begun
  double angleMin = 2.0;
  bool exportTracksRequested = false;
  bool disableProgressInfo = false;
  bool reportStat = false;

  // State of the run.
  Calib* at = nullptr;
  std::vector<KeypointSet> keypointSets;  // one per photo, in the AT's photo order
  MatchTable forwardMatches;
  MatchTable backwardMatches;

 private:
  // Position of a photo id in the AT's photo list; -1 when absent.
  long long photoPosition(std::int32_t id) const;
};

}  // namespace KVT
