/*
 * Checks the scene graph visitors and the colour state on small graphs built in memory, without
 * reading model files. Helpers build vertices, geodes and paged nodes, and each test sends a
 * visitor through a graph with accept, then compares the changed graph or the collected members
 * with values worked out by hand. Warnings are tested by capturing the error stream and comparing
 * the whole text, so an extra or reordered message fails too.
 */
#include "kernel/production/formats/scene_graph_visitors.h"

#include <gtest/gtest.h>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/PositionAttitudeTransform>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "testing/capture.h"

namespace {

using KVT::CollectPagedLodChildVisitor;
using KVT::TriangleTessellateVisitor;
using lvx::testing::capture;
using Triangles = std::vector<std::array<unsigned, 3>>;

// The triangles of a TRIANGLES element list.
Triangles trianglesOf(const osg::PrimitiveSet& set) {
  // The checks are EXPECT, because ASSERT can only be used in functions that return void. After a
  // failed check the indices are still read, which shows more of what went wrong.
  Triangles out;
  EXPECT_EQ(set.getMode(), GLenum(GL_TRIANGLES));
  EXPECT_NE(dynamic_cast<const osg::DrawElementsUInt*>(&set), nullptr);
  for (unsigned k = 0; k + 2 < set.getNumIndices(); k += 3)
    out.push_back({set.index(k), set.index(k + 1), set.index(k + 2)});
  return out;
}

osg::ref_ptr<osg::Geode> geodeOf(osg::Geometry* geometry) {
  // The geode takes its own reference to the geometry, so callers may pass a raw pointer from a
  // ref_ptr they go on holding.
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(geometry);
  return geode;
}

osg::ref_ptr<osg::Vec3Array> vertices(unsigned n) {
  osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
  // The y values, k squared modulo 7, run 0, 1, 4, 2, 2, 4, 1, so the points do not all fall on
  // one line.
  for (unsigned k = 0; k < n; ++k) v->push_back(osg::Vec3(float(k), float(k * k % 7), 0));
  return v;
}

// Covers each convertible mode with complete input, with leftover indices and with too few indices
// for one primitive. The expected triangles are positions within the set, which lets one table
// serve both the indexed and the array form.
TEST(TriangleTessellateVisitor, ModesBecomeTriangleLists) {
  const struct {
    GLenum mode;
    unsigned n;
    Triangles triangles;  // as positions in the set
  } cases[] = {
      {GL_TRIANGLE_STRIP, 5, {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}},
      {GL_QUADS, 4, {{0, 1, 2}, {2, 3, 0}}},
      {GL_QUAD_STRIP, 6, {{0, 1, 3}, {3, 2, 0}, {2, 3, 5}, {5, 4, 2}}},
      {GL_TRIANGLES, 7, {{0, 1, 2}, {3, 4, 5}}},
      {GL_TRIANGLE_FAN, 5, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
      {GL_QUADS, 7, {{0, 1, 2}, {2, 3, 0}}},
      {GL_TRIANGLES, 2, {}},
      {GL_TRIANGLE_STRIP, 2, {}},
      {GL_TRIANGLE_FAN, 2, {}},
      {GL_QUADS, 2, {}},
      {GL_QUAD_STRIP, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.n << " indices");
    // The same primitives as an element list (indices 20 + k) and as an array from 3 on.
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    // Forty vertices cover the indices in use: with at most 7 per case, the element list ends at
    // 26 and the array at 9.
    geometry->setVertexArray(vertices(40).get());
    osg::ref_ptr<osg::DrawElementsUInt> elements = new osg::DrawElementsUInt(c.mode);
    for (unsigned k = 0; k < c.n; ++k) elements->push_back(20 + k);
    geometry->addPrimitiveSet(elements.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(c.mode, 3, c.n));
    // A set that is not made of triangles, placed last to show that it survives and that the sets
    // before it keep their places.
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_LINES, 0, 4));
    osg::ref_ptr<osg::Geode> geode = geodeOf(geometry.get());
    TriangleTessellateVisitor visitor;
    geode->accept(visitor);
    // Sets too short for a triangle must stay as empty lists and not vanish, so the count is 3 in
    // every case. The indexing below depends on it.
    ASSERT_EQ(geometry->getNumPrimitiveSets(), 3u);
    for (unsigned s = 0; s < 2; ++s) {
      // Turns positions into vertex indices: (0, 1, 2) is expected as (20, 21, 22) in the element
      // list and as (3, 4, 5) in the array set.
      const unsigned offset = s == 0 ? 20 : 3;
      Triangles expected = c.triangles;
      for (auto& t : expected)
        for (unsigned& i : t) i += offset;
      EXPECT_EQ(trianglesOf(*geometry->getPrimitiveSet(s)), expected) << "set " << s;
    }
    EXPECT_EQ(geometry->getPrimitiveSet(2)->getMode(), GLenum(GL_LINES));
  }
}

