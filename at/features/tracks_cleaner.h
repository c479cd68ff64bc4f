#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/affine3.h"
#include "data/distortion.h"

namespace KVT {

class Calib;
struct CalibPoint;
struct Camera;
struct Pose;
struct Photo;

// Triangulates every tie point (track) of an AT from its image measures, classifies it and keeps
// the valid ones, on a pool of worker threads (one task per track). The AT must outlive the
// cleaner; while it runs, only the tie points change.
class TracksCleaner {
 public:
  enum TrackStatus : std::int32_t {
    kValid = 0,
    kTooShort = 1,
    kInconsistent = 2,
    kUntriangulable = 3,
    kIllConditioned = 4,
    kPhotoOutlier = 5,  // never given; its count is printed all the same
  };

  // `threads` below 1 counts as 1.
  TracksCleaner(Calib& at, int threads);

  // Prints "[Triangulating tracks] - ", classifies every track, prints the count and the time,
  // keeps the valid tracks in their order, then prints "*Tracks: <before> -> <after>" and one
  // count line per status, all on the standard output.
  void triangulateTracks(double minAngleDegrees, double thresholdRatio, int minMeasures);

  // The task of one track: its status; the track's position and measures may change.
  TrackStatus triangulateTrack(CalibPoint& track, double cosMinAngle, double thresholdRatio,
                               int minMeasures) const;
  // Removes every measure of a photo measured more than once in the track; true when any went.
  static bool removeInconsistentMeasures(CalibPoint& track);
  // Triangulates from all measures and stores the position; false when no point is defined.
  bool triangulateAll(CalibPoint& track) const;
  // Robust triangulation from samples of two measures; stores the position and keeps the inlier
  // measures. False when it fails (see the class's source for the rule).
  bool triangulateRobust(CalibPoint& track, double thresholdRatio) const;
  std::optional<Vec3> triangulateFromMeasures(const CalibPoint& track,
                                              const std::vector<std::size_t>& measures) const;
  // The measure's viewing ray in world orientation (not normalised).
  Vec3 rayDirection(const CalibPoint& track, std::size_t measure) const;
  double rayAngleCosine(const CalibPoint& track, std::size_t i, std::size_t j) const;
  bool isInFront(const CalibPoint& track, std::size_t measure, const Vec3& point) const;

 private:
  // What a measure needs of its photo, resolved once per run.
  struct PhotoGeometry {
    const Photo* photo;
    const Camera* camera;
    const Pose* pose;
    KVT::Affine_3 projection;
  };
  const PhotoGeometry* geometry(std::int32_t photoId) const;
  // The measure's pixel error to the point's projection and whether the point lies in front.
  bool reproject(const CalibPoint& track, std::size_t measure, const Vec3& point,
                 double& squaredError) const;
  double pixelThreshold(const CalibPoint& track, std::size_t measure, double ratio) const;

  Calib& at_;
  int threads_;
  std::unordered_map<std::int32_t, PhotoGeometry> photos_;
};

}  // namespace KVT
