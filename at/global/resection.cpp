/*
 * Estimates a camera pose from 2D-3D correspondences and splits a projection matrix into
 * calibration, rotation and translation. ResectionProblem prepares unit bearings; random triples
 * of them go through solveP3P, whose quartic yields up to four usable poses, and P3PEstimator
 * scores each resulting matrix against all correspondences. Degenerate geometry is partly rejected
 * early and partly carried along as NaN until finite() or the scoring discards it. Sampling draws
 * on the global state of rand(), so results repeat only for the same seed and the same sequence of
 * calls.
 */
#include "at/global/resection.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/ransac_loop.h"

namespace KVT {

namespace {

// A zero vector gives NaN components. The collinearity test in solveP3P keeps this from happening
// in the world-side frame.
Vec3 normalized(const Vec3& v) {
  const double n = KVT::norm(v);
  return {v[0] / n, v[1] / n, v[2] / n};
}

bool finite(const KVT::Affine_3& p) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (!std::isfinite(p(r, c))) return false;
    }
  }
  return true;
}

}  // namespace

ResectionProblem::ResectionProblem(std::vector<KVT::Vec2> observations,
                                   std::vector<KVT::Vec3> points, const KVT::Matrix_3& k)
    : observations_(std::move(observations)), points_(std::move(points)), k_(k) {
  // The check reads the members because the parameters have already been moved from.
  if (observations_.size() != points_.size()) {
    throw std::invalid_argument("Resection with unequal numbers of observations and points");
  }
  const std::optional<KVT::Matrix_3> inverse = k.inverse();
  regularK_ = inverse.has_value();
  // An infinite or NaN entry also makes K unusable, even if an inverse was returned.
  for (double v : k.elements()) regularK_ = regularK_ && std::isfinite(v);
  bearings_.reserve(observations_.size());
  for (const KVT::Vec2& x : observations_) {
    if (!regularK_) {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      // NaN placeholders keep bearings_ the same length as the other two lists, so one index
      // serves all three.
      bearings_.push_back({nan, nan, nan});
      continue;
    }
    bearings_.push_back(normalized(*inverse * Vec3{x[0], x[1], 1.0}));
  }
}

double ResectionProblem::reprojectionError(std::size_t j, const KVT::Affine_3& p) const {
  const Vec3 h = p.apply(points_[j]);
  // A point with h[2] = 0 gives an infinite or NaN error; neither is below a finite threshold, so
  // accept() counts it as an outlier.
  const double du = h[0] / h[2] - observations_[j][0];
  const double dv = h[1] / h[2] - observations_[j][1];
  return std::sqrt(du * du + dv * dv);
}

// Shifting x by b / (4a) removes the cubic term and leaves z^4 + alpha z^2 + beta z + gamma; y
// solves the resolvent cubic, and w splits the quartic into two quadratics. The leading
// coefficient must not be zero. For x^4 + 1: alpha = beta = 0, gamma = 1, p = -1, q = 0, y = 1, w
// = sqrt(2), and the real parts are +-0.7071.
std::array<double, 4> solveQuartic(double a4, double a3, double a2, double a1, double a0) {
  using Complex = std::complex<double>;
  const double a = a4, b = a3, c = a2, d = a1, e = a0;
  const double a_2 = a * a, b_2 = b * b, b_3 = b_2 * b, b_4 = b_3 * b;
  const double alpha = -3.0 * b_2 / (8.0 * a_2) + c / a;
  const double beta = b_3 / (8.0 * a_2 * a) - b * c / (2.0 * a_2) + d / a;
  const double gamma =
      -3.0 * b_4 / (256.0 * a_2 * a_2) + b_2 * c / (16.0 * a_2 * a) - b * d / (4.0 * a_2) + e / a;
  const double alpha_2 = alpha * alpha;
  const double p = -alpha_2 / 12.0 - gamma;
  const double q = -alpha_2 * alpha / 108.0 + alpha * gamma / 3.0 - beta * beta / 8.0;
  const Complex r = -q / 2.0 + std::sqrt(Complex(q * q / 4.0 + p * p * p / 27.0));
  const Complex u = std::pow(r, 1.0 / 3.0);
  // When u is zero the usual formula would divide by it, so the cube root of q is used instead.
  const Complex y = u == 0.0 ? -5.0 * alpha / 6.0 - std::pow(Complex(q), 1.0 / 3.0)
                             : -5.0 * alpha / 6.0 - p / (3.0 * u) + u;
  const Complex w = std::sqrt(alpha + 2.0 * y);
  const Complex plus = std::sqrt(-(3.0 * alpha + 2.0 * y + 2.0 * beta / w));
  const Complex minus = std::sqrt(-(3.0 * alpha + 2.0 * y - 2.0 * beta / w));
  const double shift = -b / (4.0 * a);
  return {shift + ((w + plus) / 2.0).real(), shift + ((w - plus) / 2.0).real(),
          shift + ((-w + minus) / 2.0).real(), shift + ((-w - minus) / 2.0).real()};
}

