#pragma once

class OGRSpatialReference;

namespace KVT {

// Whether PROJ can carry heights of the system's vertical datum to its ellipsoid: true when
// one of the (non-ballpark) operations it knows for that is instantiable with the grids
// installed, and when it knows no such operation at all (nothing to miss).
bool verticalGridsUsable(const OGRSpatialReference& srs);

}  // namespace KVT
