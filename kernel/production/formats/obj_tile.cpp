/*
 * Writes a tile's triangles as an OBJ file, with a material file and texture images when the tile
 * has textures. The tile entry point picks the plain or the textured writer; both map vertices
 * through the node frame, give each an OBJ number on first use and send their text through one
 * buffering class. The textured writer decides which facets can be written before any line goes
 * out, and its later passes over the records repeat the same tests, so vertex numbers and face
 * lines stay in step.
 */
#include "kernel/production/formats/obj_tile.h"

#include <charconv>
#include <cstring>
#include <iostream>
#include <locale>
#include <string>
#include <unordered_map>

#include "core/container_file.h"
#include "core/path_utils.h"
#include "data/mesh.h"

namespace KVT {

namespace {

// Text built in memory with the "C" forms of numbers, written out in large pieces.
class ObjText {
 public:
  // Reserves a little more than the flush size, so that the text seldom has to grow beyond it
  // before it is written out.
  explicit ObjText(std::ostream& out) : out_(out) { text_.reserve(kFlushSize + 256); }
  // Leaving the scope hands the remaining text to the stream, so test the stream's state only
  // after that or after an explicit flush.
  ~ObjText() { flush(); }
  ObjText(const ObjText&) = delete;
  ObjText& operator=(const ObjText&) = delete;

