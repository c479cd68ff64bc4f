#include "reconstruction/job/precision_presets.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace lvx::reconstruction {

namespace {

// Presets by precision index: Medium, High, Highest, Ultra.
template <class T>
using Presets = T[4];

template <class T>
T preset(const Presets<T>& values, Precision precision) {
  const int index = static_cast<int>(precision);
  if (index < 0 || index > 3) throw std::invalid_argument("unknown geometry precision");
  return values[index];
}

template <class Group>
std::optional<int> userInt(const std::optional<Group>& group, const char* name) {
  return group ? group->getInt(name) : std::nullopt;
}

template <class Group>
std::optional<double> userDouble(const std::optional<Group>& group, const char* name) {
  return group ? group->getDouble(name) : std::nullopt;
}

}  // namespace

double precisionSampling(Precision precision, const ReconsParams& params) {
  static const Presets<double> values = {2.0, 1.0, 1.0, 0.5};
  return userDouble(params.sharedRecons, "sampling").value_or(preset(values, precision));
}

int precisionMipmap(Precision precision, const ReconsParams& params) {
  static const Presets<int> values = {1, 0, 0, 0};
  return userInt(params.extractCloud, "mipmap").value_or(preset(values, precision));
}

int precisionLevel(Precision precision, const ReconsParams& params) {
  static const Presets<int> values = {4, 5, 5, 5};
  return userInt(params.extractCloud, "level").value_or(preset(values, precision));
}

double precisionSubSampling(Precision precision, const ReconsParams& params) {
  static const Presets<double> values = {2.0, 1.0, 1.0, 1.0};
  return userDouble(params.extractCloud, "sub_sampling").value_or(preset(values, precision));
}

int precisionMinMipmap(Precision precision, const ReconsParams& params) {
  static const Presets<int> values = {1, 0, 0, 0};
  return userInt(params.refineMesh, "min_mipmap").value_or(preset(values, precision));
}

int precisionMaxMipmap(Precision precision, const ReconsParams& params) {
  static const Presets<int> values = {3, 3, 3, 3};
  return userInt(params.refineMesh, "max_mipmap").value_or(preset(values, precision));
}

double precisionSubdivide(Precision precision, const ReconsParams& params) {
  static const Presets<double> values = {10, 10, 10, 5};
  return userDouble(params.refineMesh, "subdivide").value_or(preset(values, precision));
}

double precisionTolerance(Precision precision, const ReconsParams& params) {
  static const Presets<double> values = {1.0, 1.0, 0.5, 0.25};
  return userDouble(params.sharedRecons, "tolerance").value_or(preset(values, precision));
}

double exportTolerance(Precision precision, const ReconsParams& params) {
  const int k = precisionMinMipmap(precision, params);
  // 2^|k| by repeated squaring, exact for every power a double holds.
  double factor = 1, base = 2;
  for (unsigned long n = static_cast<unsigned long>(std::labs(static_cast<long>(k))); n;
       n >>= 1, base *= base)
    if (n & 1) factor *= base;
  const double tolerance = precisionTolerance(precision, params);
  return k < 0 ? tolerance / factor : tolerance * factor;
}

std::string refinedMeshFileName(int level) { return "refined_" + std::to_string(level) + ".kvt"; }

std::string finalRefinedMeshFileName(Precision precision, const ReconsParams& params) {
  return refinedMeshFileName(precisionMinMipmap(precision, params));
}

std::string geometryFileName() { return "geometry.kvt"; }
std::string texturedGeometryFileName() { return "textured_geometry.kvt"; }

}  // namespace lvx::reconstruction
