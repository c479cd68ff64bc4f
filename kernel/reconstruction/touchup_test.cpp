/*
 * Feeds small OBJ texts to the polyhedron import and to a tile's touch-up, then checks the
 * results, the messages and the files left on disk. The import is tested alone on a table of facet
 * statements, the writer on its refusals and its ASCII digits. The tile tests share a fixture with
 * a project, a block, a reconstruction and one tile in a temporary directory, and go through
 * testTouchupFile as a user's file would. What the tile wrote is read back with an independent PLY
 * reader or with the mesh class. Console output is captured while the tested calls run, and the
 * checks follow once the capture is over.
 */
#include "kernel/reconstruction/touchup_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/kvt_stream.h"
#include "data/jpeg_file.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/touchup_polyhedron.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::TouchupPolyhedron;
using MasterKernel::TouchupLevel;

// A square grid of n x n vertices, two triangles per cell, as OBJ text.
std::string gridObj(int n) {
  // Gives n * n vertices and 2 * (n - 1) * (n - 1) triangles, so n = 4 makes 16 and 18.
  std::ostringstream out;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) out << "v " << x << " " << y << " " << (x * y) % 3 << "\n";
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      // The 1-based number of the cell's first corner. With n = 4, x = 1, y = 1 it is 6, and the
      // cell becomes the triangles 6 7 11 and 6 11 10.
      const int a = y * n + x + 1;
      out << "f " << a << " " << a + 1 << " " << a + n + 1 << "\n";
      // Mixes the reference forms "a/t/n", "a//n" and "a" in one statement. The text has no "vt"
      // or "vn" lines, so the import has to take the vertex number and leave the rest alone.
      out << "f " << a << "/1/1 " << a + n + 1 << "//2 " << a + n << "\n";
    }
  return out.str();
}

// Vertices 1 to 4 are a unit square and 5 lies apart. Each case appends its statements to these,
// so 5 is the highest valid reference and 9 does not exist.
const char* const kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 5 5 5\n";

TEST(ObjPolyhedron, FacetsThatAreDroppedOrRefused) {
  // One input and its outcome. An empty message matches any error output, because searching for an
  // empty string succeeds at position 0; such a case does not prove that the import was silent.
  struct Case {
    std::string facets;
    bool accepted;
    std::size_t facetCount;
    std::string message;  // expected on the error stream
  };
  // Quads are counted as two triangles, hence 2 facets for "1 2 3 4" and 2 ignored ones for "1 2 1
  // 3". Duplicates are found whatever the starting corner or direction: "3 2 1" and "2 3 1" both
  // repeat "1 2 3". "1 2 4" after "1 2 3" would use the edge from 1 to 2 twice in the same
  // direction. 4294967297 is 2^32 + 1, which would turn into the valid number 1 if it were cut to
  // 32 bits.
  const Case cases[] = {
      {"f 1 2 3\nf 3 2 1\nf 2 3 1\n", true, 1, "Warning: ignoring 2 duplicate facets"},
      {"f 1 1 2\n", true, 0, "Warning: ignoring 1 facets with twice the same vertex"},
      {"f 1 2 3 4\n", true, 2, ""},
      {"f 1 2 1 3\n", true, 0, "Warning: ignoring 2 facets with twice the same vertex"},
      {"f 1 2 3 4 5\nf 1 2\nf\n", true, 0,
       "Warning: ignoring 3 facets that are neither a triangle nor a quad"},
      {"f 1/1/1 2/2/2 3/3/3\nf 1//1 3//3 4//4 # a comment\n", true, 2, ""},
      {"f 1 2 3\nf 1 2 4\n", true, 1, "Warning: ignoring 1 facets to ensure manifoldness"},
      {"f 1 2 3", true, 1, ""},  // a last line without a line feed
      {"", true, 0, ""},
      {"f 0 1 2\n", false, 0, "Invalid polyhedron"},
      {"f -1 1 2\n", false, 0, "is not a vertex number"},
      {"f 1 2 4294967297\n", false, 0, "Invalid polyhedron"},
      {"f 1 2 9\n", false, 0, "Invalid polyhedron"},
      {"v nan 0 0\nf 1 2 3\n", false, 0, "three finite coordinates"},
      {"v 1 2\n", false, 0, "three finite coordinates"},
      {std::string("f 1 2 3\n\x01\xff\x7fv\x80\n", 12) + std::string(64, '\0'), true, 1, ""},
  };
  for (const Case& c : cases) {
    std::istringstream input(kSquare + c.facets);
    TouchupPolyhedron polyhedron;
    bool accepted = false;
    std::string err;
    {
      // The capture lives only in this scope, so that failure messages of the checks below are not
      // caught by it.
      lvx::testing::Quiet quiet;
      accepted = KVT::importPolyhedron(polyhedron, input);
      err = quiet.finish();
    }
    EXPECT_EQ(accepted, c.accepted) << c.facets;
    // A refused import must leave the polyhedron without facets, not half filled.
    EXPECT_EQ(polyhedron.size_of_facets(), c.accepted ? c.facetCount : 0u) << c.facets;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.facets << err;
  }
  // A long facet statement is counted, not stored.
  std::string longFacet = "f";
  // One statement with 100,000 references, followed by a good triangle: the import has to warn
  // about the first and still read the second.
  for (int i = 0; i < 100000; ++i) longFacet += " 1";
  std::istringstream input(kSquare + longFacet + "\nf 1 2 3\n");
  TouchupPolyhedron polyhedron;
  std::string err;
  bool accepted = false;
  {
    lvx::testing::Quiet quiet;
    accepted = KVT::importPolyhedron(polyhedron, input);
    err = quiet.finish();
  }
  EXPECT_TRUE(accepted);
  EXPECT_NE(err.find("neither a triangle nor a quad"), std::string::npos);
  // Vertices that no facet uses are dropped.
  EXPECT_EQ(polyhedron.size_of_vertices(), 3u);
}

