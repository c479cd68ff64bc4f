#pragma once

// The PLY form of a triangle mesh handed between the mesh tools: element "vertex" with x, y, z
// ("float", or "double" with double precision), then optional "accuracy" (float) and "type"
// (uchar); element "face" with the list "vertex_indices" (uchar count, int items). The textured
// form adds, between the two, element "uv" ("u", "v": float) and, per face, "material" (the
// texture map: "char", or "int" when a number does not fit) and the list "uv_indices" (uchar
// count, int items). One writer for every halfedge polyhedron type of the suite; the container
// file around it is savePolyhedronFile's.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/ply_stream.h"

namespace KVT {

struct PolyhedronPlyFormat {
  bool accuracy = false;  // an "accuracy" property after the coordinates
  bool type = false;      // a "type" property after that
  bool binary = true;     // binary in the host byte order, else ASCII (one record per line)
  bool doublePrecision = false;
  bool textured = false;      // the "uv" element and the face's texture properties
  bool wideMaterial = false;  // "material" as "int" rather than "char"
};

// The per-vertex values beside the point.
struct PolyhedronPlyVertexFields {
  float accuracy = 0;
  std::uint8_t type = 0;
};

// Record writer behind writePolyhedronPly. Prints "Output error" (error stream) when the header
// cannot be written, "Ply: I/O error" (error stream) when an ASCII record fails.
class PolyhedronPlyWriter {
 public:
  PolyhedronPlyWriter(std::ostream& out, const PolyhedronPlyFormat& format);
  bool writeHeader(std::uint64_t vertexCount, std::uint64_t facetCount, std::uint64_t uvCount = 0);
  void vertex(double x, double y, double z, const PolyhedronPlyVertexFields& fields);
  void uv(float u, float v);
  void facet(const std::int32_t* corners, std::size_t count);
  // A face with, in the textured form, its texture map and its coordinate indices.
  void texturedFacet(const std::int32_t* corners, std::size_t count, std::int32_t material,
                     const std::int32_t* uvs, std::size_t uvCount);
  // Flushes buffered records; true when the stream has not failed.
  bool finish();

 private:
  void flushBlock(std::size_t limit);
  template <class T>
  void append(T value) {
    block_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }

  std::ostream& out_;
  PolyhedronPlyFormat format_;
  PlyStream ply_;
  std::string block_;
};

// Writes the header and body of the polyhedron: vertices in vertex-list order (numbered by that
// order), facets in facet-list order with their corners along `next` from the reference halfedge.
// `fieldsOf(vertex handle)` gives a vertex's PolyhedronPlyVertexFields. False when the stream fails
// or a facet has more than 255 corners (with a message on the error stream). On success prints
// "<n> vertices, <m> facets" on the standard output.
template <class Polyhedron, class FieldsOf>
bool writePolyhedronPly(const Polyhedron& polyhedron, std::ostream& out,
                        const PolyhedronPlyFormat& format, const FieldsOf& fieldsOf) {
  for (auto f = polyhedron.facets_begin(); f != polyhedron.facets_end(); ++f) {
    if (f->facet_degree() > 255) {
      std::cerr << "Ply: a facet of " << f->facet_degree() << " corners cannot be written"
                << std::endl;
      return false;
    }
  }
  PolyhedronPlyWriter writer(out, format);
  if (!writer.writeHeader(polyhedron.size_of_vertices(), polyhedron.size_of_facets())) return false;
  std::unordered_map<const void*, std::int32_t> numbers;
  numbers.reserve(polyhedron.size_of_vertices());
  std::int32_t next = 0;
  for (auto v = polyhedron.vertices_begin(); v != polyhedron.vertices_end(); ++v) {
    numbers.emplace(&*v, next++);
    const auto& p = v->point();
    writer.vertex(p.x(), p.y(), p.z(), fieldsOf(v));
  }
  std::vector<std::int32_t> corners;
  for (auto f = polyhedron.facets_begin(); f != polyhedron.facets_end(); ++f) {
    corners.clear();
    auto h = f->facet_begin();
    do {
      corners.push_back(numbers.find(&*h->vertex())->second);
    } while (++h != f->facet_begin());
    writer.facet(corners.data(), corners.size());
  }
  if (!writer.finish()) return false;
  std::cout << polyhedron.size_of_vertices() << " vertices, " << polyhedron.size_of_facets()
            << " facets" << std::endl;
  return true;
}

// Saves a polyhedron file: prints "Saving polyhedron to \"<path>\"... " (standard output), refuses
// an extension other than "kvt" in any case ("Bad file extension"), and writes a container of type
// "ply" through its ".part" file with `writePly`, so that a failed write leaves the old file whole
// and no ".part" behind. "Cannot open \"<path>\"" when the file cannot be created. Messages on the
// error stream.
bool savePolyhedronFile(const std::filesystem::path& path,
                        const std::function<bool(std::ostream&)>& writePly);

}  // namespace KVT
