#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <vector>

#include "at/global/component_tracks.h"
#include "at/global/keypoint_tables.h"
#include "at/global/relative_pose_table.h"
#include "data/calib.h"

namespace KVT {

// The component stage of the orientation tool: the photo graph split into connected components,
// each oriented on its own, and, on request, the oriented components grown by resection and
// fused where they share photos. In the ATs of the tool a photo's pose has the photo's id.

// Candidates waiting to be oriented: copies of the AT restricted to one component's poses and
// pairs, the one with the most pairs on top (a max-heap on the pair count).
class ComponentQueue {
 public:
  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  const KVT::Calib& top() const { return heap_.front(); }
  void push(KVT::Calib component);
  // Removes the top candidate and hands it over.
  KVT::Calib pop();
  void clear() { heap_.clear(); }

 private:
  std::vector<KVT::Calib> heap_;
};

// Oriented ATs by number of poses; equal keys keep their insertion order, and the last entry
// (most poses, the latest among equals) is the result of the stage.
using CalibratedComponents = std::multimap<std::size_t, KVT::Calib>;

// Pushes into the queue one candidate per connected component of the graph whose vertices are
// the AT's poses and whose edges join the poses of the two photos of each pair of `pairs`, when
// it has at least `minPoses` poses: a copy of the AT with that component's poses and the pairs
// that lie inside it, taken from the AT's own pairs (`ownPairs`) or from `pairs`.
void splitIntoComponents(const KVT::Calib& at, const std::set<PhotoPair>& pairs,
                         std::size_t minPoses, ComponentQueue& queue, bool ownPairs);

// An oriented AT with `poses` poses is kept when it has more than 3; a kept one ends the
// orientation of further components when it has fewer poses than 15 % of the photos that no
// earlier kept AT covers.
struct OrientedVerdict {
  bool keep = false;
  bool stop = false;
};
OrientedVerdict judgeOrientedComponent(std::size_t poses, std::size_t uncoveredPhotos);

// The result of the stage: the last entry (most poses, the latest among equals).
const KVT::Calib& bestComponent(const CalibratedComponents& calibrated);

// What the component stage reads, from the pairwise stage.
struct ComponentStageInput {
  const KVT::Calib& reference;  // the working AT after the pairwise stage
  const KeypointTable& keypoints;
  const MatchTable& matches;
  const RelativePoseTable& relativePoses;
  double ratio = 0.003;  // threshold ratio of the image size
  bool fusion = false;   // orient further components and fuse them
};

// Orients the candidates of the pairs with a relative pose, the one with the most pairs first.
// An oriented AT with more than 3 poses is kept; its left-over pairs, when it used some, give
// further candidates. Without fusion only the first candidate is oriented; with it, orientation
// stops once a kept AT has fewer poses than 15 % of the photos that no earlier one covers.
// Prints its progress on the standard output.
CalibratedComponents orientComponents(const ComponentStageInput& input);

// How a fusion went.
struct FusionReport {
  int iterations = 0;     // rounds of merge and registration passes
  int merges = 0;         // merges that took place
  int registrations = 0;  // registration calls that added photos
};

// Gives every oriented AT its multi-view and two-view tracks, then repeats merge passes (each
// group tried with every smaller one, merged groups first in the list) and registration passes
// (pending tracks triangulated, tie points replaced by the multi-view tracks, photos of the
// reference registered by resection) while a registration adds a photo. The oriented ATs are
// replaced by the groups' ATs, their tie points the multi-view tracks in pixels on the group's
// photos (measuresToPixels). Prints its progress on the standard output.
FusionReport fuseComponents(CalibratedComponents& calibrated, const ComponentStageInput& input);

}  // namespace KVT
