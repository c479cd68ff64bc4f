/*
 * Finds the closest orthogonal matrix by dropping the singular values, screening the entries first
 * so that NaN or infinity never reaches the decomposition.
 */
#include "at/orientation/nearest_rotation.h"

#include <cmath>
#include <limits>

namespace KVT {

KVT::Matrix_3 nearestRotationMatrix(const KVT::Matrix_3& m) {
  bool finite = true;
  for (double v : m.elements()) finite = finite && std::isfinite(v);
  KVT::Matrix_3 u;
  KVT::Matrix_3 vt;
  KVT::Vec3 s{};
  if (!finite || !m.svd(u, s, vt)) {
    KVT::Matrix_3 undefined;
    undefined.elements().fill(std::numeric_limits<double>::quiet_NaN());
    return undefined;
  }
  return u * vt;
}

}  // namespace KVT