// A PLY reader written from the file layout: header lines, then little-endian records.
struct PlyPayload {
  // Lines without their line feed, up to and including "end_header".
  std::vector<std::string> header;
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::vector<std::int32_t>> faces;
};

// Understands only the layout savePolyhedron gives for binary single precision: three floats per
// vertex and nothing after them. A vertex takes 12 bytes and a triangle 1 + 3 * 4 = 13, so 9
// vertices and 3 triangles make a body of 108 + 39 = 147 bytes.
PlyPayload readPayload(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  KVT::KVTInfo info;
  KVT::KVTIstream container(file, info, "ply");
  std::vector<char> bytes;
  // EXPECT and not ASSERT, since a fatal assertion returns without a value and this function
  // returns one.
  EXPECT_TRUE(container.readAll(bytes));
  PlyPayload payload;
  std::size_t at = 0;
  std::size_t vertexCount = 0, faceCount = 0;
  while (at < bytes.size()) {
    // Without a further line feed the end is bytes.size(), which puts `at` one past the size: the
    // loops stop and the check at the bottom fails.
    const std::size_t end = std::find(bytes.begin() + at, bytes.end(), '\n') - bytes.begin();
    payload.header.emplace_back(bytes.data() + at, end - at);
    at = end + 1;
    std::istringstream words(payload.header.back());
    std::string a, b;
    std::size_t n = 0;
    // The number matters for the "element" lines alone: "element vertex 9" gives 9. On a line such
    // as "property float x" the third word is no number and the result goes unused.
    words >> a >> b >> n;
    if (a == "element" && b == "vertex") vertexCount = n;
    if (a == "element" && b == "face") faceCount = n;
    if (payload.header.back() == "end_header") break;
  }
  for (std::size_t i = 0; i < vertexCount && at + 12 <= bytes.size(); ++i, at += 12) {
    std::array<float, 3> v;
    std::memcpy(v.data(), bytes.data() + at, 12);  // the test host is little-endian
    payload.vertices.push_back(v);
  }
  for (std::size_t i = 0; i < faceCount && at < bytes.size(); ++i) {
    // Through unsigned char, so that a count above 127 does not become negative where char is
    // signed.
    const auto corners = static_cast<unsigned char>(bytes[at++]);
    std::vector<std::int32_t> face(corners);
    std::memcpy(face.data(), bytes.data() + at, 4 * corners);
    at += 4 * corners;
    payload.faces.push_back(face);
  }
  // The header's counts must use up the body exactly; an extra property per vertex or bytes left
  // at the end show up here.
  EXPECT_EQ(at, bytes.size());
  return payload;
}

