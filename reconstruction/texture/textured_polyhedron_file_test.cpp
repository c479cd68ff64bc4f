/*
 * Checks that a textured mesh survives the trip through its container file, and that bad input is
 * refused with the mesh and table left empty. Fixture supplies a small mesh whose records are in
 * another order than its facets; some tests save it, then load it back or take the deciphered PLY
 * payload apart. Others assemble ASCII PLY text with texturedText and pass it to loadText, which
 * wraps it in a container and loads it. Saves and loads run inside capture, whose result carries
 * the success flag with the printed output and errors, so the tests can compare both.
 */
#include "reconstruction/texture/textured_polyhedron_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "data/image_file.h"
#include "data/mesh.h"
#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/core/polyhedron_file.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

using lvx::testing::capture;
using lvx::testing::MeshLists;
using lvx::testing::TempDir;

// A square of four facets around a centre vertex, and one more vertex no facet uses.
struct Fixture {
  ExportMeshPolyhedron mesh;
  TextureTable table;
  // Facet handles in list order, so a record can name a facet by its number. They point into mesh,
  // so they hold only as long as it does, and a copied Fixture would still refer to the old one.
  std::vector<TileFacet> facets;

  Fixture() {
    MeshLists lists;
    // The height 1e5 + 0.3 tells the two precisions apart: floats near 100000 are 1/128 apart, so
    // single precision stores 100000.296875.
    lists.points = {{0, 0, 0.1}, {2, 0, 0}, {2, 2, 1e5 + 0.3}, {0, 2, 0}, {1, 1, 0.5}};
    lists.triangles = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    lvx::testing::buildMesh(mesh, lists);
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) facets.push_back(f);
    table.textureMaps = {{64, 32}, {16, 16}};
    // Multiples of 1/8 and 1/16 are exact in a float here, so coordinates can be compared for
    // equality after a load in either precision.
    for (int k = 0; k < 7; ++k) table.uvs.push_back({0.125f * float(k), 1 - 0.0625f * float(k)});
    // Facet 2 has no record; facet 3 is untextured; the last coordinate is used by nobody.
    table.facetTextures = {
        {facets[1], 1, {3, 4, 5}}, {facets[0], 0, {0, 1, 2}}, {facets[3], -1, {0, 0, 0}}};
  }
};

// Facet corner positions and texture of each record, in record order.
struct RecordView {
  std::array<std::array<double, 3>, 3> corners;
  std::int32_t texture;
  std::array<std::array<float, 2>, 3> uvs;
  bool operator==(const RecordView& o) const {
    return corners == o.corners && texture == o.texture && uvs == o.uvs;
  }
};

// Turns the records into plain values, because facet handles of two meshes cannot be compared with
// each other. The corner order is kept, so a facet loaded with its corners rotated would count as
// different.
std::vector<RecordView> records(const TextureTable& table) {
  std::vector<RecordView> out;
  for (const FacetTexture& record : table.facetTextures) {
    RecordView view{};
    const auto corners = facetCorners(record.facet);
    for (int k = 0; k < 3; ++k) {
      const auto& p = corners[std::size_t(k)]->point();
      view.corners[std::size_t(k)] = {p.x(), p.y(), p.z()};
      // An untextured record keeps the zeros it was initialised with, so its coordinate indices,
      // which the file does not hold, take no part in the comparison.
      if (record.texture >= 0) view.uvs[std::size_t(k)] = table.uvs[record.uvs[std::size_t(k)]];
    }
    view.texture = record.texture;
    out.push_back(view);
  }
  return out;
}

