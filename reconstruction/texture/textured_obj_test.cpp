/*
 * Writes a small three-facet tile through writeTexturedOBJ under different options and checks the
 * text of the resulting OBJ and material files. Each test builds its own Fixture and temporary
 * folder, then reads the files back with read, mostly picking out lines by prefix with
 * linesStarting. The last test checks failure instead: earlier files must survive a blocked write
 * and a full disk.
 */
#include "reconstruction/texture/textured_obj.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "reconstruction/texture/texture_testing.h"
#include "testing/capture.h"
#include "testing/full_disk.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// comparison, not as an exception.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// rfind from position 0 can match only at the start of the line. The space in keys such as "v "
// matters: without it the "vt" lines would be counted as vertices too.
std::vector<std::string> linesStarting(const std::string& text, const std::string& key) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) lines.push_back(line);
  return lines;
}

// Three facets around vertex 0 at (1.5, 2, 3): facets 0 and 1 in maps 0 and 1, facet 2 untextured.
struct Fixture {
  KVT::Mesh mesh;
  // Owns the facets that the records in textured refer to, so it has to live as long as they are
  // used.
  std::unique_ptr<lvx::testing::TileMesh> tile;
  TexturedPolyhedron textured;

  explicit Fixture(bool withTextures = true) {
    mesh.positions = {{1.5, 2, 3}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    mesh.faces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
    tile = std::make_unique<lvx::testing::TileMesh>(mesh);
    textured.textureMaps = {{256, 128}, {64, 64}};
    for (std::size_t f = 0; f < 3; ++f) {
      FacetTexture record;
      record.facet = tile->facets[f];
      // -1 marks a facet without a texture; facet 2 gets it in either case.
      record.texture = withTextures && f < 2 ? static_cast<int32_t>(f) : -1;
      if (record.texture >= 0)
        for (std::size_t c = 0; c < 3; ++c) {
          // The index is taken before the append, so it names the coordinate added next: facet 0
          // gets 0 to 2 and facet 1 gets 3 to 5, even though both use vertex 0.
          record.uvs[c] = static_cast<uint32_t>(textured.uvs.size());
          textured.uvs.push_back({0.25f * float(c), 0.5f + 0.125f * float(f)});
        }
      textured.facetTextures.push_back(record);
    }
    if (!withTextures) textured.uvs.clear();
  }
};

TEST(TexturedObj, MaterialsNamesAndSharedVertices) {
  lvx::testing::TempDir dir;
  Fixture fixture;
  const auto printed = lvx::testing::capture([&] {
    return writeTexturedOBJ(fixture.textured, dir.path() / "tile.obj", dir.path() / "tile.obj",
                            std::nullopt, true, false);
  });
  ASSERT_TRUE(printed.ok) << printed.err;
  EXPECT_EQ(printed.out, "Exporting textured polyhedron to \"" +
                             (dir.path() / "tile.obj").string() + "\" and \"" +
                             (dir.path() / "tile.mtl").string() +
                             "\"... 4 vertices, 6 texture coordinates, 2 facets\n");
  EXPECT_EQ(read(dir.path() / "tile.mtl"),
            "newmtl tile_0\nKa 1 1 1\nKd 1 1 1\nd 1\nNs 0\nillum 1\nmap_Kd tile_0.jpg\n"
            "newmtl tile_1\nKa 1 1 1\nKd 1 1 1\nd 1\nNs 0\nillum 1\nmap_Kd tile_1.jpg\n");
  const std::string obj = read(dir.path() / "tile.obj");
  EXPECT_EQ(linesStarting(obj, "mtllib"), std::vector<std::string>{"mtllib tile.mtl"});
  // The shared vertex is written once and used by both groups; the untextured facet's lonely
  // vertex is not written.
  const auto v = linesStarting(obj, "v ");
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(
      std::count(v.begin(), v.end(), "v 1.500000000000000 2.000000000000000 3.000000000000000"), 1);
  EXPECT_EQ(linesStarting(obj, "usemtl"),
            (std::vector<std::string>{"usemtl tile_0", "usemtl tile_1"}));
  EXPECT_EQ(linesStarting(obj, "vt ")[1], "vt 0.25 0.5");
  const auto f = linesStarting(obj, "f ");
  ASSERT_EQ(f.size(), 2u);
  // Cuts the vertex number out of the first corner of facet 0, which is the shared vertex. Facet 1
  // must use the same number; the space and slash around it keep 1 from matching inside 11.
  const std::string shared = f[0].substr(2, f[0].find('/') - 2);
  EXPECT_NE(f[1].find(" " + shared + "/"), std::string::npos) << f[0] << " | " << f[1];
}

TEST(TexturedObj, FixedPrecisionAndTheUntexturedMaterial) {
  lvx::testing::TempDir dir;
  Fixture fixture;
  // The object and the texture base have different stems here, which shows that map names come
  // from "m" and material names from "a".
  ASSERT_TRUE(lvx::testing::capture([&] {
                return writeTexturedOBJ(fixture.textured, dir.path() / "a.obj",
                                        dir.path() / "maps" / "m.obj", RGB<uint8_t>{255, 0, 128},
                                        false, false);
              }).ok);
  const std::string mtl = read(dir.path() / "a.mtl");
  EXPECT_NE(mtl.find("map_Kd m_1.jpg\n"), std::string::npos);
  // Colour bytes are written as fractions of 255: 128 / 255 = 0.501961.
  EXPECT_NE(mtl.find("newmtl a_untextured\nKa 1 0 0.501961\nKd 1 0 0.501961\nd 1\nNs 0\nillum 1\n"),
            std::string::npos);
  const std::string obj = read(dir.path() / "a.obj");
  const auto v = linesStarting(obj, "v ");
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0], "v 1.50000000 2.00000000 3.00000000");
  const auto groups = linesStarting(obj, "usemtl");
  EXPECT_EQ(groups.back(), "usemtl a_untextured");
  const auto f = linesStarting(obj, "f ");
  ASSERT_EQ(f.size(), 3u);
  // The untextured facet comes last and has no coordinates of its own, so its corners point at the
  // first "vt" line.
  EXPECT_NE(f[2].find("/1 "), std::string::npos);
  EXPECT_EQ(f[2].substr(f[2].size() - 2), "/1");
}

