#pragma once

#include "core/rigid_transform.h"

namespace KVT {

class Calib;
struct Photo;

// The tilt factor of a photo for the detector, from the direction of its viewing axis in the
// local east-north-up frame of its geocentric centre: the cosine of its tilt (limited to [0.5, 2])
// across the north axis, or its inverse along the north axis; 1 below about 10 degrees, and for
// photos without camera or pose, with an unknown orientation, at the origin or not geocentric.
float automaticTilt(const Calib& at, const Photo& photo);

}  // namespace KVT