TEST(TexturedPolyhedronFile, SaveAndLoadKeepFacetsTexturesAndCoordinates) {
  TempDir dir;
  Fixture f;
  // The second pass saves over the file of the first.
  for (const bool precise : {false, true}) {
    SCOPED_TRACE(precise);
    const auto path = dir / "textured.KVT";
    const auto saved =
        capture([&] { return saveTexturedPolyhedron(f.mesh, f.table, path, precise); });
    ASSERT_TRUE(saved.ok) << saved.err;
    // The three recorded facets still touch all five vertices: facets 0 and 1 use 0, 1, 2 and 4,
    // and facet 3 adds vertex 3. Leaving out facet 2 therefore costs no vertex, and all 7
    // coordinates are written though no record uses the last.
    EXPECT_EQ(saved.out, "Saving polyhedron to \"" + path.string() +
                             "\"... 5 vertices, 7 UV coordinates in 2 texture maps, 3 facets\n");
    ExportMeshPolyhedron mesh;
    TextureTable table;
    const auto loaded = capture([&] { return loadTexturedPolyhedron(mesh, table, path); });
    ASSERT_TRUE(loaded.ok) << loaded.err;
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.out,
              "Loading polyhedron from \"" + path.string() +
                  "\"... 5 vertices, 7 texture coordinates in 2 texture maps, 3 facets\n");
    EXPECT_EQ(table.uvs, f.table.uvs);
    std::vector<RecordView> expected = records(f.table);
    // Without double precision the file holds floats, so the expected corners go through the same
    // rounding; with it they must come back exactly.
    if (!precise)
      for (auto& r : expected)
        for (auto& c : r.corners)
          for (double& x : c) x = double(float(x));
    EXPECT_EQ(records(table), expected);
    // The payload has no map sizes, so only the number of maps is compared: the highest material,
    // 1, plus one.
    EXPECT_EQ(table.textureCount(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir / "textured.KVT.part"));
  }
}

