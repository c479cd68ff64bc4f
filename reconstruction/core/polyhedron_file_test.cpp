/*
 * Writes small meshes to polyhedron files and reads them back, and feeds the loader payloads
 * written by hand, checking geometry, vertex fields and the printed text. Three mesh types with
 * different vertex records show what each puts into a file and takes from it. Payloads come either
 * from savePolyhedron or, where text or bytes are made by hand, from writeContainer; both return
 * through loadPolyhedron inside capture, which collects the output and error text. Saved payloads
 * also go through a second, simple parser, so that a mistake shared by writer and loader would
 * still show.
 */
#include "reconstruction/core/polyhedron_file.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "reconstruction/core/mesh_testing.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::capture;
using lvx::testing::MeshLists;
using lvx::testing::TempDir;

// With both fields present, HasAccuracyField and HasTypeField hold, so the saved file has
// "accuracy" and "type" and a load fills both.
struct AccuracyAndType {
  float accuracy = 0;
  unsigned char type = 0;
};
// Without `type` the writer leaves that property out, and a load reads a file's "type" values but
// drops them.
struct AccuracyOnly {
  float accuracy = 0;
};
using Typed = KVT::PolyhedronFactory<AccuracyAndType, KVT::NoData, KVT::NoData>::Polyhedron;
using Untyped = KVT::PolyhedronFactory<AccuracyOnly, KVT::IndexData, KVT::NoData>::Polyhedron;
using Bare = KVT::PolyhedronFactory<KVT::NoData, KVT::NoData, KVT::IndexData>::Polyhedron;

// Two triangles of a square, a pyramid's four sides on it: a mesh with a border and an interior
// vertex, coordinates that float cannot hold exactly.
MeshLists pyramid() {
  MeshLists m;
  // Near 1e5 neighbouring floats lie 1/128 apart, so a file in single precision has to round 1e5 +
  // 0.3 while one in double precision must not.
  m.points = {{0.1, 0.2, 1e5 + 0.3}, {1.7, 0, 0}, {1.7, 1.3, -2.5}, {0, 1.3, 0}, {0.85, 0.65, 1}};
  m.accuracy = {0.01f, 0.5f, FLT_MAX, 0, 3e-7f};
  // All four triangles meet at vertex 4; the edges 0-1, 1-2, 2-3 and 3-0 belong to one triangle
  // each and form the border.
  m.triangles = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
  return m;
}

// An independent reader of the PLY payloads written here: header lines and the body of either
// format, values as doubles.
struct ParsedPly {
  // The lines before "end_header", which is itself left out; index 1 is the format line.
  std::vector<std::string> header;
  // One row per vertex in the order of the header's properties: x, y, z, then accuracy at index 3
  // and, where present, type at index 4.
  std::vector<std::vector<double>> vertices;
  std::vector<std::vector<int>> faces;
};