TEST(TriangleTessellateVisitor, SharedArraysAreCopiedFirst) {
  // The array has three holders once both geometries are set: this variable, a and b. That is
  // above the visitor's limit of two, which counts its own temporary reference, so a must receive
  // a copy.
  osg::ref_ptr<osg::Vec3Array> shared = vertices(4);
  osg::ref_ptr<osg::Geometry> a = new osg::Geometry, b = new osg::Geometry;
  a->setVertexArray(shared.get());
  b->setVertexArray(shared.get());
  a->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
  osg::ref_ptr<osg::Geode> geode = geodeOf(a.get());
  TriangleTessellateVisitor visitor;
  geode->accept(visitor);
  EXPECT_NE(a->getVertexArray(), shared.get());
  EXPECT_EQ(b->getVertexArray(), shared.get());
  const auto* copy = dynamic_cast<const osg::Vec3Array*>(a->getVertexArray());
  ASSERT_NE(copy, nullptr);
  // Compares the elements, since the pointers are meant to differ.
  EXPECT_EQ(*copy, *shared);

  // An array held by this geometry alone stays in place.
  osg::Array* own = b->getVertexArray();
  // Without this release the count during the visit would be 3 and the array would be copied. With
  // it, b and the visitor's temporary reference make 2, and the array stays. The raw pointer in
  // own does not count as a holder.
  shared = nullptr;
  b->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
  osg::ref_ptr<osg::Geode> other = geodeOf(b.get());
  // The same visitor can be used again, as it keeps nothing from the first geode.
  other->accept(visitor);
  EXPECT_EQ(b->getVertexArray(), own);
}

// Twice the area of the triangles of the geometry's TRIANGLES sets, in the xy plane.
double triangleArea(const osg::Geometry& geometry) {
  // The positions must be a Vec3Array, as they are in the geometry built below.
  const auto* v = dynamic_cast<const osg::Vec3Array*>(geometry.getVertexArray());
  double area = 0;
  for (unsigned s = 0; s < geometry.getNumPrimitiveSets(); ++s) {
    const osg::PrimitiveSet& set = *geometry.getPrimitiveSet(s);
    EXPECT_EQ(set.getMode(), GLenum(GL_TRIANGLES));
    for (unsigned k = 0; k + 2 < set.getNumIndices(); k += 3) {
      const osg::Vec3 a = (*v)[set.index(k)], b = (*v)[set.index(k + 1)],
                      c = (*v)[set.index(k + 2)];
      // The cross product gives twice the area of one triangle, hence the division at the end. Its
      // absolute value is taken, so orientation plays no part and overlapping triangles add up
      // instead of cancelling.
      area += std::fabs((b - a).x() * (c - a).y() - (b - a).y() * (c - a).x());
    }
  }
  return area / 2;
}

TEST(TriangleTessellateVisitor, PolygonsAndHoles) {
  // A 4 x 4 square with a 2 x 2 square inside, each one polygon set.
  const auto make = [] {
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    // s is half the side length, so 2 gives the outer square and 1 the inner one. Both rings run
    // in the same direction, so the hole must come from the nesting and not from an opposite
    // orientation.
    for (float s : {2.0f, 1.0f}) {
      v->push_back({-s, -s, 0});
      v->push_back({s, -s, 0});
      v->push_back({s, s, 0});
      v->push_back({-s, s, 0});
    }
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_POLYGON, 0, 4));
    g->addPrimitiveSet(new osg::DrawArrays(GL_POLYGON, 4, 4));
    return g;
  };
  for (bool whole : {false, true}) {
    // Built anew for each pass, because the visitor rewrites the geometry in place and no polygon
    // would be left for the second pass.
    osg::ref_ptr<osg::Geometry> g = make();
    osg::ref_ptr<osg::Geode> geode = geodeOf(g.get());
    TriangleTessellateVisitor visitor;
    visitor.tessellateWholeGeometry = whole;
    geode->accept(visitor);
    // Two separate polygons cover 16 + 4; as one polygon the inner ring is a hole.
    EXPECT_NEAR(triangleArea(*g), whole ? 12 : 20, 1e-5) << whole;
  }
}

