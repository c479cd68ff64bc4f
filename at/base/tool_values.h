#pragma once

// Values the AT tools read and check alike.

#include "core/matrix3.h"

namespace KVT {

// The largest grid size the keypoint thinning accepts.
constexpr int kMaxGridSize = 1000;

// Whether a centre has been set: some coordinate differs from 0 (NaN counts as different).
bool isPointSet(const Vec3& point);

}  // namespace KVT
