/*
 * Checks a mesh's consistency rules, its statistics line, and saving and loading it as PLY, OBJ
 * and container files. The file tests mostly start from sampleMesh, change a setting or break one
 * rule, then run save or load through capture, which hands back the result with the printed text.
 * Files go into a TempDir made for the test or the case, so cases do not see each other's files.
 * Reading tests feed hand-written PLY text through loadText, and a CGAL reader gives a second
 * opinion on written files.
 */
#include "data/mesh.h"

#include <gtest/gtest.h>

#include <CGAL/IO/PLY.h>
#include <CGAL/Simple_cartesian.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "data/image_file.h"
#include "data/mesh_testing.h"
#include "testing/container.h"
#include "testing/locale.h"
#include "testing/temp_dir.h"

namespace {

using KVT::Mesh;
using lvx::testing::capture;
using lvx::testing::expectReaderAgrees;
using lvx::testing::Printed;
using lvx::testing::readFile;
using lvx::testing::sampleMesh;
using lvx::testing::TempDir;
using lvx::testing::writeContainer;
using lvx::testing::writeFile;

// Each case changes the sample mesh, which has 5 vertices, 5 UVs, 4 faces and 2 materials, so that
// at most one rule is broken. An empty message marks a mesh that must pass. The check has to give
// the same answer when no stream is passed.
TEST(MeshConsistency, FirstBrokenRuleIsReported) {
  struct Case {
    std::string name;
    std::function<void(Mesh&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"sample", [](Mesh&) {}, ""},
      {"pixel factors one short", [](Mesh& m) { m.pixelFactors.assign(4, 1.f); },
       "The number of vertex pixel factors differs from the number of vertex positions"},
      {"normals", [](Mesh& m) { m.normals.resize(6); },
       "The number of vertex normals differs from the number of vertex positions"},
      {"face uvs", [](Mesh& m) { m.faceUVs.pop_back(); },
       "The number of face UV indices differs from the number of face vertex indices"},
      {"face materials", [](Mesh& m) { m.faceMaterials.push_back(0); },
       "The number of face materials differs from the number of face vertex indices"},
      {"two vertices",
       [](Mesh& m) {
         // The UV list of face 2 is empty in the sample, so shortening the face does not also
         // break the rule on list lengths; both indices stay valid.
         m.faces[2] = {1, 4};
       },
       "In face 2, the number of vertex indices is strictly smaller than 3"},
      {"uv list length",
       [](Mesh& m) {
         m.faceUVs[1] = {0, 1};
       },
       "In face 1, the number of UV indices differs from the number of vertex indices"},
      {"material index", [](Mesh& m) { m.faceMaterials[3] = 2; },
       "In face 3, the material index exceeds the number of materials"},
      {"vertex index",
       [](Mesh& m) {
         m.faces[1] = {0, 2, 5};
       },
       "In face 1, a vertex index exceeds the number of vertices"},
      {"uv index",
       [](Mesh& m) {
         m.faceUVs[0] = {0, 1, 5};
       },
       "In face 0, a UV index exceeds the number of UVs"},
      {"empty uv list passes", [](Mesh& m) { m.faceUVs[0].clear(); }, ""},
      {"pixel factors and normals complete",
       [](Mesh& m) {
         m.pixelFactors.assign(5, 1.f);
         m.normals.resize(5);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh mesh = sampleMesh();
    c.change(mesh);
    std::ostringstream messages;
    EXPECT_EQ(mesh.checkConsistency(&messages), c.message.empty());
    EXPECT_EQ(messages.str(), c.message.empty() ? "" : c.message + "\n");
    EXPECT_EQ(mesh.checkConsistency(nullptr), c.message.empty());
  }
}

// Parts a mesh lacks are left out of the line: the second mesh has no UVs or materials, so neither
// is mentioned. The line ends with a space and no line end.
TEST(MeshStatistics, Line) {
  std::ostringstream out;
  Mesh mesh = sampleMesh();
  mesh.printStatistics(out);
  EXPECT_EQ(out.str(), "5 vertices. 5 UVs. 4 faces with UV indices with material. 2 materials. ");
  out.str("");
  Mesh plain;
  plain.positions.resize(3);
  plain.pixelFactors.resize(3);
  plain.normals.resize(3);
  plain.faces = {{0, 1, 2}};
  plain.printStatistics(out);
  EXPECT_EQ(out.str(), "3 vertices with pixel factor with normal vector. 1 faces. ");
}

TEST(MeshFiles, TexturePath) {
  EXPECT_EQ(Mesh::texturePath("/a/b/tile.ply", 0), std::filesystem::path("/a/b/tile_0.jpg"));
  EXPECT_EQ(Mesh::texturePath("/a/b/tile.x.kvt", 12), std::filesystem::path("/a/b/tile.x_12.jpg"));
  EXPECT_EQ(Mesh::texturePath("tile.obj", 257), std::filesystem::path("tile_1.jpg"));
  // The tile writers' rule is the same without the 8-bit wrap.
  EXPECT_EQ(KVT::textureFileName("out/T_L15_3.osgb", 257),
            std::filesystem::path("out/T_L15_3_257.jpg"));
}

// Geometry, indices and colours must match exactly, while texture pixels may differ by the
// tolerance in expectSameTexture. The size check is an ASSERT because the loop indexes both
// material lists; it returns from this helper alone, so the calling test goes on.
void expectSameMesh(const Mesh& loaded, const Mesh& saved) {
  EXPECT_EQ(loaded.positions, saved.positions);
  EXPECT_EQ(loaded.uvs, saved.uvs);
  EXPECT_EQ(loaded.faces, saved.faces);
  EXPECT_EQ(loaded.faceUVs, saved.faceUVs);
  EXPECT_EQ(loaded.faceMaterials, saved.faceMaterials);
  ASSERT_EQ(loaded.materials.size(), saved.materials.size());
  for (size_t i = 0; i < saved.materials.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loaded.materials[i].colour, saved.materials[i].colour);
    EXPECT_EQ(loaded.materials[i].textureWidth, saved.materials[i].textureWidth);
    EXPECT_EQ(loaded.materials[i].textureHeight, saved.materials[i].textureHeight);
    lvx::testing::expectSameTexture(loaded.materials[i].texture, saved.materials[i].texture);
  }
}

// The names in upper and mixed case show that the extension is matched without regard to case. The
// printed text is compared in full, so changing the progress line or the statistics breaks this
// test.
TEST(MeshFiles, EveryFormRoundTrips) {
  struct Case {
    std::string file;
    bool binary;
  };
  const Case cases[] = {{"m.ply", true}, {"m.ply", false}, {"m.kvt", true},
                        {"m.obj", true}, {"M.PLY", true},  {"m.Kvt", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.binary ? " binary" : " ascii"));
    // Made inside the loop: with a shared folder, textures left by one case would satisfy the
    // exists checks of the next.
    TempDir dir;
    Mesh mesh = sampleMesh();
    mesh.binaryPly = c.binary;
    const std::filesystem::path path = dir / c.file;
    const Printed saved = capture([&] { return mesh.save(path); });
    ASSERT_TRUE(saved.ok) << saved.err;
    EXPECT_EQ(saved.out, "Saving 3D mesh to \"" + path.string() +
                             "\"... 16x8 texture map. 8x24 texture map. 5 vertices. 5 UVs. 4 "
                             "faces with UV indices with material. 2 materials. \n");
    EXPECT_TRUE(std::filesystem::exists(Mesh::texturePath(path, 0)));
    EXPECT_TRUE(std::filesystem::exists(Mesh::texturePath(path, 1)));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));

