/*
 * Loads and saves a textured mesh by picking a reader or writer from the file extension, with the
 * texture images in numbered JPEG files beside it. A load clears the mesh, runs the format's
 * reader, then compact() and checkConsistency(), and prints statistics only if all succeeded; a
 * save checks first and writes afterwards. Plain PLY files and containers share readPly and
 * writePly and differ mainly in the stream they pass. A material's place in the list is also the
 * number faces refer to and the number of its texture file.
 */
#include "data/mesh.h"

#include <boost/format.hpp>
#include <fstream>
#include <iostream>
#include <locale>

#include "core/container_file.h"
#include "core/kvt_stream.h"
#include "core/part_file.h"
#include "core/path_utils.h"
#include "data/image_file.h"

namespace KVT {

namespace {

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// Moves the elements into a buffer of exactly their number (inner lists are moved, not copied).
template <class T>
void shrink(std::vector<T>& list) {
  list.shrink_to_fit();
}

// Flushed without a line end: each texture adds to one progress line, which load() and save() end
// after the statistics.
void printTexture(int width, int height) {
  std::cout << width << "x" << height << " texture map. " << std::flush;
}

}  // namespace

void Mesh::clear() {
  positions.clear();
  normals.clear();
  pixelFactors.clear();
  uvs.clear();
  faces.clear();
  faceUVs.clear();
  faceMaterials.clear();
  materials.clear();
}

void Mesh::compact() {
  shrink(positions);
  shrink(normals);
  shrink(pixelFactors);
  shrink(uvs);
  // Inner lists go first; shrinking the outer vector afterwards moves their buffers along
  // unchanged.
  for (auto& face : faces) face.shrink_to_fit();
  shrink(faces);
  for (auto& list : faceUVs) list.shrink_to_fit();
  shrink(faceUVs);
  shrink(faceMaterials);
  shrink(materials);
}

bool Mesh::load(const std::filesystem::path& path) {
  clear();
  std::cout << "Loading 3D mesh from " << quoted(path) << "... " << std::flush;
  const std::string extension = lowerCaseExtension(path);
  bool ok = false;
  if (extension == "ply") {
    ok = loadPlyFile(path);
  } else if (extension == "obj") {
    ok = readObj(path);
  } else if (extension == "kvt") {
    ok = loadContainer(path);
  } else {
    std::cerr << "Bad file extension" << std::endl;
  }
  if (ok) {
    compact();
    ok = checkConsistency(&std::cerr);
  }
  if (!ok) {
    // A reader that failed halfway leaves partial lists behind, so they are dropped here for every
    // kind of failure.
    clear();
    return false;
  }
  printStatistics(std::cout);
  std::cout << std::endl;
  return true;
}

bool Mesh::save(const std::filesystem::path& path) const {
  std::cout << "Saving 3D mesh to " << quoted(path) << "... " << std::flush;
  if (!checkConsistency(&std::cerr)) return false;
  const std::string extension = lowerCaseExtension(path);
  bool ok = false;
  if (extension == "ply") {
    ok = savePlyFile(path);
  } else if (extension == "obj") {
    ok = writeObj(path);
  } else if (extension == "kvt") {
    ok = saveContainer(path);
  } else {
    std::cerr << "Bad file extension" << std::endl;
  }
  if (!ok) return false;
  printStatistics(std::cout);
  std::cout << std::endl;
  return true;
}

bool Mesh::checkConsistency(std::ostream* messages) const {
  auto fail = [messages](const std::string& text) {
    if (messages != nullptr) *messages << text << std::endl;
    return false;
  };
  // An optional list is either empty or as long as the list it belongs to: with 4 positions, 0 or
  // 4 pixel factors pass and 3 fail.
  if (!pixelFactors.empty() && pixelFactors.size() != positions.size())
    return fail("The number of vertex pixel factors differs from the number of vertex positions");
  if (!normals.empty() && normals.size() != positions.size())
    return fail("The number of vertex normals differs from the number of vertex positions");
  if (!faceUVs.empty() && faceUVs.size() != faces.size())
    return fail("The number of face UV indices differs from the number of face vertex indices");
  if (!faceMaterials.empty() && faceMaterials.size() != faces.size())
    return fail("The number of face materials differs from the number of face vertex indices");
  for (size_t i = 0; i < faces.size(); ++i) {
    // Built only for a message: the loop runs over every face of large meshes.
    const auto inFace = [i] { return "In face " + std::to_string(i); };
    const std::vector<uint32_t>& face = faces[i];
    if (face.size() < 3)
      return fail(inFace() + ", the number of vertex indices is strictly smaller than 3");
    // An index past the end would make every consumer read outside the lists.
    for (uint32_t v : face)
      if (v >= positions.size())
        return fail(inFace() + ", a vertex index exceeds the number of vertices");
    // A face may have an empty UV list even when others do not; a list that is there needs one
    // index per corner.
    if (!faceUVs.empty() && !faceUVs[i].empty()) {
      if (faceUVs[i].size() != face.size())
        return fail(inFace() +
                    ", the number of UV indices differs from the number of vertex indices");
      for (uint32_t t : faceUVs[i])
        if (t >= uvs.size()) return fail(inFace() + ", a UV index exceeds the number of UVs");
    }
    // With an empty material list any face material fails, since even index 0 is not below 0.
    if (!faceMaterials.empty() && faceMaterials[i] >= materials.size())
      return fail(inFace() + ", the material index exceeds the number of materials");
  }
  return true;
}

void Mesh::printStatistics(std::ostream& out) const {
  out << positions.size() << " vertices";
  if (!pixelFactors.empty()) out << " with pixel factor";
  if (!normals.empty()) out << " with normal vector";
  out << ". ";
  if (!uvs.empty()) out << uvs.size() << " UVs. ";
  out << faces.size() << " faces";
  if (!faceUVs.empty()) out << " with UV indices";
  if (!faceMaterials.empty()) out << " with material";
  out << ". ";
  if (!materials.empty()) out << materials.size() << " materials. ";
}

// For "scans/room.ply" and index 3 this gives "scans/room_3.jpg". Only the last extension is
// dropped, so "room.v2.ply" gives "room.v2_3.jpg".
std::filesystem::path textureFileName(const std::filesystem::path& path, int index) {
  const std::string name = (boost::format("%s_%d.jpg") % path.stem().string() % index).str();
  return path.parent_path() / name;
}

// Index 258 names the same file as index 2, which is why saveTextures refuses textures past
// material 255.
std::filesystem::path Mesh::texturePath(const std::filesystem::path& meshPath, int index) {
  return textureFileName(meshPath, index % 256);
}

bool Mesh::saveTextures(const std::filesystem::path& meshPath) const {
  for (size_t i = 0; i < materials.size(); ++i) {
    const Material& material = materials[i];
    // Files are numbered by material, not by texture: with pixels in materials 0 and 2 only, files
    // 0 and 2 are written. A size without pixels writes nothing.
    if (material.texture.empty()) continue;
    // Texture file numbers are 8-bit: a later material would overwrite an earlier file.
    if (i >= 256) {
      std::cerr << "Cannot save the texture of material " << i
                << ": only the first 256 materials have texture files" << std::endl;
      return false;
    }
    // Each texture is written under a temporary name and replaces its target on commit, so
    // textures committed before a later failure stay replaced.
    PartFile part(texturePath(meshPath, static_cast<int>(i)));
    bool written;
    if (material.texture.isContiguous()) {
      written = saveImage(material.texture, part.temporaryPath(), jpegQuality, "jpg");
    } else {
      Image<RGB<unsigned char>> copy(material.texture.width(), material.texture.height());
      for (int y = 0; y < copy.height(); ++y)
        for (int x = 0; x < copy.width(); ++x) copy(x, y) = material.texture(x, y);
      written = saveImage(copy, part.temporaryPath(), jpegQuality, "jpg");
    }
    if (!part.commit(written, kFileTimeout)) {
      // Reports only a failed replacement; when the image itself was not written, no line is added
      // here.
      if (written) std::cerr << "Cannot replace " << quoted(part.targetPath()) << std::endl;
      return false;
    }
    printTexture(material.texture.width(), material.texture.height());
  }
  return true;
}

bool Mesh::loadTextures(const std::filesystem::path& meshPath) {
  for (size_t i = 0; i < materials.size(); ++i) {
    Material& material = materials[i];
    // No pixels and a size of 0 by 0 mean the material has no texture; a nonzero size read from
    // the mesh file is enough to look for one.
    if (material.texture.empty() && material.textureWidth == 0 && material.textureHeight == 0)
      continue;
    if (!loadImage(material.texture, texturePath(meshPath, static_cast<int>(i)))) return false;
    // The size of the image replaces the declared one, such as the 1 by 1 that
    // makeMaterialsFromFaces gives its placeholders.
    material.textureWidth = material.texture.width();
    material.textureHeight = material.texture.height();
    printTexture(material.textureWidth, material.textureHeight);
  }
  return true;
}

bool Mesh::loadPlyFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "Failed to open " << quoted(path) << std::endl;
    return false;
  }
  // A new stream takes the global locale, which may expect a decimal comma; ascii PLY numbers use
  // a point.
  file.imbue(std::locale::classic());
  return readPly(file) && loadTextures(path);
}