// An independent reading of the deciphered payload: header lines, then the binary body.
TEST(TexturedPolyhedronFile, PayloadHasTheDocumentedLayout) {
  TempDir dir;
  Fixture f;
  f.table.facetTextures[0].texture = 200;  // more maps than a char holds
  // Makes 200 a valid map index. A signed char ends at 127, so the material column has to widen to
  // int.
  f.table.textureMaps.resize(201);
  const auto path = dir / "wide.kvt";
  ASSERT_TRUE(capture([&] { return saveTexturedPolyhedron(f.mesh, f.table, path, false); }).ok);
  const std::string bytes = lvx::testing::readContainer(path, "ply");
  // The marker with its newline is 11 characters long, so end is the offset of the first body
  // byte.
  const std::size_t end = bytes.find("end_header\n") + 11;
  EXPECT_EQ(bytes.substr(0, end),
            "ply\nformat binary_little_endian 1.0\nelement vertex 5\nproperty float x\n"
            "property float y\nproperty float z\nelement uv 7\nproperty float u\n"
            "property float v\nelement face 3\nproperty list uchar int vertex_indices\n"
            "property int material\nproperty list uchar int uv_indices\nend_header\n");
  std::istringstream in(bytes.substr(end));
  // Reads one value as raw bytes; the argument only selects the type and size. The file is
  // little-endian, so this works on a little-endian host.
  const auto take = [&](auto value) {
    in.read(reinterpret_cast<char*>(&value), sizeof value);
    return value;
  };
  // Skips 29 floats: three for each of 5 vertices and two for each of 7 coordinates.
  for (int i = 0; i < 5 * 3 + 7 * 2; ++i) take(float());
  struct Face {
    std::vector<int> corners;
    int material;
    std::vector<int> uvs;
  };
  std::vector<Face> faces;
  // A face is a count byte, its vertex indices, the material, a second count byte and the
  // coordinate indices: 30 bytes when textured, 18 when not. With the 116 bytes skipped above, the
  // body has 194.
  for (int i = 0; i < 3; ++i) {
    Face face;
    for (int k = take(std::uint8_t()); k > 0; --k) face.corners.push_back(take(std::int32_t()));
    face.material = take(std::int32_t());
    for (int k = take(std::uint8_t()); k > 0; --k) face.uvs.push_back(take(std::int32_t()));
    faces.push_back(face);
  }
  // A read past the end would have set the fail state, so this rules out a short body, and the
  // peek after it rules out extra bytes.
  ASSERT_TRUE(in);
  EXPECT_EQ(in.peek(), EOF);
  // Vertices in vertex-list order; facet 1 is (1, 2, 4).
  EXPECT_EQ(faces[0].corners, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(faces[0].material, 200);
  EXPECT_EQ(faces[0].uvs, (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(faces[1].material, 0);
  EXPECT_EQ(faces[2].material, -1);
  EXPECT_TRUE(faces[2].uvs.empty());

  ExportMeshPolyhedron mesh;
  TextureTable table;
  ASSERT_TRUE(capture([&] { return loadTexturedPolyhedron(mesh, table, path); }).ok);
  EXPECT_EQ(table.facetTextures[0].texture, 200);
  EXPECT_EQ(table.textureCount(), 201u);

  // The narrow form.
  f.table.facetTextures[0].texture = 1;
  // The table still has 201 maps, but the largest index in a record is now 1, so the char column
  // expected below shows that the records decide the width and not the table's size.
  ASSERT_TRUE(capture([&] { return saveTexturedPolyhedron(f.mesh, f.table, path, true); }).ok);
  const std::string narrow = lvx::testing::readContainer(path, "ply");
  EXPECT_NE(narrow.find("property double x\n"), std::string::npos);
  EXPECT_NE(narrow.find("property char material\n"), std::string::npos);
}

TEST(TexturedPolyhedronFile, EmptyTablesWriteValidFiles) {
  TempDir dir;
  Fixture f;
  const auto path = dir / "t.kvt";
  for (FacetTexture& record : f.table.facetTextures) record.texture = -1;
  ASSERT_TRUE(capture([&] { return saveTexturedPolyhedron(f.mesh, f.table, path, false); }).ok);
  ExportMeshPolyhedron mesh;
  TextureTable table;
  ASSERT_TRUE(capture([&] { return loadTexturedPolyhedron(mesh, table, path); }).ok);
  EXPECT_EQ(table.uvs.size(), 7u);
  // The map count follows the materials in use, so the fixture's two maps do not come back, while
  // its coordinates do.
  EXPECT_EQ(table.textureCount(), 0u);
  for (const auto& record : table.facetTextures) EXPECT_EQ(record.texture, -1);

  f.table.facetTextures.clear();
  ASSERT_TRUE(capture([&] { return saveTexturedPolyhedron(f.mesh, f.table, path, false); }).ok);
  const auto loaded = capture([&] { return loadTexturedPolyhedron(mesh, table, path); });
  ASSERT_TRUE(loaded.ok) << loaded.err;
  // Only vertices of recorded facets are written, so a table without records gives a file without
  // vertices. Loading it succeeds and replaces the mesh of the previous load.
  EXPECT_EQ(mesh.size_of_vertices(), 0u);
  EXPECT_TRUE(table.facetTextures.empty());
}

// The body lines of four vertices at the corners of a unit square, enough for two faces that share
// an edge.
const std::string kTriangle = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n";

// Four vertices, then the extra elements with their body, then the faces.
std::string texturedText(const std::string& extraElements, const std::string& extraBody,
                         const std::string& faceProperties, const std::string& faces,
                         int faceCount) {
  // A PLY body follows the order of the header's elements, so extraBody goes between the vertices
  // and the faces, and each face line gives its vertex list first and then the values of
  // faceProperties.
  return "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
         "property float z\n" +
         extraElements + "element face " + std::to_string(faceCount) +
         "\nproperty list uchar int vertex_indices\n" + faceProperties + "end_header\n" +
         kTriangle + extraBody + faces;
}

// Writes in.kvt afresh on each call and loads it. The mesh and table belong to the caller and are
// reused between calls, so nothing an earlier load left in them may show up in a later result.
lvx::testing::Printed loadText(ExportMeshPolyhedron& mesh, TextureTable& table, const TempDir& dir,
                               const std::string& ply, const std::string& type = "ply") {
  const auto path = dir / "in.kvt";
  lvx::testing::writeContainer(path, ply, type);
  return capture([&] { return loadTexturedPolyhedron(mesh, table, path); });
}

TEST(TexturedPolyhedronFile, MaterialTablesNumberTheSizedMaterials) {
  TempDir dir;
  ExportMeshPolyhedron mesh;
  TextureTable table;
  // Coordinates and materials may come after the faces; the material element maps face numbers.
  const std::string ply =
      "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
      "property float z\nelement face 3\nproperty list uchar int vertex_indices\n"
      "property int map\nproperty list uchar int texcoord_indices\n"
      "element texcoord 3\nproperty float u\nproperty float v\n"
      "element material 3\nproperty int w\nproperty int h\nend_header\n" +
      kTriangle + "3 0 1 2 0 3 0 1 2\n3 1 3 2 1 3 0 1 2\n3 0 2 3 2 4 2 1 0 9\n" +
      "0 0\n1 0\n0 1\n1024 1024\n0 0\n512 512\n";
  const auto loaded = loadText(mesh, table, dir, ply);
  ASSERT_TRUE(loaded.ok) << loaded.err;
  EXPECT_EQ(loaded.err, "");
  // Material 1 has size 0 by 0 and gets no texture number, so materials 0, 1 and 2 become textures
  // 0, -1 and 1. The face with material 1 stays untextured without a warning, although its
  // coordinate indices are valid.
  ASSERT_EQ(table.facetTextures.size(), 3u);
  EXPECT_EQ(table.facetTextures[0].texture, 0);
  EXPECT_EQ(table.facetTextures[1].texture, -1);
  EXPECT_EQ(table.facetTextures[2].texture, 1);
  // This face lists four coordinate indices, 2 1 0 9. The first three are taken, and the 9, though
  // past the three coordinates, has no effect.
  EXPECT_EQ(table.facetTextures[2].uvs, (std::array<std::uint32_t, 3>{2, 1, 0}));
  EXPECT_EQ(table.textureMaps,
            (std::vector<std::array<std::int32_t, 2>>{{1024, 1024}, {512, 512}}));
}

TEST(TexturedPolyhedronFile, FacesWithoutUsableTexturesStayUntextured) {
  TempDir dir;
  ExportMeshPolyhedron mesh;
  TextureTable table;
  const std::string uv = "element uv 3\nproperty float u\nproperty float v\n";
  const std::string coordinates = "0 0\n1 0\n0 1\n";
  const std::string props = "property char material\nproperty list uchar int uv_indices\n";
  const std::string oneMaterial = uv + "element material 1\nproperty int w\nproperty int h\n";
  struct Case {
    const char* name;
    std::string ply;
    // An empty list means that no records are made at all.
    std::vector<std::int32_t> textures;  // per record
    bool warned;
  };
  // Without a coordinate list property the faces get no records; with one, a face that cannot be
  // textured gets a record of -1. In the last case material 1 is outside a table of one material
  // while the second face's material 0 is inside it, so one bad face does not cost its neighbour
  // the texture.
  const std::vector<Case> cases = {
      {"material without coordinate list",
       texturedText(uv, coordinates, "property char material\n", "3 0 1 2 0\n", 1),
       {},
       false},
      {"negative material, empty list",
       texturedText(uv, coordinates, props, "3 0 1 2 -1 0\n", 1),
       {-1},
       false},
      {"two coordinate indices",
       texturedText(uv, coordinates, props, "3 0 1 2 0 2 0 1\n", 1),
       {-1},
       true},
      {"coordinate past the list",
       texturedText(uv, coordinates, props, "3 0 1 2 0 3 0 1 3\n", 1),
       {-1},
       true},
      {"negative coordinate",
       texturedText(uv, coordinates, props, "3 0 1 2 0 3 0 -1 2\n", 1),
       {-1},
       true},
      {"material outside the table",
       texturedText(oneMaterial, coordinates + "8 8\n", props,
                    "3 0 1 2 1 3 0 1 2\n3 1 3 2 0 3 0 1 2\n", 2),
       {-1, 0},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = loadText(mesh, table, dir, c.ply);
    ASSERT_TRUE(loaded.ok) << loaded.err;
    std::vector<std::int32_t> textures;
    for (const auto& record : table.facetTextures) textures.push_back(record.texture);
    EXPECT_EQ(textures, c.textures);
    // Checked both ways: the warning must appear for unusable textures and stay away where a face
    // simply has none.
    EXPECT_EQ(loaded.err.find("left untextured") != std::string::npos, c.warned) << loaded.err;
  }
  // A face the structure cannot hold gets no record.
  const auto omitted =
      loadText(mesh, table, dir,
               texturedText(uv, coordinates, props, "3 0 1 2 0 3 0 1 2\n3 0 1 2 0 3 0 1 2\n", 2));
  // The second face repeats the first, so its edges are already taken in the same direction and
  // the structure has to leave it out.
  ASSERT_TRUE(omitted.ok);
  EXPECT_EQ(table.facetTextures.size(), 1u);
  EXPECT_EQ(omitted.err, "Warning: 1 facets were omitted to ensure manifoldness\n");
}

TEST(TexturedPolyhedronFile, RefusesBrokenFilesAndBadPaths) {
  TempDir dir;
  ExportMeshPolyhedron mesh;
  TextureTable table;
  const std::string uv = "element uv 3\nproperty float u\nproperty float v\n";
  const std::string props = "property char material\nproperty list uchar int uv_indices\n";
  const std::string coordinates = "0 0\n1 0\n0 1\n";
  struct Case {
    const char* name;
    std::string ply;
    std::string type;
    std::string message;
  };
  // The vertices are numbered 0 to 3, so index 4 is out of range, and faces ahead of the vertices
  // refer to points not read yet. The last case claims 10^12 values that the body lacks; as floats
  // they would take 4 TB, so the load must fail on the missing data without needing memory for the
  // claim.
  const std::vector<Case> cases = {
      {"xml container", texturedText("", "", "", "3 0 1 2\n", 1), "xml", "Bad file type"},
      {"quad", texturedText("", "", "", "4 0 1 3 2\n", 1), "ply",
       "Only pure triangle meshes are supported"},
      {"index out of range", texturedText("", "", "", "3 0 1 4\n", 1), "ply",
       "Error during polyhedron construction"},
      {"faces before vertices",
       "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\n"
       "element vertex 3\nproperty float x\nproperty float y\nproperty float z\nend_header\n"
       "3 0 1 2\n0 0 0\n1 0 0\n0 1 0\n",
       "ply", "Error during polyhedron construction"},
      {"coordinate list ends early", texturedText(uv, coordinates, props, "3 0 1 2 0 3 0 1\n", 1),
       "ply", "Cannot read"},
      {"a claimed 10^12 coordinates",
       texturedText("element uv 1000000000000\nproperty float u\n", "", "", "3 0 1 2\n", 1), "ply",
       "Cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = loadText(mesh, table, dir, c.ply, c.type);
    EXPECT_FALSE(loaded.ok);
    EXPECT_NE(loaded.err.find(c.message), std::string::npos) << loaded.err;
    // A refused file leaves no partial result, even when vertices or coordinates were read before
    // the error.
    EXPECT_EQ(mesh.size_of_facets(), 0u);
    EXPECT_TRUE(table.facetTextures.empty());
    EXPECT_TRUE(table.uvs.empty());
  }

  Fixture f;
  const auto wrongExtension = dir / "mesh.ply";
  const auto refused =
      capture([&] { return saveTexturedPolyhedron(f.mesh, f.table, wrongExtension, false); });
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.err, "Bad file extension\n");
  EXPECT_FALSE(std::filesystem::exists(wrongExtension));
  // The file now exists, so the refusal below comes from its extension and not from a missing
  // file.
  lvx::testing::writeFile(wrongExtension, "ply\n");
  EXPECT_EQ(capture([&] { return loadTexturedPolyhedron(mesh, table, wrongExtension); }).err,
            "Bad file extension\n");

  // A failed save leaves the old file whole and no part file.
  const auto path = dir / "kept.kvt";
  ASSERT_TRUE(capture([&] { return saveTexturedPolyhedron(f.mesh, f.table, path, false); }).ok);
  const std::string before = lvx::testing::readFile(path);
  ExportMeshPolyhedron other;
  lvx::testing::buildMesh(other, MeshLists{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}}});
  // The records point at facets of f.mesh, whose vertices are not in other, so this save fails
  // while path already holds a good file.
  const auto failed = capture([&] { return saveTexturedPolyhedron(other, f.table, path, false); });
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.err.find("not in the mesh"), std::string::npos) << failed.err;
  EXPECT_EQ(lvx::testing::readFile(path), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "kept.kvt.part"));
}