    Mesh loaded;
    // The opposite setting shows that load takes the encoding from the file and not from the
    // member, and that the member survives the load.
    loaded.binaryPly = !c.binary;
    const Printed read = capture([&] { return loaded.load(path); });
    ASSERT_TRUE(read.ok) << read.err;
    EXPECT_EQ(read.err, "");
    EXPECT_EQ(read.out, "Loading 3D mesh from \"" + path.string() +
                            "\"... 16x8 texture map. 8x24 texture map. 5 vertices. 5 UVs. 4 "
                            "faces with UV indices with material. 2 materials. \n");
    EXPECT_EQ(loaded.binaryPly, !c.binary) << "loading keeps the settings";
    expectSameMesh(loaded, mesh);
  }
}

// Takes the sample through a.ply, b.obj, c.kvt and d.ply and compares the end with the start, so
// losses of the steps add up. One Mesh object is loaded three times, which would show content left
// over from an earlier load, such as doubled vertices.
TEST(MeshFiles, ConversionChainKeepsEverything) {
  TempDir dir;
  Mesh mesh = sampleMesh();
  mesh.binaryPly = false;
  ASSERT_TRUE(capture([&] { return mesh.save(dir / "a.ply"); }).ok);
  Mesh current;
  current.binaryPly = true;
  for (const std::string next : {"b.obj", "c.kvt", "d.ply"}) {
    SCOPED_TRACE(next);
    const std::filesystem::path previous = next == "b.obj"   ? dir / "a.ply"
                                           : next == "c.kvt" ? dir / "b.obj"
                                                             : dir / "c.kvt";
    Printed p = capture([&] { return current.load(previous); });
    ASSERT_TRUE(p.ok) << p.err;
    p = capture([&] { return current.save(dir / next); });
    ASSERT_TRUE(p.ok) << p.err;
  }
  Mesh last;
  ASSERT_TRUE(capture([&] { return last.load(dir / "d.ply"); }).ok);
  expectSameMesh(last, mesh);
}

