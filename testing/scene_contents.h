#pragma once

// What a scene graph holds, gathered for comparison in tests: every triangle of every geometry
// (with its texture coordinates when it has some), the colours of the materials and the sizes of
// the textures. Header-only; tests that include it link the scene-graph library.

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osg/TriangleIndexFunctor>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

namespace lvx::testing {

using Position = std::array<float, 3>;
using TexCoord = std::array<float, 2>;

// One triangle: its corners, and their texture coordinates (zeros when the geometry has none).
struct SceneTriangle {
  std::array<Position, 3> corners;
  std::array<TexCoord, 3> uvs{};

  // The same triangle started at its smallest corner, so that triangles compare whatever corner a
  // reader or writer starts them at (the winding is kept).
  SceneTriangle canonical() const {
    SceneTriangle best = *this;
    SceneTriangle t = *this;
    for (int r = 0; r < 2; ++r) {
      std::rotate(t.corners.begin(), t.corners.begin() + 1, t.corners.end());
      std::rotate(t.uvs.begin(), t.uvs.begin() + 1, t.uvs.end());
      if (std::tie(t.corners, t.uvs) < std::tie(best.corners, best.uvs)) best = t;
    }
    return best;
  }
  friend bool operator<(const SceneTriangle& a, const SceneTriangle& b) {
    return std::tie(a.corners, a.uvs) < std::tie(b.corners, b.uvs);
  }
  friend bool operator==(const SceneTriangle& a, const SceneTriangle& b) {
    return a.corners == b.corners && a.uvs == b.uvs;
  }
};

// Every drawable of the geodes it meets with its triangles, colour and texture.
class SceneContents : public osg::NodeVisitor {
 public:
  SceneContents() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

  void apply(osg::Geode& geode) override {
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
      auto* geometry = geode.getDrawable(i)->asGeometry();
      if (!geometry) continue;
      ++drawables;
      auto* vertices = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
      auto* uvs = dynamic_cast<const osg::Vec2Array*>(geometry->getTexCoordArray(0));
      if (vertices) {
        osg::TriangleIndexFunctor<Collector> functor;
        functor.vertices = vertices;
        functor.uvs = uvs;
        functor.triangles = &triangles;
        geometry->accept(functor);
      }
      if (uvs) ++texturedDrawables;
      const osg::StateSet* state = geometry->getStateSet();
      if (!state) continue;
      if (auto* material = dynamic_cast<const osg::Material*>(
              state->getAttribute(osg::StateAttribute::MATERIAL))) {
        const osg::Vec4 kd = material->getDiffuse(osg::Material::FRONT);
        colours.insert({static_cast<int>(std::lround(kd.r() * 255)),
                        static_cast<int>(std::lround(kd.g() * 255)),
                        static_cast<int>(std::lround(kd.b() * 255))});
      }
      if (auto* texture = dynamic_cast<const osg::Texture2D*>(
              state->getTextureAttribute(0, osg::StateAttribute::TEXTURE))) {
        if (const osg::Image* image = texture->getImage())
          textureSizes.insert({image->s(), image->t()});
      }
    }
    traverse(geode);
  }
  void apply(osg::Node& node) override { traverse(node); }

  // The triangles, each canonical, in a multiset.
  std::multiset<SceneTriangle> canonicalTriangles() const {
    std::multiset<SceneTriangle> result;
    for (const auto& t : triangles) result.insert(t.canonical());
    return result;
  }

  std::vector<SceneTriangle> triangles;
  std::set<std::array<int, 3>> colours;
  std::set<std::array<int, 2>> textureSizes;
  int drawables = 0;
  int texturedDrawables = 0;

 private:
  struct Collector {
    const osg::Vec3Array* vertices = nullptr;
    const osg::Vec2Array* uvs = nullptr;
    std::vector<SceneTriangle>* triangles = nullptr;
    void operator()(unsigned a, unsigned b, unsigned c) {
      SceneTriangle t;
      const unsigned index[3] = {a, b, c};
      for (int k = 0; k < 3; ++k) {
        const osg::Vec3& v = (*vertices)[index[k]];
        t.corners[k] = {v.x(), v.y(), v.z()};
        if (uvs && index[k] < uvs->size()) {
          const osg::Vec2& uv = (*uvs)[index[k]];
          t.uvs[k] = {uv.x(), uv.y()};
        }
      }
      triangles->push_back(t);
    }
  };
};

// The paged nodes of a scene, in traversal order.
struct PagedNodes : osg::NodeVisitor {
  PagedNodes() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
  void apply(osg::PagedLOD& node) override {
    found.push_back(&node);
    traverse(node);
  }
  std::vector<osg::PagedLOD*> found;
};

// The nodes of a scene, the root included, and the primitive sets of its geometries.
struct SceneCounts : osg::NodeVisitor {
  SceneCounts() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
  void apply(osg::Node& node) override {
    ++nodes;
    traverse(node);
  }
  void apply(osg::Geode& geode) override {
    ++nodes;
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
      if (const osg::Geometry* geometry = geode.getDrawable(i)->asGeometry())
        primitiveSets += static_cast<int>(geometry->getNumPrimitiveSets());
  }
  int nodes = 0;
  int primitiveSets = 0;
  bool operator==(const SceneCounts& o) const {
    return nodes == o.nodes && primitiveSets == o.primitiveSets;
  }
};

// The contents of a scene.
inline SceneContents contentsOf(const osg::Node& node) {
  SceneContents contents;
  const_cast<osg::Node&>(node).accept(contents);
  return contents;
}

}  // namespace lvx::testing
