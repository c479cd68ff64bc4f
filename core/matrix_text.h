#pragma once

#include <istream>
#include <ostream>

#include "core/affine3.h"

namespace KVT {

// Text forms of the matrix types, following the CGAL input/output mode of the stream.
// ASCII (the only mode the system's files use): the elements row by row separated by single
// spaces, `Matrix_3` as m00 m01 m02 m10 ... m22 and `Affine_3` as m00 m01 m02 t0 m10 ... t2,
// with the stream's current number formatting. Binary: the raw doubles in host byte order,
// storage order (column by column), then t for `Affine_3`. Pretty: a readable form for
// printing only; reading in pretty mode is refused.
std::ostream& operator<<(std::ostream& os, const Matrix_3& m);
std::istream& operator>>(std::istream& is, Matrix_3& m);
std::ostream& operator<<(std::ostream& os, const Affine_3& p);
std::istream& operator>>(std::istream& is, Affine_3& p);

}  // namespace KVT
