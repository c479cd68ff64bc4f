#pragma once

// The halfedge polyhedron of a geometry touch-up: read from OBJ, written as PLY into a container.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <ostream>

#include <CGAL/Polyhedron_3.h>
#include <CGAL/Polyhedron_items_with_id_3.h>
#include <CGAL/Simple_cartesian.h>

namespace KVT {

using TouchupKernel = CGAL::Simple_cartesian<double>;
// Vertices carry their position in the vertex list as id (set by the import), so that writers
// number them without a lookup table. A class rather than an alias, so that holders declare it
// without CGAL.
class TouchupPolyhedron
    : public CGAL::Polyhedron_3<TouchupKernel, CGAL::Polyhedron_items_with_id_3> {
 public:
  using Base = CGAL::Polyhedron_3<TouchupKernel, CGAL::Polyhedron_items_with_id_3>;
  using Base::Base;
};

// Reads an OBJ file (extension "obj") into the polyhedron, replacing what it held. Facets that a
// halfedge structure cannot hold (a repeated vertex, a duplicate, a non-manifold join) and facet
// statements of other than 3 or 4 references are dropped with a warning; a reference to a vertex
// that does not exist, a reference that is not a number, a vertex without three finite
// coordinates, or a result that fails the validity test make the import fail. Progress on the
// standard output, messages on the error stream.
bool importPolyhedron(TouchupPolyhedron& polyhedron, const std::filesystem::path& path);
bool importPolyhedron(TouchupPolyhedron& polyhedron, std::istream& input);

// The PLY header and body: "vertex" with x, y, z ("float", or "double" with double precision,
// ASCII with 9 or 17 significant digits), optional "accuracy" and "type"; "face" with the list
// "vertex_indices" (uchar count, int items). False when the stream fails or a facet has more than
// 255 corners.
bool writePolyhedronPly(const TouchupPolyhedron& polyhedron, std::ostream& out, bool withAccuracy,
                        bool withType, bool binary, bool doublePrecision);
// Writes the polyhedron into a container of type "ply" at a ".kvt" path, through its ".part"
// file: a failed write leaves the previous file whole. "Saving polyhedron to "<path>"... " on the
// standard output; "Bad file extension" or "Cannot open "<path>"" on the error stream.
bool savePolyhedron(const TouchupPolyhedron& polyhedron, const std::filesystem::path& path,
                    bool binary, bool doublePrecision);

}  // namespace KVT