TEST(TexturedPolyhedronFile, DamagedFilesNeverCrash) {
  TempDir dir;
  Fixture f;
  const auto path = dir / "good.kvt";
  ASSERT_TRUE(capture([&] { return saveTexturedPolyhedron(f.mesh, f.table, path, false); }).ok);
  const std::string payload = lvx::testing::readContainer(path, "ply");
  ExportMeshPolyhedron mesh;
  TextureTable table;
  // Tries each shorter prefix, from the empty payload to one byte short. The last record is
  // untextured, so the payload ends with its coordinate count byte 0, and losing even that byte
  // must fail the load.
  for (std::size_t length = 0; length < payload.size(); ++length) {
    const auto loaded = loadText(mesh, table, dir, payload.substr(0, length));
    // A cut inside the body fails; a cut after the last face may only drop trailing bytes.
    if (!loaded.ok) {
      EXPECT_TRUE(table.facetTextures.empty());
      EXPECT_EQ(mesh.size_of_facets(), 0u);
    }
    EXPECT_FALSE(loaded.ok) << length;
  }
  // The fixed seed gives the same damage on every run, since the standard defines this generator's
  // output.
  std::mt19937 random(5);
  for (int k = 0; k < 300; ++k) {
    std::string damaged = payload;
    damaged[random() % damaged.size()] ^= char(1 << (random() % 8));
    const auto loaded = loadText(mesh, table, dir, damaged);
    // One flipped bit may break the header or only move a vertex, so either result is accepted.
    // What must hold is that the map and coordinates of each textured record lie inside their
    // lists, because later code indexes with them; after a refusal the table is empty and the loop
    // has nothing to check.
    for (const FacetTexture& record : table.facetTextures)
      if (record.texture >= 0) {
        EXPECT_LT(std::size_t(record.texture), table.textureCount());
        for (const std::uint32_t uv : record.uvs) EXPECT_LT(uv, table.uvs.size());
      }
    (void)loaded;
  }
}