bool solveP3P(const std::array<KVT::Vec3, 3>& bearings, const std::array<KVT::Vec3, 3>& points,
              std::array<P3PSolution, 4>& solutions) {
  Vec3 f1 = bearings[0], f2 = bearings[1];
  const Vec3& f3 = bearings[2];
  Vec3 p1 = points[0], p2 = points[1];
  const Vec3& p3 = points[2];
  // Collinear points would make x2 zero below, and with it the quartic's leading coefficient a4.
  if (KVT::norm(KVT::cross(p2 - p1, p3 - p1)) == 0.0) return false;

  // Camera-side frame with the third bearing on the negative z side.
  auto cameraFrame = [&](Vec3& f3Frame) {
    const Vec3 e1 = f1;
    const Vec3 e3 = normalized(KVT::cross(f1, f2));
    const Vec3 e2 = KVT::cross(e3, e1);
    const KVT::Matrix_3 t =
        KVT::Matrix_3::fromRows(e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], e3[0], e3[1], e3[2]);
    f3Frame = t * f3;
    return t;
  };
  Vec3 f3Frame;
  KVT::Matrix_3 t = cameraFrame(f3Frame);
  // Swapping the first two bearings reverses e3 and so the sign of the third bearing's z. The
  // points must be swapped along with them to keep each bearing paired with its point.
  if (f3Frame[2] > 0.0) {
    std::swap(f1, f2);
    std::swap(p1, p2);
    t = cameraFrame(f3Frame);
  }

  // World-side frame.
  const Vec3 n1 = normalized(p2 - p1);
  const Vec3 n3 = normalized(KVT::cross(n1, p3 - p1));
  const Vec3 n2 = KVT::cross(n3, n1);
  const KVT::Matrix_3 n =
      KVT::Matrix_3::fromRows(n1[0], n1[1], n1[2], n2[0], n2[1], n2[2], n3[0], n3[1], n3[2]);
  const Vec3 p3Frame = n * (p3 - p1);
  const double x1 = p3Frame[0], x2 = p3Frame[1];  // p1 and p2 of the formulas
  const double d12 = KVT::norm(p2 - p1);
  const double phi1 = f3Frame[0] / f3Frame[2];
  const double phi2 = f3Frame[1] / f3Frame[2];
  const double cosBeta = KVT::dot(f1, f2);
  // b is the cotangent of the angle between f1 and f2, its sign taken from the cosine. For cosBeta
  // = 0.6: 1 / 0.64 - 1 = 0.5625, so b = 0.75 = 0.6 / 0.8.
  double b = std::sqrt(1.0 / (1.0 - cosBeta * cosBeta) - 1.0);
  if (cosBeta < 0.0) b = -b;

  const double phi1_2 = phi1 * phi1, phi2_2 = phi2 * phi2;
  const double x1_2 = x1 * x1, x1_3 = x1_2 * x1, x1_4 = x1_3 * x1;
  const double x2_2 = x2 * x2, x2_3 = x2_2 * x2, x2_4 = x2_3 * x2;
  const double d12_2 = d12 * d12, b_2 = b * b;
  const double a4 = -phi2_2 * x2_4 - phi1_2 * x2_4 - x2_4;
  const double a3 =
      2.0 * x2_3 * d12 * b + 2.0 * phi2_2 * x2_3 * d12 * b - 2.0 * phi1 * phi2 * x2_3 * d12;
  const double a2 = -phi2_2 * x2_2 * x1_2 - phi2_2 * x2_2 * d12_2 * b_2 - phi2_2 * x2_2 * d12_2 +
                    phi2_2 * x2_4 + phi1_2 * x2_4 + 2.0 * x1 * x2_2 * d12 +
                    2.0 * phi1 * phi2 * x1 * x2_2 * d12 * b - phi1_2 * x1_2 * x2_2 +
                    2.0 * phi2_2 * x1 * x2_2 * d12 - x2_2 * d12_2 * b_2 - 2.0 * x1_2 * x2_2;
  const double a1 = 2.0 * x1_2 * x2 * d12 * b + 2.0 * phi1 * phi2 * x2_3 * d12 -
                    2.0 * phi2_2 * x2_3 * d12 * b - 2.0 * x1 * x2 * d12_2 * b;
  const double a0 = -2.0 * phi1 * phi2 * x1 * x2_2 * d12 * b + phi2_2 * x2_2 * d12_2 +
                    2.0 * x1_3 * d12 - x1_2 * d12_2 + phi2_2 * x1_2 * x2_2 - x1_4 -
                    2.0 * phi2_2 * x1 * x2_2 * d12 + phi1_2 * x1_2 * x2_2 +
                    phi2_2 * x2_2 * d12_2 * b_2;
  const std::array<double, 4> roots = solveQuartic(a4, a3, a2, a1, a0);

  for (int s = 0; s < 4; ++s) {
    const double cosTheta = roots[static_cast<std::size_t>(s)];
    double sinTheta = std::sqrt(1.0 - cosTheta * cosTheta);
    // The real part of a complex root may exceed 1 in magnitude, which makes the square root NaN.
    // Zero keeps the slot filled; such a spurious pose is left for the scoring to reject.
    if (!std::isfinite(sinTheta)) sinTheta = 0.0;
    const double cotAlpha =
        (b * d12 - cosTheta * x2 - phi1 * x1 / phi2) / (x1 - cosTheta * phi1 * x2 / phi2 - d12);
    const double sinAlpha = std::sqrt(1.0 / (cotAlpha * cotAlpha + 1.0));
    double cosAlpha = std::sqrt(1.0 - sinAlpha * sinAlpha);
    if (cotAlpha < 0.0) cosAlpha = -cosAlpha;
    // By the law of sines d12 * k is the distance from p1 to the camera centre, and the vector
    // multiplied by it in `local` is a unit direction.
    const double k = sinAlpha * b + cosAlpha;
    const Vec3 local{d12 * cosAlpha * k, d12 * sinAlpha * cosTheta * k,
                     d12 * sinAlpha * sinTheta * k};
    const KVT::Matrix_3 q = KVT::Matrix_3::fromRows(
        -cosAlpha, -sinAlpha * cosTheta, -sinAlpha * sinTheta, sinAlpha, -cosAlpha * cosTheta,
        -cosAlpha * sinTheta, 0.0, -sinTheta, cosTheta);
    P3PSolution& solution = solutions[static_cast<std::size_t>(s)];
    solution.center = p1 + n.transposed() * local;
    // Read from the right: n takes world directions into the world-side frame, q turns them into
    // the camera-side frame, and the transpose of t leads back to the camera frame.
    solution.rotation = t.transposed() * q * n;
  }
  return true;
}

