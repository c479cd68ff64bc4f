#pragma once

// Fixtures shared by the tests that place views in space.

#include <cstdint>

#include "data/view.h"

namespace lvx::testing {

// A view of `size` x `size` pixels at `centre` whose projection is `m` applied after moving the
// centre to the origin: with a rotation for `m` it looks along the rotation's third row.
inline KVT::View viewAt(std::int32_t id, const KVT::Vec3& centre, const Matrix_3& m, int size) {
  KVT::View v;
  v.id = id;
  v.imageRectangle = KVT::Box2i(0, 0, size - 1, size - 1);
  const KVT::Vec3 t = m * centre;
  v.setProjection(Affine_3(m, {-t[0], -t[1], -t[2]}));
  return v;
}

}  // namespace lvx::testing