TEST(TexturedPolyhedronFile, ExportMeshesLoadWithTheirTextureMaps) {
  TempDir dir;
  Fixture f;
  const auto path = dir / "textured_geometry.kvt";
  ASSERT_TRUE(capture([&] { return saveTexturedPolyhedron(f.mesh, f.table, path, false); }).ok);
  // The sizes differ from the fixture's 64 by 32 and 16 by 16, so the comparison below shows that
  // the table takes them from the images.
  TextureImage red(40, 24), blue(8, 8);
  ASSERT_TRUE(saveImage(red, textureFileName(path, 0), 90));
  ExportMeshPolyhedron mesh;
  TextureTable table;
  std::vector<TextureImage> images;
  // Map 1 is missing.
  EXPECT_FALSE(capture([&] { return loadExportMesh(path, false, mesh, table, images); }).ok);
  ASSERT_TRUE(saveImage(blue, textureFileName(path, 1), 90));
  const auto loaded = capture([&] { return loadExportMesh(path, false, mesh, table, images); });
  ASSERT_TRUE(loaded.ok) << loaded.err;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(table.textureMaps, (std::vector<std::array<std::int32_t, 2>>{{40, 24}, {8, 8}}));
  EXPECT_EQ(table.facetTextures.size(), 3u);

  // The untextured flag reads the same container as a plain mesh.
  const auto plain = capture([&] { return loadExportMesh(path, true, mesh, table, images); });
  // The outputs still held the textured load before this call, so the checks below also show that
  // the table and images are emptied.
  ASSERT_TRUE(plain.ok) << plain.err;
  EXPECT_EQ(mesh.size_of_facets(), 3u);
  EXPECT_TRUE(table.facetTextures.empty());
  EXPECT_TRUE(images.empty());
}

