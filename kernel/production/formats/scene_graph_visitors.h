#pragma once

// Visitors over scene graphs that the LOD tree export and the model writers use.

#include <osg/Geode>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/StateSet>
#include <osg/Transform>
#include <osg/Vec3f>
#include <osg/ref_ptr>
#include <string>
#include <vector>

namespace KVT {

// Rewrites every geometry of the geodes it meets as lists of triangles: polygons go through the
// library's tessellator first, then triangle strips and fans, quads and quad strips become
// unsigned 32-bit TRIANGLES element lists at the same place (incomplete trailing primitives are
// dropped). Points and lines stay as they are.
class TriangleTessellateVisitor : public osg::NodeVisitor {
 public:
  TriangleTessellateVisitor();
  void apply(osg::Geode& geode) override;

  // All primitive sets of a geometry form one polygon, whose inner rings become holes.
  bool tessellateWholeGeometry = false;
};

// Adds up the primitive sets (not the primitives) of the geometries of the geodes it meets.
class CountPrimitiveSetsVisitor : public osg::NodeVisitor {
 public:
  CountPrimitiveSetsVisitor();
  void apply(osg::Geode& geode) override;

  int numPrimitiveSets = 0;
};

// One file a PagedLOD loads.
struct PagedLodChild {
  std::string path;         // the database path, "/" and the file name; or the file name alone
  double minimumRange = 0;  // lower bound of the file's range
  osg::Vec3f centre;        // the PagedLOD's centre
  double radius = 0;        // the PagedLOD's radius
};

// Lists the files the PagedLODs it meets load, and keeps those PagedLODs so that they can then be
// replaced by plain groups. Warns on the error stream about what the LOD tree export cannot
// reproduce: centre modes other than a user-defined centre, range modes other than pixel size on
// screen (once per child file), and transforms (once per node).
class CollectPagedLodChildVisitor : public osg::NodeVisitor {
 public:
  CollectPagedLodChildVisitor();
  void apply(osg::PagedLOD& lod) override;
  void apply(osg::Transform& transform) override;

  // Puts in place of each PagedLOD met (in every parent) a group holding the children it holds in
  // memory, then forgets them. A PagedLOD without parent stays.
  void replacePagedLodsByGroups();

  std::vector<PagedLodChild> children;
  std::vector<osg::ref_ptr<osg::PagedLOD>> pagedLods;
};

// The state of an untextured model of one colour: a material whose ambient and diffuse colours
// are the colour and whose specular and emission colours are black, shininess 0, both faces.
osg::ref_ptr<osg::StateSet> makeColorStateSet(unsigned char red, unsigned char green,
                                              unsigned char blue);

}  // namespace KVT
