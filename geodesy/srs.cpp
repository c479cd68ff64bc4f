#include "geodesy/srs.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <iostream>
#include <locale>
#include <mutex>
#include <sstream>

#include "geodesy/ellipsoid.h"
#include "geodesy/number_scan.h"
#include "geodesy/vertical_grids.h"

namespace KVT {
namespace {

constexpr double kPi = 3.141592653589793;

std::shared_ptr<OGRSpatialReference> newSpatialReference() {
  std::shared_ptr<OGRSpatialReference> srs(new OGRSpatialReference(),
                                           [](OGRSpatialReference* s) { s->Release(); });
  // Longitude before latitude, as every file of the suite stores geographic points.
  srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

const Ellipsoid& wgs84Ellipsoid() {
  static const Ellipsoid ellipsoid;
  return ellipsoid;
}

// Bing Maps levels whose pixel count 256 x 2^L still fits the 32-bit shift.
constexpr int kMaxBingMapsLevel = 30;
constexpr double kBingMapsSphereRadius = 6378137.0;

}  // namespace

SRS::SRS(const std::string& def) {
  if (!def.empty() && !setDefinition(def)) clear();
}

void SRS::clear() {
  spatialReference.reset();
  localFrame.reset();
  isBingMaps = false;
  definition.clear();
  unitX = unitY = unitZ = "unit";
  axisX = "X";
  axisY = "Y";
  axisZ = "Z";
  hasVerticalDatum = false;
}

bool SRS::setLocalENU(double latitude, double longitude) {
  clear();
  definition = makeENUDefinition(latitude, longitude);
  localFrame = wgs84Ellipsoid().enuToECEF(latitude * kPi / 180.0, longitude * kPi / 180.0);
  unitX = unitY = unitZ = "meter";
  return true;
}

bool SRS::setDefinition(const std::string& def) {
  double latitude = 0, longitude = 0;
  if (parseENUDefinition(def, latitude, longitude)) return setLocalENU(latitude, longitude);

  // Here rather than at construction: a program that never reads a definition never loads GDAL.
  registerGdalData();
  std::shared_ptr<OGRSpatialReference> srs = newSpatialReference();
  int level = 1;
  const bool bing = parseBingMapsDefinition(def, level);
  OGRErr err = OGRERR_NONE;
  if (bing) {
    if (level < 0 || level > kMaxBingMapsLevel) {
      err = OGRERR_UNSUPPORTED_SRS;
    } else {
      // PROJ refuses to relate a sphere of radius 1 to the Earth ("not the same celestial
      // body"), so the sphere has the Earth's radius and the scale factor divides it out again:
      // x = D/2 + D lon / (2 pi) exactly as on the unit sphere.
      const double d = static_cast<double>(1 << level) * 256.0;
      err = srs->SetGeogCS("Bing Maps Mercator projection", "Unit sphere", "Unit sphere",
                           kBingMapsSphereRadius, 0.0);
      if (err == OGRERR_NONE)
        err =
            srs->SetMercator(0.0, 0.0, d / (2.0 * kPi * kBingMapsSphereRadius), d / 2.0, -d / 2.0);
    }
  } else {
    // No file and no network on account of a definition.
    err = srs->SetFromUserInput(def.c_str(),
                                OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get());
  }
  if (err != OGRERR_NONE) {
    std::cerr << "Error: Failed to create SRS from definition \"" << def
              << "\". OGR error: " << static_cast<int>(err) << std::endl;
    return false;
  }

  clear();
  isBingMaps = bing;
  spatialReference = srs;
  definition = def;
  const char* unit = nullptr;
  if (srs->IsGeographic()) {
    srs->GetAngularUnits(&unit);
    unitX = unitY = normalizedUnitName(unit ? unit : "");
    unit = nullptr;
    srs->GetLinearUnits(&unit);
    unitZ = normalizedUnitName(unit ? unit : "");
    axisX = "Longitude";
    axisY = "Latitude";
    axisZ = "Height";
  } else {
    srs->GetLinearUnits(&unit);
    unitX = unitY = unitZ = normalizedUnitName(unit ? unit : "");
  }
  // Bing Maps coordinates are pixels: no linear unit, whatever OGR assumes for a projection.
  if (bing) unitX = unitY = unitZ = "unit";
  if (unitZ == "unit") unitZ = "meter";
  hasVerticalDatum = srs->GetAttrValue("VERT_CS", 0) != nullptr;
  // The vertical datum is usable only when PROJ has the grids it needs.
  if (hasVerticalDatum && !verticalGridsUsable(*srs)) return false;
  return true;
}

bool SRS::isValidDefinition(const std::string& def) {
  SRS scratch;
  return scratch.setDefinition(def);
}

const SRS& ecefSRS() {
  static const SRS srs("EPSG:4978");
  return srs;
}

const SRS& wgs84SRS() {
  static const SRS srs("WGS84");
  return srs;
}

std::string makeENUDefinition(double latitude, double longitude) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(10);
  out << "ENU:" << latitude << "," << longitude;
  return out.str();
}

bool parseENUDefinition(const std::string& text, double& latitude, double& longitude) {
  if (text.compare(0, 4, "ENU:") != 0) return false;
  std::size_t pos = 4;
  double lat = 0, lon = 0;
  if (!scanDouble(text, pos, lat) || pos >= text.size() || text[pos] != ',') return false;
  ++pos;
  if (!scanDouble(text, pos, lon)) return false;
  latitude = lat;
  longitude = lon;
  return true;
}

bool parseBingMapsDefinition(const std::string& text, int& level) {
  if (text.size() < 8 || text.compare(0, 8, "BINGMAPS") != 0) return false;
  level = 1;
  std::size_t pos = 9;
  int read = 0;
  if (text.compare(0, 9, "BINGMAPS:") == 0 && scanInt(text, pos, read)) level = read;
  return true;
}

std::string utmDefinition(double latitude, double longitude) {
  // Longitudes outside [-180, 180) are kept in the first or last zone.
  int zone = static_cast<int>(std::floor((longitude + 180.0) / 6.0));
  if (zone < 0) zone = 0;
  if (zone > 59) zone = 59;
  return "EPSG:" + std::to_string((latitude >= 0 ? 32601 : 32701) + zone);
}

std::string normalizedUnitName(const std::string& name) {
  std::string lower = name;
  const std::locale loc;
  for (char& c : lower) c = std::tolower(c, loc);
  if (lower == "metre") return "meter";
  if (lower == "unknown") return "unit";
  return lower;
}

std::string prettyWktFromDefinition(const std::string& definition) {
  registerGdalData();
  OGRSpatialReference srs;
  if (srs.SetFromUserInput(definition.c_str(),
                           OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) !=
      OGRERR_NONE)
    return "";
  char* text = nullptr;
  const OGRErr err = srs.exportToPrettyWkt(&text, FALSE);
  std::string wkt = (err == OGRERR_NONE && text) ? text : "";
  CPLFree(text);
  return wkt;
}

}  // namespace KVT
