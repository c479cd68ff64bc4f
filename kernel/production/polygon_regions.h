#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "kernel/production/extent2d.h"
#include "kernel/reconstruction/polygon.h"

// The ground area of a raster production as a list of polygons: their tree form, their bounding
// extent, the rectangle of an extent, and their import from a KML file.

namespace MasterKernel {

// Empties the list, then reads every "Polygon2d" child in order. True.
bool readPolygon2dList(const KVT::ptree& node, std::vector<Polygon2d>& polygons,
                       KVT::ReadingContext* context);
// One "Polygon2d" child per polygon.
void writePolygon2dList(KVT::ptree& node, const std::vector<Polygon2d>& polygons);

// The extent of the outer rings (holes lie inside); all four bounds set, or none for a list
// without points.
Extent2d polygonsBoundingBox(const std::vector<Polygon2d>& polygons);

// With four set bounds, the list becomes the extent's rectangle (no holes) and the answer is
// true; otherwise the list stays as it was.
bool setPolygonsFromExtent(std::vector<Polygon2d>& polygons, const Extent2d& extent);

// The polygons of the placemarks of a KML file (geographic WGS84 longitude, latitude) taken into
// the target system. A polygon with a point that is not a finite longitude and latitude within
// ±90 degrees, that cannot be transformed, or that lies wholly outside the target system's area
// of use is left out with a line naming its placemark (and the system). False, with an empty
// list, when the system is refused, the file is not XML or no polygon is left.
bool importPolygonsFromKml(std::vector<Polygon2d>& polygons, const std::filesystem::path& path,
                           const std::string& targetSrs);

}  // namespace MasterKernel