// The temporary directory is declared first, so it exists before the project gets its path and is
// destroyed after the project.
struct TileFixture {
  lvx::testing::TempDir dir;
  MasterKernel::Project project;
  MasterKernel::Block* block;
  MasterKernel::Reconstruction* recons;
  MasterKernel::InternalTile* tile;
  TileFixture() {
    project.setFilePath(dir / "P.lvp");
    block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
    recons = block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
    MasterKernel::InternalTile t(recons);
    t.setName("Tile_1");
    t.d().tight = {0, 0, 0, 10, 10, 3};
    recons->d().layout.tiles.push_back(t);
    // Points at the element kept in the layout; the local `t` it was copied from ends with the
    // constructor. Adding further tiles could invalidate the pointer.
    tile = &recons->d().layout.tiles.back();
    // Made here because a test puts a file of its own into the tile before any touch-up has run.
    fs::create_directories(tile->directory());
  }
};

TEST(Touchup, GeometryBecomesAPolyhedronFile) {
  TileFixture f;
  // References 5 7 9 of the file are vertex numbers 4 6 8 when no vertex is dropped.
  const std::string obj =
      "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 1 0\nv 1 1 0\nv 2 1 0\nv 0 2 0\n"
      "v 1 2 0\nv 2 2 0\nf 1 2 4\nf 5 7 9\nf 3 6 8\n";
  const auto path = lvx::testing::writeFile(f.dir / "retouched.obj", obj);
  // Stands for the result of an earlier textured touch-up. A touch-up of the geometry alone has to
  // remove it, or the tile would keep a texture that no longer fits its shape.
  lvx::testing::writeFile(f.tile->texturedGeometryPath(), "old");
  // Held by pointer so that reset() can end the capture before the checks, without another scope
  // around the results.
  auto quiet = std::make_unique<lvx::testing::Quiet>();
  const int result = f.tile->testTouchupFile(path, TouchupLevel::Geometry);
  quiet.reset();
  // testTouchupFile returns 0 on success; the refusals further down return 1.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(f.tile->touchupLevel(), TouchupLevel::Geometry);
  EXPECT_FALSE(fs::exists(f.tile->texturedGeometryPath()));
  const PlyPayload ply = readPayload(f.tile->geometryPath());
  // The tile is written in binary with floats, and without the optional "accuracy" and "type"
  // properties.
  EXPECT_EQ(ply.header,
            (std::vector<std::string>{"ply", "format binary_little_endian 1.0", "element vertex 9",
                                      "property float x", "property float y", "property float z",
                                      "element face 3", "property list uchar int vertex_indices",
                                      "end_header"}));
  ASSERT_EQ(ply.vertices.size(), 9u);
  EXPECT_EQ(ply.vertices[8], (std::array<float, 3>{2, 2, 0}));
  // A facet may be written from any of its corners, so all three rotations are tried: 6 8 4
  // matches with r = 2. The reverse order 8 6 4 does not match, which makes this a check of the
  // orientation too.
  bool found = false;
  for (const auto& face : ply.faces) {
    ASSERT_EQ(face.size(), 3u);
    for (int r = 0; r < 3; ++r)
      found = found || (face[r] == 4 && face[(r + 1) % 3] == 6 && face[(r + 2) % 3] == 8);
  }
  EXPECT_TRUE(found);

  // Refusals, with the tile left as it is.
  lvx::testing::writeFile(f.dir / "model.ply", "ply");
  quiet = std::make_unique<lvx::testing::Quiet>();
  const int badExtension = f.tile->testTouchupFile(f.dir / "model.ply", TouchupLevel::Geometry);
  const std::string err = quiet->finish();
  quiet.reset();
  EXPECT_EQ(badExtension, 1);
  EXPECT_NE(err.find("Bad file extension"), std::string::npos);
  // The level None is refused by testTouchupFile, whereas applyTouchupModel accepts it and changes
  // nothing: the level stays Geometry.
  EXPECT_EQ(f.tile->testTouchupFile(path, TouchupLevel::None), 1);
  MasterKernel::TouchupModel none(path, TouchupLevel::None);
  EXPECT_TRUE(f.tile->applyTouchupModel(none));
  EXPECT_EQ(f.tile->touchupLevel(), TouchupLevel::Geometry);
}