TEST(CountPrimitiveSetsVisitor, CountsSetsOfEveryGeode) {
  osg::ref_ptr<osg::Group> root = new osg::Group;
  osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
  g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
  g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 0));  // empty sets count
  g->addPrimitiveSet(new osg::DrawElementsUInt(GL_LINES));
  root->addChild(geodeOf(g.get()));
  // One level further down, so its single set is found only if the visitor goes on through nested
  // groups. Together with the three sets above this makes 4.
  osg::ref_ptr<osg::Group> deeper = new osg::Group;
  osg::ref_ptr<osg::Geometry> h = new osg::Geometry;
  h->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 1));
  deeper->addChild(geodeOf(h.get()));
  root->addChild(deeper.get());
  KVT::CountPrimitiveSetsVisitor count;
  root->accept(count);
  EXPECT_EQ(count.numPrimitiveSets, 4);
}

// A PagedLOD whose range 0 is held in memory and whose range 1 names `file`.
osg::ref_ptr<osg::PagedLOD> pagedLod(const std::string& database, const std::string& file) {
  osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
  osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
  g->setVertexArray(vertices(3).get());
  g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
  // Adding the child with its range fills index 0 without a file name, so the collector has to
  // skip that index and report only the file at index 1.
  lod->addChild(geodeOf(g.get()), 0, 400);
  lod->setFileName(1, file);
  lod->setRange(1, 400, 1e30f);
  lod->setDatabasePath(database);
  lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
  lod->setCenter(osg::Vec3(0.1f, 2, 3));
  // 7.5 is exact in both float and double, so the tests can compare the radius with EXPECT_EQ.
  lod->setRadius(7.5f);
  lod->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
  return lod;
}

TEST(CollectPagedLodChildVisitor, ListsFilesAndReplacesNodes) {
  // One node under two parents: a holds it alone, b holds it after a plain group. This tests both
  // the double visit and the replacement in each parent.
  osg::ref_ptr<osg::Group> a = new osg::Group, b = new osg::Group;
  // The library ends the database path with "/" itself; the child's path holds one.
  osg::ref_ptr<osg::PagedLOD> lod = pagedLod("d", "a.osgb");
  ASSERT_EQ(lod->getDatabasePath(), "d/");
  a->addChild(lod.get());
  b->addChild(new osg::Group);
  b->addChild(lod.get());
  osg::ref_ptr<osg::Group> root = new osg::Group;
  root->addChild(a.get());
  root->addChild(b.get());
  // Remembered so that the test can tell the same child node from a copy of it.
  osg::Node* embedded = lod->getChild(0);

  CollectPagedLodChildVisitor collect;
  const auto printed = capture([&] { root->accept(collect); });
  EXPECT_EQ(printed.err, "");
  // Met through both parents.
  ASSERT_EQ(collect.children.size(), 2u);
  const KVT::PagedLodChild& child = collect.children[0];
  EXPECT_EQ(child.path, "d/a.osgb");
  EXPECT_EQ(child.minimumRange, 400);
  EXPECT_EQ(child.centre, osg::Vec3f(0.1f, 2, 3));
  EXPECT_EQ(child.radius, 7.5);
  EXPECT_EQ(collect.pagedLods.size(), 2u);

  // The node is listed twice, but the first entry already replaces it in both parents. If the
  // second entry acted as well, b would end up with more than two children.
  collect.replacePagedLodsByGroups();
  EXPECT_TRUE(collect.pagedLods.empty());
  for (osg::Group* parent : {a.get(), b.get()}) {
    // The replacement is appended, so it is looked for at the end of the parent's children.
    osg::Node* last = parent->getChild(parent->getNumChildren() - 1);
    EXPECT_EQ(dynamic_cast<osg::PagedLOD*>(last), nullptr);
    const osg::Group* group = last->asGroup();
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getNumChildren(), 1u);
    EXPECT_EQ(group->getChild(0), embedded);
  }
  EXPECT_EQ(b->getNumChildren(), 2u);

  // A PagedLOD without parent stays where it is.
  osg::ref_ptr<osg::PagedLOD> top = pagedLod("", "b.osgb");
  // A new collector, because the first one still lists its files: replacing empties only the list
  // of nodes.
  CollectPagedLodChildVisitor alone;
  top->accept(alone);
  ASSERT_EQ(alone.children.size(), 1u);
  EXPECT_EQ(alone.children[0].path, "b.osgb");
  // With no parents to edit, the loop over them does nothing, and the node keeps its child.
  alone.replacePagedLodsByGroups();
  EXPECT_EQ(top->getNumParents(), 0u);
  EXPECT_EQ(top->getNumChildren(), 1u);
}

