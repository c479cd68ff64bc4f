/*
 * Checks how meshes are read from and written to OBJ text with its MTL material library, down to
 * the exact arrays, file contents and error messages. Each test works in its own temporary
 * directory and runs load or save inside capture, which hands back the success flag and what was
 * printed. The reading tests write small files by hand and inspect the mesh; the writing tests
 * compare the saved files with literal text or pass them to CGAL's reader. Indices count from 0 in
 * the mesh and from 1 in the files, so the expected values differ by one throughout.
 */
#include <gtest/gtest.h>

#include <CGAL/IO/OBJ.h>
#include <CGAL/Simple_cartesian.h>

#include <fstream>
#include <functional>

#include "data/image_file.h"
#include "data/mesh.h"
#include "data/mesh_testing.h"
#include "testing/temp_dir.h"

namespace {

using KVT::Mesh;
using lvx::testing::capture;
using lvx::testing::expectReaderAgrees;
using lvx::testing::Printed;
using lvx::testing::readFile;
using lvx::testing::sampleMesh;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using Faces = std::vector<std::vector<uint32_t>>;

TEST(ObjReading, KeywordsReferencesAndMaterials) {
  TempDir dir;
  writeFile(dir / "m.mtl",
            "# materials\n"
            "Kd 0.1 0.1 0.1\n"  // before any newmtl: ignored
            "newmtl red\nKD 1 0 0.5\n\n"
            "newmtl grey\nkd 0.5 0.5 0.5\nNs 10\n"
            "newmtl wrap\nKd 1.2 -0.5 0\n");
  // Keywords are mixed in case on purpose, and the fourth vertex carries an extra coordinate that
  // must be accepted and dropped. The o, g and s lines must not disturb the faces.
  writeFile(dir / "m.obj",
            "# a comment\n"
            "MTLLIB m.mtl\n"
            "o object\ng group\ns off\n"
            "V 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0 1.0\n"
            "vt 0 0\nVT 0.5 0.25\nvt 1 1\n"
            "vn 0 0 1\n"
            "f 1 2 3\n"  // before any usemtl and any texture number
            "usemtl grey\n"
            "F 1/1/1 2/2/1 3/3/1\n"  // with normals
            "usemtl unknown\n"
            "f 1//1 3//1 4//1\n"  // no texture numbers
            "USEMTL red\n"
            "f 4/3 3/2 2/1 1/1");  // last line without a line end
  Mesh mesh;
  const Printed p = capture([&] { return mesh.load(dir / "m.obj"); });
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(mesh.positions.size(), 4u);
  EXPECT_EQ(mesh.uvs, (std::vector<std::array<float, 2>>{{0, 0}, {0.5f, 0.25f}, {1, 1}}));
  EXPECT_EQ(mesh.faces, (Faces{{0, 1, 2}, {0, 1, 2}, {0, 2, 3}, {3, 2, 1, 0}}));
  // A face without texture numbers keeps an empty list, so that faceUVs stays parallel to faces.
  // The last face, "4/3 3/2 2/1 1/1", splits into vertices {3, 2, 1, 0} and UVs {2, 1, 0, 0}.
  EXPECT_EQ(mesh.faceUVs, (Faces{{}, {0, 1, 2}, {}, {2, 1, 0, 0}}));
  // Material 0 stands in both for a face before the first usemtl and for a name that no library
  // defines; the final 0 is red itself.
  EXPECT_EQ(mesh.faceMaterials, (std::vector<uint8_t>{0, 1, 0, 0}));
  ASSERT_EQ(mesh.materials.size(), 3u);
  // 0.5 x 255 = 127.5 is truncated to 127, not rounded to 128.
  EXPECT_EQ(mesh.materials[0].colour, (KVT::RGB<unsigned char>{255, 0, 127}));
  EXPECT_EQ(mesh.materials[1].colour, (KVT::RGB<unsigned char>{127, 127, 127}));
  // 1.2 x 255 = 306 keeps its low 8 bits; -0.5 x 255 truncates to -127.
  EXPECT_EQ(mesh.materials[2].colour, (KVT::RGB<unsigned char>{50, 129, 0}));
  EXPECT_FALSE(mesh.materials[0].hasTexture());
}

TEST(ObjReading, TexturesNamedInTheMaterialFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "tex");
  ASSERT_TRUE(capture([&] {
                return KVT::saveImage(lvx::testing::gradient(6, 4, 0),
                                      (dir / "tex" / "a.jpg").string(), 95);
              }).ok);
  // Both texture names are relative to the library's own directory, tex, not to that of the OBJ
  // file. The second uses backslashes, and since an unreadable texture fails the load, success
  // shows that this spelling was found too.
  writeFile(dir / "tex" / "m.mtl", "newmtl a\nmap_Kd a.jpg\nnewmtl b\nmap_Kd ..\\tex\\a.jpg\n");
  writeFile(dir / "m.obj",
            "mtllib tex/m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl a\nf 1/1 2/1 3/1\n");
  Mesh mesh;
  Printed p = capture([&] { return mesh.load(dir / "m.obj"); });
  ASSERT_TRUE(p.ok) << p.err;
  ASSERT_EQ(mesh.materials.size(), 2u);
  EXPECT_EQ(mesh.materials[0].textureWidth, 6);
  EXPECT_EQ(mesh.materials[0].texture.height(), 4);
  EXPECT_NE(p.out.find("6x4 texture map. "), std::string::npos);