std::vector<KVT::Affine_3> solveResectionSample(const ResectionProblem& problem,
                                                const std::array<std::size_t, 3>& sample) {
  std::array<Vec3, 3> bearings, points;
  for (std::size_t i = 0; i < 3; ++i) {
    bearings[i] = problem.bearings()[sample[i]];
    points[i] = problem.points()[sample[i]];
  }
  if (points[0] == points[1] || points[1] == points[2] || points[0] == points[2]) return {};
  std::array<P3PSolution, 4> solutions;
  if (!solveP3P(bearings, points, solutions)) return {};
  std::vector<KVT::Affine_3> candidates;
  for (const P3PSolution& s : solutions) {
    const Vec3 rc = s.rotation * s.center;
    const KVT::Affine_3 candidate =
        problem.k() * KVT::Affine_3(s.rotation, {-rc[0], -rc[1], -rc[2]});
    if (finite(candidate)) candidates.push_back(candidate);
  }
  return candidates;
}

// Repeated draws are discarded and drawn again, so the loop can end only if n is at least k;
// resectP3PMsac ensures this by requiring three correspondences.
void drawDistinctRandomIndices(std::size_t k, std::size_t n, std::vector<std::size_t>& indices) {
  indices.clear();
  while (indices.size() < k) {
    const std::size_t r = static_cast<std::size_t>(std::rand()) % n;
    if (std::find(indices.begin(), indices.end(), r) == indices.end()) indices.push_back(r);
  }
}

namespace {

// Three distinct points through the P3P solver; candidates scored by their truncated
// reprojection cost (MSAC).
struct P3PEstimator {
  using Model = KVT::Affine_3;
  const ResectionProblem& problem;
  double threshold;
  std::vector<std::uint64_t>* inliers;
  double bestCost = std::numeric_limits<double>::infinity();
  std::vector<std::size_t> sample{};
  std::vector<std::uint64_t> candidateInliers{};

  void propose(std::vector<Model>& candidates) {
    drawDistinctRandomIndices(3, problem.size(), sample);
    const std::vector<KVT::Affine_3> solutions =
        solveResectionSample(problem, {sample[0], sample[1], sample[2]});
    candidates.insert(candidates.end(), solutions.begin(), solutions.end());
  }

