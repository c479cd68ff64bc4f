/*
 * Treats a point as unset when all three coordinates equal zero.
 */
#include "at/base/tool_values.h"

namespace KVT {

bool isPointSet(const Vec3& point) { return !(point[0] == 0 && point[1] == 0 && point[2] == 0); }

}  // namespace KVT
