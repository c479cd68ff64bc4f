/*
 * Turns a scene graph into a COLLADA document through Assimp and offers that to the scene
 * library's own file writing. A visitor flattens the graph into parts, each a triangle mesh with
 * its world transform and look. writeColladaFile then gives parts of equal look one material,
 * writes their images beside the model, and hangs one node per part under a single root before
 * exporting. The parts only borrow their images from the graph, so it must stay alive until the
 * export ends. Once registerColladaWriter has run, node writes to a "dae" name reach the same
 * function.
 */
#include "kernel/production/formats/collada_writer.h"

#include <assimp/material.h>
#include <assimp/scene.h>
#include <assimp/Exporter.hpp>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/NodeVisitor>
#include <osg/Texture>
#include <osg/TriangleIndexFunctor>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <tuple>
#include <vector>

namespace KVT {
namespace {

// The triangles of one geometry, as corner indices into its arrays.
struct TriangleCorners {
  // Flat list, three entries per triangle.
  std::vector<unsigned> corners;
  // Called by osg::TriangleIndexFunctor once per triangle; strips, fans and quads arrive already
  // split.
  void operator()(unsigned a, unsigned b, unsigned c) {
    corners.push_back(a);
    corners.push_back(b);
    corners.push_back(c);
  }
};

// What the file's material of a geometry is made of.
struct Look {
  // Borrowed, and compared by address: two separately loaded copies of one picture count as
  // different looks.
  const osg::Image* image = nullptr;
  osg::Vec4 diffuse{0.8f, 0.8f, 0.8f, 1.0f};
  // Orders looks as map keys, by image first and then by colour, so that equal looks find the same
  // material.
  bool operator<(const Look& o) const {
    return std::tie(image, diffuse) < std::tie(o.image, o.diffuse);
  }
};

// One geometry's mesh in the file.
struct Part {
  std::unique_ptr<aiMesh> mesh;
  osg::Matrixd toWorld;
  Look look;
};

// The texture image and material colour nearest to the geometry along its path.
Look lookOf(const osg::NodePath& path) {
  Look look;
  bool textured = false, coloured = false;
  // Walks from the geometry up to the root, so the first image and the first colour met are the
  // nearest ones. The two are searched independently and may come from different nodes.
  for (auto it = path.rbegin(); it != path.rend() && !(textured && coloured); ++it) {
    const osg::StateSet* state = (*it)->getStateSet();
    if (!state) continue;
    if (!textured) {
      if (const auto* texture = dynamic_cast<const osg::Texture*>(
              state->getTextureAttribute(0, osg::StateAttribute::TEXTURE))) {
        look.image = texture->getImage(0);
        // A texture without an image does not end the search; one further up may still supply it.
        textured = look.image != nullptr;
      }
    }
    if (!coloured) {
      if (const auto* material = dynamic_cast<const osg::Material*>(
              state->getAttribute(osg::StateAttribute::MATERIAL))) {
        look.diffuse = material->getDiffuse(osg::Material::FRONT);
        coloured = true;
      }
    }
  }
  return look;
}

// Collects the triangles of every geometry with its transform and look.
class MeshCollector : public osg::NodeVisitor {
 public:
  // Visits switched-off children and every level of detail too, so they all end up in the file.
  MeshCollector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

