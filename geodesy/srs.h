#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/rigid_transform.h"
#include "geodesy/gdal_data.h"

class OGRSpatialReference;

namespace KVT {

// A spatial reference system built from a definition text: "ENU:<lat>,<lon>" (a local
// East-North-Up frame on WGS84), "BINGMAPS:<level>" (Bing Maps pixels), or any definition that
// GDAL/OGR accepts as user input, limited to texts that read no file and reach no network.
class SRS {
 public:
  // The cleared state.
  SRS() = default;
  // An empty definition gives the cleared state; otherwise the definition is parsed; a failure
  // leaves the cleared state after an "Error: " line on the error stream.
  explicit SRS(const std::string& definition);

  // Registers the GDAL data before it parses a definition of GDAL's.
  bool setDefinition(const std::string& definition);
  void clear();
  bool setLocalENU(double latitude, double longitude);
  static bool isValidDefinition(const std::string& definition);

  // Shared between copies; deleted with its last holder. Empty without a system and for ENU.
  std::shared_ptr<OGRSpatialReference> spatialReference;
  // ENU to ECEF, for ENU frames only.
  std::optional<RigidTransform> localFrame;
  bool isBingMaps = false;
  std::string definition;
  std::string unitX = "unit", unitY = "unit", unitZ = "unit";
  std::string axisX = "X", axisY = "Y", axisZ = "Z";
  bool hasVerticalDatum = false;
};

// The two process-wide systems: ECEF ("EPSG:4978") and geographic WGS84 ("WGS84"). Built on
// first use.
const SRS& ecefSRS();
const SRS& wgs84SRS();

std::string makeENUDefinition(double latitude, double longitude);
bool parseENUDefinition(const std::string& text, double& latitude, double& longitude);
bool parseBingMapsDefinition(const std::string& text, int& level);
// "EPSG:" and the code of the WGS84 UTM zone holding the point (degrees).
std::string utmDefinition(double latitude, double longitude);
std::string normalizedUnitName(const std::string& name);
// GDAL's indented WKT of a definition it reads as user input (no file, no network); empty when
// it refuses the definition or cannot write it as WKT.
std::string prettyWktFromDefinition(const std::string& definition);

}  // namespace KVT
