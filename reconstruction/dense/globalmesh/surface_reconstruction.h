#pragma once

// The first surface of a dense cloud: the track positions inside the region are tetrahedralized
// (closed by the corners of a box), every facet gets a quality cost and every cell and facet the
// visibility evidence of the lines of sight, the cells are labelled inside or outside by a minimum
// cut, and the facets between the two become the mesh, whose vertices take the accuracy and type
// of their tracks. Progress on the standard output.

#include <vector>

#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/region.h"
#include "reconstruction/dense/globalmesh/globalmesh_triangulation.h"
#include "reconstruction/dense/globalmesh/surface_filter_operations.h"

namespace lvx::reconstruction {

struct SurfaceReconstructionOptions {
  double smooth = 1;  // weight of the circumsphere quality cost with `old`
  bool old = false;   // the circumsphere cost instead of the area per local sampling
  int threads = 1;    // of the per-track thread pools
};

// The Delaunay tetrahedralization of the track positions inside the region, in one spatially
// sorted range insertion; each vertex is named by the last track at its position, as inserting
// the tracks one by one in order would name it. Returns each track's vertex, null outside the
// region.
std::vector<GlobalMeshTriangulation::Vertex_handle> tetrahedralize(const KVT::Tracks& tracks,
                                                                   const KVT::Region& region,
                                                                   GlobalMeshTriangulation& tr);

// Replaces `mesh` and `trackOf` (mesh vertex to track index). With at most 2 tracks, or none in
// the region, both come out empty.
void reconstructSurface(const KVT::Views& views, const KVT::Tracks& tracks,
                        const KVT::Region& region, const SurfaceReconstructionOptions& options,
                        GlobalMeshAPI::Polyhedron& mesh, KVT::VertexTrackMap& trackOf);

}  // namespace lvx::reconstruction
