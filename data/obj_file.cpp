// The OBJ and MTL form of the textured mesh.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <locale>
#include <set>
#include <sstream>

#include "core/container_file.h"
#include "core/text.h"
#include "data/image_file.h"
#include "data/mesh.h"

namespace KVT {

namespace {

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// A file name read from an OBJ or MTL file, made absolute against the folder of that file;
// Windows separators are taken as separators.
std::filesystem::path besideFile(const std::filesystem::path& file, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  const std::filesystem::path path(name);
  return path.is_absolute() ? path : file.parent_path() / path;
}

// Calls `keyword` for every line that is not empty and not a comment, with the line's first token
// in lower case and a stream on the remaining tokens. Stops when it answers false.
bool readLines(const std::filesystem::path& path,
               const std::function<bool(const std::string&, std::istream&, uint64_t)>& keyword) {
  std::ifstream file(path);
  if (!file) {
    std::cerr << "Failed to open " << quoted(path) << std::endl;
    return false;
  }
  std::string line;
  uint64_t number = 0;
  while (std::getline(file, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream tokens(line);
    // Numbers use a decimal point whatever the user's locale is.
    tokens.imbue(std::locale::classic());
    std::string first;
    if (!(tokens >> first)) continue;
    if (!keyword(asciiLowerCase(first), tokens, number)) return false;
  }
  // The loop also ends in the fail state at the normal end of the file; bad alone marks a read
  // error.
  if (file.bad()) {
    std::cerr << "Input error" << std::endl;
    return false;
  }
  return true;
}

// Reads up to `n` numbers; a missing or unreadable one stays 0.
template <class T, size_t N>
void readNumbers(std::istream& tokens, std::array<T, N>& values) {
  for (T& value : values) {
    T v{};
    if (!(tokens >> v)) {
      // Without clear the stream would refuse the values that follow. The unreadable token is then
      // skipped, so 1 ? 3 gives 1, 0, 3; at the end of the line there is nothing to skip and the
      // rest become 0.
      tokens.clear();
      std::string skipped;
      tokens >> skipped;
      v = T{};
    }
    value = v;
  }
}

// A positive decimal number at `at` that fits 32 bits; moves `at` past it.
bool parseReference(const std::string& token, size_t& at, uint32_t& number) {
  // 64 bits leave room for one more digit after a value that fits 32, so the limit test sees the
  // true value before it could wrap. For 12/7 with at = 0 the number is 12 and at ends as 2, on
  // the slash.
  uint64_t value = 0;
  const size_t start = at;
  while (at < token.size() && std::isdigit(static_cast<unsigned char>(token[at]))) {
    value = value * 10 + static_cast<uint64_t>(token[at] - '0');
    if (value > 0xFFFFFFFFu) return false;
    ++at;
  }
  // References count from 1, so 0 is refused like a missing number, which lets readObj use 0 for
  // "no texture".
  if (at == start || value == 0) return false;
  number = static_cast<uint32_t>(value);
  return true;
}

// Kd components: times 255 in single precision, truncated toward zero, low 8 bits.
unsigned char colourByte(float fraction) {
  const float scaled = fraction * 255.0f;
  // Converting NaN, an infinity or a value outside the 64-bit range to an integer is undefined;
  // the limit lies just below 2^63.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18f) return 0;
  // 0.5 gives 127.5 and so 127; 1.2 gives 306, whose low 8 bits are 50. The step through int64_t
  // makes this wrap defined, which a direct cast from float would not be.
  return static_cast<unsigned char>(static_cast<int64_t>(scaled));
}

}  // namespace

// Appends to the materials and to both lists in step, so one index serves all three; readObj turns
// the position of a name into the material index. Unknown keywords are ignored. Returning false
// stops the reading of the OBJ file too.
bool Mesh::readMtl(const std::filesystem::path& path, std::vector<std::string>& materialNames,
                   std::vector<std::filesystem::path>& texturePaths) {
  // Kd and map_Kd lines ahead of the first newmtl are ignored; without this mark they would change
  // the last material of a library read before.
  const size_t first = materials.size();
  return readLines(path, [&](const std::string& keyword, std::istream& tokens, uint64_t) {
    if (keyword == "newmtl") {
      // Faces hold 8-bit material indices.
      if (materials.size() == kMaxObjMaterials) {
        std::cerr << "More than " << kMaxObjMaterials << " materials in " << quoted(path)
                  << std::endl;
        return false;
      }
      std::string name;
      tokens >> name;
      materialNames.push_back(name);
      Material material;
      material.colour = {255, 255, 255};
      materials.push_back(material);
      texturePaths.emplace_back();
    } else if (materials.size() > first && keyword == "kd") {
      std::array<float, 3> kd{0, 0, 0};
      readNumbers(tokens, kd);
      materials.back().colour = {colourByte(kd[0]), colourByte(kd[1]), colourByte(kd[2])};
    } else if (materials.size() > first && keyword == "map_kd") {
      std::string name;
      if (tokens >> name) texturePaths.back() = besideFile(path, name);
    }
    return true;
  });
}

// Fills the mesh line by line and loads the pictures at the end, once the libraries are known. A
// usemtl line finds materials of libraries named above it; if a name occurs twice the first
// material wins, and an unknown name sets current back to -1.
bool Mesh::readObj(const std::filesystem::path& path) {
  std::vector<std::string> materialNames;
  std::vector<std::filesystem::path> texturePaths;
  std::set<std::filesystem::path> libraries;  // each is read once, however often it is named
  int current = -1;
  bool withFaceUVs = false, withFaceMaterials = false;
  bool ok = readLines(path, [&](const std::string& keyword, std::istream& tokens, uint64_t number) {
    if (keyword == "mtllib") {
      std::string name;
      tokens >> name;
      // Normalised so that a.mtl and ./a.mtl count as one library; reading it twice would append
      // its materials again.
      const std::filesystem::path library = besideFile(path, name).lexically_normal();
      if (!libraries.insert(library).second) return true;
      return readMtl(library, materialNames, texturePaths);
    }
    if (keyword == "usemtl") {
      std::string name;
      tokens >> name;
      const auto found = std::find(materialNames.begin(), materialNames.end(), name);
      current = found == materialNames.end() ? -1 : static_cast<int>(found - materialNames.begin());
    } else if (keyword == "v") {
      std::array<double, 3> position{0, 0, 0};
      readNumbers(tokens, position);
      positions.push_back(position);
    } else if (keyword == "vt") {
      std::array<float, 2> uv{0, 0};
      readNumbers(tokens, uv);
      uvs.push_back(uv);
    } else if (keyword == "f") {
      std::vector<uint32_t> face, faceUV;
      std::string token;
      while (tokens >> token) {
        size_t at = 0;
        uint32_t vertex = 0, texture = 0;
        // References are counted from 1; relative (negative) ones are not supported.
        bool valid = parseReference(token, at, vertex);
        // 5/2/7 gives vertex 5 and texture 2, and the normal is ignored; 5//7 and 5/ give the
        // vertex alone.
        if (valid && at < token.size() && token[at] == '/' && at + 1 < token.size() &&
            token[at + 1] != '/') {
          ++at;
          valid = parseReference(token, at, texture);
        }
        if (!valid) {
          std::cerr << "Invalid face reference \"" << token << "\" on line " << number << std::endl;
          return false;
        }
        face.push_back(vertex - 1);
        if (texture != 0) faceUV.push_back(texture - 1);
      }
      // The per-face lists start with the first face that needs them.
      if (!withFaceUVs && !faceUV.empty()) {
        // Runs before the new face is added, so earlier faces get an empty list each: if the third
        // face is the first with UVs, two empty lists go in front and the indices keep matching.
        faceUVs.resize(faces.size());
        withFaceUVs = true;
      }
      if (!withFaceMaterials && current >= 0) {
        // Earlier faces get material 0, as do later ones whose usemtl name is unknown.
        faceMaterials.resize(faces.size(), 0);
        withFaceMaterials = true;
      }
      faces.push_back(std::move(face));
      if (withFaceUVs) faceUVs.push_back(std::move(faceUV));
      if (withFaceMaterials)
        faceMaterials.push_back(static_cast<uint8_t>(current >= 0 ? current : 0));
    }
    return true;
  });
  return ok && loadObjTextures(texturePaths);
}

bool Mesh::loadObjTextures(const std::vector<std::filesystem::path>& texturePaths) {
  for (size_t i = 0; i < materials.size(); ++i) {
    Material& material = materials[i];
    const bool noPath = i >= texturePaths.size() || texturePaths[i].empty();
    // A material that expects no picture is passed over. One with a texture size but no path is an
    // error below.
    if (material.texture.empty() && material.textureWidth == 0 && material.textureHeight == 0 &&
        noPath)
      continue;
    if (noPath || !loadImage(material.texture, texturePaths[i])) {
      if (noPath) std::cerr << "No texture file for material " << i << std::endl;
      return false;
    }
    material.textureWidth = material.texture.width();
    material.textureHeight = material.texture.height();
    std::cout << material.textureWidth << "x" << material.textureHeight << " texture map. "
              << std::flush;
  }
  return true;
}

bool Mesh::writeMtl(const std::filesystem::path& path) const {
  const FileWrite result = writePlainFile(path, [&](std::ostream& file) {
    for (size_t i = 0; i < materials.size(); ++i) {
      const Material& m = materials[i];
      const float r = m.colour.r / 255.0f, g = m.colour.g / 255.0f, b = m.colour.b / 255.0f;
      // The index serves as the name, matching the usemtl lines of writeObj.
      file << "newmtl Material_" << i << std::endl;
      file << "Ka " << r << " " << g << " " << b << std::endl;
      file << "Kd " << r << " " << g << " " << b << std::endl;
      file << "d 1" << std::endl;
      file << "Ns 0" << std::endl;
      file << "illum 1" << std::endl;
      // texturePath drops the extension, so the .mtl path gives the same picture names as the .obj
      // path. The bare file name keeps the reference relative to the folder.
      if (m.hasTexture())
        file << "map_Kd " << texturePath(path, static_cast<int>(i)).filename().string()
             << std::endl;
    }
    return true;
  });
  reportOpenFailure(path, result);
  if (result == FileWrite::NotWritten)
    std::cerr << "Output error while writing " << quoted(path) << std::endl;
  return result == FileWrite::Done;
}

bool Mesh::writeObj(const std::filesystem::path& path) const {
  // The grouping and the corner loop below index by material and UV without further tests, so they
  // rely on this check.
  if (!checkConsistency(&std::cerr)) return false;
  const bool withMaterials = !materials.empty() && withTextures;
  std::filesystem::path mtlPath = path;
  mtlPath.replace_extension(".mtl");
  // The MTL file comes first, so the OBJ file is not started when that fails.
  if (withMaterials && !writeMtl(mtlPath)) return false;

  const auto writeContent = [&](std::ostream& file) {
    if (withMaterials) file << "mtllib " << mtlPath.filename().string() << std::endl;
    // 8 decimals in scientific form are nine significant digits, enough to restore any float:
    // 1000.125 is written as 1.00012500e+03.
    file << std::scientific << std::setprecision(doublePrecision ? 15 : 8);
    for (const auto& p : positions) file << "v " << p[0] << " " << p[1] << " " << p[2] << std::endl;
    if (withTextures) {
      file << std::fixed << std::setprecision(5);
      for (const auto& uv : uvs) file << "vt " << uv[0] << " " << uv[1] << std::endl;
    }
    file << std::defaultfloat << std::setprecision(6);

    // Faces grouped by material, in file order within a group.
    const size_t groups = materials.empty() ? 1 : materials.size();
    // Grouping can reorder the faces: with materials 0, 1, 0 they are written in the order 0, 2,
    // 1, so a reloaded mesh can differ in face order.
    std::vector<std::vector<size_t>> members(groups);
    for (size_t i = 0; i < faces.size(); ++i)
      members[faceMaterials.empty() ? 0 : faceMaterials[i]].push_back(i);
    const bool withFaceUVs = withTextures && !faceUVs.empty();
    for (size_t group = 0; group < groups; ++group) {
      if (withMaterials) file << "usemtl Material_" << group << std::endl;
      for (size_t i : members[group]) {
        const bool corners = withFaceUVs && !faceUVs[i].empty();
        file << "f";
        for (size_t c = 0; c < faces[i].size(); ++c) {
          // Widened first, since adding 1 to the largest 32-bit index would wrap to 0.
          file << " " << (uint64_t{faces[i][c]} + 1);
          if (corners) file << "/" << (uint64_t{faceUVs[i][c]} + 1);
        }
        file << std::endl;
      }
    }
    return true;
  };
  const FileWrite result =
      writePlainFile(path, writeContent, [&] { return !withTextures || saveTextures(path); });
  reportOpenFailure(path, result);
  if (result == FileWrite::NotWritten) std::cerr << "Output error" << std::endl;
  return result == FileWrite::Done;
}

}  // namespace KVT
