#pragma once

// Surface constraints drawn as KML polygons become triangle meshes: each polygon's rings are
// tessellated, inner rings as holes, with every triangle wound counter-clockwise seen from +Z.

#include <osg/Geode>
#include <osg/Geometry>

#include <memory>
#include <vector>

#include "core/matrix3.h"
#include "data/mesh.h"

namespace lvx::viewer {

struct KmlPolygon {
  std::vector<KVT::Vec3> outer;
  std::vector<std::vector<KVT::Vec3>> inners;
};

// One mesh per polygon, in order, also when it has no face.
void polygonsToMeshes(const std::vector<KmlPolygon>& polygons,
                      std::vector<std::unique_ptr<KVT::Mesh>>& meshes);
// The rings of the polygon, each turned counter-clockwise (seen from +Z), one primitive set per
// ring; `hasInnerRings` tells whether an inner ring was added. Rings of fewer than three points
// are left out.
osg::ref_ptr<osg::Geometry> polygonToGeometry(const KmlPolygon& polygon, bool& hasInnerRings);
// Whether the ring turns clockwise seen from +Z, decided exactly at its lowest-leftmost vertex;
// collinear and empty rings are not clockwise.
bool isRingClockwise(const std::vector<KVT::Vec3>& ring);
// The vertices and triangles of the geode's geometries as a mesh.
std::unique_ptr<KVT::Mesh> geodeToMesh(const osg::Geode& geode);

}  // namespace lvx::viewer
