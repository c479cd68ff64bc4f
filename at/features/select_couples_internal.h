#pragma once

// The geometry and vote stages of SelectCouples, for the tool and its tests.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "at/features/keypoint_set.h"
#include "core/matrix3.h"
#include "data/pair_selection.h"

namespace KVT {

class Calib;
struct Photo;

// The viewing pyramid of a photo: the apex (its centre), the four corners of the image at unit
// depth in world coordinates, and the four side planes (normal, offset) whose non-negative side
// holds the inside.
struct CameraFrustum {
  Vec3 apex{0, 0, 0};
  std::array<Vec3, 4> corners{};
  std::array<std::array<double, 4>, 4> planes{};  // n . x + d >= 0 inside
};

// The frustum of a photo whose pose is defined (rotation not all zero, centre not at the origin);
// nothing otherwise, or when its camera or pose is missing or its calibration is singular.
std::optional<CameraFrustum> cameraFrustum(const Calib& at, const Photo& photo);

// Whether B's apex lies inside A or A's inside B, or an edge ray of B meets a side face of A.
bool frustumsIntersect(const CameraFrustum& a, const CameraFrustum& b);

// The keypoints of one type of all photos: the set, the first row and count of each photo, the
// photo (position) of each row.
struct PooledKeypoints {
  KeypointSet set;
  std::vector<std::size_t> firstRow, count;
  std::vector<std::uint32_t> photoOfRow;
};

// Loads one type of every photo's keypoint file into the pool, with the "Loading keys... " line
// and its progress display on the standard output. False after "Cannot load" and the path on the
// error stream when a file cannot be read.
bool poolKeypoints(const Calib& at, int type, int maxKeys, int gridSize, PooledKeypoints& pool);

// Adds to votesBy[i][g] the votes that photo i's keypoints give to photo g: the nearest
// neighbour of another photo gives nbNeighbors votes, the next one one less, at most nbNeighbors
// of them count; neighbours of the same photo give nothing. One photo per parallel iteration.
void voteForNeighbours(const PooledKeypoints& pool, const DescriptorIndex& index, int nbNeighbors,
                       std::vector<std::vector<double>>& votesBy);

// The link weights of all photo pairs (by position): the smaller of the two directions' votes over
// both keypoint types, 0 below nbMatches; with the progress lines of the vote selection. False
// when a keypoint file cannot be read (after its "Cannot load" line).
bool computeLinkWeights(const Calib& at, int nbKeysMax, int gridSize, int nbNeighbors,
                        int nbMatches, PairScores& weights);

}  // namespace KVT