TEST(TexturedPolyhedronFile, TheLibrarysConverterReadsThePlainPayload) {
  TempDir dir;
  Fixture f;
  // The whole mesh is saved here, without a texture table, so all four facets are expected at the
  // end.
  ASSERT_TRUE(capture([&] { return savePolyhedron(f.mesh, dir / "plain.kvt", true, false); }).ok);
  lvx::testing::writeFile(dir / "plain.ply", lvx::testing::readContainer(dir / "plain.kvt", "ply"));
  bool ok = false;
  // Needs OpenSceneGraph's osgconv on the command path; it picks its reader and writer by the file
  // extensions.
  const std::string printed =
      lvx::testing::runShellCommand("osgconv " + lvx::testing::shellQuoted(dir / "plain.ply") +
                                        " " + lvx::testing::shellQuoted(dir / "plain.obj"),
                                    &ok);
  ASSERT_TRUE(ok) << printed;
  const std::string obj = lvx::testing::readFile(dir / "plain.obj");
  std::size_t faces = 0;
  // Counts the OBJ face lines by how they start. The newline in the pattern keeps an f inside a
  // line from counting.
  for (std::size_t at = obj.find("\nf "); at != std::string::npos; at = obj.find("\nf ", at + 1))
    ++faces;
  EXPECT_EQ(faces, f.mesh.size_of_facets());
}

}  // namespace
}  // namespace KVT
