/*
 * Polishes rough relative poses of photo pairs and triplets by bundle adjustment over points
 * seeded from keypoint matches. For a pair, a reversed baseline is caught both before and after
 * the adjustment. For a triplet, buildTripletHypothesis comes first, because two pair poses have
 * unrelated scales; estimateTripletPose then gates the matches against that hypothesis, adjusts
 * three poses together and counts inliers. The caller's best count passes through by reference, so
 * a hypothesis that cannot win is dropped before the costly adjustment. Projection matrices are 12
 * numbers, column by column.
 */
#include "at/orientation/pair_refinement.h"

#include "at/orientation/pair_refinement_internal.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "at/base/triangulation.h"
#include "at/orientation/bundle_adjustment.h"
#include "core/median.h"

namespace KVT {

// The argument is one degree in radians. Cosine falls as the angle grows, so a dot product of unit
// rays at or below this value means at least one degree between them.
const double minRayAngleCosine = std::cos(0.017453292519943295);

namespace {

using Matrix34 = std::array<double, 12>;

KVT::Vec3 unit(const KVT::Vec3& v) { return (1.0 / KVT::norm(v)) * v; }

// The direction, in the first photo's frame, of the ray of (x, y) in a photo with pose `pose`.
KVT::Vec3 rayOf(const KVT::RigidTransform& pose, const KVT::Vec2& p) {
  // A rotation's transpose is its inverse, so this turns the camera direction back into the first
  // photo's frame. The centre has no say in a direction.
  return unit(pose.rotation.transposed() * KVT::Vec3{p[0], p[1], 1.0});
}

bool isZero(const KVT::Vec3& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// Far along a ray: 100 baselines, or 1 without baseline.
double farDistance(const KVT::Vec3& baseline) {
  // Scaling with the baseline keeps the parallax of a far point near 1/100 radian, about 0.57
  // degrees, or less in any unit of length. A baseline of 2 gives 200.
  return isZero(baseline) ? 1.0 : 100 * KVT::norm(baseline);
}

struct Observation {
  const Matrix34* matrix;
  KVT::Vec2 point;
};

// Linear triangulation with 3 reweighting iterations; the smallest depth goes to `minDepth`.
std::optional<KVT::Vec3> triangulate(std::initializer_list<Observation> observations,
                                     double* minDepth = nullptr) {
  KVT::TriangulationInput input;
  for (const Observation& o : observations) {
    const Matrix34& p = *o.matrix;
    KVT::Affine_3 projection;
    for (int i = 0; i < 9; ++i) projection.matrix.elements()[i] = p[i];
    projection.translation = {p[9], p[10], p[11]};
    input.observations.push_back({projection, o.point});
  }
  const std::optional<KVT::Vec3> x = KVT::triangulatePoint(input, 3);
  if (x && minDepth) *minDepth = input.minDepth;
  return x;
}

// The third row of the matrix, found at 2, 5, 8 and 11 because the entries run column by column. A
// negative result means behind the camera.
double depthIn(const Matrix34& p, const KVT::Vec3& x) {
  return p[2] * x[0] + p[5] * x[1] + p[8] * x[2] + p[11];
}

double squaredDistance(const KVT::Vec2& a, const KVT::Vec2& b) {
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
}

KVT::Camera idealCamera() {
  KVT::Camera camera;
  camera.focalLength = 1;
  camera.aspectRatio = 1;
  camera.principalPoint = {0, 0};
  camera.directDistortion = true;
  return camera;
}

BundleAdjustmentOptions refinementOptions(bool optimizeRotation, double inlierThreshold) {
  BundleAdjustmentOptions options;
  options.optimizeRotation = optimizeRotation;
  options.optimizeCenter = true;
  options.inlierThreshold = inlierThreshold;
  options.parameterTolerance = 1e-4;
  return options;
}

}  // namespace

// Reversing the baseline and reflecting the points through the first centre gives the same images,
// so only the sign of the depths tells the two solutions apart. Expects at least two poses. The
// points themselves stay unreflected.
void mirrorSecondCentreIfBehind(std::vector<KVT::RigidTransform>& poses,
                                const std::vector<KVT::Vec3>& points) {
  const Matrix34 m0 = poses[0].toMatrix3x4(), m1 = poses[1].toMatrix3x4();
  std::size_t inFront = 0, behind = 0;
  for (const KVT::Vec3& x : points) {
    const double d0 = depthIn(m0, x), d1 = depthIn(m1, x);
    // Each comparison adds 0 or 1. Points with mixed signs or a zero depth count for neither side,
    // and a tie leaves the pose alone.
    inFront += d0 > 0 && d1 > 0;
    behind += d0 < 0 && d1 < 0;
  }
  if (inFront < behind) poses[1].center = 2.0 * poses[0].center - poses[1].center;
}

KVT::Vec2 projectWithMatrix(const std::array<double, 12>& p, const KVT::Vec3& x) {
  double depth = 0;
  return projectWithMatrixDepth(p, x, depth);
}

KVT::Vec2 projectWithMatrixDepth(const std::array<double, 12>& p, const KVT::Vec3& x,
                                 double& depth) {
  const double u = p[0] * x[0] + p[3] * x[1] + p[6] * x[2] + p[9];
  const double v = p[1] * x[0] + p[4] * x[1] + p[7] * x[2] + p[10];
  depth = depthIn(p, x);
  return {u / depth, v / depth};
}

namespace {

// The points of the pair under `pose`: triangulated where the rays part by more than 1 degree,
// far along both rays otherwise, kept in front of both cameras. Counts the triangulated points
// that lie behind both.
void seedPairPoints(const RelativePoseRansac& estimator, const KVT::RigidTransform& pose,
                    const std::vector<KeypointMatch>& matches, std::vector<KVT::Vec3>& points,
                    std::vector<PoseObservation>& observations, std::size_t& behindBoth) {
  const Matrix34 first = KVT::RigidTransform::identity().toMatrix3x4();
  const Matrix34 second = pose.toMatrix3x4();
  const double far = farDistance(pose.center);
  points.clear();
  observations.clear();
  behindBoth = 0;
  for (const KeypointMatch& m : matches) {
    const KVT::Vec2& p1 = (*estimator.keypoints1)[m.first];
    const KVT::Vec2& p2 = (*estimator.keypoints2)[m.second];
    const KVT::Vec3 r1 = unit({p1[0], p1[1], 1.0});
    const KVT::Vec3 r2 = rayOf(pose, p2);
    std::optional<KVT::Vec3> x;
    // Depth from nearly parallel rays is mostly noise. The midpoint of two far points still
    // carries the viewing direction, which helps to fix the rotation.
    if (KVT::dot(r1, r2) <= minRayAngleCosine)
      x = triangulate({{&first, p1}, {&second, p2}});
    else
      x = 0.5 * ((far * r1) + (pose.center + far * r2));
    if (!x) continue;
    const double d1 = (*x)[2], d2 = depthIn(second, *x);
    // Counted before the filter below, which would discard this evidence of a mirrored start.
    behindBoth += d1 < 0 && d2 < 0;
    // The negated form also drops NaN depths, which d1 <= 0 would let through.
    if (!(d1 > 0) || !(d2 > 0)) continue;
    const int index = static_cast<int>(points.size());
    points.push_back(*x);
    observations.push_back({p1, 0, index, 0});
    observations.push_back({p2, 1, index, 0});
  }
}

}  // namespace

std::optional<KVT::RigidTransform> estimatePairPose(const RelativePoseRansac& estimator,
                                                    const KVT::RigidTransform& pose,
                                                    const std::vector<KeypointMatch>& matches,
                                                    bool optimizeRotation) {
  std::vector<KVT::Vec3> points;
  std::vector<PoseObservation> observations;
  std::size_t behind = 0;
  KVT::RigidTransform start = pose;
  seedPairPoints(estimator, start, matches, points, observations, behind);
  // A start that sees most points behind both cameras is the mirror of the right one: the same
  // check as after the adjustment, made before seeding it.
  if (points.size() < behind) {
    // The first centre is the origin here, so negation is the full reflection. The points must be
    // seeded again, since the rays meet elsewhere from the new centre.
    start.center = -1.0 * start.center;
    seedPairPoints(estimator, start, matches, points, observations, behind);
  }
  if (points.empty()) return std::nullopt;

  std::vector<KVT::RigidTransform> poses{KVT::RigidTransform::identity(), start};
  std::vector<KVT::Camera> cameras{idealCamera()};
  // The geometric mean gives one loss scale for two photos: thresholds 0.001 and 0.004 give 0.002.
  const BundleAdjustmentOptions options =
      refinementOptions(optimizeRotation, std::sqrt(estimator.threshold1 * estimator.threshold2));
  if (runPoseBundleAdjustment(0, poses, points, cameras, observations, options, 50, false) < 0) {
    std::cerr << "Error: failed to optimize pose of pair with BA" << std::endl;
    return std::nullopt;
  }

  mirrorSecondCentreIfBehind(poses, points);
  // Composing with the inverse of the first pose restores the convention even if the adjustment
  // moved that pose.
  return poses[1].compose(poses[0].inverse());
}

std::optional<TripletHypothesis> buildTripletHypothesis(const TripletPoseEstimator& estimator,
                                                        int centre, KVT::RigidTransform p,
                                                        KVT::RigidTransform q,
                                                        const std::vector<TripleMatch>& matches) {
  if (centre < 0 || centre > 2) throw std::invalid_argument("buildTripletHypothesis: centre");
  // Without a baseline there is no depth to compare, so a zero centre skips the rescaling and its
  // minimum count, and goes straight to the change of frame.
  if (!isZero(p.center) && !isZero(q.center)) {
    const Matrix34 origin = KVT::RigidTransform::identity().toMatrix3x4();
    const Matrix34 mp = p.toMatrix3x4(), mq = q.toMatrix3x4();
    const std::vector<KVT::Vec2>* sets[3] = {estimator.keypoints1, estimator.keypoints2,
                                             estimator.keypoints3};
    // The photos of P and Q: the other two, lower first.
    const int pi = centre == 0 ? 1 : 0;
    // Centre 0 leaves photos 1 and 2, centre 1 leaves 0 and 2, centre 2 leaves 0 and 1. The switch
    // at the end relies on this order.
    const int qi = centre == 2 ? 1 : 2;
    std::vector<double> ratios;
    for (const TripleMatch& t : matches) {
      const std::uint32_t index[3] = {t.first, t.second, t.third};
      const KVT::Vec2& pc = (*sets[centre])[index[centre]];
      const KVT::Vec2& pp = (*sets[pi])[index[pi]];
      const KVT::Vec2& pq = (*sets[qi])[index[qi]];
      const KVT::Vec3 rc = unit({pc[0], pc[1], 1.0});
      // Depths of one point in the centre photo, v from P and w from Q. Their true value is the
      // same, so v / w compares the two scales: 30 against 10 means P's baseline is three times
      // too long beside Q's.
      std::optional<double> v, w;
      if (KVT::dot(rc, rayOf(p, pp)) < minRayAngleCosine)
        if (const auto x = triangulate({{&origin, pc}, {&mp, pp}})) v = (*x)[2];
      if (KVT::dot(rc, rayOf(q, pq)) < minRayAngleCosine)
        if (const auto x = triangulate({{&origin, pc}, {&mq, pq}})) w = (*x)[2];
      // If one pose alone gives a depth, the other's baseline looks negligible and the ratio goes
      // to an extreme: 0 speaks for collapsing Q, the largest double for collapsing P. With
      // neither depth the match has no vote.
      if (v && w)
        ratios.push_back(*v / *w);
      else if (v)
        ratios.push_back(0);
      else if (w)
        ratios.push_back(std::numeric_limits<double>::max());
    }
    if (ratios.size() < estimator.minTripleMatches) return std::nullopt;
    const double m = ratios.empty() ? 1.0 : KVT::median(ratios);
    // The first two tests match the extremes stored above exactly. Otherwise the longer baseline
    // shrinks: m = 4 scales P by 0.25, m = 0.25 scales Q by 0.25.
    if (m == 0)
      q.center = {0, 0, 0};
    else if (m == std::numeric_limits<double>::max())
      p.center = {0, 0, 0};
    else if (m > 1)
      p.center = (1 / m) * p.center;
    else if (m < 1)
      q.center = m * q.center;
  }
  // For centres 1 and 2, P's inverse is the centre photo relative to photo 0, and Q applied after
  // it is Q's photo relative to photo 0. With centre 2, Q's photo is photo 1, so the two results
  // trade places.
  switch (centre) {
    case 0:
      return TripletHypothesis{p, q};
    case 1:
      return TripletHypothesis{p.inverse(), q.compose(p.inverse())};
    default:
      return TripletHypothesis{q.compose(p.inverse()), p.inverse()};
  }
}

std::optional<TripletEstimate> estimateTripletPose(const TripletPoseEstimator& estimator,
                                                   const TripletHypothesis& hypothesis,
                                                   const std::vector<KeypointMatch>& matches12,
                                                   const std::vector<KeypointMatch>& matches13,
                                                   const std::vector<KeypointMatch>& matches23,
                                                   const std::vector<TripleMatch>& triples,
                                                   std::uint64_t& best, double gate) {
  const KVT::RigidTransform poses0[3] = {KVT::RigidTransform::identity(), hypothesis.first,
                                         hypothesis.second};
  const KVT::Vec3& c1 = hypothesis.first.center;
  const KVT::Vec3& c2 = hypothesis.second.center;
  if (isZero(c1) && isZero(c2)) return std::nullopt;
  const std::vector<KVT::Vec2>* sets[3] = {estimator.keypoints1, estimator.keypoints2,
                                           estimator.keypoints3};
  // Distances are compared squared, so the factor is squared too: gate 2 and threshold 0.002 give
  // 4 * 0.000004 = 0.000016.
  const double gates[3] = {gate * gate * estimator.squaredThreshold1,
                           gate * gate * estimator.squaredThreshold2,
                           gate * gate * estimator.squaredThreshold3};
  const Matrix34 matrices[3] = {poses0[0].toMatrix3x4(), poses0[1].toMatrix3x4(),
                                poses0[2].toMatrix3x4()};

  std::vector<KVT::Vec3> points;
  std::vector<PoseObservation> observations;
  // accepted[i] belongs to points[i], because triples are stored before any pair point. The inlier
  // count at the end depends on it.
  std::vector<TripleMatch> accepted;
  // Keypoint pairs of the accepted triple matches (1-2, 1-3, 2-3), sorted once they are all in.
  std::vector<KeypointMatch> used[3];
  points.reserve(triples.size());
  observations.reserve(3 * triples.size());
  accepted.reserve(triples.size());
  for (const TripleMatch& t : triples) {
    const std::uint32_t index[3] = {t.first, t.second, t.third};
    KVT::Vec2 p[3];
    KVT::Vec3 r[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = (*sets[k])[index[k]];
      r[k] = rayOf(poses0[k], p[k]);
    }
    if (!(KVT::dot(r[0], r[1]) <= minRayAngleCosine || KVT::dot(r[0], r[2]) <= minRayAngleCosine ||
          KVT::dot(r[1], r[2]) <= minRayAngleCosine))
      continue;
    double minDepth = 0;
    const auto x =
        triangulate({{&matrices[0], p[0]}, {&matrices[1], p[1]}, {&matrices[2], p[2]}}, &minDepth);
    if (!x) continue;
    bool fits = true;
    for (int k = 0; k < 3 && fits; ++k)
      fits = squaredDistance(p[k], projectWithMatrix(matrices[k], *x)) <= gates[k];
    if (!fits || !(minDepth > 0)) continue;
    const int point = static_cast<int>(points.size());
    points.push_back(*x);
    for (int k = 0; k < 3; ++k) observations.push_back({p[k], k, point, 0});
    accepted.push_back(t);
    used[0].push_back({t.first, t.second});
    used[1].push_back({t.first, t.third});
    used[2].push_back({t.second, t.third});
  }
  // The inliers are among the accepted matches: a hypothesis that accepts no more than the best
  // has inliers cannot beat it, and needs no adjustment.
  if (accepted.size() < estimator.minTripleMatches || accepted.size() <= best) return std::nullopt;

  const struct {
    const std::vector<KeypointMatch>* matches;
    int a, b;
    double far;
  } lists[3] = {{&matches12, 0, 1, farDistance(c1)},
                {&matches13, 0, 2, farDistance(c2)},
                {&matches23, 1, 2, farDistance(c2 - c1)}};
  for (int l = 0; l < 3; ++l) {
    std::sort(used[l].begin(), used[l].end());
    const int a = lists[l].a, b = lists[l].b;
    for (const KeypointMatch& m : *lists[l].matches) {
      // The keypoints of an accepted triple already have a three-view point, and adding the pair
      // would weigh them twice. Pairs from rejected triples still get a chance here.
      if (std::binary_search(used[l].begin(), used[l].end(), m)) continue;
      const KVT::Vec2& pa = (*sets[a])[m.first];
      const KVT::Vec2& pb = (*sets[b])[m.second];
      const KVT::Vec3 ra = rayOf(poses0[a], pa), rb = rayOf(poses0[b], pb);
      std::optional<KVT::Vec3> x;
      if (KVT::dot(ra, rb) <= minRayAngleCosine)
        x = triangulate({{&matrices[a], pa}, {&matrices[b], pb}});
      else
        x = 0.5 * ((poses0[a].center + lists[l].far * ra) + (poses0[b].center + lists[l].far * rb));
      if (!x) continue;
      double da = 0, db = 0;
      const KVT::Vec2 qa = projectWithMatrixDepth(matrices[a], *x, da);
      const KVT::Vec2 qb = projectWithMatrixDepth(matrices[b], *x, db);
      // Applies to far midpoints as well as triangulated points, so a pair match the hypothesis
      // cannot explain stays out of the adjustment.
      if (!(squaredDistance(pa, qa) <= gates[a] && squaredDistance(pb, qb) <= gates[b] && da > 0 &&
            db > 0))
        continue;
      const int point = static_cast<int>(points.size());
      points.push_back(*x);
      observations.push_back({pa, a, point, 0});
      observations.push_back({pb, b, point, 0});
    }
  }

  std::vector<KVT::RigidTransform> poses(poses0, poses0 + 3);
  std::vector<KVT::Camera> cameras{idealCamera()};
  const BundleAdjustmentOptions options = refinementOptions(
      true, std::cbrt(estimator.threshold1 * estimator.threshold2 * estimator.threshold3));
  if (runPoseBundleAdjustment(0, poses, points, cameras, observations, options, 50, false) < 0) {
    std::cerr << "Error: failed to optimize pose of triplet with BA" << std::endl;
    return std::nullopt;
  }

  const Matrix34 adjusted[3] = {poses[0].toMatrix3x4(), poses[1].toMatrix3x4(),
                                poses[2].toMatrix3x4()};
  // The plain thresholds, without the gate factor: matches let in loosely must fit strictly once
  // the poses are refined.
  const double squared[3] = {estimator.squaredThreshold1, estimator.squaredThreshold2,
                             estimator.squaredThreshold3};
  TripletEstimate estimate;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    const std::uint32_t index[3] = {accepted[i].first, accepted[i].second, accepted[i].third};
    bool inlier = true;
    for (int k = 0; k < 3 && inlier; ++k) {
      double depth = 0;
      const KVT::Vec2 q = projectWithMatrixDepth(adjusted[k], points[i], depth);
      inlier = squaredDistance((*sets[k])[index[k]], q) <= squared[k] && depth > 0;
    }
    if (inlier) estimate.inliers.push_back(accepted[i]);
  }
  // A tie loses, so best changes only when a better estimate is returned.
  if (!(estimate.inliers.size() > best)) return std::nullopt;
  best = estimate.inliers.size();
  const KVT::RigidTransform back = poses[0].inverse();
  estimate.pose2 = poses[1].compose(back);
  estimate.pose3 = poses[2].compose(back);
  return estimate;
}

}  // namespace KVT