TEST(CollectPagedLodChildVisitor, WarnsAboutWhatItCannotReproduce) {
  const std::string centreWarning =
      "Warning: PagedLOD with unknown centerMode found in source models. Only "
      "USER_DEFINED_CENTER centerMode is supported, other modes may produce bad result.\n";
  const std::string rangeWarning =
      "Warning: PagedLOD with unknown rangeMode found in source models. Only PIXEL_SIZE_ON_SCREEN "
      "rangeMode is supported, other modes may produce bad result.\n";
  const std::string transformWarning =
      "Warning: Transforms found in source models. Transforms are not supported and may produce "
      "bad result.\n";

  osg::ref_ptr<osg::PagedLOD> lod = pagedLod("", "a.osgb");
  // A second file on the same node, to tell warnings given per file from warnings given per node.
  lod->setFileName(2, "b.osgb");
  lod->setRange(2, 900, 1e30f);
  lod->setCenterMode(osg::LOD::USE_BOUNDING_SPHERE_CENTER);
  lod->setRangeMode(osg::LOD::DISTANCE_FROM_EYE_POINT);
  // Two transform classes in a chain above the paged node; both must arrive at the one Transform
  // overload, and the walk must still get to the files beneath them.
  osg::ref_ptr<osg::MatrixTransform> m = new osg::MatrixTransform;
  osg::ref_ptr<osg::PositionAttitudeTransform> pat = new osg::PositionAttitudeTransform;
  m->addChild(pat.get());
  pat->addChild(lod.get());

  CollectPagedLodChildVisitor collect;
  const auto printed = capture([&] { m->accept(collect); });
  // The order follows the walk: two transforms from the top down, then for each of the two files
  // the centre warning before the range warning.
  EXPECT_EQ(printed.err, transformWarning + transformWarning + centreWarning + rangeWarning +
                             centreWarning + rangeWarning);
  ASSERT_EQ(collect.children.size(), 2u);
  // Without a user-defined centre the node reports the centre of its bounding sphere, so the 0.1,
  // 2, 3 set by the helper is not what gets recorded.
  EXPECT_EQ(collect.children[0].centre, lod->getBound().center());
  EXPECT_EQ(collect.children[1].minimumRange, 900);
}

TEST(MakeColorStateSet, UntexturedMaterial) {
  // The channels cover both ends of the range and one value between: 255 becomes 1, 51 becomes 0.2
  // and 0 stays 0.
  const osg::ref_ptr<osg::StateSet> state = KVT::makeColorStateSet(255, 51, 0);
  ASSERT_TRUE(state.valid());
  EXPECT_EQ(state->getDataVariance(), osg::Object::STATIC);
  const auto* material =
      dynamic_cast<const osg::Material*>(state->getAttribute(osg::StateAttribute::MATERIAL));
  ASSERT_NE(material, nullptr);
  // The material stores front and back values separately, so a colour set for one face only would
  // be caught here.
  for (auto face : {osg::Material::FRONT, osg::Material::BACK}) {
    EXPECT_EQ(material->getAmbient(face), osg::Vec4(1, 0.2f, 0, 1));
    EXPECT_EQ(material->getDiffuse(face), osg::Vec4(1, 0.2f, 0, 1));
    EXPECT_EQ(material->getSpecular(face), osg::Vec4(0, 0, 0, 1));
    EXPECT_EQ(material->getEmission(face), osg::Vec4(0, 0, 0, 1));
    EXPECT_EQ(material->getShininess(face), 0);
  }
}

}  // namespace