  // A named texture that cannot be read fails the load.
  writeFile(dir / "tex" / "m.mtl", "newmtl a\nmap_Kd missing.jpg\n");
  p = capture([&] { return mesh.load(dir / "m.obj"); });
  EXPECT_FALSE(p.ok);
  // The mesh still held two materials from the first load, so a failed load must also clear what
  // was there before.
  EXPECT_TRUE(mesh.materials.empty());
}

TEST(ObjReading, RefusedFiles) {
  std::string manyMaterials;
  // Gives 257 names, m0 to m256: one more than the indices 0 to 255 that a uint8_t in
  // faceMaterials can hold.
  for (int i = 0; i <= 256; ++i) manyMaterials += "newmtl m" + std::to_string(i) + "\n";
  struct Case {
    std::string obj;
    // An '@' stands for the temporary directory, whose path is known only once the case runs.
    std::string message;
    std::string mtl = "";
  };
  // Bad references are caught in two ways. Text that is not a positive number in range is reported
  // as written, with its line; this includes relative references such as -3, and 4294967296, which
  // is 2^32 and would wrap to 0 in 32 bits. A well-formed number beyond the arrays is reported
  // with its face counted from 0: vertex 4 of 3 is index 3, one past the end.
  const Case cases[] = {
      {"mtllib r.mtl\nv 0 0 0\nusemtl m255\nf 1 1 1\nusemtl m256\nf 1 1 1\n",
       "More than 256 materials in \"@/r.mtl\"\n", manyMaterials},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "Invalid face reference \"0\" on line 4\n"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n", "Invalid face reference \"-3\" on line 4\n"},
      {"v 0 0 0\nf 1/0 1 1\n", "Invalid face reference \"1/0\" on line 2\n"},
      {"v 0 0 0\nf a b c\n", "Invalid face reference \"a\" on line 2\n"},
      {"v 0 0 0\nf 1 1 4294967296\n", "Invalid face reference \"4294967296\" on line 2\n"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n",
       "In face 0, a vertex index exceeds the number of vertices\n"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/2\n",
       "In face 0, a UV index exceeds the number of UVs\n"},
      {"mtllib none.mtl\n", "Failed to open \"@/none.mtl\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    TempDir dir;
    if (!c.mtl.empty()) writeFile(dir / "r.mtl", c.mtl);
    Mesh mesh;
    const Printed p = capture([&] { return mesh.load(writeFile(dir / "r.obj", c.obj)); });
    EXPECT_FALSE(p.ok);
    std::string expected = c.message;
    if (expected.find('@') != std::string::npos)
      expected.replace(expected.find('@'), 1, dir.path().string());
    EXPECT_EQ(p.err, expected);
    // In the face cases the vertices precede the bad line, so an empty array shows that no partly
    // read mesh is handed over.
    EXPECT_TRUE(mesh.positions.empty());
  }
}

