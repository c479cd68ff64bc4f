#pragma once

// A view from where no photo stood: a photo's camera carried about the point it looks at, as a
// user turns a model in a viewer to see its relief.

#include "core/matrix3.h"
#include "data/tracks.h"
#include "data/views.h"

namespace KVT {

// The mean of the views' upward image directions in the world: a camera held upright has its
// image rows across the vertical. (0, 0, 1) for no view.
Vec3 upOfViews(const Views& views);

// The rotation by `radians` about the unit `axis`.
Matrix_3 rotationAbout(const Vec3& axis, double radians);

// The point the view looks at: its optical axis at the median depth of the tie points it sees,
// or at the middle of its depth range when it sees none.
Vec3 lookedAtPoint(const View& view, const Tracks& tiePoints);

// The view's camera carried by the rotation about `pivot`, so that it still looks at the pivot,
// with a depth range from a twentieth to twenty times its distance to it; no images.
View turnedView(const View& view, const Vec3& pivot, const Matrix_3& rotation);

}  // namespace KVT
