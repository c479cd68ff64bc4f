#pragma once

// The textured polygon mesh exchanged through files: vertex positions with optional pixel factors
// and (in memory only) normals, texture coordinates, faces as vertex index lists with optional
// texture index lists and material indices, and materials with a colour and a texture image.
// Stored as PLY (".ply"), as the same PLY body inside a container of file type "ply" (".kvt"), or
// as OBJ with an MTL file (".obj"); textures are JPEG files named after the mesh file
// (texturePath).

#include <array>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/image.h"

namespace KVT {

enum class FileWrite;  // core/container_file.h

// Faces hold 8-bit material indices: an OBJ file's libraries may define this many materials.
constexpr size_t kMaxObjMaterials = 256;

// "<folder>/<file stem>_<index>.jpg": texture number `index` of a mesh or model file, beside it.
std::filesystem::path textureFileName(const std::filesystem::path& path, int index);

class Mesh {
 public:
  struct Material {
    RGB<unsigned char> colour;  // black for a new material
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    Image<RGB<unsigned char>> texture;  // copies share the pixels

    bool hasTexture() const { return !texture.empty() || textureWidth != 0 || textureHeight != 0; }
  };

  // Settings, kept by clear() and by loading.
  bool binaryPly = true;         // PLY body binary in the host byte order, else ascii
  bool doublePrecision = false;  // PLY coordinates as "double", and more OBJ digits
  int32_t jpegQuality = 75;      // quality of the texture files written
  bool withTextures = true;      // when cleared, only positions and faces are saved

  std::vector<std::array<double, 3>> positions;
  std::vector<std::array<float, 3>> normals;  // empty or one per vertex; never stored in files
  std::vector<float> pixelFactors;            // empty or one per vertex
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::vector<uint32_t>> faces;
  std::vector<std::vector<uint32_t>> faceUVs;  // empty or one list per face (empty or as long)
  std::vector<uint8_t> faceMaterials;          // empty or one per face
  std::vector<Material> materials;

  // Empties every list; keeps the settings.
  void clear();
  // Reallocates every list to its exact size.
  void compact();

  // By the lower-case extension: "ply", "obj" or "kvt". Loading starts from an empty mesh and
  // leaves it empty on failure; a failed save leaves the previous file whole.
  bool load(const std::filesystem::path& path);
  bool save(const std::filesystem::path& path) const;

  // Prints the first broken rule (followed by a line end) on `messages` when given.
  bool checkConsistency(std::ostream* messages) const;
  // One text without a line end, such as "3 vertices. 1 faces. ".
  void printStatistics(std::ostream& out) const;

  // PLY header and body from or to a stream the caller opened (binary mode for binary bodies).
  bool readPly(std::istream& in);
  bool writePly(std::ostream& out, bool binary) const;

  // textureFileName of the index modulo 256 (material indices are 8-bit).
  static std::filesystem::path texturePath(const std::filesystem::path& meshPath, int index);
  bool saveTextures(const std::filesystem::path& meshPath) const;
  bool loadTextures(const std::filesystem::path& meshPath);

  // OBJ and MTL files (obj_file.cpp). Each library an OBJ file names is read once; more than
  // kMaxObjMaterials materials in all is refused with a line naming the library.
  bool readObj(const std::filesystem::path& path);
  bool readMtl(const std::filesystem::path& path, std::vector<std::string>& materialNames,
               std::vector<std::filesystem::path>& texturePaths);
  bool loadObjTextures(const std::vector<std::filesystem::path>& texturePaths);
  bool writeObj(const std::filesystem::path& path) const;
  bool writeMtl(const std::filesystem::path& path) const;

 private:
  bool loadPlyFile(const std::filesystem::path& path);
  bool loadContainer(const std::filesystem::path& path);
  bool savePlyFile(const std::filesystem::path& path) const;
  bool saveContainer(const std::filesystem::path& path) const;
  bool checkWritable() const;
  // Prints which ".part" file could not be created when the write ended so.
  static void reportOpenFailure(const std::filesystem::path& path, FileWrite result);
};

}  // namespace KVT