TEST(Touchup, ExportForRetouchingAndTexturedModels) {
  TileFixture f;
  // A textured quad as OBJ with its material and texture.
  std::vector<std::uint8_t> pixels(64 * 64 * 3);
  // The conversion to a byte wraps modulo 256, so the values keep cycling: i = 36 gives 252 and i
  // = 37 gives 259 - 256 = 3.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 7);
  ASSERT_TRUE(KVT::writeJpeg(f.dir / "tex.jpg", pixels.data(), 64, 64, 95));
  lvx::testing::writeFile(f.dir / "quad.mtl", "newmtl m\nmap_Kd tex.jpg\n");
  const auto obj = lvx::testing::writeFile(
      f.dir / "quad.obj",
      "mtllib quad.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
      "usemtl m\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
  auto quiet = std::make_unique<lvx::testing::Quiet>();
  const int result = f.tile->testTouchupFile(obj, TouchupLevel::GeometryAndTexture);
  quiet.reset();
  ASSERT_EQ(result, 0);
  EXPECT_TRUE(fs::exists(f.tile->texturedGeometryPath()));
  EXPECT_TRUE(fs::exists(f.tile->directory() / "textured_geometry_0.jpg"));
  KVT::Mesh untextured;
  // A textured touch-up leaves two models: the textured one, and the same two triangles without
  // texture coordinates at the plain geometry path.
  ASSERT_TRUE(untextured.load(f.tile->geometryPath()));
  EXPECT_EQ(untextured.faces.size(), 2u);
  EXPECT_TRUE(untextured.uvs.empty());
  EXPECT_EQ(f.tile->touchupLevel(), TouchupLevel::GeometryAndTexture);

  const fs::path out = f.dir / "export" / "Model_for_retouching.obj";
  // The test creates the export directory itself. The second export also writes a bounding box
  // beside the model, named after it with "_bbox" before the extension.
  fs::create_directories(out.parent_path());
  EXPECT_FALSE(f.tile->exportForRetouching(out, TouchupLevel::None));
  ASSERT_TRUE(f.tile->exportForRetouching(out, TouchupLevel::GeometryAndTexture));
  EXPECT_TRUE(fs::exists(out));
  EXPECT_TRUE(fs::exists(f.dir / "export" / "Model_for_retouching_bbox.obj"));
}

TEST(Touchup, PolyhedronWriterRefusalsKeepTheOldFile) {
  lvx::testing::TempDir dir;
  // Four vertices a side give 2 * 3 * 3 = 18 triangles, the count expected below.
  std::istringstream input(gridObj(4));
  TouchupPolyhedron polyhedron;
  auto quiet = std::make_unique<lvx::testing::Quiet>();
  ASSERT_TRUE(KVT::importPolyhedron(polyhedron, input));
  const bool toObj = KVT::savePolyhedron(polyhedron, dir / "model.obj", true, false);
  // The extension is compared without regard to case, so ".KVT" is accepted while ".obj" is
  // refused.
  const bool toUpperKvt = KVT::savePolyhedron(polyhedron, dir / "model.KVT", true, false);
  const auto old = lvx::testing::writeFile(dir / "old.kvt", "previous");
  // A directory with the name of the ".part" file stops the save before "old.kvt" is touched,
  // which is how a failed write is provoked.
  fs::create_directories(dir / "old.kvt.part");  // the temporary file cannot be created
  const bool blocked = KVT::savePolyhedron(polyhedron, old, true, false);
  // 0.1, 0.2 and 0.3 have no exact binary form, so the printed digits show whether they passed
  // through float or double.
  std::istringstream third("v 0.1 0.2 0.3\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  TouchupPolyhedron triangle;
  const bool imported = KVT::importPolyhedron(triangle, third);
  std::ostringstream text, precise;
  const bool written = KVT::writePolyhedronPly(triangle, text, true, true, false, false) &&
                       KVT::writePolyhedronPly(triangle, precise, false, false, false, true);
  const std::string err = quiet->finish();
  quiet.reset();
  EXPECT_EQ(polyhedron.size_of_facets(), 18u);
  EXPECT_FALSE(toObj);
  EXPECT_NE(err.find("Bad file extension"), std::string::npos);
  EXPECT_TRUE(toUpperKvt);
  EXPECT_FALSE(blocked);
  std::ifstream kept(old);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "previous");

  // ASCII: 9 significant digits for floats, 17 for doubles, in the "C" locale.
  ASSERT_TRUE(imported);
  ASSERT_TRUE(written);
  // The two zeros at the end are "accuracy" and "type", which were asked for in this text and not
  // in the precise one.
  EXPECT_NE(text.str().find("\n0.100000001 0.200000003 0.300000012 0 0\n"), std::string::npos)
      << text.str();
  EXPECT_NE(precise.str().find("\n0.10000000000000001 0.20000000000000001 0.29999999999999999\n"),
            std::string::npos)
      << precise.str();
  // The corners are numbered from 0 in the file, although the OBJ counts from 1.
  EXPECT_NE(text.str().find("\n3 0 1 2\n"), std::string::npos);
}

// A quad textured with a whole photo: the tile's texture is that photo at full size, re-encoded
// without visible loss.
TEST(Touchup, TexturedQuadKeepsThePhoto) {
  const std::optional<fs::path> datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the shared photo sets are absent";
  const fs::path photo = *datasets / "herz-jesus-p8" / "images" / "0000.jpg";
  TileFixture f;
  // The material names the photo by its full path, as the photo lies outside the directory of the
  // OBJ.
  lvx::testing::writeFile(f.dir / "quad.mtl", "newmtl m\nmap_Kd " + photo.string() + "\n");
  // The quad measures 3 by 2, the same proportions as the photo's 3072 by 2048 pixels, and its
  // texture coordinates cover the whole image.
  const auto obj = lvx::testing::writeFile(
      f.dir / "quad.obj",
      "mtllib quad.mtl\nv 0 0 0\nv 3 0 0\nv 3 2 0\nv 0 2 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
      "usemtl m\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
  auto quiet = std::make_unique<lvx::testing::Quiet>();
  const int result = f.tile->testTouchupFile(obj, TouchupLevel::GeometryAndTexture);
  quiet.reset();
  ASSERT_EQ(result, 0);
  EXPECT_TRUE(fs::exists(f.tile->texturedGeometryPath()));
  KVT::Mesh untextured;
  ASSERT_TRUE(untextured.load(f.tile->geometryPath()));
  EXPECT_TRUE(untextured.uvs.empty()) << "geometry.kvt holds no texture";

  KVT::PixelBuffer original, texture;
  int width = 0, height = 0, textureWidth = 0, textureHeight = 0;
  ASSERT_TRUE(KVT::readJpeg(photo, original, width, height, false));
  ASSERT_TRUE(KVT::readJpeg(f.tile->directory() / "textured_geometry_0.jpg", texture, textureWidth,
                            textureHeight, false));
  ASSERT_EQ(textureWidth, 3072);
  ASSERT_EQ(textureHeight, 2048);
  // These must be fatal: the loop below reads both buffers with the size of the original, so a
  // smaller texture would be read past its end.
  ASSERT_EQ(textureWidth, width);
  ASSERT_EQ(textureHeight, height);
  const std::uint8_t* a = KVT::pixelBytes(original);
  const std::uint8_t* b = KVT::pixelBytes(texture);
  const std::size_t count = std::size_t(width) * std::size_t(height) * 3;
  double squares = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double d = double(a[i]) - double(b[i]);
    squares += d * d;
  }
  // The peak signal-to-noise ratio in decibels. 40 dB means a mean squared error of 65025 / 10000,
  // about 6.5, or some 2.5 grey levels per channel. The lower bound of 1e-12 avoids a division by
  // zero when the images are identical.
  const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squares / double(count), 1e-12));
  EXPECT_GE(psnr, 40.0);
}

}  // namespace
