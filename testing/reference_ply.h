#pragma once

// The reference programs' PLY output (binary or text) as CGAL points and triangles, for the
// benchmarks' distance measures.

#include <CGAL/IO/PLY.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <vector>

namespace lvx::testing {

// The vertices of `file`; empty when it cannot be read.
template <class Kernel>
std::vector<typename Kernel::Point_3> readPlyPoints(const std::filesystem::path& file) {
  std::vector<typename Kernel::Point_3> points;
  std::vector<std::vector<std::size_t>> polygons;
  std::ifstream in(file, std::ios::binary);
  if (!in || !CGAL::IO::read_PLY(in, points, polygons)) points.clear();
  return points;
}

// The triangles of `file` (other polygons left out); empty when it cannot be read.
template <class Kernel>
std::vector<typename Kernel::Triangle_3> readPlyTriangles(const std::filesystem::path& file) {
  std::vector<typename Kernel::Point_3> points;
  std::vector<std::vector<std::size_t>> polygons;
  std::ifstream in(file, std::ios::binary);
  std::vector<typename Kernel::Triangle_3> triangles;
  if (!in || !CGAL::IO::read_PLY(in, points, polygons)) return triangles;
  for (const auto& p : polygons)
    if (p.size() == 3) triangles.emplace_back(points[p[0]], points[p[1]], points[p[2]]);
  return triangles;
}

}  // namespace lvx::testing
