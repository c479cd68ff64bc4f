#pragma once

#include <optional>

#include "at/base/keypoint_match.h"
#include "core/matrix3.h"
#include "data/distortion.h"

namespace KVT {

// 3x3 transfer models M with (x2, y2, 1) ~ M (x1, y1, 1), fitted to ranges of correspondences in
// normalised coordinates after moving each point set to zero mean and unit root-mean-square
// coordinate. Nothing (never an exception) when the fit is impossible.

// The similarity that normalises a point set: T = [[1/s, 0, -mx/s], [0, 1/s, -my/s], [0, 0, 1]]
// with mean (mx, my) and s = sqrt(sum of squared distances to the mean / 2N).
struct NormalizingTransform {
  KVT::Matrix_3 transform;
  KVT::Vec2 mean{0, 0};
  double scale = 0;
};
// For the first points (x1, y1) and for the second points (x2, y2) of a non-empty range.
NormalizingTransform normalizingTransformFirst(const PointCorrespondence* first,
                                               const PointCorrespondence* last);
NormalizingTransform normalizingTransformSecond(const PointCorrespondence* first,
                                                const PointCorrespondence* last);

// A homography from four or more correspondences (normalised direct linear transform), signed so
// that every first point has a non-negative third coordinate. Nothing for fewer than four, for a
// system of rank below 8 (three collinear points of four), for points that straddle the line the
// homography sends to infinity, and for point sets without spread or with non-finite coordinates.
std::optional<KVT::Matrix_3> solveFourPoint(const PointCorrespondence* first,
                                            const PointCorrespondence* last);

// An affine map (third row 0, 0, 1) from three or more correspondences: exact for three, least
// squares for more. Nothing for fewer than three, for three collinear first points (system
// determinant below 1e-10), and for point sets without spread or with non-finite coordinates.
std::optional<KVT::Matrix_3> solveAffine(const PointCorrespondence* first,
                                         const PointCorrespondence* last);

}  // namespace KVT