TEST(ObjReading, EachMaterialLibraryIsReadOnce) {
  TempDir dir;
  std::string library;
  // Exactly 256 materials fill the bound, so reading this library even twice would fail the load.
  for (int i = 0; i < 256; ++i) library += "newmtl m" + std::to_string(i) + "\n";
  writeFile(dir / "m.mtl", library);
  // Besides holding the second library, this directory must exist for the path "sub/../m.mtl" to
  // open where the system walks each component.
  std::filesystem::create_directories(dir / "sub");
  writeFile(dir / "sub" / "n.mtl", "newmtl n\n");
  // Named again and again, also through other spellings of its path: its materials come once, so
  // the 256th stays usable.
  std::string obj;
  for (int i = 0; i < 2600; ++i) obj += i % 2 ? "mtllib m.mtl\n" : "mtllib sub/../m.mtl\n";
  obj += "v 0 0 0\nusemtl m255\nf 1 1 1\n";
  Mesh mesh;
  Printed p = capture([&] { return mesh.load(writeFile(dir / "a.obj", obj)); });
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(mesh.materials.size(), 256u);
  EXPECT_EQ(mesh.faceMaterials, (std::vector<uint8_t>{255}));
  // A second library beyond the bound is refused with its name.
  p = capture(
      [&] { return mesh.load(writeFile(dir / "b.obj", "mtllib m.mtl\nmtllib sub/n.mtl\n")); });
  EXPECT_FALSE(p.ok);
  // The bound counts materials over all libraries together: n is the 257th, and the message names
  // the library that brought it, not the one that filled the table.
  EXPECT_EQ(p.err, "More than 256 materials in \"" + (dir / "sub" / "n.mtl").string() + "\"\n");
}

TEST(ObjWriting, ExactText) {
  TempDir dir;
  Mesh mesh;
  mesh.positions = {{0, 0.5, -2}, {1.25, 2, 3}, {4, 5, 6}};
  mesh.uvs = {{0.5f, 0.25f}, {1, 0}};
  mesh.faces = {{0, 1, 2}, {2, 1, 0}, {0, 2, 1}};
  mesh.faceUVs = {{0, 1, 0}, {}, {1, 1, 0}};
  // The materials alternate so that the writer has to regroup the faces instead of keeping their
  // order.
  mesh.faceMaterials = {1, 0, 1};
  mesh.materials.resize(2);
  mesh.materials[0].colour = {255, 128, 0};
  mesh.materials[1].colour = {0, 0, 51};
  mesh.materials[1].texture = lvx::testing::gradient(4, 4, 0);
  const Printed p = capture([&] { return mesh.save(dir / "model.obj"); });
  ASSERT_TRUE(p.ok) << p.err;
  // Faces come out grouped by material and in mesh order within a group: face 1 under Material_0,
  // then faces 0 and 2 under Material_1. Face 2, with vertices {0, 2, 1} and UVs {1, 1, 0},
  // becomes "1/2 3/2 2/1".
  EXPECT_EQ(readFile(dir / "model.obj"),
            "mtllib model.mtl\n"
            "v 0.00000000e+00 5.00000000e-01 -2.00000000e+00\n"
            "v 1.25000000e+00 2.00000000e+00 3.00000000e+00\n"
            "v 4.00000000e+00 5.00000000e+00 6.00000000e+00\n"
            "vt 0.50000 0.25000\n"
            "vt 1.00000 0.00000\n"
            "usemtl Material_0\n"
            "f 3 2 1\n"
            "usemtl Material_1\n"
            "f 1/1 2/2 3/1\n"
            "f 1/2 3/2 2/1\n");
  // Colours are divided by 255 and printed with six significant digits: 128 gives 0.501961 and 51
  // gives 0.2. Only the textured material gets a map_Kd line.
  EXPECT_EQ(readFile(dir / "model.mtl"),
            "newmtl Material_0\nKa 1 0.501961 0\nKd 1 0.501961 0\nd 1\nNs 0\nillum 1\n"
            "newmtl Material_1\nKa 0 0 0.2\nKd 0 0 0.2\nd 1\nNs 0\nillum 1\nmap_Kd model_1.jpg\n");
  // The image number is the material's index, not a running count of textures, so the only image
  // here is number 1.
  EXPECT_FALSE(std::filesystem::exists(dir / "model_0.jpg"));
  EXPECT_TRUE(std::filesystem::exists(dir / "model_1.jpg"));
}