TEST(MeshFiles, AsciiBodyKeepsEveryBitOfDoubles) {
  TempDir dir;
  Mesh mesh;
  mesh.binaryPly = false;
  mesh.doublePrecision = true;
  // A double such as 1.0 / 3 can need 17 significant digits, and 1e-300 would become 0 in a float,
  // so the values come back equal only if the text has enough digits and positions stay doubles
  // throughout.
  mesh.positions = {{0.1, 1.0 / 3, 123456789.123456789}, {1e-300, -2.5, 7}, {1, 2, 3}};
  mesh.pixelFactors = {0.1f, 1.0f / 3, 3e38f};
  mesh.faces = {{0, 1, 2}};
  ASSERT_TRUE(capture([&] { return mesh.save(dir / "d.ply"); }).ok);
  const std::string text = readFile(dir / "d.ply");
  EXPECT_NE(text.find("format ascii 1.0\nelement vertex 3\nproperty double x\nproperty double "
                      "y\nproperty double z\nproperty float pixel_factor\nelement face 1\n"),
            std::string::npos)
      << text;
  Mesh loaded;
  ASSERT_TRUE(capture([&] { return loaded.load(dir / "d.ply"); }).ok);
  EXPECT_EQ(loaded.positions, mesh.positions);
  EXPECT_EQ(loaded.pixelFactors, mesh.pixelFactors);
}

