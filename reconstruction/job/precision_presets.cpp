/*
 * Each lookup names one option, its parameter group and four presets, and hands them to presetOr,
 * which picks the user's value or the preset. The export tolerance and the final mesh's file name
 * both build on the same min_mipmap lookup, so a user's level moves the two together. Nothing is
 * kept between calls.
 */
#include "reconstruction/job/precision_presets.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace lvx::reconstruction {

namespace {

// The user's value of the option in the group when set there, else the precision's preset
// (Medium, High, Highest, Ultra).
template <class T, class Group>
T presetOr(const std::optional<Group>& group, const char* name, const T (&presets)[4],
           Precision precision) {
  std::optional<T> user;
  // T is deduced from the literals of the preset list: {1, 0, 0, 0} reads the option with getInt,
  // {2.0, 1.0, 1.0, 0.5} with getDouble.
  if constexpr (std::is_same_v<T, int>) {
    if (group) user = group->getInt(name);
  } else {
    if (group) user = group->getDouble(name);
  }
  // Returned before the precision is looked at, so an unknown precision throws only when a preset
  // is needed.
  if (user) return *user;
  const int index = static_cast<int>(precision);
  if (index < 0 || index > 3) throw std::invalid_argument("unknown geometry precision");
  return presets[index];
}

}  // namespace

double precisionSampling(Precision p, const lvx::jobs::ReconsParams& params) {
  return presetOr(params.sharedRecons, "sampling", {2.0, 1.0, 1.0, 0.5}, p);
}
int precisionMipmap(Precision p, const lvx::jobs::ReconsParams& params) {
  return presetOr(params.extractCloud, "mipmap", {1, 0, 0, 0}, p);
}
int precisionLevel(Precision p, const lvx::jobs::ReconsParams& params) {
  return presetOr(params.extractCloud, "level", {4, 5, 5, 5}, p);
}
double precisionSubSampling(Precision p, const lvx::jobs::ReconsParams& params) {
  return presetOr(params.extractCloud, "sub_sampling", {2.0, 1.0, 1.0, 1.0}, p);
}
int precisionMinMipmap(Precision p, const lvx::jobs::ReconsParams& params) {
  return presetOr(params.refineMesh, "min_mipmap", {1, 0, 0, 0}, p);
}
int precisionMaxMipmap(Precision p, const lvx::jobs::ReconsParams& params) {
  return presetOr(params.refineMesh, "max_mipmap", {3, 3, 3, 3}, p);
}
double precisionSubdivide(Precision p, const lvx::jobs::ReconsParams& params) {
  return presetOr(params.refineMesh, "subdivide", {10.0, 10.0, 10.0, 5.0}, p);
}
double precisionTolerance(Precision p, const lvx::jobs::ReconsParams& params) {
  return presetOr(params.sharedRecons, "tolerance", {1.0, 1.0, 0.5, 0.25}, p);
}

double exportTolerance(Precision precision, const lvx::jobs::ReconsParams& params) {
  const int k = precisionMinMipmap(precision, params);
  // 2^|k| by repeated squaring, exact for every power a double holds.
  double factor = 1, base = 2;
  // Each set bit of |k| multiplies in its power: for k = 5, binary 101, the factor takes 2 and
  // then 16, giving 32. For k = 0 the loop does not run and the factor stays 1.
  for (unsigned long n = static_cast<unsigned long>(std::labs(static_cast<long>(k))); n;
       n >>= 1, base *= base)
    if (n & 1) factor *= base;
  const double tolerance = precisionTolerance(precision, params);
  return k < 0 ? tolerance / factor : tolerance * factor;
}

std::string refinedMeshFileName(int level) { return "refined_" + std::to_string(level) + ".kvt"; }

std::string finalRefinedMeshFileName(Precision precision, const lvx::jobs::ReconsParams& params) {
  return refinedMeshFileName(precisionMinMipmap(precision, params));
}

std::string geometryFileName() { return "geometry.kvt"; }
std::string texturedGeometryFileName() { return "textured_geometry.kvt"; }

}  // namespace lvx::reconstruction
