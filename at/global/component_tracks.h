#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <vector>

#include "at/global/keypoint_tables.h"
#include "data/calib.h"

namespace KVT {

// An oriented component of the orientation tool and the tracks that carry it to the neighbouring
// photos. Track measures hold keypoint positions in normalised undistorted coordinates (the units
// of the keypoint table), not pixels.

// An oriented component: its AT, its multi-view tracks (triangulated, seen in three photos or more)
// and its two-view tracks (pairwise matches waiting for enough oriented photos).
struct DurevEZComponent {
  KVT::Calib at;
  std::vector<KVT::CalibPoint> tracksL3;
  std::vector<KVT::CalibPoint> tracksL2;

  // Moves every two-view track with at least 3 measures on photos of the AT with a pose (posed
  // measures) to the multi-view tracks when triangulateRobust succeeds on those measures; its
  // other measures follow the kept ones. Two-view tracks left without measures are removed.
  // `ratio` is the pixel threshold ratio of the image size. Returns the number of tracks moved.
  std::size_t triangulatePendingTracks(double ratio);

  // Robust triangulation of a track whose measures are all posed: the best of 16 trials on two
  // random measures (drawRandomSubset), scored by the squared reprojection errors within each
  // measure's threshold, then the point of its inliers and a last check of each. On success the
  // track has its new position and only the measures that passed; false when fewer than 3 remain
  // or an inlier lies behind its camera (the position may then have changed, the measures not).
  bool triangulateRobust(KVT::CalibPoint& track, double ratio) const;

  // The point triangulated (3 iterations) from the measures of the given indices through their
  // photos' camera frames (mounting after pose, no intrinsics: the measures are normalised);
  // nothing when the rays define no point.
  std::optional<KVT::Vec3> triangulateFromMeasures(const KVT::CalibPoint& track,
                                                   const std::set<int>& indices) const;

  // Whether the point lies strictly in front of the camera of measure j's photo.
  bool isInFront(const KVT::CalibPoint& track, std::size_t j, const KVT::Vec3& point) const;
};

// Whether the more photos of the two ATs lie in the first.
bool hasMorePhotos(const DurevEZComponent& a, const DurevEZComponent& b);

// The multi-view tracks of an oriented component: its tie points extended by the pairwise matches
// of the whole block. A match joins an observation of a tie point when the other photo is outside
// the component, or when the tie point reprojects into the other keypoint within
// max(2, ratio x the larger image side) pixels; a tie point never takes a second keypoint of a
// photo it already sees, and tie points joined by matches stay apart. Tracks of at least 3
// measures, at their tie point's position; `tracks` is replaced.
void computeTracksL3(const KVT::Calib& component, const KeypointTable& keypoints,
                     const MatchTable& matches, std::vector<KVT::CalibPoint>& tracks, double ratio);

// The two-view tracks: groups of matches that touch no observation of the multi-view tracks and
// see each photo once, at position zero; `tracks` is replaced.
void computeTracksL2(const KeypointTable& keypoints, const MatchTable& matches,
                     const std::vector<KVT::CalibPoint>& tracksL3,
                     std::vector<KVT::CalibPoint>& tracks);

// Removes from every track the measures of photos absent from the collection; measures keep
// their order and tracks left with few or none stay.
void restrictTracksToPhotos(const KVT::IndexedVector<KVT::Photo>& photos,
                            std::vector<KVT::CalibPoint>& tracks);

// Turns normalised undistorted measures into pixels through their photos' cameras (lens
// distortion put back) and drops the measures of photos that the AT lacks, or whose camera it
// lacks; points left with fewer than 2 measures are removed.
void measuresToPixels(const KVT::Calib& at, std::vector<KVT::CalibPoint>& points);

}  // namespace KVT
