/*
 * Turns meshes and PLY bodies into scene-graph geodes with flat shading. The routes that draw
 * triangles collect corners in FlatTriangles, which gives each triangle three vertices of its own
 * and repeats its normal on them; meshes and bodies without faces become points. toNode picks
 * between the textured and the two-sided conversion, both of which check the mesh before they
 * index its lists. readPlyGeode bypasses Mesh, reads the stream element by element and checks the
 * triangle indices itself.
 */
#include "kernel/production/formats/mesh_nodes.h"

#include <osg/CullFace>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "data/ply_stream.h"

namespace KVT {

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;

// The cross product of two edges, scaled to length 1. For (0,0,0), (2,0,0), (0,3,0) it is (0,0,6),
// which becomes (0,0,1). A triangle without area keeps the zero vector, since dividing by its
// length would give NaN.
osg::Vec3 triangleNormal(const osg::Vec3& p, const osg::Vec3& q, const osg::Vec3& r) {
  osg::Vec3 n = (q - p) ^ (r - p);
  const float length = n.length();
  if (length > 0) n /= length;
  return n;
}

osg::Vec3 positionOf(const Mesh& mesh, uint32_t vertex) {
  const std::array<double, 3>& p = mesh.positions[vertex];
  return osg::Vec3(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
}

// The triangles of a face: a fan from its first corner, as corner numbers within the face.
template <class Visit>
void forEachTriangle(const std::vector<uint32_t>& face, Visit&& visit) {
  // Five corners give (0,1,2), (0,2,3), (0,3,4), and fewer than three give nothing. The test is
  // written k + 1 < size, not k < size - 1, because the size is unsigned and would wrap for an
  // empty face.
  for (std::size_t k = 1; k + 1 < face.size(); ++k) visit(0, k, k + 1);
}

// Black specular and emission with no shininess leave only ambient and diffuse, so the colour has
// no highlight.
osg::ref_ptr<osg::Material> colourMaterial(const osg::Vec4& colour) {
  osg::ref_ptr<osg::Material> material = new osg::Material;
  material->setAmbient(osg::Material::FRONT_AND_BACK, colour);
  material->setDiffuse(osg::Material::FRONT_AND_BACK, colour);
  material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
  material->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 0));
  material->setShininess(osg::Material::FRONT_AND_BACK, 0);
  return material;
}

// Corners of flat-shaded triangles: positions, one normal per corner (its triangle's), and
// texture coordinates when wanted.
struct FlatTriangles {
  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
  osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
  // Null means that no texture coordinates are wanted. When set, the caller must append one entry
  // for each corner passed to add(), which does not touch this array; otherwise the coordinates
  // fall out of step with the vertices.
  osg::ref_ptr<osg::Vec2Array> uvs;

  void add(const osg::Vec3& p, const osg::Vec3& q, const osg::Vec3& r) {
    const osg::Vec3 n = triangleNormal(p, q, r);
    vertices->push_back(p);
    vertices->push_back(q);
    vertices->push_back(r);
    for (int corner = 0; corner < 3; ++corner) normals->push_back(n);
  }
  std::size_t count() const { return vertices->size() / 3; }

  // The geometry shares these arrays instead of copying them, but its draw count is fixed here, so
  // call this only after the last add().
  osg::ref_ptr<osg::Geometry> geometry() const {
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(vertices.get());
    g->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    if (uvs) g->setTexCoordArray(0, uvs.get(), osg::Array::BIND_PER_VERTEX);
    g->addPrimitiveSet(
        new osg::DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices->size())));
    return g;
  }
};

// Returns a texture even if the image cannot be decoded; it then simply has no image. Only the
// caller's test for the file's existence makes a missing texture an error.
osg::ref_ptr<osg::Texture2D> textureFromFile(const std::filesystem::path& file) {
  osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
  osg::ref_ptr<osg::Image> image =
      osgDB::readImageFile(file.u8string(), osgDB::Registry::instance()->getOptions());
  if (image) texture->setImage(image.get());
  // Coordinates outside 0 to 1 take the edge pixels instead of wrapping round to the opposite side
  // of the image.
  texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
  texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
  texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_NEAREST);
  texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
  // Lets the library drop the pixels from main memory once the texture has been applied, so later
  // code cannot count on the image still being there.
  texture->setUnRefImageDataAfterApply(true);
  texture->setDataVariance(osg::Object::STATIC);
  return texture;
}

}  // namespace

