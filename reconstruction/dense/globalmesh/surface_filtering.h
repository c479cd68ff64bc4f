#pragma once

// Cleans an extracted surface and reduces the cloud to the points that meet it: triangles too
// large for their points' sampling are peeled off from the borders inwards, non-manifold vertices
// split, small components erased; then only the tracks whose accuracy interval along their normal
// meets a triangle are kept, with doubled accuracy. Progress on the standard output.

#include "data/tracks.h"
#include "reconstruction/dense/globalmesh/globalmesh_triangulation.h"
#include "reconstruction/dense/globalmesh/surface_filter_operations.h"

namespace lvx::reconstruction {

struct SurfaceFilterOptions {
  double spacing = 0;         // factor for triangles without a border edge; 0 tests none of them
  double bspacing = 0;        // factor for triangles at a border; both 0 (or less): no peeling
  long long component = 100;  // fewest vertices a component keeps; 0, 1 or less erase none
};

void filterSurface(GlobalMeshAPI::Polyhedron& mesh, KVT::VertexTrackMap& trackOf,
                   KVT::Tracks& tracks, const SurfaceFilterOptions& options);

}  // namespace lvx::reconstruction
