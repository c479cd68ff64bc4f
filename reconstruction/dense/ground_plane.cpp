#include "reconstruction/dense/ground_plane.h"

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "core/ransac_loop.h"

namespace lvx::reconstruction {
namespace {

struct Sample {
  double u, v, depth;
};

// Rounds enough to draw three samples on a plane that holds a tenth of them, with probability
// 0.99; the seed keeps the fit, and so the sweep, repeatable.
constexpr int kRounds = 4600;
constexpr double kMinShare = 0.1;
constexpr size_t kMinSamples = 64;

struct Support {
  size_t count = 0;
  double u = 0, v = 0;  // the mean pixel of the samples on the plane
};

Support supportOf(const std::vector<Sample>& samples, const InverseDepthPlane& plane,
                  double tolerance) {
  Support s;
  for (const Sample& p : samples)
    if (std::abs(p.depth * plane.at(p.u, p.v) - 1) <= tolerance) ++s.count, s.u += p.u, s.v += p.v;
  if (s.count > 0) s.u /= double(s.count), s.v /= double(s.count);
  return s;
}

// Whether, at the middle of its samples, the plane's depth changes over a window of `side` pixels
// by more than the confirmation's tolerance of three depth factors, relative to the depth: where
// it does not, a window facing the camera finds a depth within half of that at the window's middle,
// which the other view confirms as well as the plane's own.
bool slants(const InverseDepthPlane& plane, const Support& support, int side, double factor) {
  const double inverse = plane.at(support.u, support.v);
  return support.count > 0 && inverse > 0 &&
         std::hypot(plane.a, plane.b) / inverse * side > 3 * factor;
}

// The plane through three samples, nothing for three on a line.
std::optional<InverseDepthPlane> planeThrough(const std::array<Sample, 3>& s) {
  Eigen::Matrix3d m;
  Eigen::Vector3d inverse;
  for (int i = 0; i < 3; ++i) {
    m.row(i) << s[size_t(i)].u, s[size_t(i)].v, 1;
    inverse[i] = 1 / s[size_t(i)].depth;
  }
  const Eigen::FullPivLU<Eigen::Matrix3d> lu(m);
  if (!lu.isInvertible()) return std::nullopt;
  const Eigen::Vector3d x = lu.solve(inverse);
  return InverseDepthPlane{x[0], x[1], x[2]};
}

// The slanted plane most samples lie on.
struct PlaneEstimator {
  using Model = InverseDepthPlane;
  const std::vector<Sample>& samples;
  double tolerance, factor;
  int side;
  std::mt19937 random{20261228};
  size_t best = 0;

  void propose(std::vector<Model>& candidates) {
    std::uniform_int_distribution<size_t> pick(0, samples.size() - 1);
    const std::array<Sample, 3> drawn{samples[pick(random)], samples[pick(random)],
                                      samples[pick(random)]};
    if (const std::optional<Model> plane = planeThrough(drawn)) candidates.push_back(*plane);
  }
  bool accept(const Model& candidate) {
    const Support support = supportOf(samples, candidate, tolerance);
    if (support.count <= best || !slants(candidate, support, side, factor)) return false;
    best = support.count;
    return true;
  }
};

// The least-squares plane of the samples within the tolerance of `plane`, in relative depth.
InverseDepthPlane refit(const std::vector<Sample>& samples, const InverseDepthPlane& plane,
                        double tolerance) {
  Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
  Eigen::Vector3d right = Eigen::Vector3d::Zero();
  for (const Sample& s : samples) {
    if (std::abs(s.depth * plane.at(s.u, s.v) - 1) > tolerance) continue;
    // depth (a u + b v + c) = 1
    const Eigen::Vector3d row(s.depth * s.u, s.depth * s.v, s.depth);
    normal += row * row.transpose();
    right += row;
  }
  const Eigen::LDLT<Eigen::Matrix3d> ldlt(normal);
  if (ldlt.info() != Eigen::Success) return plane;
  const Eigen::Vector3d x = ldlt.solve(right);
  if (!x.allFinite()) return plane;
  return {x[0], x[1], x[2]};
}

// The plane moved onto a grid: its inverse depth at a fixed pixel of the bottom row (the middle,
// or the nearest corner where the middle does not see it) to a step of one depth factor, and its
// slope relative to that to a step that changes the depth over a window of `side` pixels by an
// eighth of one. Rounding in the depth map it was fitted to, which changes with the order the
// sweep adds its window samples in, then leaves the sweep's planes where they were.
InverseDepthPlane onGrid(const InverseDepthPlane& plane, int imageWidth, int imageHeight,
                         double factor, int side) {
  const double bottom = imageHeight - 0.5, right = imageWidth - 0.5;
  std::array<double, 2> at{imageWidth / 2.0 - 0.5, bottom};
  if (!(plane.at(at[0], at[1]) > 0))
    for (const std::array<double, 2> corner :
         {std::array<double, 2>{-0.5, bottom}, {right, bottom}, {-0.5, -0.5}, {right, -0.5}})
      if (plane.at(corner[0], corner[1]) > plane.at(at[0], at[1])) at = corner;
  const double inverse = plane.at(at[0], at[1]);
  if (!(inverse > 0)) return plane;
  const double step = factor / (8 * side), logStep = std::log1p(factor);
  const double a = step * std::round(plane.a / inverse / step),
               b = step * std::round(plane.b / inverse / step);
  const double c = std::exp(logStep * std::round(std::log(inverse) / logStep));
  return {c * a, c * b, c * (1 - a * at[0] - b * at[1])};
}

}  // namespace

std::optional<InverseDepthPlane> slantedGroundPlane(const KVT::Image<float>& depths, int imageWidth,
                                                    int imageHeight, double factor, int window) {
  const int dw = depths.width(), dh = depths.height();
  std::vector<Sample> samples;
  for (int y = dh / 2; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const double d = depths(x, y);
      if (d > 0 && std::isfinite(d))
        samples.push_back(
            {(x + 0.5) * imageWidth / dw - 0.5, (y + 0.5) * imageHeight / dh - 0.5, d});
    }
  if (samples.size() < kMinSamples || !(factor > 0)) return std::nullopt;
  const double tolerance = 3 * factor;
  const int side = 2 * window + 1;
  PlaneEstimator estimator{samples, tolerance, factor, side};
  const std::optional<InverseDepthPlane> found = KVT::runRansac(estimator, kRounds);
  if (!found || estimator.best < kMinSamples ||
      double(estimator.best) < kMinShare * double(samples.size()))
    return std::nullopt;
  const InverseDepthPlane plane = refit(samples, *found, tolerance);
  if (!slants(plane, supportOf(samples, plane, tolerance), side, factor)) return std::nullopt;
  return onGrid(plane, imageWidth, imageHeight, factor, side);
}

}  // namespace lvx::reconstruction