bool Mesh::loadContainer(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "Failed to open " << quoted(path) << std::endl;
    return false;
  }
  KVTInfo info;
  // The container reads through `file`, so `file` must outlive it; readPly then takes the PLY body
  // from it as from an ordinary stream.
  KVTIstream container(file, info, "");
  if (container.fail()) return false;
  if (!info.FileType || *info.FileType != "ply") {
    std::cerr << "Bad file type" << std::endl;
    return false;
  }
  return readPly(container) && loadTextures(path);
}

// The PartFile is built only to learn the temporary name. The other results print nothing here.
void Mesh::reportOpenFailure(const std::filesystem::path& path, FileWrite result) {
  if (result == FileWrite::CannotOpen)
    std::cerr << "Failed to open " << quoted(PartFile(path).temporaryPath()) << std::endl;
}

// The second callback saves the textures, or succeeds at once when withTextures is cleared;
// anything but Done counts as failure.
bool Mesh::savePlyFile(const std::filesystem::path& path) const {
  const FileWrite result = writePlainFile(
      path, [this](std::ostream& out) { return writePly(out, binaryPly); },
      [&] { return !withTextures || saveTextures(path); });
  reportOpenFailure(path, result);
  return result == FileWrite::Done;
}

// The body is binary whatever binaryPly says; savePlyFile is where that setting is used.
bool Mesh::saveContainer(const std::filesystem::path& path) const {
  const FileWrite result = writeContainerFile(
      path, "ply", [this](std::ostream& out) { return writePly(out, true); },
      [&] { return !withTextures || saveTextures(path); });
  reportOpenFailure(path, result);
  return result == FileWrite::Done;
}

}  // namespace KVT