osg::ref_ptr<osg::Node> toNode(const Mesh& mesh, const std::filesystem::path& modelPath) {
  // Texture coordinates without faces have nothing to cover, so such a mesh goes to meshToNode,
  // which draws its points.
  if (!mesh.uvs.empty() && !mesh.faces.empty()) return toTexturedNode(mesh, modelPath);
  return meshToNode(mesh, kMeshFrontColour, kMeshBackColour);
}

osg::ref_ptr<osg::Geode> meshToNode(const Mesh& mesh, const osg::Vec4& front,
                                    const osg::Vec4& back) {
  // Has to come before anything else, because positionOf and the face loops index the lists
  // without bounds checks.
  if (!mesh.checkConsistency(&std::cerr)) return nullptr;
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  osg::ref_ptr<osg::Material> frontMaterial = colourMaterial(front);

  // Points have no normals and no back side, so they need neither the culling nor the second
  // geometry below.
  if (mesh.faces.empty()) {
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->reserve(mesh.positions.size());
    for (uint32_t v = 0; v < mesh.positions.size(); ++v) vertices->push_back(positionOf(mesh, v));
    osg::ref_ptr<osg::Geometry> points = new osg::Geometry;
    points->setVertexArray(vertices.get());
    points->addPrimitiveSet(
        new osg::DrawArrays(GL_POINTS, 0, static_cast<GLsizei>(vertices->size())));
    points->getOrCreateStateSet()->setAttributeAndModes(frontMaterial.get());
    geode->addDrawable(points.get());
    return geode;
  }

  FlatTriangles corners;
  for (const auto& face : mesh.faces)
    forEachTriangle(face, [&](std::size_t a, std::size_t b, std::size_t c) {
      corners.add(positionOf(mesh, face[a]), positionOf(mesh, face[b]), positionOf(mesh, face[c]));
    });

  // Set on the geode, so it holds for both geometries. From either side one winding is culled and
  // the other drawn, which is how each side shows its own colour.
  geode->getOrCreateStateSet()->setAttributeAndModes(new osg::CullFace(osg::CullFace::BACK));
  osg::ref_ptr<osg::Geometry> frontGeometry = corners.geometry();
  frontGeometry->getOrCreateStateSet()->setAttributeAndModes(frontMaterial.get());

  // The back side: the same corners drawn in the reverse order (which reverses both the order of
  // the triangles and the winding of each), with the opposite normals.
  osg::ref_ptr<osg::Geometry> backGeometry = new osg::Geometry;
  backGeometry->setVertexArray(corners.vertices.get());
  osg::ref_ptr<osg::Vec3Array> backNormals = new osg::Vec3Array(corners.normals->size());
  // Entry i must stay the normal of vertex i, because both geometries use one vertex array; only
  // the index list below is reversed.
  for (std::size_t i = 0; i < corners.normals->size(); ++i)
    (*backNormals)[i] = -(*corners.normals)[i];
  backGeometry->setNormalArray(backNormals.get(), osg::Array::BIND_PER_VERTEX);
  osg::ref_ptr<osg::DrawElementsUInt> reversed = new osg::DrawElementsUInt(GL_TRIANGLES);
  reversed->reserve(corners.vertices->size());
  // Two triangles, corners 0 to 5, give 5,4,3,2,1,0: triangle (5,4,3), then (2,1,0), each wound
  // the other way. The test decrements i after comparing it, so index 0 is included and an empty
  // array ends at once, without wrapping.
  for (std::size_t i = corners.vertices->size(); i-- > 0;)
    reversed->push_back(static_cast<GLuint>(i));
  backGeometry->addPrimitiveSet(reversed.get());
  // A separate copy, as setting the back colour on the shared material would recolour the front
  // too. Specular, emission and shininess carry over from the front.
  osg::ref_ptr<osg::Material> backMaterial =
      static_cast<osg::Material*>(frontMaterial->clone(osg::CopyOp::DEEP_COPY_ALL));
  backMaterial->setAmbient(osg::Material::FRONT_AND_BACK, back);
  backMaterial->setDiffuse(osg::Material::FRONT_AND_BACK, back);
  backGeometry->getOrCreateStateSet()->setAttributeAndModes(backMaterial.get());

  geode->addDrawable(backGeometry.get());
  geode->addDrawable(frontGeometry.get());
  return geode;
}