ParsedPly parsePly(const std::string& bytes) {
  ParsedPly ply;
  std::istringstream in(bytes);
  std::string line;
  std::vector<std::string> vertexTypes;
  std::size_t vertexCount = 0, faceCount = 0;
  std::string current;
  // getline also consumes the newline after "end_header", so a binary body is read from its very
  // first byte.
  while (std::getline(in, line) && line != "end_header") {
    ply.header.push_back(line);
    std::istringstream words(line);
    std::string keyword, a, b;
    // "element vertex 5" gives a = "vertex" and b = "5"; "property float x" gives a = "float". The
    // line "ply" leaves both empty.
    words >> keyword >> a >> b;
    if (keyword == "element") {
      current = a;
      (a == "vertex" ? vertexCount : faceCount) = std::stoul(b);
    } else if (keyword == "property" && current == "vertex") {
      // The types in header order drive the body loop below. Face properties are not recorded,
      // because faces are read with a fixed layout: a uchar count, then int corners.
      vertexTypes.push_back(a);
    }
  }
  const bool binary = ply.header.size() > 1 && ply.header[1].find("binary") != std::string::npos;
  // The type matters only for binary bodies, where it sets how many bytes to take; text values are
  // parsed as double whatever their type.
  const auto read = [&](const std::string& type) -> double {
    if (!binary) {
      double value = 0;
      in >> value;
      return value;
    }
    // The argument only carries the type to read. Bytes are copied as they stand, so the payload
    // must have the byte order of the machine running the test; widening to double loses nothing
    // for these types.
    const auto take = [&](auto value) {
      in.read(reinterpret_cast<char*>(&value), sizeof value);
      return double(value);
    };
    if (type == "float") return take(float());
    if (type == "double") return take(double());
    if (type == "uchar") return take(std::uint8_t());
    return take(std::int32_t());
  };
  for (std::size_t i = 0; i < vertexCount; ++i) {
    ply.vertices.emplace_back();
    for (const auto& type : vertexTypes) ply.vertices.back().push_back(read(type));
  }
  for (std::size_t i = 0; i < faceCount; ++i) {
    const int count = int(read("uchar"));
    ply.faces.emplace_back();
    for (int k = 0; k < count; ++k) ply.faces.back().push_back(int(read("int")));
  }
  // One check after the last read is enough: once a read fails the stream stays failed, and the
  // remaining reads fail with it.
  EXPECT_TRUE(in) << "the body ends early";
  return ply;
}

TEST(PolyhedronFile, SavesAndLoadsWithoutLossInEveryFormat) {
  TempDir dir;
  const MeshLists input = pyramid();
  for (const bool binary : {false, true}) {
    for (const bool precise : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "binary " << binary << " double " << precise);
      // The upper-case extension checks that "kvt" is accepted in any case, for saving as well as
      // loading.
      const auto path = dir / "mesh.KVT";
      Typed mesh;
      lvx::testing::buildMesh(mesh, input);
      int type = 0;
      // The five vertices get 0, 60, 120, 180 and 240, which all fit an unsigned char; a sixth
      // would wrap from 300 to 44.
      for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) v->type = type++ * 60;
      auto saved = capture([&] { return KVT::savePolyhedron(mesh, path, binary, precise); });
      ASSERT_TRUE(saved.ok) << saved.err;
      EXPECT_EQ(saved.out,
                "Saving polyhedron to \"" + path.string() + "\"... 5 vertices, 4 facets\n");

      Typed typed;
      auto loaded = capture([&] { return KVT::loadPolyhedron(typed, path); });
      ASSERT_TRUE(loaded.ok) << loaded.err;
      EXPECT_EQ(loaded.out,
                "Loading polyhedron from \"" + path.string() + "\"... 5 vertices, 4 facets\n");
      EXPECT_EQ(loaded.err, "");
      const MeshLists back = lvx::testing::meshLists(typed);
      ASSERT_EQ(back.points.size(), input.points.size());
      for (std::size_t i = 0; i < input.points.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
          // In single precision the loss is exactly one rounding to float, so the comparison can
          // be exact. For text files this also requires enough digits to restore the same value.
          const double expected = precise ? input.points[i][k] : double(float(input.points[i][k]));
          EXPECT_EQ(back.points[i][k], expected);
        }
      }
      // Accuracy is a float in the file whatever the coordinate type, so it must come back exactly
      // in all four combinations, FLT_MAX included.
      EXPECT_EQ(back.accuracy, input.accuracy);
      EXPECT_EQ(back.triangles, input.triangles);
      type = 0;
      for (auto v = typed.vertices_begin(); v != typed.vertices_end(); ++v)
        EXPECT_EQ(v->type, type++ * 60);

      // Other mesh types take what they have of the same file.
      Bare bare;
      // The loader still has to read both vertex fields to reach the next record, although this
      // mesh type has nowhere to store them.
      ASSERT_TRUE(capture([&] { return KVT::loadPolyhedron(bare, path); }).ok);
      EXPECT_EQ(lvx::testing::meshLists(bare).triangles, input.triangles);
    }
  }
}