  // Scores one candidate and reports whether it beats all earlier ones. With threshold 1 and
  // errors 0.2, 0.5 and 3 the cost is 0.2 + 0.5 + 1 = 1.7 and the inliers are 0 and 1.
  bool accept(const Model& p) {
    double cost = 0.0;
    candidateInliers.clear();
    for (std::size_t j = 0; j < problem.size(); ++j) {
      const double e = problem.reprojectionError(j, p);
      if (e < threshold) {
        cost += e;
        candidateInliers.push_back(j);
      } else {
        cost += threshold;
      }
    }
    // Strict comparison keeps the earlier candidate on a tie, and the negated form also rejects a
    // NaN cost.
    if (!(cost < bestCost)) return false;
    bestCost = cost;
    // The swap happens only on success, so the caller's list belongs to the best candidate; the
    // old buffer is reused for the next one.
    if (inliers) inliers->swap(candidateInliers);
    return true;
  }
};

}  // namespace

std::optional<KVT::Affine_3> resectP3PMsac(const ResectionProblem& problem, const double& threshold,
                                           std::vector<std::uint64_t>* inliers, int iterations) {
  // Emptying comes before the early return so that no entries of an earlier call survive a
  // failure.
  if (inliers) inliers->clear();
  if (problem.size() < 3 || !problem.hasRegularK()) return std::nullopt;
  P3PEstimator estimator{problem, threshold, inliers};
  return runRansac(estimator, iterations);
}

std::optional<ProjectionDecomposition> decomposeProjectionMatrix(const KVT::Affine_3& p) {
  KVT::Matrix_3 m = p.matrix;
  KVT::Matrix_3 qx = KVT::Matrix_3::identity(), qy = KVT::Matrix_3::identity(),
                qz = KVT::Matrix_3::identity();
  // Each rotation mixes two columns to zero one entry below the diagonal. A last row (0, 3, 4)
  // gives r = 5, c = -0.8, s = 0.6: entry (2, 1) becomes -2.4 + 2.4 = 0 and entry (2, 2) becomes
  // -5, a sign corrected further down.
  if (m(2, 1) != 0.0) {
    const double r = std::sqrt(m(2, 1) * m(2, 1) + m(2, 2) * m(2, 2));
    const double c = -m(2, 2) / r, s = m(2, 1) / r;
    qx = KVT::Matrix_3::fromRows(1, 0, 0, 0, c, -s, 0, s, c);
    m = m * qx;
  }
  if (m(2, 0) != 0.0) {
    const double r = std::sqrt(m(2, 0) * m(2, 0) + m(2, 2) * m(2, 2));
    const double c = m(2, 2) / r, s = m(2, 0) / r;
    qy = KVT::Matrix_3::fromRows(c, 0, s, 0, 1, 0, -s, 0, c);
    m = m * qy;
  }
  // This must come last: columns 0 and 1 now both have a zero in the last row, so mixing them
  // leaves that row intact.
  if (m(1, 0) != 0.0) {
    const double r = std::sqrt(m(1, 0) * m(1, 0) + m(1, 1) * m(1, 1));
    const double c = -m(1, 1) / r, s = m(1, 0) / r;
    qz = KVT::Matrix_3::fromRows(c, -s, 0, s, c, 0, 0, 0, 1);
    m = m * qz;
  }
  ProjectionDecomposition d;
  d.k = m;
  d.rotation = (qx * qy * qz).transposed();
  if (d.k(2, 2) < 0.0) {
    d.k = d.k * -1.0;
    d.rotation = d.rotation * -1.0;
  }
  // Negating a column of K together with the same row of R leaves their product unchanged.
  for (int axis : {1, 0}) {
    if (d.k(axis, axis) < 0.0) {
      for (int r = 0; r < 3; ++r) d.k(r, axis) = -d.k(r, axis);
      for (int c = 0; c < 3; ++c) d.rotation(axis, c) = -d.rotation(axis, c);
    }
  }
  const std::optional<KVT::Matrix_3> kInverse = d.k.inverse();
  if (!kInverse) return std::nullopt;
  // K still carries the scale of P here, so that scale cancels. For P = 2 K [R | t] this gives t;
  // with K normalised beforehand it would give 2t.
  d.translation = *kInverse * p.translation;
  // A negative determinant means P had a negative scale; rotation and translation change sign
  // together, since P is defined only up to a factor.
  if (d.rotation.determinant() < 0.0) {
    d.rotation = d.rotation * -1.0;
    d.translation = -1.0 * d.translation;
  }
  d.k = d.k * (1.0 / d.k(2, 2));
  return d;
}

}  // namespace KVT
