#pragma once

// Fixtures shared by the tests that place views in space.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

// The surveyed camera of one photo of a photo set: a world point X projects to K R^T (X - C), so
// the columns of R are the camera's axes in world coordinates.
struct GroundTruthCamera {
  std::string photo;  // the file name without ".camera"
  Matrix_3 k;
  Matrix_3 r;
  KVT::Vec3 centre{0, 0, 0};
  int width = 0;
  int height = 0;
};

// Reads the "<photo>.camera" files of a ground-truth folder, sorted by photo name. Each holds K
// (three lines), one line of distortion, R (three lines), C, then the width and the height.
// Nothing when the folder cannot be listed or a file has another layout.
inline std::optional<std::vector<GroundTruthCamera>> readGroundTruthCameras(
    const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".camera") files.push_back(it->path());
  if (ec) return std::nullopt;
  std::sort(files.begin(), files.end());

  std::vector<GroundTruthCamera> cameras;
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
    if (lines.size() != 9) return std::nullopt;
    GroundTruthCamera c;
    c.photo = file.stem().string();
    std::istringstream numbers(lines[0] + ' ' + lines[1] + ' ' + lines[2] + ' ' + lines[4] + ' ' +
                               lines[5] + ' ' + lines[6] + ' ' + lines[7] + ' ' + lines[8]);
    numbers.imbue(std::locale::classic());
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) numbers >> c.k(row, col);
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) numbers >> c.r(row, col);
    numbers >> c.centre[0] >> c.centre[1] >> c.centre[2] >> c.width >> c.height;
    if (numbers.fail()) return std::nullopt;
    cameras.push_back(c);
  }
  return cameras;
}

// The rotation nearest to `m`, U V^T of its singular value decomposition: surveyed rotations are
// rounded to a few digits and are therefore only nearly orthonormal.
inline Matrix_3 nearestRotation(const Matrix_3& m) {
  Matrix_3 u, vt;
  KVT::Vec3 s;
  if (!m.svd(u, s, vt)) return Matrix_3();
  return u * vt;
}

// P = K R^T [I | -C] of a surveyed camera, with R made exactly orthonormal, times `scale`.
inline Affine_3 groundTruthProjection(const GroundTruthCamera& c, double scale = 1) {
  const Matrix_3 m = c.k * nearestRotation(c.r).transposed() * scale;
  const KVT::Vec3 t = m * c.centre;
  return Affine_3(m, {-t[0], -t[1], -t[2]});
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