  // Runs once per path to the geometry: one shared by two transforms gives two parts, each with
  // its own placement.
  void apply(osg::Geometry& geometry) override {
    const auto* positions = dynamic_cast<const osg::Vec3Array*>(geometry.getVertexArray());
    if (!positions || positions->empty()) return;
    osg::TriangleIndexFunctor<TriangleCorners> triangles;
    geometry.accept(triangles);
    // Only whole triangles whose corners name vertices.
    std::vector<unsigned> corners;
    // Written as k + 2 < size because size - 2 would wrap around on an empty list. With 7 corners,
    // k takes 0 and 3 and the seventh corner is dropped.
    for (size_t k = 0; k + 2 < triangles.corners.size(); k += 3) {
      const unsigned* t = &triangles.corners[k];
      if (t[0] < positions->size() && t[1] < positions->size() && t[2] < positions->size())
        corners.insert(corners.end(), t, t + 3);
    }
    if (corners.empty()) return;

    const auto* normals = dynamic_cast<const osg::Vec3Array*>(geometry.getNormalArray());
    // The mesh has one normal per vertex, so normals bound any other way, or of another count, are
    // left out rather than read past their end.
    if (normals && (normals->getBinding() != osg::Array::BIND_PER_VERTEX ||
                    normals->size() != positions->size()))
      normals = nullptr;
    const auto* uvs = dynamic_cast<const osg::Vec2Array*>(geometry.getTexCoordArray(0));
    if (uvs && uvs->size() != positions->size()) uvs = nullptr;

    auto mesh = std::make_unique<aiMesh>();
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    // All vertices are copied, even those no triangle uses, so the corner indices stay valid
    // without renumbering.
    mesh->mNumVertices = static_cast<unsigned>(positions->size());
    // Plain new[] here and below because aiMesh's destructor frees these arrays with delete[].
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
      const osg::Vec3& p = (*positions)[i];
      mesh->mVertices[i] = aiVector3D(p.x(), p.y(), p.z());
    }
    if (normals) {
      mesh->mNormals = new aiVector3D[mesh->mNumVertices];
      for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
        const osg::Vec3& n = (*normals)[i];
        mesh->mNormals[i] = aiVector3D(n.x(), n.y(), n.z());
      }
    }
    if (uvs) {
      mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
      mesh->mNumUVComponents[0] = 2;
      for (unsigned i = 0; i < mesh->mNumVertices; ++i)
        mesh->mTextureCoords[0][i] = aiVector3D((*uvs)[i].x(), (*uvs)[i].y(), 0);
    }
    mesh->mNumFaces = static_cast<unsigned>(corners.size() / 3);
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      aiFace& face = mesh->mFaces[f];
      face.mNumIndices = 3;
      face.mIndices = new unsigned[3]{corners[3 * f], corners[3 * f + 1], corners[3 * f + 2]};
    }
    // The node path is valid only during the visit, so the transform and look are worked out now.
    const osg::NodePath& path = getNodePath();
    parts.push_back({std::move(mesh), osg::computeLocalToWorld(path), lookOf(path)});
  }

  std::vector<Part> parts;
};

// Transposes, as the constructor takes its values row by row: a translation by (5, 6, 7) sits in
// m(3, 0) to m(3, 2) and ends up last in the first three rows.
aiMatrix4x4 toAssimp(const osg::Matrixd& m) {
  // The scene-graph library multiplies row vectors (translation in the last row); Assimp
  // column vectors (translation in the last column).
  return aiMatrix4x4(m(0, 0), m(1, 0), m(2, 0), m(3, 0), m(0, 1), m(1, 1), m(2, 1), m(3, 1),
                     m(0, 2), m(1, 2), m(2, 2), m(3, 2), m(0, 3), m(1, 3), m(2, 3), m(3, 3));
}

// Writes the image beside the model; the name the material refers to, or empty when it has
// nothing to refer to.
std::string writeTexture(const osg::Image& image, const std::filesystem::path& model, size_t n) {
  std::string extension = osgDB::getLowerCaseFileExtension(image.getFileName());
  if (extension != "jpg" && extension != "jpeg" && extension != "png") extension = "png";
  // For the model "house.dae", material 2 and an image "wood.TGA" this gives "house_2.png"; a
  // "wood.jpg" would keep its extension. The number keeps images of different materials apart.
  const std::string name = model.stem().string() + "_" + std::to_string(n) + "." + extension;
  // Without pixels there is nothing to write, so the material refers to the image's original file
  // name, which may be empty.
  if (!image.data()) return osgDB::getSimpleFileName(image.getFileName());
  const std::string path = (model.parent_path() / name).string();
  if (!osgDB::writeImageFile(image, path)) {
    std::cerr << "Failed to write the texture image '" << path << "'" << std::endl;
    // A failed image does not stop the export; the material just goes without a texture.
    return {};
  }
  return name;
}

aiMaterial* makeMaterial(const Look& look, const std::string& texture, size_t n) {
  auto* material = new aiMaterial;
  const aiString name("material_" + std::to_string(n));
  material->AddProperty(&name, AI_MATKEY_NAME);
  const aiColor4D diffuse(look.diffuse.r(), look.diffuse.g(), look.diffuse.b(), look.diffuse.a());
  // AddProperty copies the value into the material, so locals may be passed.
  material->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
  if (!texture.empty()) {
    const aiString file(texture);
    material->AddProperty(&file, AI_MATKEY_TEXTURE_DIFFUSE(0));
  }
  return material;
}

class ColladaReaderWriter : public osgDB::ReaderWriter {
 public:
  ColladaReaderWriter() { supportsExtension("dae", "COLLADA (written through Assimp)"); }
  const char* className() const override { return "COLLADA writer"; }

