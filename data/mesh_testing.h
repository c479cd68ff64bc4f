#pragma once

// Fixtures shared by the mesh tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "data/mesh.h"
#include "testing/capture.h"

namespace lvx::testing {

// A smooth picture, so that JPEG keeps it close.
inline KVT::Image<KVT::RGB<unsigned char>> gradient(int width, int height, int seed) {
  KVT::Image<KVT::RGB<unsigned char>> image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image(x, y) = {static_cast<unsigned char>(seed + 4 * x),
                     static_cast<unsigned char>(60 + 3 * y),
                     static_cast<unsigned char>(200 - seed)};
  return image;
}

// Two textured quads split in three triangles and one quad face, with two materials; every
// coordinate is exact in float and in 8 decimal digits. Faces are in material order, as the OBJ
// writer groups them.
inline KVT::Mesh sampleMesh() {
  KVT::Mesh mesh;
  mesh.jpegQuality = 98;
  mesh.positions = {{0, 0, 0}, {1.5, 0, 0.25}, {1.5, 2, -0.5}, {0, 2, 1000.125}, {3, 1, 7}};
  mesh.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.75}};
  mesh.faces = {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}, {0, 1, 4, 3}};
  mesh.faceUVs = {{0, 1, 2}, {0, 2, 3}, {}, {0, 1, 4, 3}};
  mesh.faceMaterials = {0, 0, 0, 1};
  mesh.materials.resize(2);
  mesh.materials[0].colour = {255, 128, 0};
  mesh.materials[0].texture = gradient(16, 8, 10);
  mesh.materials[0].textureWidth = 16;
  mesh.materials[0].textureHeight = 8;
  mesh.materials[1].colour = {51, 102, 204};
  mesh.materials[1].texture = gradient(8, 24, 90);
  mesh.materials[1].textureWidth = 8;
  mesh.materials[1].textureHeight = 24;
  return mesh;
}

inline void expectSameTexture(const KVT::Image<KVT::RGB<unsigned char>>& a,
                              const KVT::Image<KVT::RGB<unsigned char>>& b) {
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      worst = std::max(worst, std::abs(a(x, y).r - b(x, y).r));
      worst = std::max(worst, std::abs(a(x, y).g - b(x, y).g));
      worst = std::max(worst, std::abs(a(x, y).b - b(x, y).b));
    }
  EXPECT_LE(worst, 12) << "texture pixels differ beyond JPEG loss";
}

// Expects an independent reader's `points` and `polygons` to be the positions and faces of
// `mesh`: to the bit when `exact`, else within a few units in the last place.
template <class Point>
void expectReaderAgrees(const std::vector<Point>& points,
                        const std::vector<std::vector<std::size_t>>& polygons,
                        const KVT::Mesh& mesh, bool exact) {
  ASSERT_EQ(points.size(), mesh.positions.size());
  for (size_t i = 0; i < points.size(); ++i) {
    if (exact) {
      EXPECT_EQ(points[i].x(), mesh.positions[i][0]);
      EXPECT_EQ(points[i].y(), mesh.positions[i][1]);
      EXPECT_EQ(points[i].z(), mesh.positions[i][2]);
    } else {
      EXPECT_DOUBLE_EQ(points[i].x(), mesh.positions[i][0]);
      EXPECT_DOUBLE_EQ(points[i].y(), mesh.positions[i][1]);
      EXPECT_DOUBLE_EQ(points[i].z(), mesh.positions[i][2]);
    }
  }
  ASSERT_EQ(polygons.size(), mesh.faces.size());
  for (size_t i = 0; i < polygons.size(); ++i)
    EXPECT_EQ(std::vector<uint32_t>(polygons[i].begin(), polygons[i].end()), mesh.faces[i]);
}

}  // namespace lvx::testing
