/*
 * Turns a TileModel into a scene file in three stages: prepareTileScene saves the texture files
 * and builds the graph, optimizeScene reworks it, and finishTileScene writes it and clears away
 * texture files the model file has taken in. writeTileScene runs the stages for one node, while
 * writeTileScenes runs them in batches, encoding and optimizing in parallel but saving files in
 * order. Both geode makers fill their arrays through GeometryBuilder, which does not merge
 * vertices itself and leaves that to index maps in its callers.
 */
#include "kernel/production/formats/tile_scene.h"

#include <osg/Geometry>
#include <osg/Group>
#include <osg/Material>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osgDB/FileNameUtils>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/file_ops.h"
#include "core/path_utils.h"
#include "data/mesh.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/formats/scene_file.h"
#include "kernel/production/formats/scene_graph_visitors.h"

namespace KVT {

namespace {

// Needed because the standard library has no hash for std::pair. Collisions cost only time, as the
// map still compares whole keys.
struct PairHash {
  std::size_t operator()(const std::pair<std::uint32_t, const void*>& key) const {
    return std::hash<const void*>()(key.second) * 31 + key.first;
  }
};

// The arrays of one geometry being built.
class GeometryBuilder {
 public:
  // A null normals_ or uvs_ marks an attribute as not wanted, and the other methods test for that.
  // The frame is borrowed and must outlive the builder.
  GeometryBuilder(bool normals, bool uvs, const lvx::kernel::I3SNodeFrame* frame)
      : frame_(frame),
        vertices_(new osg::Vec3Array),
        normals_(normals ? new osg::Vec3Array : nullptr),
        uvs_(uvs ? new osg::Vec2Array : nullptr),
        triangles_(new osg::DrawElementsUInt(GL_TRIANGLES)) {}

  // Appends without looking for duplicates and returns the new vertex's index. A builder made with
  // uvs must get a uv on each call, since per-vertex binding needs arrays of equal length.
  GLuint addVertex(TileVertexHandle v, const std::array<float, 2>* uv) {
    const auto& p = v->point();
    // Mapped from the tile's doubles: rounding to floats first would lose what large tile
    // coordinates hold.
    const Vec3 q = frame_ ? frame_->map({p.x(), p.y(), p.z()}) : Vec3{p.x(), p.y(), p.z()};
    vertices_->push_back(
        osg::Vec3(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])));
    if (normals_) {
      const auto& n = v->normal;
      normals_->push_back(osg::Vec3(static_cast<float>(n.x()), static_cast<float>(n.y()),
                                    static_cast<float>(n.z())));
    }
    if (uvs_ && uv) uvs_->push_back(osg::Vec2((*uv)[0], (*uv)[1]));
    return static_cast<GLuint>(vertices_->size() - 1);
  }
  void addIndex(GLuint index) { triangles_->push_back(index); }
  bool empty() const { return vertices_->empty(); }

  // The geometry shares the builder's arrays instead of copying them, so vertices added afterwards
  // would show up in it too.
  osg::ref_ptr<osg::Geometry> geometry(osg::StateSet* state) const {
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(vertices_.get());
    if (normals_) g->setNormalArray(normals_.get(), osg::Array::BIND_PER_VERTEX);
    if (uvs_) g->setTexCoordArray(0, uvs_.get(), osg::Array::BIND_PER_VERTEX);
    g->addPrimitiveSet(triangles_.get());
    g->setStateSet(state);
    g->setDataVariance(osg::Object::STATIC);
    return g;
  }

 private:
  // Null leaves positions in tile coordinates.
  const lvx::kernel::I3SNodeFrame* frame_;
  osg::ref_ptr<osg::Vec3Array> vertices_;
  osg::ref_ptr<osg::Vec3Array> normals_;
  osg::ref_ptr<osg::Vec2Array> uvs_;
  osg::ref_ptr<osg::DrawElementsUInt> triangles_;
};

