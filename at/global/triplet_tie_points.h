#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "at/base/photo_triplets.h"
#include "at/global/keypoint_tables.h"
#include "at/global/observation.h"
#include "at/orientation/pair_refinement.h"
#include "data/calib.h"

namespace KVT {

// Tie points of an oriented component from the inlier triple matches of its triplets: matches
// sharing an observation are chained into tracks, and each track that sees every photo once and
// whose rays are not all within 1 degree is triangulated.

using Track = std::vector<Observation>;

// The tracks of the triple matches of the triplets whose first pair (i0, i1) is still an AT pair
// and whose three photos have poses: connected groups of observations (in order of first
// appearance), those with two observations in one photo dropped.
std::vector<Track> buildTripletTracks(
    const std::map<KVT::PhotoTriplet, std::vector<TripleMatch>>& tripletMatches,
    const KVT::Calib& at);

// The point of one track: triangulated from its observations (3 iterations) when two of its rays
// are more than 1 degree apart and the point lies in front of every camera; its measures in
// pixels (keypoint index, photo id, the keypoint's position with the lens distortion put back),
// in track order. Nothing for a track of one observation, or whose photo, pose, camera or
// keypoint is missing or not finite.
std::optional<KVT::CalibPoint> makeTiePoint(const KVT::Calib& at, const KeypointTable& keypoints,
                                            const Track& track);

// The points of the tracks that give one, and those tracks, aligned. Parallel over the tracks.
std::pair<std::vector<KVT::CalibPoint>, std::vector<Track>> makeTiePoints(
    const KVT::Calib& at, const KeypointTable& keypoints, const std::vector<Track>& tracks);

// Replaces the AT's tie points by the points of the tracks (none when the AT has no pose); the
// track list keeps the tracks that gave a point, in the points' order.
void replaceTiePoints(const KeypointTable& keypoints, std::vector<Track>& tracks, KVT::Calib& at);

// buildTripletTracks, then replaceTiePoints.
void buildTiePointsFromTriplets(
    const std::map<KVT::PhotoTriplet, std::vector<TripleMatch>>& tripletMatches, KVT::Calib& at,
    const KeypointTable& keypoints);

}  // namespace KVT