TEST(TexturedObj, UntexturedFacetsWithoutAnyTextureCoordinateReferToOne) {
  lvx::testing::TempDir dir;
  Fixture fixture(false);
  fixture.textured.textureMaps.clear();
  ASSERT_TRUE(lvx::testing::capture([&] {
                return writeTexturedOBJ(fixture.textured, dir.path() / "t.obj",
                                        dir.path() / "t.obj", RGB<uint8_t>{128, 128, 128}, false,
                                        false);
              }).ok);
  const std::string obj = read(dir.path() / "t.obj");
  EXPECT_EQ(linesStarting(obj, "vt "), std::vector<std::string>{"vt 0 0"});
  EXPECT_EQ(linesStarting(obj, "f ").size(), 3u);
  EXPECT_EQ(linesStarting(obj, "v ").size(), 5u);
}

TEST(TexturedObj, OneVertexPerTextureCoordinate) {
  lvx::testing::TempDir dir;
  Fixture fixture;
  ASSERT_TRUE(lvx::testing::capture([&] {
                return writeTexturedOBJ(fixture.textured, dir.path() / "t.obj",
                                        dir.path() / "t.obj", RGB<uint8_t>{1, 2, 3}, false, true);
              }).ok);
  const std::string obj = read(dir.path() / "t.obj");
  const auto v = linesStarting(obj, "v ");
  // Six coordinates, then the three corners of the untextured facet.
  ASSERT_EQ(v.size(), 9u);
  EXPECT_EQ(v[0], v[3]);  // vertex 0 seen through both textures
  const auto f = linesStarting(obj, "f ");
  ASSERT_EQ(f.size(), 3u);
  // Numbers count from one: facet 1 holds coordinates 3 to 5, so it starts at 4/4. Facet 2 takes
  // the vertices after those six, from 7 on, all with coordinate 1.
  EXPECT_EQ(f[1].substr(0, 7), "f 4/4 5");
  EXPECT_EQ(f[2].substr(0, 5), "f 7/1");
}

TEST(TexturedObj, FailedWritesKeepThePreviousFiles) {
  lvx::testing::TempDir dir;
  Fixture fixture;
  const auto obj = dir.path() / "tile.obj", mtl = dir.path() / "tile.mtl";
  { std::ofstream(obj) << "old obj\n"; }
  { std::ofstream(mtl) << "old mtl\n"; }
  // A folder in the way of the ".part" file.
  std::filesystem::create_directories(dir.path() / "tile.obj.part" / "x");
  // The blocking folder is not empty, so it can be neither opened for writing nor removed by a
  // plain remove.
  const auto printed = lvx::testing::capture(
      [&] { return writeTexturedOBJ(fixture.textured, obj, obj, std::nullopt, false, false); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(read(obj), "old obj\n");
  EXPECT_EQ(read(mtl), "old mtl\n");
  EXPECT_FALSE(lvx::testing::capture([&] {
                 return writeTexturedOBJ(fixture.textured, dir.path() / "none" / "t.obj",
                                         dir.path() / "t.obj", std::nullopt, false, false);
               }).ok);

  // A full disk: nothing replaced, no partial file left behind.
  const auto full = dir.path() / "full";
  std::filesystem::create_directories(full);
  // The callback answers with a number: 0 for a refused write with the old file intact, 1 for a
  // write that claims success, 2 for a changed old file or a leftover ".part" file.
  const auto code = lvx::testing::runOnFullDisk(full, [&] {
    { std::ofstream(full / "tile.obj") << "old\n"; }
    bool ok = writeTexturedOBJ(fixture.textured, full / "tile.obj", full / "tile.obj", std::nullopt,
                               true, false);
    return ok ? 1
           : read(full / "tile.obj") == "old\n" && !std::filesystem::exists(full / "tile.obj.part")
               ? 0
               : 2;
  });
  if (code) {
    EXPECT_EQ(*code, 0);
  }
}

}  // namespace
}  // namespace KVT