  ObjText& operator<<(const char* s) {
    text_.append(s);
    return spill();
  }
  ObjText& operator<<(const std::string& s) {
    text_.append(s);
    return spill();
  }
  ObjText& operator<<(char c) {
    text_.push_back(c);
    return spill();
  }
  ObjText& operator<<(std::size_t n) {
    // The largest 64-bit number has 20 digits, so 24 characters are enough.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    text_.append(buffer, end);
    return spill();
  }
  // printf's %.*e, %.*f and %.*g.
  void scientific(double value, int precision) {
    number(value, std::chars_format::scientific, precision);
  }
  void fixed(double value, int precision) { number(value, std::chars_format::fixed, precision); }
  void general(double value, int precision) {
    number(value, std::chars_format::general, precision);
  }
  void flush() {
    if (text_.empty()) return;
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  static constexpr std::size_t kFlushSize = 1 << 20;
  // Does not depend on the locale. With the largest precision used here, 15, a fixed number needs
  // at most 1 + 309 + 1 + 15 = 326 characters. It does not flush by itself; the next << does that
  // when the buffer is full.
  void number(double value, std::chars_format format, int precision) {
    char buffer[400];  // a fixed double may have 309 digits before the point
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision).ptr;
    text_.append(buffer, end);
  }
  ObjText& spill() {
    if (text_.size() >= kFlushSize) flush();
    return *this;
  }
  std::ostream& out_;
  std::string text_;
};

// With precision 8 the value 1.5 is written as 1.50000000e+00, or as 1.50000000 in fixed notation.
void writeVertexLine(ObjText& text, const Vec3& p, int precision, bool fixed = false) {
  text << "v ";
  for (int k = 0; k < 3; ++k) {
    if (k > 0) text << ' ';
    fixed ? text.fixed(p[k], precision) : text.scientific(p[k], precision);
  }
  text << '\n';
}

Vec3 positionOf(TileVertexHandle v) {
  const auto& p = v->point();
  return {p.x(), p.y(), p.z()};
}

// Tells whether a record can be written. A negative texture number means untextured, and its
// coordinate indices are then not looked at; otherwise the texture and all three indices must
// exist.
bool usable(const FacetTexture& record, const TexturedPolyhedron& polyhedron) {
  if (record.texture >= static_cast<std::int64_t>(polyhedron.textureCount())) return false;
  if (record.texture < 0) return true;
  for (std::uint32_t uv : record.uvs)
    if (uv >= polyhedron.uvs.size()) return false;
  return true;
}

// Reports only the failure to open; other results are left to the caller's return value.
void reportOpenFailure(const std::filesystem::path& path, FileWrite result) {
  if (result == FileWrite::CannotOpen)
    std::cerr << "Cannot open \"" << path.u8string() << "\"" << std::endl;
}

}  // namespace

bool writeObjTile(const TileModel& model) {
  const std::filesystem::path& path = model.node.outputPath;
  // A bare file name has no parent path, so the current folder stands in for it.
  if (!makeDirectories(path.has_parent_path() ? path.parent_path() : ".")) return false;
  const bool doublePrecision = model.options.option("DoublePrecision", false);
  if (model.textureImages.empty())
    return writePolyhedronObj(model.facets, model.frame, path, doublePrecision);
  // Images are saved first, and a failure here leaves the OBJ unwritten. The call below passes the
  // same path as texture base, so the material file refers to the names used here.
  if (!saveTextureImages(model.textureImages, path, model.options.textureQuality())) return false;
  return writeTexturedPolyhedronObj(model.texturedPolyhedron, model.frame, path, path,
                                    model.options.untexturedColor(), doublePrecision);
}

bool writePolyhedronObj(const std::vector<TileFacet>& facets,
                        const lvx::kernel::I3SNodeFrame& frame, const std::filesystem::path& path,
                        bool doublePrecision) {
  std::cout << "Exporting polyhedron to \"" << path.u8string() << "\"... " << std::flush;
  // The extension is compared in lower case, so "T.OBJ" is accepted too.
  if (lowerCaseExtension(path) != "obj") {
    std::cerr << "Bad file extension" << std::endl;
    return false;
  }
  const FileWrite written = writePlainFile(path, [&](std::ostream& out) {
    return writePolyhedronObjBody(facets, frame, out, doublePrecision);
  });
  reportOpenFailure(path, written);
  return written == FileWrite::Done;
}

// Writes vertex lines while walking the facets and collects the face lines in memory, so that all
// vertices come before the first face.
bool writePolyhedronObjBody(const std::vector<TileFacet>& facets,
                            const lvx::kernel::I3SNodeFrame& frame, std::ostream& out,
                            bool doublePrecision) {
  const int precision = doublePrecision ? 15 : 8;
  // Keyed by the address of the vertex, not its position: facets sharing a vertex share its
  // number, while two vertices at the same place stay separate.
  std::unordered_map<const void*, std::size_t> index;
  std::string faces;
  {
    ObjText text(out);
    for (TileFacet facet : facets) {
      std::size_t corner[3];
      int c = 0;
      for (TileVertexHandle v : facetCorners(facet)) {
        // The size is read before the insertion, so the first vertex gets 0. OBJ counts from 1,
        // hence the + 1 below. Two facets with a common edge give four vertex lines, not six.
        auto [at, added] = index.emplace(&*v, index.size());
        if (added) writeVertexLine(text, frame.map(positionOf(v)), precision);
        corner[c++] = at->second + 1;
      }
      faces += "f " + std::to_string(corner[0]) + ' ' + std::to_string(corner[1]) + ' ' +
               std::to_string(corner[2]) + '\n';
    }
    text << faces;
  }
  out.flush();
  // The scope above has ended, so all buffered text has reached the stream before it is tested.
  if (out.fail()) return false;
  std::cout << index.size() << " vertices, " << facets.size() << " facets" << std::endl;
  return true;
}

// Without an untextured colour, facets that have no texture are left out; with one, they get a
// material of their own.
bool writeTexturedPolyhedronObj(const TexturedPolyhedron& polyhedron,
                                const lvx::kernel::I3SNodeFrame& frame,
                                const std::filesystem::path& path,
                                const std::filesystem::path& textureBase,
                                const std::optional<RGB<std::uint8_t>>& untexturedColour,
                                bool doublePrecision, const TexturedObjLayout& layout) {
  std::filesystem::path materials = path;
  materials.replace_extension(".mtl");
  const std::string stem = path.stem().u8string();
  std::cout << "Exporting textured polyhedron to \"" << path.u8string() << "\" and \""
            << materials.u8string() << "\"... " << std::flush;

  auto writeMaterials = [&](std::ostream& out) {
    // Keeps a decimal point and ungrouped digits whatever the global locale is. The OBJ text needs
    // no such step, as it formats its own numbers.
    out.imbue(std::locale::classic());
    for (std::size_t i = 0; i < polyhedron.textureCount(); ++i)
      out << "newmtl " << stem << "_" << i << "\nKa 1 1 1\nKd 1 1 1\nd 1\nNs 0\nillum 1\nmap_Kd "
          << textureFileName(textureBase, static_cast<int>(i)).filename().u8string() << "\n";
    if (untexturedColour) {
      // Scales bytes to the range 0 to 1: 128 is written as 0.501961.
      const float r = untexturedColour->r / 255.0f, g = untexturedColour->g / 255.0f,
                  b = untexturedColour->b / 255.0f;
      out << "newmtl " << stem << "_untextured\nKa " << r << " " << g << " " << b << "\nKd " << r
          << " " << g << " " << b << "\nd 1\nNs 0\nillum 1\n";
    }
    out.flush();
    return !out.fail();
  };

  std::size_t broken = 0;
  // Counts the records that will be skipped, so the message appears once and not per facet. The
  // export goes on with the others.
  for (const FacetTexture& record : polyhedron.facetTextures)
    if (!usable(record, polyhedron)) ++broken;
  if (broken > 0)
    std::cerr << broken << " facets refer to textures or texture coordinates that do not exist"
              << std::endl;

  const int precision = doublePrecision ? 15 : 8;
  std::size_t vertexCount = 0, faceCount = 0;
  // Untextured faces refer to texture coordinate 1, so one has to exist even if the polyhedron has
  // none.
  const bool dummyUV = untexturedColour && polyhedron.uvs.empty();
  const auto writeObject = [&](std::ostream& out) {
    ObjText text(out);
    text << "mtllib " << materials.filename().u8string() << '\n';
    // Vertices of the faces written below, each once, in order of first use.
    std::unordered_map<const void*, std::size_t> index;
    // One entry per record, holding vertex numbers counted from 1. Entries of skipped records stay
    // 0 and are never written.
    std::vector<std::array<std::size_t, 3>> corners(polyhedron.facetTextures.size());
    std::vector<Vec3> positions;
    // One vertex per texture coordinate: textured corners use the vertex of their coordinate.
    const bool perCoordinate = layout.vertexPerTexCoord;
    if (perCoordinate) {
      // Every coordinate gets a place, so vertex n and coordinate n belong together. Coordinates
      // that no written face uses keep the origin as their position.
      positions.assign(polyhedron.uvs.size(), Vec3{0, 0, 0});
      for (std::size_t r = 0; r < polyhedron.facetTextures.size(); ++r) {
        const FacetTexture& record = polyhedron.facetTextures[r];
        if (record.texture < 0 || !usable(record, polyhedron)) continue;
        const auto vertices = facetCorners(record.facet);
        for (int c = 0; c < 3; ++c) {
          positions[record.uvs[c]] = frame.map(positionOf(vertices[c]));
          corners[r][c] = record.uvs[c] + 1;
        }
      }
    }
    for (std::size_t r = 0; r < polyhedron.facetTextures.size(); ++r) {
      const FacetTexture& record = polyhedron.facetTextures[r];
      // The face loops below must skip the same records as this test, or they would write the
      // vertex number 0, which OBJ does not have.
      if (!usable(record, polyhedron) || (record.texture < 0 && !untexturedColour)) continue;
      if (perCoordinate && record.texture >= 0) continue;
      const auto vertices = facetCorners(record.facet);
      for (int c = 0; c < 3; ++c) {
        // Numbers follow positions, not index: in the layout with a vertex per coordinate,
        // positions already holds those. With 6 coordinates the first untextured vertex gets 6 and
        // is written as 7.
        auto [at, added] = index.emplace(&*vertices[c], positions.size());
        if (added) positions.push_back(frame.map(positionOf(vertices[c])));
        corners[r][c] = at->second + 1;
      }
    }
    for (const Vec3& p : positions) writeVertexLine(text, p, precision, layout.fixedNotation);
    // Coordinates are all written, used or not, so the index in a record plus one is the OBJ
    // number.
    for (const auto& uv : polyhedron.uvs) {
      text << "vt ";
      text.general(uv[0], precision);
      text << ' ';
      text.general(uv[1], precision);
      text << '\n';
    }
    if (dummyUV) text << "vt 0 0\n";
    // Goes through all records once per texture, so each material is named once and its faces
    // follow it together.
    for (std::size_t i = 0; i < polyhedron.textureCount(); ++i) {
      text << "usemtl " << stem << '_' << i << '\n';
      for (std::size_t r = 0; r < polyhedron.facetTextures.size(); ++r) {
        const FacetTexture& record = polyhedron.facetTextures[r];
        if (record.texture != static_cast<std::int64_t>(i) || !usable(record, polyhedron)) continue;
        text << "f " << corners[r][0] << '/' << std::size_t(record.uvs[0] + 1) << ' '
             << corners[r][1] << '/' << std::size_t(record.uvs[1] + 1) << ' ' << corners[r][2]
             << '/' << std::size_t(record.uvs[2] + 1) << '\n';
        ++faceCount;
      }
    }
    if (untexturedColour) {
      text << "usemtl " << stem << "_untextured\n";
      for (std::size_t r = 0; r < polyhedron.facetTextures.size(); ++r) {
        if (polyhedron.facetTextures[r].texture >= 0) continue;
        // The /1 only fills the place of a texture coordinate: this material has no image, so it
        // makes no difference which one it is.
        text << "f " << corners[r][0] << "/1 " << corners[r][1] << "/1 " << corners[r][2] << "/1\n";
        ++faceCount;
      }
    }
    // Needed before the test below: the destructor of text would run only after the return value
    // had been computed.
    text.flush();
    out.flush();
    // Passed out through the captured variable for the summary, which is printed once both files
    // are done.
    vertexCount = positions.size();
    return !out.fail();
  };
  const FileWrite obj = writePlainFile(path, writeObject, [&] {
    // Only a whole OBJ file lets the materials replace the old ones.
    const FileWrite mtl = writePlainFile(materials, writeMaterials);
    reportOpenFailure(materials, mtl);
    return mtl == FileWrite::Done;
  });
  if (obj != FileWrite::Done) {
    reportOpenFailure(path, obj);
    return false;
  }
  std::cout << vertexCount << " vertices, " << polyhedron.uvs.size() + (dummyUV ? 1 : 0)
            << " texture coordinates, " << faceCount << " facets" << std::endl;
  return true;
}

}  // namespace KVT