TEST(PolyhedronFile, WritesTheHeaderOfEachMeshTypeAndAPayloadOtherReadersParse) {
  TempDir dir;
  const MeshLists input = pyramid();
  Typed typed;
  Untyped untyped;
  Bare bare;
  lvx::testing::buildMesh(typed, input);
  lvx::testing::buildMesh(untyped, input);
  lvx::testing::buildMesh(bare, input);
  ASSERT_TRUE(
      capture([&] { return KVT::savePolyhedron(typed, dir / "typed.kvt", true, false); }).ok);
  ASSERT_TRUE(
      capture([&] { return KVT::savePolyhedron(untyped, dir / "untyped.kvt", true, true); }).ok);
  ASSERT_TRUE(
      capture([&] { return KVT::savePolyhedron(bare, dir / "bare.kvt", false, false); }).ok);

  const std::vector<std::string> tail = {"element face 4", "property uchar vertex_indices int"};
  // Only the coordinates follow the chosen precision; accuracy stays "float" and is listed for
  // every mesh type, while "type" depends on the vertex record.
  const auto expected = [&](const std::string& format, const std::string& coordinate, bool type) {
    std::vector<std::string> lines = {"ply", "format " + format + " 1.0", "element vertex 5"};
    for (const char* axis : {"x", "y", "z"}) lines.push_back("property " + coordinate + " " + axis);
    lines.push_back("property float accuracy");
    if (type) lines.push_back("property uchar type");
    lines.insert(lines.end(), {"element face 4", "property list uchar int vertex_indices"});
    return lines;
  };
  const ParsedPly t = parsePly(lvx::testing::readContainer(dir / "typed.kvt", "ply"));
  const ParsedPly u = parsePly(lvx::testing::readContainer(dir / "untyped.kvt", "ply"));
  const ParsedPly b = parsePly(lvx::testing::readContainer(dir / "bare.kvt", "ply"));
  EXPECT_EQ(t.header, expected("binary_little_endian", "float", true));
  EXPECT_EQ(u.header, expected("binary_little_endian", "double", false));
  EXPECT_EQ(b.header, expected("ascii", "float", false));
  for (std::size_t i = 0; i < input.points.size(); ++i) {
    // This file was saved with doubles, so the coordinates must match the input without rounding.
    EXPECT_EQ(u.vertices[i][0], input.points[i][0]);
    EXPECT_EQ(u.vertices[i][2], input.points[i][2]);
    // The parser widened the stored float to double; casting back recovers the same float.
    EXPECT_EQ(float(u.vertices[i][3]), input.accuracy[i]);
    EXPECT_EQ(t.vertices[i][4], 0);
    EXPECT_EQ(b.vertices[i][3], 0) << "a mesh without accuracy writes 0";
  }
  for (const ParsedPly* ply : {&t, &u, &b})
    for (std::size_t f = 0; f < input.triangles.size(); ++f)
      EXPECT_EQ(ply->faces[f],
                std::vector<int>(input.triangles[f].begin(), input.triangles[f].end()));
  // ASCII: one record per line, facets beginning with 3.
  const std::string text = lvx::testing::readContainer(dir / "bare.kvt", "ply");
  // 11 is the length of "end_header" plus its newline.
  const std::string body = text.substr(text.find("end_header\n") + 11);
  // Five vertex lines and four facet lines.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 9);
  // The newline in front makes sure the match starts a record rather than falling inside a longer
  // line.
  EXPECT_NE(body.find("\n3 0 1 4\n"), std::string::npos) << body;
}

// Loads a PLY text put into a polyhedron file.
lvx::testing::Printed loadText(Untyped& mesh, const TempDir& dir, const std::string& ply,
                               const std::string& type = "ply") {
  // Each call overwrites the same file, so one test can load several payloads in turn.
  const auto path = dir / "in.kvt";
  lvx::testing::writeContainer(path, ply, type);
  return capture([&] { return KVT::loadPolyhedron(mesh, path); });
}

