#pragma once

// The view of a surveyed photo, for tests that hand the survey's cameras to the reconstruction
// tools.

#include "core/affine3.h"
#include "core/matrix3.h"
#include "data/view.h"
#include "testing/ground_truth.h"

namespace lvx::testing {

// P = K [R^T | -R^T C], the whole photo, depths 1 to 100.
inline KVT::View surveyedView(int id, const SurveyedCamera& c) {
  KVT::Matrix_3 kr;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += c.K[i][k] * c.R[j][k];
      kr(i, j) = s;
    }
  const KVT::Vec3 t = kr * KVT::Vec3{c.C[0], c.C[1], c.C[2]};
  KVT::View v;
  v.id = id;
  v.imageName = c.photo;
  v.imageRectangle = KVT::Box2i(0, 0, c.width - 1, c.height - 1);
  v.nearDepth = 1;
  v.farDepth = 100;
  v.setProjection(KVT::Affine_3(kr, {-t[0], -t[1], -t[2]}));
  return v;
}

}  // namespace lvx::testing
