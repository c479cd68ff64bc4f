/*
 * Collects the EPSG codes attached to the parts of a spatial reference. The horizontal part
 * decides: without its code the vertical one isn't looked up.
 */
#include "geodesy/epsg_codes.h"

#include <ogr_spatialref.h>

#include <cstdlib>
#include <string>

namespace KVT {

EpsgCodes epsgCodes(const SRS& srs) {
  EpsgCodes codes;
  if (!srs.spatialReference) return codes;
  const OGRSpatialReference& s = *srs.spatialReference;
  // strtol gives 0 for text without leading digits, so such codes end as nullopt too.
  const auto epsg = [&s](const char* node) -> std::optional<int> {
    const char* authority = s.GetAuthorityName(node);
    const char* code = s.GetAuthorityCode(node);
    if (!authority || !code || std::string(authority) != "EPSG") return std::nullopt;
    const long value = std::strtol(code, nullptr, 10);
    if (value <= 0) return std::nullopt;
    return static_cast<int>(value);
  };
  if (s.IsProjected())
    codes.projected = epsg("PROJCS");
  else if (s.IsGeographic())
    codes.geographic = epsg("GEOGCS");
  // "EPSG:4326+5773" gives geographic 4326 and vertical 5773.
  if ((codes.projected || codes.geographic) && s.IsCompound()) codes.vertical = epsg("VERT_CS");
  return codes;
}

}  // namespace KVT