std::string header(const std::string& vertexProperties, int vertices,
                   const std::string& faceProperties, int faces,
                   const std::string& format = "ascii") {
  // Property arguments are pasted in unchanged, so each of their lines must bring its own newline.
  return "ply\nformat " + format + " 1.0\ncomment made by hand\nelement vertex " +
         std::to_string(vertices) + "\n" + vertexProperties + "element face " +
         std::to_string(faces) + "\n" + faceProperties + "end_header\n";
}

const std::string kXyz = "property float x\nproperty float y\nproperty float z\n";
const std::string kIndices = "property list uchar int vertex_indices\n";

TEST(PolyhedronFile, ReadsPixelFactorsOtherNamesTypesAndExtraData) {
  TempDir dir;
  Untyped mesh;
  // pixel_factor 4, 0 and -1, and the later of pixel_factor and accuracy wins.
  const std::string ply =
      "ply\nformat ascii 1.0\nelement vertex 4\n" + kXyz +
      "property uchar red\nproperty float accuracy\nproperty double pixel_factor\n"
      "property list uchar float normal\n"
      "element extra 2\nproperty int a\n"
      "element face 3\nproperty short flags\nproperty list uint short vertex_index\nend_header\n"
      "0 0 0 255 9 4 3 1 2 3\n1 0 0 1 9 0 0\n0 1 0 2 9 -1 1 7\n1 1 0 3 9 0.5 2 0 0\n"
      "5\n6\n"
      "1 3 0 1 2\n2 0\n3 3 2 1 3\n";
  const auto loaded = loadText(mesh, dir, ply);
  ASSERT_TRUE(loaded.ok) << loaded.err;
  EXPECT_EQ(loaded.err, "") << "an empty face list is ignored, not counted";
  // The first vertex has accuracy 9 and then pixel factor 4, so 1/4 replaces the 9; factors 0 and
  // -1 give FLT_MAX, and 0.5 gives 2.
  EXPECT_EQ(lvx::testing::meshLists(mesh).accuracy,
            (std::vector<float>{0.25f, FLT_MAX, FLT_MAX, 2.0f}));
  // Each face line starts with its flags value: "1 3 0 1 2" is triangle 0 1 2, "2 0" an empty
  // list, and "3 3 2 1 3" triangle 2 1 3.
  EXPECT_EQ(mesh.size_of_facets(), 2u);

  const std::string later = "ply\nformat ascii 1.0\nelement vertex 3\n" + kXyz +
                            "property double pixel_factor\nproperty float accuracy\n"
                            "element face 1\n" +
                            kIndices +
                            "end_header\n"
                            "0 0 0 4 7\n1 0 0 0 8\n0 1 0 2 9\n3 0 1 2\n";
  ASSERT_TRUE(loadText(mesh, dir, later).ok);
  // With the order of the properties swapped, accuracy is read last and replaces the values
  // derived from factors 4, 0 and 2.
  EXPECT_EQ(lvx::testing::meshLists(mesh).accuracy, (std::vector<float>{7, 8, 9}));

  // Big-endian doubles and unsigned short corners.
  std::string big = header("property double x\nproperty double y\nproperty double z\n", 3,
                           "property list uchar ushort vertex_indices\n", 1, "binary_big_endian");
  // Appends the value's bytes last to first, which turns a little-endian machine's layout into
  // big-endian.
  const auto putBig = [&](auto value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    for (std::size_t i = sizeof value; i-- > 0;) big.push_back(bytes[i]);
  };
  for (double v : {0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.25}) putBig(v);
  putBig(std::uint8_t(3));
  for (std::uint16_t corner : {0, 1, 2}) putBig(corner);
  ASSERT_TRUE(loadText(mesh, dir, big).ok);
  const MeshLists lists = lvx::testing::meshLists(mesh);
  EXPECT_EQ(lists.points[0][0], 0.5);
  EXPECT_EQ(lists.points[2][2], 0.25);
  EXPECT_EQ(lists.accuracy, (std::vector<float>{0, 0, 0})) << "no accuracy in the file";
}

