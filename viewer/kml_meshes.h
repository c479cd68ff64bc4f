#pragma once

// Surface constraints drawn as KML polygons become triangle meshes: each polygon's rings are
// tessellated, inner rings as holes, with every triangle wound counter-clockwise seen from +Z.

#include <osg/Geode>
#include <osg/Geometry>

#include <memory>
#include <vector>

#include "core/matrix3.h"
#include "data/mesh.h"
#include "kernel/reconstruction/surface_constraint.h"

namespace lvx::viewer {

// A polygon as the KML reader of surface constraints gives it.
using KmlPolygon = MasterKernel::Polygon3d;

// One mesh per polygon, in order, also when it has no face; far coordinates keep their digits.
void polygonsToMeshes(const std::vector<KmlPolygon>& polygons,
                      std::vector<std::unique_ptr<KVT::Mesh>>& meshes);
// The rings of the polygon, each turned counter-clockwise (seen from +Z), one primitive set per
// ring, as single-precision offsets from `origin`; `hasInnerRings` tells whether an inner ring
// was added. Rings of fewer than three points are left out.
osg::ref_ptr<osg::Geometry> polygonToGeometry(const KmlPolygon& polygon, bool& hasInnerRings,
                                              const KVT::Vec3& origin = {0, 0, 0});
// Whether the ring turns clockwise seen from +Z, decided exactly at its lowest-leftmost vertex;
// collinear and empty rings are not clockwise.
bool isRingClockwise(const std::vector<KVT::Vec3>& ring);
// The vertices (offsets from `origin`) and triangles of the geode's geometries as a mesh.
std::unique_ptr<KVT::Mesh> geodeToMesh(const osg::Geode& geode,
                                       const KVT::Vec3& origin = {0, 0, 0});

}  // namespace lvx::viewer
