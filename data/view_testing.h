#pragma once

// Fixtures shared by the tests that place views in space.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/view.h"
#include "testing/ground_truth.h"

namespace lvx::testing {

// A view of `size` x `size` pixels at `centre` whose projection is `m` applied after moving the
// centre to the origin: with a rotation for `m` it looks along the rotation's third row.
// An RGB image whose channels all vary across it, black at (0, 0): (7 x, 13 y, x + y) modulo 256.
inline KVT::Image<KVT::RGB<unsigned char>> colourPattern(int width, int height) {
  KVT::Image<KVT::RGB<unsigned char>> image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image(x, y) = {static_cast<unsigned char>(x * 7), static_cast<unsigned char>(y * 13),
                     static_cast<unsigned char>(x + y)};
  return image;
}

inline KVT::View viewAt(std::int32_t id, const KVT::Vec3& centre, const KVT::Matrix_3& m,
                        int size) {
  KVT::View v;
  v.id = id;
  v.imageRectangle = KVT::Box2i(0, 0, size - 1, size - 1);
  const KVT::Vec3 t = m * centre;
  v.setProjection(KVT::Affine_3(m, {-t[0], -t[1], -t[2]}));
  return v;
}

// The surveyed camera of one photo of a photo set: a world point X projects to K R^T (X - C), so
// the columns of R are the camera's axes in world coordinates.
struct GroundTruthCamera {
  std::string photo;  // the file name without ".camera"
  KVT::Matrix_3 k;
  KVT::Matrix_3 r;
  KVT::Vec3 centre{0, 0, 0};
  int width = 0;
  int height = 0;
};

// The surveyed cameras of a ground-truth folder as matrices; nothing when it cannot be read.
inline std::optional<std::vector<GroundTruthCamera>> readGroundTruthCameras(
    const std::filesystem::path& folder) {
  const auto surveyed = readSurveyedCameras(folder);
  if (!surveyed) return std::nullopt;
  std::vector<GroundTruthCamera> cameras;
  for (const SurveyedCamera& s : *surveyed) {
    GroundTruthCamera c;
    c.photo = s.photo;
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) {
        c.k(row, col) = s.K[row][col];
        c.r(row, col) = s.R[row][col];
      }
    c.centre = {s.C[0], s.C[1], s.C[2]};
    c.width = s.width;
    c.height = s.height;
    cameras.push_back(c);
  }
  return cameras;
}

// The rotation nearest to `m`, U V^T of its singular value decomposition: surveyed rotations are
// rounded to a few digits and are therefore only nearly orthonormal.
inline KVT::Matrix_3 nearestRotation(const KVT::Matrix_3& m) {
  KVT::Matrix_3 u, vt;
  KVT::Vec3 s;
  if (!m.svd(u, s, vt)) return KVT::Matrix_3();
  return u * vt;
}

// P = K R^T [I | -C] of a surveyed camera, with R made exactly orthonormal, times `scale`.
inline KVT::Affine_3 groundTruthProjection(const GroundTruthCamera& c, double scale = 1) {
  const KVT::Matrix_3 m = c.k * nearestRotation(c.r).transposed() * scale;
  const KVT::Vec3 t = m * c.centre;
  return KVT::Affine_3(m, {-t[0], -t[1], -t[2]});
}

// The view of the whole photo of a surveyed camera.
inline KVT::View groundTruthView(std::int32_t id, const GroundTruthCamera& c) {
  KVT::View v;
  v.id = id;
  v.imageRectangle = KVT::Box2i(0, 0, c.width - 1, c.height - 1);
  v.setProjection(groundTruthProjection(c));
  return v;
}

}  // namespace lvx::testing
