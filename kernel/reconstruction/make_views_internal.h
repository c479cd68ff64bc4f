#pragma once

// The steps of MakeViews, for its tests.

#include <filesystem>
#include <optional>
#include <string>

#include "data/calib.h"
#include "data/tracks.h"
#include "data/view.h"
#include "data/views.h"

namespace KVT::make_views {

// Latitude and longitude in degrees.
struct GeoOrigin {
  double latitude = 0;
  double longitude = 0;
};

// "lat lon" in the C form; nothing when two numbers cannot be read or they are not a latitude in
// [-90, 90] and a longitude in [-180, 360].
std::optional<GeoOrigin> parseOrigin(const std::string& text);

// The mean of the pose centres (read as ECEF) on the WGS84 ellipsoid, rounded to 5 decimals of a
// degree; nothing when the AT has no pose or the mean has no geodetic position.
std::optional<GeoOrigin> poseCentroidOrigin(const Calib& at);

// Writes "lat lon" (10 significant digits, no line end) through a ".part" file, after printing
// "Saving referential to "<path>"". Prints "Error: failed to open file '<path>' for writing" on
// the error stream when it cannot be written.
bool writeLocalReferential(const std::filesystem::path& path, const GeoOrigin& origin);

// Moves the AT into the East-North-Up frame at the origin: poses are composed with the inverse of
// the ECEF-to-ENU transform, point positions are mapped by it.
void moveToLocalENU(Calib& at, const GeoOrigin& origin);

// Applies the AT's image scale to its cameras and image measures and sets it to 1. A measure
// whose photo or camera is missing keeps its pixel; their number is given back.
size_t applyImageScale(Calib& at);

// The view of a photo, or nothing (with a warning on the error stream) when its camera or pose is
// missing, its pose has no orientation, or its camera's valid area is empty.
std::optional<View> makeView(const Calib& at, const Photo& photo, bool v1);

// One track per control point, then one per tie point, seen by the photos of its measures.
Tracks makeTracks(const Calib& at);

// Keeps, in their order, the tracks that two of their views see under an angle above
// `angleMinDegrees`.
void keepWellConditioned(Tracks& tracks, const Views& views, double angleMinDegrees);

// Keeps in each visibility list the views whose frustum holds the track, then, in their order,
// the tracks left with at least two views.
void keepInFrustums(Tracks& tracks, const Views& views);

}  // namespace KVT::make_views