osg::ref_ptr<osg::Geode> toTexturedNode(const Mesh& mesh, const std::filesystem::path& modelPath) {
  // The loop over the faces reads faceUVs and faceMaterials at the face's own number, so both
  // lists need one entry per face, even for faces without texture.
  if (mesh.faceUVs.size() != mesh.faces.size() || mesh.faceMaterials.size() != mesh.faces.size()) {
    std::cerr << "Error in input file : not the same number of vertex, uv and material index"
              << std::endl;
    return nullptr;
  }
  if (!mesh.checkConsistency(&std::cerr)) return nullptr;
  if (modelPath.empty()) {
    std::cerr << "Error : the texture files of a mesh read without its file name cannot be found."
              << std::endl;
    return nullptr;
  }

  // The faces of the last material without texture are drawn in grey.
  int untextured = -1;
  for (std::size_t m = 0; m < mesh.materials.size(); ++m)
    if (!mesh.materials[m].hasTexture()) untextured = static_cast<int>(m);

  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  // White, so that lighting shades the texture without tinting it. One material object is shared
  // by all textured geometries.
  osg::ref_ptr<osg::Material> textured = new osg::Material;
  textured->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
  textured->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
  textured->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
  textured->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
  textured->setShininess(osg::Material::FRONT_AND_BACK, 0);

  // Indexed by material number, like byMaterial below; the slot of the untextured material stays
  // null and is never read.
  std::vector<osg::ref_ptr<osg::Texture2D>> textures(mesh.materials.size());
  for (std::size_t m = 0; m < mesh.materials.size(); ++m) {
    if (static_cast<int>(m) == untextured) continue;
    const std::filesystem::path file = textureFileName(modelPath, static_cast<int>(m));
    std::error_code error;
    // With the error code argument the test does not throw: a path that cannot be examined counts
    // as not found.
    if (!std::filesystem::exists(file, error)) {
      std::cerr << "Error : " << file.u8string() << " not found." << std::endl;
      return nullptr;
    }
    textures[m] = textureFromFile(file);
  }

  std::vector<FlatTriangles> byMaterial(mesh.materials.size());
  // The grey bucket keeps its null uvs, and the face loop below relies on that to tell it from the
  // textured ones.
  for (std::size_t m = 0; m < byMaterial.size(); ++m)
    if (static_cast<int>(m) != untextured) byMaterial[m].uvs = new osg::Vec2Array;
  std::size_t withoutUVs = 0;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const auto& face = mesh.faces[f];
    const auto& faceUV = mesh.faceUVs[f];
    FlatTriangles& target = byMaterial[mesh.faceMaterials[f]];
    // A textured face needs one coordinate index per corner, because faceUV is read at the same
    // corner numbers as face. A quad with three indices is left out whole and counted; in the grey
    // bucket it would be kept.
    if (target.uvs && faceUV.size() != face.size()) {
      ++withoutUVs;
      continue;
    }
    forEachTriangle(face, [&](std::size_t a, std::size_t b, std::size_t c) {
      target.add(positionOf(mesh, face[a]), positionOf(mesh, face[b]), positionOf(mesh, face[c]));
      if (!target.uvs) return;
      // Same corner order as in add() above, so entry i of uvs belongs to vertex i.
      for (std::size_t k : {a, b, c}) {
        const std::array<float, 2>& uv = mesh.uvs[faceUV[k]];
        target.uvs->push_back(osg::Vec2(uv[0], uv[1]));
      }
    });
  }
  if (withoutUVs > 0)
    std::cerr << withoutUVs << " textured faces without texture coordinates were left out"
              << std::endl;

  // Buckets become drawables in material order, and the grey one is held back to come last. A
  // textured material that no face uses still adds an empty geometry.
  for (std::size_t m = 0; m < byMaterial.size(); ++m) {
    if (static_cast<int>(m) == untextured) continue;
    osg::ref_ptr<osg::Geometry> geometry = byMaterial[m].geometry();
    geometry->setDataVariance(osg::Object::STATIC);
    osg::StateSet* state = geometry->getOrCreateStateSet();
    state->setTextureAttributeAndModes(0, textures[m].get());
    state->setAttributeAndModes(textured.get());
    geode->addDrawable(geometry.get());
  }
  if (untextured >= 0) {
    osg::ref_ptr<osg::Geometry> geometry = byMaterial[untextured].geometry();
    osg::ref_ptr<osg::Vec4Array> grey = new osg::Vec4Array;
    grey->push_back(osg::Vec4(0.5f, 0.5f, 0.5f, 1));
    // One colour for the whole geometry, so the array needs a single entry whatever the number of
    // vertices.
    geometry->setColorArray(grey.get(), osg::Array::BIND_OVERALL);
    geode->addDrawable(geometry.get());
  }
  return geode;
}