TEST(PolyhedronFile, OmitsFacetsTheStructureCannotHoldAndCountsThem) {
  TempDir dir;
  Untyped mesh;
  // Five points, one of them unused; faces of 1 and 2 corners, a repeated vertex, the first
  // triangle's directed edge reused.
  const std::string ply = header(kXyz, 5, kIndices, 6) +
                          "0 0 0\n1 0 0\n0 1 0\n1 1 0\n9 9 9\n"
                          "3 0 1 2\n1 3\n2 1 3\n3 1 1 3\n3 0 1 3\n3 2 1 3\n";
  const auto loaded = loadText(mesh, dir, ply);
  ASSERT_TRUE(loaded.ok) << loaded.err;
  // The faces "1 3", "2 1 3", "3 1 1 3" and "3 0 1 3" are dropped. "3 2 1 3" stays, because it
  // runs along the shared edge from 2 to 1, opposite to the first triangle.
  EXPECT_EQ(loaded.err, "Warning: 4 facets were omitted to ensure manifoldness\n");
  EXPECT_EQ(mesh.size_of_facets(), 2u);
  EXPECT_EQ(mesh.size_of_vertices(), 4u) << "unused vertices go";
  EXPECT_NE(loaded.out.find("4 vertices, 2 facets"), std::string::npos);
}

TEST(PolyhedronFile, RefusesBrokenFilesWithAnEmptyMesh) {
  TempDir dir;
  const std::string triangle = "0 0 0\n1 0 0\n0 1 0\n";
  std::string truncatedBinary = header(kXyz, 3, kIndices, 1, "binary_little_endian");
  // Three vertices of three 4-byte floats make 36 bytes.
  truncatedBinary.append(36, '\0');  // the vertices whole
  // A count of 3, a whole corner 0 and one byte of the second corner, where a full face takes 13
  // bytes. The length is given because the zeros would otherwise end the literal.
  truncatedBinary.append("\3\0\0\0\0\1", 6);
  struct Case {
    const char* name;
    std::string ply;
    std::string type;
    std::string message;
  };
  // Messages are matched as part of the error text. The quad builds without error and is refused
  // only by the later triangle test. The 64 bytes behind the claimed 10^12 vertices hold five
  // whole 12-byte records, so the sixth fails, and the reservation is bounded by the file size
  // instead of the claim.
  const std::vector<Case> cases = {
      {"index beyond the vertices", header(kXyz, 3, kIndices, 1) + triangle + "3 0 1 3\n", "ply",
       "Error during polyhedron construction"},
      {"negative index", header(kXyz, 3, kIndices, 1) + triangle + "3 0 -1 2\n", "ply",
       "Error during polyhedron construction"},
      {"quad", header(kXyz, 4, kIndices, 1) + triangle + "1 1 0\n4 0 1 3 2\n", "ply",
       "Only pure triangle meshes are supported"},
      {"ascii body ends early", header(kXyz, 3, kIndices, 1) + triangle + "3 0 1\n", "ply",
       "Cannot read element \"face\""},
      {"binary body ends early", truncatedBinary, "ply", "Cannot read element \"face\""},
      {"a vertex value that is no number", header(kXyz, 3, kIndices, 0) + "0 0 0\n1 x 0\n", "ply",
       "Cannot read element \"vertex\""},
      {"unskippable property",
       header(kXyz + "property list uchar float n\n", 1, kIndices, 0) + "0 0 0 200 1\n", "ply",
       "Cannot skip property \"n\""},
      {"unskippable element",
       "ply\nformat ascii 1.0\nelement other 2\nproperty int a\nend_header\n1\n", "ply",
       "Cannot skip element \"other\""},
      {"no coordinates", header("property float x\n", 1, kIndices, 0) + "0\n", "ply",
       "Vertices need the properties"},
      {"a claimed 10^12 vertices",
       "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000000\n" + kXyz +
           "end_header\n" + std::string(64, '\1'),
       "ply", "Cannot read element \"vertex\""},
      {"not a PLY file", "solid\nfacet\n", "ply", "Ply: "},
      {"wrong container type", header(kXyz, 3, kIndices, 1) + triangle + "3 0 1 2\n", "xml",
       "Bad file type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Untyped mesh;
    // The mesh starts filled, so finding it empty afterwards proves that the failed load cleared
    // it, even where the container is refused before any PLY is read.
    lvx::testing::buildMesh(mesh, pyramid());
    const auto loaded = loadText(mesh, dir, c.ply, c.type);
    EXPECT_FALSE(loaded.ok);
    EXPECT_NE(loaded.err.find(c.message), std::string::npos) << loaded.err;
    EXPECT_TRUE(mesh.empty());
    EXPECT_EQ(loaded.out.find("vertices,"), std::string::npos) << loaded.out;
  }
}

TEST(PolyhedronFile, RefusesBadPathsAndLeavesNoPartFile) {
  TempDir dir;
  Untyped mesh;
  lvx::testing::buildMesh(mesh, pyramid());
  const auto ply = dir / "mesh.ply";
  auto saved = capture([&] { return KVT::savePolyhedron(mesh, ply, true, false); });
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.err, "Bad file extension\n");
  EXPECT_FALSE(std::filesystem::exists(ply));

  const auto missing = dir / "no folder" / "mesh.kvt";
  saved = capture([&] { return KVT::savePolyhedron(mesh, missing, true, false); });
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.err, "Cannot open \"" + missing.string() + "\"\n");
  // Neither refused save may leave anything behind, not even the missing folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  auto loaded = capture([&] { return KVT::loadPolyhedron(mesh, missing); });
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.err, "Cannot open \"" + missing.string() + "\"\n");
  // The content starts like a PLY file, but the extension alone decides the refusal.
  lvx::testing::writeFile(ply, "ply\n");
  loaded = capture([&] { return KVT::loadPolyhedron(mesh, ply); });
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.err, "Bad file extension\n");
  EXPECT_TRUE(mesh.empty());
}

