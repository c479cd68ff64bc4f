#pragma once

// The visibility cloud of a tile reduced to the points whose normal segment meets the mesh to be
// textured, so that the visibility step checks facets only against points that lie on them.

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>

#include <vector>

#include "data/tracks.h"
#include "geodesy/box_types.h"

namespace KVT {

using FacetTriangleList = std::vector<Triangle3>;
using FacetTree = CGAL::AABB_tree<CGAL::AABB_traits<
    GeoKernel, CGAL::AABB_triangle_primitive<GeoKernel, FacetTriangleList::const_iterator>>>;

// Keeps, in their order, the points whose segment from p - a n to p + a n (position p, normal n,
// accuracy a) meets a triangle of the tree; keeps none when the tree is empty. Runs in parallel.
void filterVisibilityCloudByMesh(Tracks& cloud, const FacetTree& tree);

}  // namespace KVT