// Elements are taken in the order the file declares them, and every value must be consumed, wanted
// or not, because the next one starts where the last ended. Each failed return drops what was
// built so far; no partial model comes out.
ReadResult readPlyGeode(std::istream& in) {
  PlyStream ply;
  if (!ply.readHeader(in)) return ReadResult::ERROR_IN_READING_FILE;
  const PlyElement* faceElement = ply.element("face");
  const uint64_t faceCount = faceElement ? faceElement->count : 0;

  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
  std::vector<GLuint> triangles;
  for (const PlyElement& element : ply.elements()) {
    if (element.name == "vertex") {
      // A coordinate the file lacks keeps the value of the previous vertex.
      double position[3] = {0, 0, 0};
      for (uint64_t k = 0; k < element.count; ++k) {
        if (!ply.beginElement(element)) return ReadResult::ERROR_IN_READING_FILE;
        for (const PlyProperty& p : element.properties) {
          // Maps the name to an index into position; -1 marks properties such as normals or
          // colours, which are skipped but still consumed.
          const int axis = p.name == "x" ? 0 : p.name == "y" ? 1 : p.name == "z" ? 2 : -1;
          if (axis < 0) {
            if (!ply.skipProperty(p)) {
              std::cerr << "Cannot skip property \"" << p.name << "\"" << std::endl;
              return ReadResult::ERROR_IN_READING_FILE;
            }
          } else if (!ply.readValue(p, position[axis])) {
            return ReadResult::ERROR_IN_READING_FILE;
          }
        }
        ply.finishElement();
        // Tested before the vertex is stored, so one cut off by the end of the file is not added.
        if (in.fail()) return ReadResult::ERROR_IN_READING_FILE;
        vertices->push_back(osg::Vec3(static_cast<float>(position[0]),
                                      static_cast<float>(position[1]),
                                      static_cast<float>(position[2])));
      }
    } else if (element.name == "face") {
      for (uint64_t k = 0; k < element.count; ++k) {
        if (!ply.beginElement(element)) return ReadResult::ERROR_IN_READING_FILE;
        for (const PlyProperty& p : element.properties) {
          if (p.isList() && (p.name == "vertex_index" || p.name == "vertex_indices")) {
            uint32_t count = 0;
            if (!ply.readListCount(p, count)) return ReadResult::ERROR_IN_READING_FILE;
            uint32_t index[3] = {0, 0, 0};
            // The values of a face of another size are read and dropped, to stay in step.
            for (uint32_t j = 0; j < count; ++j) {
              uint32_t value = 0;
              if (!ply.readListValue(p, value)) return ReadResult::ERROR_IN_READING_FILE;
              // A longer list is read to its end, but only its first three values are kept, so
              // index cannot overflow.
              if (j < 3) index[j] = value;
            }
            // Unlike the Mesh route, which fans larger faces, this reader drops them: a quad has
            // its four indices consumed, prints the message and adds no triangle.
            if (count != 3) {
              std::cerr << "Cannot handle non triangles" << std::endl;
            } else {
              triangles.insert(triangles.end(), index, index + 3);
            }
          } else if (!ply.skipProperty(p)) {
            std::cerr << "Cannot skip property \"" << p.name << "\"" << std::endl;
          }
        }
        ply.finishElement();
        if (in.fail()) return ReadResult::ERROR_IN_READING_FILE;
      }
    } else if (element.count > 0 && !ply.skipElement(element)) {
      std::cerr << "Cannot skip element \"" << element.name << "\"" << std::endl;
      if (in.fail()) return ReadResult::ERROR_IN_READING_FILE;
    }
  }
  // Checked after all elements, since a file may list its faces before its vertices and the final
  // vertex count is known only now. It must precede the corner loop, which indexes vertices
  // directly.
  for (GLuint index : triangles)
    if (index >= vertices->size()) {
      std::cerr << "A triangle refers to a vertex beyond the " << vertices->size() << " vertices"
                << std::endl;
      return ReadResult::ERROR_IN_READING_FILE;
    }

  osg::ref_ptr<osg::Geometry> geometry;
  // Decided by the declared face count, not by the triangles kept: a file of quads only gives an
  // empty triangle geometry, not points.
  if (faceCount > 0) {
    FlatTriangles corners;
    // Indices are appended three at a time, so t steps over whole triangles; t + 2 < size is also
    // false for an empty list, where size - 2 would wrap.
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3)
      corners.add((*vertices)[triangles[t]], (*vertices)[triangles[t + 1]],
                  (*vertices)[triangles[t + 2]]);
    geometry = corners.geometry();
  } else {
    geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(
        new osg::DrawArrays(GL_POINTS, 0, static_cast<GLsizei>(vertices->size())));
  }
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(geometry.get());
  geode->setDataVariance(osg::Object::STATIC);
  // The result holds its own reference, so the geode outlives the local pointer.
  return ReadResult(geode.get());
}

}  // namespace KVT