// Every cut of a good file, and random bit flips, end in a clear failure or a valid mesh, never
// in a crash or a mesh reported loaded from a cut file.
TEST(PolyhedronFile, SurvivesCutsAndBitFlips) {
  TempDir dir;
  Untyped mesh;
  lvx::testing::buildMesh(mesh, pyramid());
  ASSERT_TRUE(capture([&] { return KVT::savePolyhedron(mesh, dir / "good.kvt", true, false); }).ok);
  const std::string payload = lvx::testing::readContainer(dir / "good.kvt", "ply");
  // The full length is left out, so every payload here lacks at least the last byte of the final
  // corner and must be refused.
  for (std::size_t length = 0; length < payload.size(); ++length) {
    Untyped cut;
    const auto loaded = loadText(cut, dir, payload.substr(0, length));
    ASSERT_FALSE(loaded.ok) << "a cut at " << length << " bytes loaded";
    ASSERT_TRUE(cut.empty());
  }
  // A fixed seed gives the same flips in each run, so a failing trial can be repeated.
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    std::string flipped = payload;
    const std::size_t bit = random() % (flipped.size() * 8);
    // Bit 19, for example, is bit 3 of byte 2.
    flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
    Untyped damaged;
    const auto loaded = loadText(damaged, dir, flipped);
    // A flip may load, for instance when it only changes a coordinate; the mesh must then still be
    // valid and all triangles.
    if (loaded.ok)
      EXPECT_TRUE(damaged.is_valid() && damaged.is_pure_triangle());
    else
      EXPECT_TRUE(damaged.empty());
  }
}

}  // namespace