// Vertices shared per polyhedron vertex.
osg::ref_ptr<osg::Geometry> sharedVertexGeometry(const std::vector<TileFacet>& facets,
                                                 bool vertexNormals, osg::StateSet* state,
                                                 const lvx::kernel::I3SNodeFrame* frame) {
  GeometryBuilder builder(vertexNormals, false, frame);
  // Keyed by the address of the polyhedron vertex, so the polyhedron must not change while this
  // runs.
  std::unordered_map<const void*, GLuint> index;
  for (TileFacet facet : facets)
    for (TileVertexHandle v : facetCorners(facet)) {
      // The 0 is a placeholder, replaced at once when the vertex is new. Two triangles sharing an
      // edge thus give 4 vertices and 6 indices.
      auto [at, added] = index.emplace(&*v, 0);
      if (added) at->second = builder.addVertex(v, nullptr);
      builder.addIndex(at->second);
    }
  return builder.geometry(state);
}

osg::Vec3f toFloat(const Vec3& v) {
  return osg::Vec3f(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
}

// The box of the eight corners of a region's 3D box carried into tile coordinates.
std::optional<Box3> regionBox(const Region& region) {
  // An empty result means the region has no 3D box, and the caller must handle that.
  const std::optional<Box3> box = region.box3D();
  if (!box) return std::nullopt;
  // Starting from inverted infinities lets the first corner set all six limits.
  constexpr double inf = std::numeric_limits<double>::infinity();
  double lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
  for (int i = 0; i < 8; ++i) {
    // The low three bits of i pick the side on each axis: i = 5 (binary 101) takes xmax, ymin and
    // zmax. All eight corners are needed because a transformation may turn the box, so any of them
    // can become an extreme.
    const Point3 corner((i & 1) ? box->xmax() : box->xmin(), (i & 2) ? box->ymax() : box->ymin(),
                        (i & 4) ? box->zmax() : box->zmin());
    const Point3 p = region.transformToTargetSRS(corner);
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  return makeBox3(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}

// Tells whether the model file takes in its textures, which decides if the separate files may be
// removed. Case is ignored, so ".OSGB" counts as well.
bool holdsTextures(const std::filesystem::path& path) {
  const std::string extension = osgDB::convertToLowerCase(path.extension().u8string());
  return extension == ".osgb" || extension == ".kvt" || extension == ".lvx";
}

}  // namespace

std::vector<osg::ref_ptr<osg::StateSet>> makeTextureStateSets(const TexturedPolyhedron& polyhedron,
                                                              const std::filesystem::path& basePath,
                                                              bool mipmaps, bool lightingOff) {
  // One material object serves all the state sets, so changing it through one of them would change
  // it for every texture.
  osg::ref_ptr<osg::Material> material = new osg::Material;
  material->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
  material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
  material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
  material->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
  material->setShininess(osg::Material::FRONT_AND_BACK, 0);
  std::vector<osg::ref_ptr<osg::StateSet>> states;
  for (std::size_t k = 0; k < polyhedron.textureCount(); ++k) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // The image gets only a name here, no pixels. The name has no folder, so it refers to a file
    // lying beside the model file.
    image->setFileName(textureFileName(basePath, static_cast<int>(k)).filename().u8string());
    image->setWriteHint(osg::Image::EXTERNAL_FILE);
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    texture->setResizeNonPowerOfTwoHint(true);
    texture->setUnRefImageDataAfterApply(true);
    texture->setFilter(osg::Texture::MIN_FILTER,
                       mipmaps ? osg::Texture::LINEAR_MIPMAP_LINEAR : osg::Texture::LINEAR);
    texture->setDataVariance(osg::Object::STATIC);
    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    state->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
    state->setAttributeAndModes(material.get(), osg::StateAttribute::ON);
    if (lightingOff) state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setDataVariance(osg::Object::STATIC);
    states.push_back(state);
  }
  return states;
}

// Never returns null, unlike makeTexturedGeode: an empty facet list gives a geode with one empty
// geometry, which prepareTileScene avoids by testing for facets first.
osg::ref_ptr<osg::Geode> makeUntexturedGeode(const std::vector<TileFacet>& facets,
                                             bool vertexNormals, osg::StateSet* stateSet,
                                             const lvx::kernel::I3SNodeFrame* frame) {
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(sharedVertexGeometry(facets, vertexNormals, stateSet, frame).get());
  return geode;
}

osg::ref_ptr<osg::Geode> makeTexturedGeode(const TexturedPolyhedron& polyhedron,
                                           const std::vector<TileFacet>& facets, bool vertexNormals,
                                           const std::vector<osg::ref_ptr<osg::StateSet>>& textures,
                                           osg::StateSet* untextured,
                                           const lvx::kernel::I3SNodeFrame* frame) {
  // Facets are matched to their texture records by address, so both must come from the same
  // polyhedron.
  std::unordered_set<const void*> selected;
  for (TileFacet facet : facets) selected.insert(&*facet);

  // The selected records of each texture, in record order; those of no texture last.
  const std::size_t textureCount = std::min(polyhedron.textureCount(), textures.size());
  // One slot per texture plus a last one for facets without texture: with 3 textures, slots 0 to 2
  // are textured and slot 3 is the plain one.
  std::vector<std::vector<const FacetTexture*>> byTexture(textureCount + 1);
  std::size_t broken = 0;
  for (const FacetTexture& record : polyhedron.facetTextures) {
    // Tested before the range checks, so records of facets outside the selection are not counted
    // as broken.
    if (!selected.count(&*record.facet)) continue;
    // A negative index means no texture. It has to be caught before the cast to an unsigned type
    // below, which would turn it into a huge number.
    if (record.texture < 0) {
      byTexture.back().push_back(&record);
    } else if (static_cast<std::size_t>(record.texture) < textureCount &&
               record.uvs[0] < polyhedron.uvs.size() && record.uvs[1] < polyhedron.uvs.size() &&
               record.uvs[2] < polyhedron.uvs.size()) {
      byTexture[record.texture].push_back(&record);
    } else {
      ++broken;
    }
  }
  if (broken > 0)
    std::cerr << broken << " facets refer to textures or texture coordinates that do not exist"
              << std::endl;

  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  for (std::size_t k = 0; k < textureCount; ++k) {
    if (byTexture[k].empty()) continue;
    GeometryBuilder builder(vertexNormals, true, frame);
    // The texture coordinate is part of the key because a vertex on a texture seam needs one copy
    // per coordinate: the same vertex used with coordinates 7 and 12 becomes two vertices. The map
    // starts afresh for each texture, as its indices count within one geometry.
    std::unordered_map<std::pair<std::uint32_t, const void*>, GLuint, PairHash> index;
    for (const FacetTexture* record : byTexture[k]) {
      const auto corners = facetCorners(record->facet);
      for (int c = 0; c < 3; ++c) {
        auto [at, added] = index.emplace(std::make_pair(record->uvs[c], &*corners[c]), 0);
        if (added) at->second = builder.addVertex(corners[c], &polyhedron.uvs[record->uvs[c]]);
        builder.addIndex(at->second);
      }
    }
    geode->addDrawable(builder.geometry(textures[k].get()).get());
  }
  // Without an untextured state set these facets are dropped, which is how the option to keep them
  // takes effect.
  if (untextured && !byTexture.back().empty()) {
    std::vector<TileFacet> plain;
    for (const FacetTexture* record : byTexture.back()) plain.push_back(record->facet);
    geode->addDrawable(sharedVertexGeometry(plain, vertexNormals, untextured, frame).get());
  }
  // Callers must test for null, which also results when all selected facets were broken or
  // dropped.
  return geode->getNumDrawables() > 0 ? geode : nullptr;
}

void transformGeode(osg::Geode& geode, const lvx::kernel::I3SNodeFrame& frame) {
  // Each geometry needs a vertex array of its own, as one shared by two drawables would be mapped
  // twice. GeometryBuilder allocates a new array every time.
  for (unsigned int i = 0; i < geode.getNumDrawables(); ++i) {
    osg::Geometry* geometry = geode.getDrawable(i)->asGeometry();
    // Drawables that are not geometries, or whose positions are not stored as Vec3Array, are
    // passed over unchanged.
    auto* vertices = geometry ? dynamic_cast<osg::Vec3Array*>(geometry->getVertexArray()) : nullptr;
    if (!vertices) continue;
    for (osg::Vec3& v : *vertices) v = toFloat(frame.map({v.x(), v.y(), v.z()}));
    // Tells OpenSceneGraph that the contents changed, so that buffers already uploaded are
    // refreshed.
    vertices->dirty();
  }
}

namespace {

// writeTileScene up to the optimizer: the folder, the texture files, the scene and the checks of
// its file.
bool prepareTileScene(const TileModel& model, osg::ref_ptr<osg::Node>& scene,
                      const std::vector<std::vector<std::uint8_t>>* jpegs = nullptr) {
  const LODNode& node = model.node;
  const std::filesystem::path& path = node.outputPath;
  // A bare file name has no parent path, so the current folder stands in for it.
  if (!makeDirectories(path.has_parent_path() ? path.parent_path() : ".")) return false;

  const bool textured = !model.textureImages.empty();
  const bool lightingOff = model.options.option("DisableLighting", false);
  const std::optional<RGB<std::uint8_t>> colour = model.options.untexturedColor();
  const bool vertexNormals = model.options.vertexNormals;

  // Stays null for a textured node without a colour option, and makeTexturedGeode then leaves out
  // the faces without texture. An untextured node always gets a colour, as it would otherwise have
  // no state set at all.
  osg::ref_ptr<osg::StateSet> untextured;
  if (!textured) {
    const RGB<std::uint8_t> c = colour.value_or(kDefaultTileColour);
    untextured = makeColorStateSet(c.r, c.g, c.b);
  } else if (colour) {
    untextured = makeColorStateSet(colour->r, colour->g, colour->b);
  }
  std::vector<osg::ref_ptr<osg::StateSet>> textures;
  if (textured) {
    // Only the tile's root is seen small enough to need mipmaps.
    textures =
        makeTextureStateSets(model.texturedPolyhedron, path, node.parent == nullptr, lightingOff);
    if (!(jpegs ? saveTextureImages(model.textureImages, *jpegs, path)
                : saveTextureImages(model.textureImages, path, model.options.textureQuality())))
      return false;
  }
  const lvx::kernel::I3SNodeFrame* frame = model.frame.isActive() ? &model.frame : nullptr;
  // Facets passed in should not be empty. The result can be null for a textured node, so each use
  // below allows for that.
  const auto build = [&](const std::vector<TileFacet>& facets) {
    return textured ? makeTexturedGeode(model.texturedPolyhedron, facets, vertexNormals, textures,
                                        untextured.get(), frame)
                    : makeUntexturedGeode(facets, vertexNormals, untextured.get(), frame);
  };

  osg::ref_ptr<osg::Group> group = new osg::Group;
  // A node without children holds all its facets directly, with no paging.
  if (node.children.empty()) {
    if (!model.facets.empty()) {
      if (osg::ref_ptr<osg::Geode> geode = build(model.facets)) group->addChild(geode.get());
    }
  } else {
    for (const auto& child : node.children) {
      std::vector<TileFacet> inChild;
      facetsInRegion(model.facets, child->region, inChild);
      osg::ref_ptr<osg::Node> coarse;
      std::optional<Box3> box;
      // A child is still linked when this node has no facets there, or its finer file could never
      // be reached. The switch then takes its bounds from the child's region instead of from
      // geometry.
      if (inChild.empty()) {
        box = regionBox(child->region);
        if (!box) {
          std::cerr << "Error: the region of the level-of-detail node "
                    << child->outputPath.u8string() << " has no 3D box" << std::endl;
          return false;
        }
      } else {
        coarse = build(inChild);
        box = facetsBoundingBox(inChild);
      }
      const osg::Vec3f lo(static_cast<float>(box->xmin()), static_cast<float>(box->ymin()),
                          static_cast<float>(box->zmin()));
      const osg::Vec3f hi(static_cast<float>(box->xmax()), static_cast<float>(box->ymax()),
                          static_cast<float>(box->zmax()));
      const osg::Vec3f centre = (lo + hi) * 0.5f;
      const float radius = (hi - lo).length() * 0.5f;
      // The box diagonal divided by 2^(16 - level), in pixels. A diagonal of 100 at level 14 gives
      // 100 / 4 = 25, and at level 15 it gives 50. Above level 16 the power drops below 1, so the
      // value keeps doubling.
      const float switchValue = static_cast<float>(2.0 * radius / std::ldexp(1.0, 16 - node.level));

      osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
      lod->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
      lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
      // The centre is found in tile coordinates and then mapped, to match the vertices, which go
      // through the same frame.
      lod->setCenter(toFloat(model.frame.map({centre.x(), centre.y(), centre.z()})));
      lod->setRadius(radius);
      // Ranges are sizes on screen, so the low range is the distant view. The coarse part shows
      // below switchValue and an empty node takes its place when there is none, which keeps the
      // finer level at index 1.
      lod->addChild(coarse ? coarse.get() : new osg::Node, 0.0f, switchValue);
      lod->setFileName(0, "");
      // An empty node holds the range from switchValue upwards, and the file name on the same
      // index links it to the child's file. The name needs no folder, since the nodes of a tile
      // share one.
      lod->addChild(new osg::Node, switchValue, 1.0e30f);
      lod->setFileName(1, child->outputPath.filename().u8string());
      for (unsigned int i = 0; i < 2; ++i) {
        lod->setPriorityOffset(i, 0.0f);
        lod->setPriorityScale(i, 1.0f);
      }
      group->addChild(lod.get());
    }
    // These parts have nothing finer to load, so they go in as plain geometry without a switch.
    std::vector<TileFacet> leaves;
    facetsInRegions(model.facets, node.leafRegions, leaves);
    if (!leaves.empty()) {
      if (osg::ref_ptr<osg::Geode> geode = build(leaves)) group->addChild(geode.get());
    }
  }

  // With several children, or none, the group itself is the root. A single child replaces it,
  // which saves a useless level in the file.
  osg::ref_ptr<osg::Node> root = group;
  if (group->getNumChildren() == 1) {
    // Detached: the optimizer treats a node that still has a parent as part of a larger scene (it
    // would, for one, renormalize its normals).
    root = group->getChild(0);
    // root already holds a reference, so the child survives its removal from the group.
    group->removeChildren(0, 1);
  }
  // Checked before the costly optimizing, and scene is set only on success.
  if (!checkSceneFile(*root, path)) return false;
  scene = root;
  return true;
}

// The texture files of a textured node, which its model file holds once written.
void removeTakenTextures(const TileModel& model) {
  // The larger of the two counts is used so that no file is left behind when they differ: 3
  // textures in the polyhedron and 5 images means 5 files are removed. Other file types keep their
  // textures, because they refer to them by name.
  if (!model.textureImages.empty() && holdsTextures(model.node.outputPath))
    removeTextureFiles(
        std::max(model.texturedPolyhedron.textureCount(), model.textureImages.size()),
        model.node.outputPath);
}

// writeTileScene after the optimizer.
bool finishTileScene(const TileModel& model, osg::Node& scene) {
  const bool ok = writeOptimizedSceneFile(scene, model.node.outputPath, model.options.compression);
  // The model file holds the texture bytes now; COLLADA and OBJ files refer to theirs.
  if (ok) removeTakenTextures(model);
  return ok;
}

}  // namespace

bool writeTileScene(const TileModel& model) {
  osg::ref_ptr<osg::Node> scene;
  if (!prepareTileScene(model, scene)) return false;
  optimizeScene(*scene, model.options.compression);
  return finishTileScene(model, *scene);
}

std::size_t writeTileScenes(const std::vector<const TileModel*>& models) {
  // As many nodes at a time as there are threads to optimize them.
  const std::size_t batch = std::max(1, omp_get_max_threads());
  // The folder is synced once after all the renames; each file before its own.
  FolderSyncBatch folders;
  // Both the result and the index of the current batch's first node. It must stay fixed until the
  // final loop of a batch, because the loops before it compute their indices from it.
  std::size_t written = 0;
  while (written < models.size()) {
    const std::size_t end = std::min(models.size(), written + batch);
    // The nodes' texture maps are encoded side by side, then saved in order as the scenes are
    // built.
    struct Map {
      // node counts from the start of the batch, not of models: with written at 8, node 1 is
      // models[9].
      std::size_t node, image;
      int quality;
    };
    std::vector<Map> maps;
    // Indexed by node within the batch, then by image, each entry being the encoded bytes of one
    // map.
    std::vector<std::vector<std::vector<std::uint8_t>>> jpegs(end - written);
    for (std::size_t i = written; i < end; ++i) {
      const std::size_t count = models[i]->textureImages.size();
      // Sized before the parallel loop, so that each thread fills a slot of its own and the
      // vectors never grow while shared.
      jpegs[i - written].resize(count);
      for (std::size_t k = 0; k < count; ++k)
        maps.push_back({i - written, k, models[i]->options.textureQuality()});
    }
    // An exception must not leave an OpenMP loop, or the program ends. Each thread therefore
    // stores it here under a lock, and it is rethrown after the loop. If several threads fail, the
    // last one stored wins.
    std::exception_ptr failure;
    const int mapCount = static_cast<int>(maps.size());
#pragma omp parallel for schedule(dynamic) if (mapCount > 1)
    for (int m = 0; m < mapCount; ++m) {
      const Map& map = maps[std::size_t(m)];
      try {
        jpegs[map.node][map.image] =
            encodeTextureImage(models[written + map.node]->textureImages[map.image], map.quality);
      } catch (...) {
#pragma omp critical
        failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    std::vector<osg::ref_ptr<osg::Node>> scenes;
    for (std::size_t i = written; i < end; ++i) {
      osg::ref_ptr<osg::Node> scene;
      // Stops preparing but does not return yet, so that the nodes before this one are still
      // optimized and written.
      if (!prepareTileScene(*models[i], scene, &jpegs[i - written])) break;
      scenes.push_back(scene);
      // The bytes are on disk by now, so their memory is released before the next scene is built.
      jpegs[i - written].clear();
    }
    // Must be worked out before the final loop, which advances written.
    const bool prepared = scenes.size() == end - written;
    const int count = static_cast<int>(scenes.size());
#pragma omp parallel for schedule(dynamic)
    for (int i = 0; i < count; ++i) {
      try {
        optimizeScene(*scenes[std::size_t(i)],
                      models[written + std::size_t(i)]->options.compression);
      } catch (...) {
#pragma omp critical
        failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
      // written and i advance together, so models[written] is always the model of scenes[i].
      if (!finishTileScene(*models[written], *scenes[i])) {
        // The nodes after it were prepared ahead of their turn: their texture files go, as they
        // would never have been made.
        for (std::size_t later = i + 1; later < scenes.size(); ++later)
          removeTakenTextures(*models[written + later - i]);
        return written;
      }
      ++written;
    }
    // A failed preparation ends the run only here, after the nodes ahead of it have been written
    // and counted.
    if (!prepared) return written;
  }
  return written;
}

bool writeTileSceneAtTileCentre(const TileModel& model) {
  SRSTransformation toOutput;  // the identity unless the frame is active
  if (model.frame.isActive() && model.frame.sharedTransformation()) {
    // A region without a system of its own is in the tile's coordinates, the frame's source.
    const SRSTransformation* regionToTarget = model.node.region.toTarget();
    const std::string& source = regionToTarget ? regionToTarget->sourceDefinition()
                                               : model.frame.transformation().sourceDefinition();
    SRS from, to;
    // The checks run in order and stop at the first refusal, so the transformation is set only
    // from two accepted definitions.
    if (!from.setDefinition(source) ||
        !to.setDefinition(model.frame.transformation().targetDefinition()) ||
        !toOutput.set(from, to)) {
      std::cerr << "Error: cannot transform the tile's centre from \"" << source << "\" to \""
                << model.frame.transformation().targetDefinition() << "\"" << std::endl;
      return false;
    }
  }
  // Taken from the root and not from this node, so that each node of the tile arrives at the same
  // origin.
  const std::optional<Box3> box = model.node.root().region.box3D();
  if (!box) {
    std::cerr << "Error: the tile's root region has no 3D box" << std::endl;
    return false;
  }
  // The middle of each axis: x from 100 to 300 gives 200.
  const Vec3 centre{(box->xmin() + box->xmax()) / 2, (box->ymin() + box->ymax()) / 2,
                    (box->zmin() + box->zmax()) / 2};
  // The model's frame is a const reference that other nodes may share, so the origin is moved on a
  // copy.
  lvx::kernel::I3SNodeFrame frame = model.frame;
  frame.setOrigin(toOutput.isNonIdentity() ? toOutput.transformOrKeep(centre) : centre);
  // Refers to the local frame above, which lives until writeTileScene has returned. All other
  // members still refer to the caller's data.
  const TileModel moved{
      model.facets, model.texturedPolyhedron, model.textureImages, model.node, frame,
      model.options};
  return writeTileScene(moved);
}

}  // namespace KVT