TEST(MeshFiles, WithoutTexturesOnlyGeometryIsWritten) {
  TempDir dir;
  Mesh mesh = sampleMesh();
  mesh.withTextures = false;
  ASSERT_TRUE(capture([&] { return mesh.save(dir / "g.ply"); }).ok);
  const std::string text = readFile(dir / "g.ply");
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 5\nproperty float x\nproperty float "
      "y\nproperty float z\nelement face 4\nproperty list uchar int vertex_indices\nend_header\n";
  EXPECT_EQ(text.substr(0, header.size()), header);
  // After the header come 5 vertices of three 4-byte floats, 60 bytes, then three triangles of a
  // count byte and three 4-byte indices, 39 bytes, then the quad with 1 + 16 = 17 bytes: 116 in
  // all. The exact size shows that no UV or material bytes follow.
  EXPECT_EQ(text.size(), header.size() + 5 * 12 + 3 * (1 + 12) + (1 + 16));
  EXPECT_FALSE(std::filesystem::exists(dir / "g_0.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir / "g_1.jpg"));
}

// The cases fail at different points, from the extension check to writing a texture; in each the
// old file must keep its content and no .part file may stay behind.
TEST(MeshFiles, RefusedSavesLeaveThePreviousFile) {
  struct Case {
    std::string name;
    std::string file;
    // Gets the folder too, because the last case puts a non-empty directory where the second
    // texture belongs, so that picture cannot be written.
    std::function<void(Mesh&, const TempDir&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"extension", "m.stl", [](Mesh&, const TempDir&) {}, "Bad file extension\n"},
      {"pixel factors", "m.ply", [](Mesh& m, const TempDir&) { m.pixelFactors.assign(4, 1.f); },
       "The number of vertex pixel factors differs from the number of vertex positions\n"},
      {"long face", "m.ply",
       [](Mesh& m, const TempDir&) {
         // 256 corners are one more than the uchar count of a PLY list can hold. Index 0 is valid
         // and the UV list is emptied, so the mesh passes the consistency check and the refusal
         // comes from the length limit.
         m.faces[3].assign(256, 0);
         m.faceUVs[3].clear();
       },
       "Output error: in face 3, the number of vertex indices exceeds 255\n"},
      {"long face in container", "m.kvt",
       [](Mesh& m, const TempDir&) {
         m.faces[3].assign(300, 1);
         m.faceUVs[3].clear();
       },
       "Output error: in face 3, the number of vertex indices exceeds 255\n"},
      {"huge texture", "m.ply",
       [](Mesh& m, const TempDir&) {
         m.materials[1].texture = lvx::testing::gradient(70000, 1, 0);
       },
       "Output error: the texture size of material 1 is outside 0 to 65535\n"},
      {"texture cannot be written", "m.ply",
       [](Mesh&, const TempDir& d) { std::filesystem::create_directories(d / "m_1.jpg" / "x"); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path path = dir / c.file;
    writeFile(path, "previous content");
    Mesh mesh = sampleMesh();
    c.change(mesh, dir);
    const Printed saved = capture([&] { return mesh.save(path); });
    EXPECT_FALSE(saved.ok);
    // An empty message here means that the wording is left open, but some error must be printed.
    if (!c.message.empty()) {
      EXPECT_EQ(saved.err, c.message);
    } else {
      EXPECT_NE(saved.err, "");
    }
    EXPECT_EQ(readFile(path), "previous content");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
    EXPECT_EQ(saved.out.find('\n'), std::string::npos) << "no line end after a failure";
  }
}

// Loads a PLY text written by the test; the textures named in `textures` are written beside it.
Printed loadText(const TempDir& dir, const std::string& text, Mesh& mesh, int textures = 0) {
  // The name t.ply matters: texturePath turns it into t_0.jpg, t_1.jpg and so on, which is where
  // load looks for the pictures.
  const std::filesystem::path path = writeFile(dir / "t.ply", text);
  for (int i = 0; i < textures; ++i)
    EXPECT_TRUE(capture([&] {
                  return KVT::saveImage(lvx::testing::gradient(4, 2, i),
                                        Mesh::texturePath(path, i).string(), 90);
                }).ok);
  return capture([&] { return mesh.load(path); });
}

// Properties are found by name and not by position. Values that are not wanted must still be read
// past, lists included: in the row 1 2 5 6 of the normal element the 2 is the list length, and the
// row 2 0 ends with an empty list.
TEST(MeshPlyReading, OtherPropertyNamesAndElements) {
  TempDir dir;
  Mesh mesh;
  const Printed p = loadText(dir,
                             "ply\nformat ascii 1.0\ncomment any\n"
                             "element vertex 3\nproperty double z\nproperty float nx\n"
                             "property float y\nproperty float x\n"
                             "element normal 2\nproperty float n\nproperty list uchar int l\n"
                             "element texcoord 2\nproperty float v\nproperty float u\n"
                             "element face 1\nproperty uchar flags\nproperty list ushort uint "
                             "vertex_index\nproperty list uint int texcoord_indices\n"
                             "end_header\n"
                             "3 9 2 1\n6 9 5 4\n9 9 8 7\n"
                             "1 2 5 6\n2 0\n"
                             "0.5 0.25\n0.75 0.125\n"
                             "7 3 2 1 0 3 1 0 1\n",
                             mesh);
  ASSERT_TRUE(p.ok) << p.err;
  // The row 3 9 2 1 is z, nx, y, x and so gives the position 1, 2, 3.
  EXPECT_EQ(mesh.positions, (std::vector<std::array<double, 3>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(mesh.uvs, (std::vector<std::array<float, 2>>{{0.25f, 0.5f}, {0.125f, 0.75f}}));
  // The face row 7 3 2 1 0 3 1 0 1 is the flags value 7, three vertex indices and three UV
  // indices, each list led by its length.
  EXPECT_EQ(mesh.faces, (std::vector<std::vector<uint32_t>>{{2, 1, 0}}));
  EXPECT_EQ(mesh.faceUVs, (std::vector<std::vector<uint32_t>>{{1, 0, 1}}));
  EXPECT_TRUE(mesh.faceMaterials.empty());
  EXPECT_TRUE(mesh.materials.empty());
}

// The file has a material index per face but no material element, so load makes the materials.
// Index 255 stands for a face without texture and is moved to one extra material after the highest
// index: 0, 2, 255 becomes 0, 2, 3 with 4 materials.
TEST(MeshPlyReading, MaterialsMadeFromFaceIndices) {
  const std::string text =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty "
      "float z\nelement face 3\nproperty list uchar int vertex_indices\nproperty uchar "
      "material\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2 0\n3 0 1 2 2\n3 0 1 2 255\n";
  {
    TempDir dir;
    Mesh mesh;
    const Printed p = loadText(dir, text, mesh, 3);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(mesh.faceMaterials, (std::vector<uint8_t>{0, 2, 3}));
    ASSERT_EQ(mesh.materials.size(), 4u);
    // Index 1 is used by no face but still gets a white placeholder with its texture, so the other
    // indices keep their values.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(mesh.materials[i].colour, (KVT::RGB<unsigned char>{255, 255, 255}));
      EXPECT_EQ(mesh.materials[i].texture.width(), 4);
      EXPECT_EQ(mesh.materials[i].textureWidth, 4);
    }
    EXPECT_EQ(mesh.materials[3].colour, (KVT::RGB<unsigned char>{0, 0, 0}));
    EXPECT_FALSE(mesh.materials[3].hasTexture());
  }
  {
    // The placeholders need their texture files.
    TempDir dir;
    Mesh mesh;
    // Two pictures are there, but index 2 needs t_2.jpg as well, so the load fails.
    const Printed p = loadText(dir, text, mesh, 2);
    EXPECT_FALSE(p.ok);
    EXPECT_TRUE(mesh.faces.empty() && mesh.materials.empty()) << "a failed load leaves it empty";
  }
}

TEST(MeshPlyReading, ByteOrderOfTheFileIsFollowed) {
  TempDir dir;
  std::string body;
  // Writes the highest byte first whatever the byte order of the machine: 2 becomes 0, 0, 0, 2.
  auto be32 = [&](uint32_t bits) {
    for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<char>(bits >> s));
  };
  auto beFloat = [&](float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    be32(bits);
  };
  for (float f : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, -7.5f, 8.f, 9.f}) beFloat(f);
  body.push_back(3);
  for (uint32_t i : {2u, 1u, 0u}) be32(i);
  Mesh mesh;
  const Printed p = loadText(dir,
                             "ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty "
                             "float x\nproperty float y\nproperty float z\nelement face 1\n"
                             "property list uchar int vertex_indices\nend_header\n" +
                                 body,
                             mesh);
  ASSERT_TRUE(p.ok) << p.err;
  // -7.5 is the seventh number, the x of the third vertex; read in the wrong byte order it would
  // be a tiny positive value.
  EXPECT_EQ(mesh.positions[2], (std::array<double, 3>{-7.5, 8, 9}));
  EXPECT_EQ(mesh.faces, (std::vector<std::vector<uint32_t>>{{2, 1, 0}}));
}

// The count is text so that a test can pass a number no file could satisfy.
std::string binaryHeader(const std::string& vertexCount) {
  return "ply\nformat binary_little_endian 1.0\nelement vertex " + vertexCount +
         "\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list "
         "uchar int vertex_indices\nend_header\n";
}

TEST(MeshPlyReading, DamagedFilesFailCleanly) {
  // A complete body of 49 bytes: 36 zero bytes for three vertices, the count 3, then the indices
  // 0, 1 and 2 with the low byte first. The length 12 is given because the literal contains zero
  // bytes, where a plain string would end.
  const std::string triangle =
      std::string(36, '\0') + "\x03" + std::string("\0\0\0\0\1\0\0\0\2\0\0\0", 12);
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // The absurd counts check that load fails when the bytes run out: 255 indices need 1020 bytes
  // where 20 follow. The cut body ends three bytes into the first index. Where the file has its
  // own material element, 255 is an ordinary index past the 2 materials, unlike in
  // MaterialsMadeFromFaceIndices. In the last case 300 does not fit a uchar.
  const Case cases[] = {
      {"header cut", binaryHeader("3").substr(0, binaryHeader("3").find("element face")),
       "Ply: unexpected end of header\nInput error\n"},
      {"empty file", "", "Ply: unexpected end of header\nInput error\n"},
      {"absurd vertex count", binaryHeader("1000000000000000") + triangle, "Input error\n"},
      {"absurd list count",
       binaryHeader("3") + std::string(36, '\0') + "\xff" + std::string(20, '\1'), "Input error\n"},
      {"body cut", binaryHeader("3") + triangle.substr(0, 40), "Input error\n"},
      {"face index past the vertex list",
       binaryHeader("3") + std::string(36, '\0') + "\x03" +
           std::string("\0\0\0\0\1\0\0\0\3\0\0\0", 12),
       "In face 0, a vertex index exceeds the number of vertices\n"},
      {"material element with 255",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nelement face 1\nproperty list "
       "uchar int vertex_indices\nproperty uchar material\nelement material 2\nproperty uchar "
       "r\nproperty uchar g\nproperty uchar b\nproperty int w\nproperty int h\nend_header\n"
       "0\n1\n2\n3 0 1 2 255\n1 2 3 0 0\n4 5 6 0 0\n",
       "In face 0, the material index exceeds the number of materials\n"},
      {"value out of its type",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty uchar x\nend_header\n300\n",
       "Input error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Mesh mesh;
    const Printed p = loadText(dir, c.text, mesh);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, c.message);
    EXPECT_TRUE(mesh.positions.empty() && mesh.faces.empty());
  }
}

// Four reasons to refuse a file: it does not exist, its extension is not supported, it is a
// container of another type, or it has the .kvt name but holds PLY text. The progress text is
// printed before the open fails.
TEST(MeshFiles, MissingAndForeignFiles) {
  TempDir dir;
  Mesh mesh;
  Printed p = capture([&] { return mesh.load(dir / "none.ply"); });
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.err, "Failed to open \"" + (dir / "none.ply").string() + "\"\n");
  EXPECT_EQ(p.out, "Loading 3D mesh from \"" + (dir / "none.ply").string() + "\"... ");

  p = capture([&] { return mesh.load(writeFile(dir / "a.stl", "solid")); });
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.err, "Bad file extension\n");

  writeContainer(dir / "x.kvt", "<a/>", "xml");
  p = capture([&] { return mesh.load(dir / "x.kvt"); });
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.err, "Bad file type\n");

  p = capture([&] { return mesh.load(writeFile(dir / "y.kvt", binaryHeader("3"))); });
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.err, "");
}

