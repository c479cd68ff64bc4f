/*
 * Walks OpenSceneGraph scenes to turn geometry into triangle lists, count primitive sets and list
 * the files behind paged nodes, and builds a one-colour material state. Each visitor overrides
 * apply for the node types it cares about, does its work there and then calls traverse to reach
 * what lies below. Results gather in public members that are not reset when a walk starts, so a
 * visitor used twice adds to its earlier results. Replacing paged nodes is a second step after the
 * walk, because it changes the parent and child lists the walk runs over.
 */
#include "kernel/production/formats/scene_graph_visitors.h"

#include <osg/Geometry>
#include <osg/Group>
#include <osg/Material>
#include <osg/PrimitiveSet>
#include <osgUtil/Tessellator>

#include <iostream>

namespace KVT {
namespace {

// The set as a TRIANGLES element list, or null for a mode that is not made of triangles.
osg::ref_ptr<osg::DrawElementsUInt> asTriangles(const osg::PrimitiveSet& set) {
  // Polygons also give null here, so they have to be tessellated before this is called.
  const GLenum mode = set.getMode();
  if (mode != GL_TRIANGLES && mode != GL_TRIANGLE_STRIP && mode != GL_TRIANGLE_FAN &&
      mode != GL_QUADS && mode != GL_QUAD_STRIP)
    return nullptr;
  osg::ref_ptr<osg::DrawElementsUInt> out = new osg::DrawElementsUInt(GL_TRIANGLES);
  const unsigned n = set.getNumIndices();
  // Positions in the set become vertex indices here: an array set starting at 3 gives 3 for k = 0,
  // an element list gives its stored entry. The loops below can therefore treat both kinds alike.
  const auto i = [&](unsigned k) { return set.index(k); };
  const auto add = [&](unsigned a, unsigned b, unsigned c) {
    out->push_back(i(a));
    out->push_back(i(b));
    out->push_back(i(c));
  };
  switch (mode) {
    case GL_TRIANGLES:
      // The bounds are written as k + 2 < n, not k < n - 2, because n is unsigned and would wrap
      // around below 2. Seven indices give triangles at k = 0 and 3, and a set that is too short
      // gives an empty list, not null.
      for (unsigned k = 0; k + 2 < n; k += 3) add(k, k + 1, k + 2);
      break;
    case GL_TRIANGLE_STRIP:
      // In a strip the orientation flips with each step, so odd triangles swap their first two
      // corners to face the same way as the even ones. Five indices give (0, 1, 2), (2, 1, 3), (2,
      // 3, 4).
      for (unsigned k = 0; k + 2 < n; ++k) {
        if (k % 2 == 0)
          add(k, k + 1, k + 2);
        else
          add(k + 1, k, k + 2);
      }
      break;
    case GL_TRIANGLE_FAN:
      for (unsigned k = 1; k + 1 < n; ++k) add(0, k, k + 1);
      break;
    case GL_QUADS:
      for (unsigned k = 0; k + 3 < n; k += 4) {
        add(k, k + 1, k + 2);
        add(k + 2, k + 3, k);
      }
      break;
    case GL_QUAD_STRIP:
      // The corners of a strip quad run round its edge as k, k + 1, k + 3, k + 2, and the next
      // quad reuses the last two, hence the step of 2. Six indices give (0, 1, 3), (3, 2, 0), then
      // (2, 3, 5), (5, 4, 2).
      for (unsigned k = 0; k + 3 < n; k += 2) {
        add(k, k + 1, k + 3);
        add(k + 3, k + 2, k);
      }
      break;
  }
  return out;
}

// Gives the geometry its own copy of an array that something else also holds, so that rewriting
// this geometry leaves the other holder alone.
void unshare(osg::Geometry& geometry) {
  // Held by the geometry and by the visitor's reference below: more means another holder.
  if (osg::ref_ptr<osg::Array> vertices = geometry.getVertexArray();
      vertices && dynamic_cast<osg::Vec3Array*>(vertices.get()) && vertices->referenceCount() > 2)
    geometry.setVertexArray(static_cast<osg::Array*>(vertices->clone(osg::CopyOp::DEEP_COPY_ALL)));
  // Same rule for the normals. The binding is handed over with the copy, so the normals keep
  // applying per vertex, per primitive or overall as before.
  if (osg::ref_ptr<osg::Array> normals = geometry.getNormalArray();
      normals && dynamic_cast<osg::Vec3Array*>(normals.get()) && normals->referenceCount() > 2)
    geometry.setNormalArray(static_cast<osg::Array*>(normals->clone(osg::CopyOp::DEEP_COPY_ALL)),
                            normals->getBinding());
}

}  // namespace

TriangleTessellateVisitor::TriangleTessellateVisitor()
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN) {}

