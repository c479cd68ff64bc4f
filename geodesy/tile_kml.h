#pragma once

#include <ostream>
#include <string>

#include "geodesy/box_types.h"

namespace KVT {

class SRSTransformation;

// KML 2.2 export of tile footprints: the head once, one placemark per tile, then the foot. The
// transformation carries tile boxes to geographic WGS84. Names and descriptions are UTF-8 text
// and are escaped for XML. The caller checks the stream state.
std::ostream& writeTileKmlHeader(std::ostream& os, const std::string& documentName);
std::ostream& writeTileKmlPlacemark(const SRSTransformation& transformation, std::ostream& os,
                                    const std::string& name, const std::string& description,
                                    const Box3& box);
std::ostream& writeTileKmlFooter(std::ostream& os);

}  // namespace KVT
