#pragma once

// Meshes as the scene-graph library's readers load them, gathered to be rendered by the texture
// library: one facet per triangle, with its texture coordinates and map.

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture2D>
#include <osg/TriangleIndexFunctor>
#include <osgDB/Options>
#include <osgDB/ReadFile>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/image.h"
#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/texture/export_mesh.h"

namespace lvx::testing {

// Files read by the scene-graph library, their triangles gathered into one mesh.
class LoadedNodes {
 public:
  // Reader options as the library takes them, such as "noRotation" for an OBJ file whose
  // coordinates are to be kept as written.
  bool add(const std::filesystem::path& file, const std::string& options = "") {
    const osg::ref_ptr<osgDB::Options> given = new osgDB::Options(options);
    const osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(file.string(), given.get());
    if (!node) return false;
    Collector collector(*this);
    node->accept(collector);
    return true;
  }
  // The gathered triangles as a mesh with its texture table.
  void build() {
    facets.clear();
    table.clear();
    buildMesh(mesh, lists_);
    for (const auto& size : sizes_) table.textureMaps.push_back(size);
    table.uvs = uvs_;
    std::size_t t = 0;
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f, ++t) {
      facets.push_back(f);
      const std::uint32_t first = std::uint32_t(3 * t);
      table.facetTextures.push_back({f, textures_[t], {first, first + 1, first + 2}});
    }
  }

  KVT::ExportMeshPolyhedron mesh;
  std::vector<KVT::TileFacet> facets;
  KVT::TextureTable table;
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> maps;

 private:
  struct Indices {
    std::vector<unsigned>* out = nullptr;
    void operator()(unsigned a, unsigned b, unsigned c) { out->insert(out->end(), {a, b, c}); }
  };
  struct Collector : osg::NodeVisitor {
    explicit Collector(LoadedNodes& into) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), to(into) {}
    void apply(osg::Geode& geode) override {
      const osg::Matrix toTile = osg::computeLocalToWorld(getNodePath());
      for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
        if (const osg::Geometry* geometry = geode.getDrawable(i)->asGeometry())
          add(*geometry, geode.getStateSet(), toTile);
    }
    void add(const osg::Geometry& geometry, const osg::StateSet* outer, const osg::Matrix& toTile) {
      const auto* vertices = dynamic_cast<const osg::Vec3Array*>(geometry.getVertexArray());
      const auto* uvs = dynamic_cast<const osg::Vec2Array*>(geometry.getTexCoordArray(0));
      if (!vertices) return;
      const osg::Image* image = nullptr;
      for (const osg::StateSet* state : {geometry.getStateSet(), outer})
        if (state && !image)
          if (const auto* texture = dynamic_cast<const osg::Texture2D*>(
                  state->getTextureAttribute(0, osg::StateAttribute::TEXTURE)))
            image = texture->getImage();
      int texture = -1;
      if (image && uvs) {
        // Row 0 of the scene graph's image is v = 0; the renderer's map starts at v = 1.
        KVT::Image<KVT::RGB<unsigned char>> map(image->s(), image->t());
        for (int y = 0; y < image->t(); ++y)
          for (int x = 0; x < image->s(); ++x) {
            const unsigned char* p = image->data(x, image->t() - 1 - y);
            map(x, y) = {p[0], p[1], p[2]};
          }
        texture = int(to.maps.size());
        to.maps.push_back(std::move(map));
        to.sizes_.push_back({image->s(), image->t()});
      }
      std::vector<unsigned> indices;
      osg::TriangleIndexFunctor<Indices> functor;
      functor.out = &indices;
      const_cast<osg::Geometry&>(geometry).accept(functor);
      for (std::size_t k = 0; k + 2 < indices.size(); k += 3) {
        const int base = int(to.lists_.points.size());
        for (int c = 0; c < 3; ++c) {
          const osg::Vec3d p = osg::Vec3d((*vertices)[indices[k + c]]) * toTile;
          to.lists_.points.push_back({p.x(), p.y(), p.z()});
          const osg::Vec2 uv = uvs ? (*uvs)[indices[k + c]] : osg::Vec2();
          to.uvs_.push_back({uv.x(), uv.y()});
        }
        to.lists_.triangles.push_back({base, base + 1, base + 2});
        to.textures_.push_back(texture);
      }
    }
    LoadedNodes& to;
  };

  MeshLists lists_;
  std::vector<std::array<float, 2>> uvs_;
  std::vector<std::int32_t> textures_;
  std::vector<std::array<std::int32_t, 2>> sizes_;
};

}  // namespace lvx::testing