void TriangleTessellateVisitor::apply(osg::Geode& geode) {
  for (unsigned d = 0; d < geode.getNumDrawables(); ++d) {
    osg::Geometry* geometry = geode.getDrawable(d)->asGeometry();
    if (!geometry) continue;
    // A new tessellator per geometry, so no contours or settings carry over from the previous one.
    osg::ref_ptr<osgUtil::Tessellator> tessellator = new osgUtil::Tessellator;
    if (tessellateWholeGeometry) {
      tessellator->setTessellationType(osgUtil::Tessellator::TESS_TYPE_GEOMETRY);
      tessellator->setBoundaryOnly(false);
    }
    tessellator->retessellatePolygons(*geometry);
    unshare(*geometry);
    for (unsigned p = 0; p < geometry->getNumPrimitiveSets(); ++p) {
      // Replacing at the same index keeps the number and order of the sets, so the loop bound
      // holds while the list is edited. A null result leaves points and lines in place.
      if (auto triangles = asTriangles(*geometry->getPrimitiveSet(p)))
        geometry->setPrimitiveSet(p, triangles.get());
    }
  }
  traverse(geode);
}

CountPrimitiveSetsVisitor::CountPrimitiveSetsVisitor()
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN) {}

void CountPrimitiveSetsVisitor::apply(osg::Geode& geode) {
  for (unsigned d = 0; d < geode.getNumDrawables(); ++d) {
    // A geometry reached along two paths of the graph is counted once per path.
    if (const osg::Geometry* geometry = geode.getDrawable(d)->asGeometry())
      numPrimitiveSets += static_cast<int>(geometry->getNumPrimitiveSets());
  }
  traverse(geode);
}

CollectPagedLodChildVisitor::CollectPagedLodChildVisitor()
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN) {}

void CollectPagedLodChildVisitor::apply(osg::PagedLOD& lod) {
  // Stored before the children are traversed, so an outer PagedLOD precedes those nested in it. A
  // node with two parents is met, and stored, twice.
  pagedLods.push_back(&lod);
  for (unsigned i = 0; i < lod.getNumFileNames(); ++i) {
    const std::string& name = lod.getFileName(i);
    // File names are indexed by range; an empty one marks a range without a file, such as a child
    // held in memory.
    if (name.empty()) continue;
    PagedLodChild child;
    // The library ends a database path with a separator itself: add none then.
    const std::string& database = lod.getDatabasePath();
    if (database.empty())
      child.path = name;
    else if (database.back() == '/' || database.back() == '\\')
      child.path = database + name;
    else
      child.path = database + "/" + name;
    if (lod.getCenterMode() != osg::LOD::USER_DEFINED_CENTER)
      std::cerr << "Warning: PagedLOD with unknown centerMode found in source models. Only "
                   "USER_DEFINED_CENTER centerMode is supported, other modes may produce bad "
                   "result."
                << std::endl;
    if (lod.getRangeMode() != osg::LOD::PIXEL_SIZE_ON_SCREEN)
      std::cerr << "Warning: PagedLOD with unknown rangeMode found in source models. Only "
                   "PIXEL_SIZE_ON_SCREEN rangeMode is supported, other modes may produce bad "
                   "result."
                << std::endl;
    // The file's index doubles as its range index; a file without a range of its own gets 0.
    child.minimumRange = i < lod.getNumRanges() ? lod.getMinRange(i) : 0;
    child.centre = lod.getCenter();
    child.radius = lod.getRadius();
    children.push_back(child);
  }
  traverse(lod);
}

// The base visitor passes the concrete transform classes on to this overload, so one override
// catches matrix and position-attitude transforms alike. The walk goes on below, and the files
// found there are listed with their centres untransformed.
void CollectPagedLodChildVisitor::apply(osg::Transform& transform) {
  std::cerr << "Warning: Transforms found in source models. Transforms are not supported and may "
               "produce bad result."
            << std::endl;
  traverse(transform);
}

void CollectPagedLodChildVisitor::replacePagedLodsByGroups() {
  for (const osg::ref_ptr<osg::PagedLOD>& lod : pagedLods) {
    osg::ref_ptr<osg::Group> group = new osg::Group;
    for (unsigned c = 0; c < lod->getNumChildren(); ++c) group->addChild(lod->getChild(c));
    // A copy of the parent list, since removeChild changes the node's own list during the loop.
    // The group is appended as the parent's last child, so sibling order can change. For a node
    // stored twice, the second entry finds no parents left and its group is dropped.
    const osg::Node::ParentList parents = lod->getParents();
    for (osg::Group* parent : parents) {
      parent->removeChild(lod.get());
      parent->addChild(group.get());
    }
  }
  pagedLods.clear();
}

osg::ref_ptr<osg::StateSet> makeColorStateSet(unsigned char red, unsigned char green,
                                              unsigned char blue) {
  // Maps 0..255 to 0..1, for example 51 to 0.2; alpha is fixed at opaque.
  const osg::Vec4 colour(red / 255.0f, green / 255.0f, blue / 255.0f, 1.0f);
  const osg::Vec4 black(0, 0, 0, 1);
  osg::ref_ptr<osg::Material> material = new osg::Material;
  material->setAmbient(osg::Material::FRONT_AND_BACK, colour);
  material->setDiffuse(osg::Material::FRONT_AND_BACK, colour);
  material->setSpecular(osg::Material::FRONT_AND_BACK, black);
  material->setEmission(osg::Material::FRONT_AND_BACK, black);
  material->setShininess(osg::Material::FRONT_AND_BACK, 0);
  osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
  state->setAttributeAndModes(material.get(), osg::StateAttribute::ON);
  // Declares that the state will not change while it is being drawn, so code that alters it later
  // has to change this setting too.
  state->setDataVariance(osg::Object::STATIC);
  return state;
}

}  // namespace KVT