// The independent reader sees the same counts and coordinates.
TEST(MeshFiles, IndependentPlyReaderAgrees) {
  using Point = CGAL::Simple_cartesian<double>::Point_3;
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary);
    TempDir dir;
    Mesh mesh = sampleMesh();
    mesh.binaryPly = binary;
    ASSERT_TRUE(capture([&] { return mesh.save(dir / "c.ply"); }).ok);
    std::ifstream in(dir / "c.ply", std::ios::binary);
    std::vector<Point> points;
    std::vector<std::vector<std::size_t>> polygons;
    ASSERT_TRUE(CGAL::IO::read_PLY(in, points, polygons));
    // Exact comparison works because the sample coordinates fit a float without rounding.
    expectReaderAgrees(points, polygons, mesh, true);
  }
}

// A user locale that writes 1.234,5 for 1234.5 changes no number in the files.
TEST(MeshFiles, NumberTextIgnoresTheUserLocale) {
  // Lives until the end of the test, so saving and loading both run under it. Besides the decimal
  // comma it groups digits, so 1000.125 could come out as 1.000,125.
  const lvx::testing::CommaDecimalLocale commas;
  for (const std::string file : {"l.ply", "l.obj"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    Mesh mesh = sampleMesh();
    mesh.binaryPly = false;
    ASSERT_TRUE(capture([&] { return mesh.save(dir / file); }).ok);
    const std::string text = readFile(dir / file);
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    Mesh loaded;
    const Printed p = capture([&] { return loaded.load(dir / file); });
    EXPECT_TRUE(p.ok) << p.err;
    EXPECT_EQ(loaded.positions, mesh.positions);
    EXPECT_EQ(loaded.uvs, mesh.uvs);
  }
}

}  // namespace