TEST(ObjWriting, Variants) {
  struct Case {
    std::string name;
    // Applied to the common mesh after it is filled, so each case shows the effect of its own
    // change.
    std::function<void(Mesh&)> change;
    std::string obj;
    bool mtl;
  };
  // Switching textures off drops materials, UVs and texture numbers together, even though the mesh
  // still holds them. With materials but no face materials, every face goes under Material_0, and
  // Material_1 still gets its usemtl line with no faces after it.
  const Case cases[] = {
      {"double precision",
       [](Mesh& m) {
         m.doublePrecision = true;
         m.materials.clear();
         m.faceMaterials.clear();
         m.uvs.clear();
         m.faceUVs.clear();
       },
       "v 1.000000000000000e-01 2.000000000000000e+00 3.000000000000000e+00\n"
       "v 1.000000000000000e+00 0.000000000000000e+00 0.000000000000000e+00\n"
       "v 0.000000000000000e+00 1.000000000000000e+00 0.000000000000000e+00\n"
       "f 1 2 3\nf 3 2 1\n",
       false},
      {"without textures", [](Mesh& m) { m.withTextures = false; },
       "v 1.00000000e-01 2.00000000e+00 3.00000000e+00\n"
       "v 1.00000000e+00 0.00000000e+00 0.00000000e+00\n"
       "v 0.00000000e+00 1.00000000e+00 0.00000000e+00\n"
       "f 1 2 3\nf 3 2 1\n",
       false},
      {"two materials, no face materials", [](Mesh& m) { m.faceMaterials.clear(); },
       "mtllib w.mtl\n"
       "v 1.00000000e-01 2.00000000e+00 3.00000000e+00\n"
       "v 1.00000000e+00 0.00000000e+00 0.00000000e+00\n"
       "v 0.00000000e+00 1.00000000e+00 0.00000000e+00\n"
       "vt 0.00000 1.00000\n"
       "usemtl Material_0\nf 1/1 2/1 3/1\nf 3 2 1\nusemtl Material_1\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Mesh mesh;
    mesh.positions = {{0.1, 2, 3}, {1, 0, 0}, {0, 1, 0}};
    mesh.uvs = {{0, 1}};
    mesh.faces = {{0, 1, 2}, {2, 1, 0}};
    mesh.faceUVs = {{0, 0, 0}, {}};
    mesh.faceMaterials = {0, 1};
    mesh.materials.resize(2);
    mesh.materials[0].texture = lvx::testing::gradient(4, 4, 0);
    c.change(mesh);
    ASSERT_TRUE(capture([&] { return mesh.save(dir / "w.obj"); }).ok);
    EXPECT_EQ(readFile(dir / "w.obj"), c.obj);
    EXPECT_EQ(std::filesystem::exists(dir / "w.mtl"), c.mtl);
    // The image follows the library: material 0 has a texture in the second case too, yet neither
    // file may appear there.
    EXPECT_EQ(std::filesystem::exists(dir / "w_0.jpg"), c.mtl);
  }
}

TEST(ObjWriting, FailedWriteLeavesThePreviousFiles) {
  TempDir dir;
  writeFile(dir / "f.obj", "old obj");
  writeFile(dir / "f.mtl", "old mtl");
  // The entry inside matters: an empty directory could be removed like a file to make way for the
  // image, a filled one cannot.
  std::filesystem::create_directories(dir / "f_0.jpg" / "x");  // the texture cannot be written
  Mesh mesh = sampleMesh();
  const Printed p = capture([&] { return mesh.save(dir / "f.obj"); });
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(readFile(dir / "f.obj"), "old obj");
  // Output under a .part name must not outlive the failed save.
  EXPECT_FALSE(std::filesystem::exists(dir / "f.obj.part"));
  EXPECT_FALSE(std::filesystem::exists(dir / "f.mtl.part"));
}

// The independent reader sees the same counts and coordinates in our OBJ files.
TEST(ObjWriting, IndependentObjReaderAgrees) {
  using Point = CGAL::Simple_cartesian<double>::Point_3;
  TempDir dir;
  Mesh mesh = sampleMesh();
  // The default format has nine significant digits and would pass 1.0 / 3 on as 0.333333333; this
  // one writes sixteen.
  mesh.doublePrecision = true;
  mesh.positions[1] = {0.1, 1.0 / 3, -123456.789};
  ASSERT_TRUE(capture([&] { return mesh.save(dir / "c.obj"); }).ok);
  std::ifstream in(dir / "c.obj");
  std::vector<Point> points;
  std::vector<std::vector<std::size_t>> polygons;
  ASSERT_TRUE(CGAL::IO::read_OBJ(in, points, polygons));
  expectReaderAgrees(points, polygons, mesh, false);
}

}  // namespace