  // Leaves reading to the library's plug-in.
  ReadResult readNode(const std::string&, const Options*) const override {
    // This answer lets the registry go on to another reader for the extension.
    return ReadResult::FILE_NOT_HANDLED;
  }
  ReadResult readNode(std::istream&, const Options*) const override {
    return ReadResult::FILE_NOT_HANDLED;
  }

  WriteResult writeNode(const osg::Node& node, const std::string& fileName,
                        const Options*) const override {
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
      return WriteResult::FILE_NOT_HANDLED;
    return writeColladaFile(node, fileName) ? WriteResult::FILE_SAVED
                                            : WriteResult(WriteResult::ERROR_IN_WRITING_FILE);
  }
};

}  // namespace

bool writeColladaFile(const osg::Node& node, const std::filesystem::path& path) {
  MeshCollector collector;
  // accept is not const, but the collector only reads the nodes.
  const_cast<osg::Node&>(node).accept(collector);

  auto scene = std::make_unique<aiScene>();
  scene->mRootNode = new aiNode("root");
  // The exporter declares the up axis from the root's rotation: this one makes it declare Z_UP
  // (our models are Z up) and leave the root out, so readers take the coordinates as they are.
  scene->mRootNode->mTransformation = aiMatrix4x4(aiMatrix3x3(1, 0, 0, 0, 0, 1, 0, -1, 0));
  // Maps each look to its index in materialList. Parts with looks A, B, A get materials 0, 1, 0,
  // and A's image is written once.
  std::map<Look, unsigned> materials;
  std::vector<aiMaterial*> materialList;
  std::vector<aiMesh*> meshes;
  std::vector<aiNode*> nodes;
  for (Part& part : collector.parts) {
    auto found = materials.find(part.look);
    if (found == materials.end()) {
      const size_t n = materialList.size();
      const std::string texture = part.look.image ? writeTexture(*part.look.image, path, n) : "";
      materialList.push_back(makeMaterial(part.look, texture, n));
      found = materials.emplace(part.look, static_cast<unsigned>(n)).first;
    }
    part.mesh->mMaterialIndex = found->second;
    const unsigned index = static_cast<unsigned>(meshes.size());
    part.mesh->mName = aiString("mesh_" + std::to_string(index));
    // The mesh passes from the part to the list and, further down, to the scene, whose destructor
    // deletes it.
    meshes.push_back(part.mesh.release());
    auto* child = new aiNode("node_" + std::to_string(index));
    child->mTransformation = toAssimp(part.toWorld);
    child->mNumMeshes = 1;
    // Each node shows exactly one mesh, under the same index, and carries that part's world
    // transform.
    child->mMeshes = new unsigned[1]{index};
    child->mParent = scene->mRootNode;
    nodes.push_back(child);
  }
  // A file without geometry still needs one material for the exporter.
  if (materialList.empty()) materialList.push_back(makeMaterial(Look{}, "", 0));

  scene->mNumMaterials = static_cast<unsigned>(materialList.size());
  scene->mMaterials = new aiMaterial*[materialList.size()];
  std::copy(materialList.begin(), materialList.end(), scene->mMaterials);
  scene->mNumMeshes = static_cast<unsigned>(meshes.size());
  // With no meshes the count stays 0 and the pointer null.
  if (!meshes.empty()) {
    scene->mMeshes = new aiMesh*[meshes.size()];
    std::copy(meshes.begin(), meshes.end(), scene->mMeshes);
  }
  scene->mRootNode->mNumChildren = static_cast<unsigned>(nodes.size());
  if (!nodes.empty()) {
    scene->mRootNode->mChildren = new aiNode*[nodes.size()];
    std::copy(nodes.begin(), nodes.end(), scene->mRootNode->mChildren);
  }

  Assimp::Exporter exporter;
  if (exporter.Export(scene.get(), "collada", path.string()) != aiReturn_SUCCESS) {
    std::cerr << "Failed to write '" << path.string() << "': " << exporter.GetErrorString()
              << std::endl;
    return false;
  }
  // Success from the exporter is not taken as proof: a regular file must exist at the path. The
  // error_code overload reports a failed check as false instead of throwing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    std::cerr << "Failed to write '" << path.string() << "'" << std::endl;
    return false;
  }
  return true;
}

void registerColladaWriter() {
  static std::once_flag once;
  // Repeated calls, also from several threads, add the writer only once.
  std::call_once(once, [] {
    osgDB::Registry* registry = osgDB::Registry::instance();
    osgDB::Registry::ReaderWriterList& list = registry->getReaderWriterList();
    // At the front, so it is asked before the writers already in the list; the list's reference
    // pointer owns it.
    list.insert(list.begin(), new ColladaReaderWriter);
  });
}

}  // namespace KVT
