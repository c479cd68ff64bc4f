/*
 * Tests the conversion of tile nodes to meshes, and the coordinate frame that goes with a node, on
 * a small fixture tile with two textures. Most tests go through TileModel::toMesh, so they cover
 * the choice of route and the materials as well as the geometry. Expected faces are derived again
 * from the fixture's facets and texture records and compared in order.
 */
#include "kernel/production/formats/tile_mesh.h"

#include <gtest/gtest.h>

#include <map>

#include "kernel/production/formats/tile_testing.h"
#include "testing/capture.h"

using lvx::kernel::I3SNodeFrame;

namespace {

using lvx::testing::capture;

class TileMeshTest : public ::testing::Test {
 protected:
  bool toMesh(bool textured, KVT::Mesh& mesh) {
    // The empty image list alone selects the untextured route; the textured polyhedron is passed
    // in either way.
    const std::vector<KVT::Image<KVT::RGB<unsigned char>>> none;
    const KVT::TileModel model{tile.facets, tile.textured, textured ? tile.images : none,
                               node,        frame,         options};
    return model.toMesh(mesh);
  }

  lvx::testing::TileFixture tile;
  KVT::LODNode node;
  I3SNodeFrame frame{nullptr, {100, 100, 100}};  // ignored: meshes stay in tile coordinates
  KVT::TileExportOptions options;
};

TEST_F(TileMeshTest, UntexturedNodesShareVerticesAndReplaceWhatTheMeshHeld) {
  KVT::Mesh mesh;
  // Leftovers of several kinds, which the conversion must discard, next to a setting it must keep.
  // The second pass also starts from the mesh that the first one filled.
  mesh.positions = {{9, 9, 9}};
  mesh.uvs = {{1, 1}};
  mesh.materials.resize(3);
  mesh.jpegQuality = 93;
  for (bool normals : {false, true}) {
    options.vertexNormals = normals;
    ASSERT_TRUE(toMesh(false, mesh));
    // Equal only if corners that meet share one vertex; a vertex per corner would give three times
    // the number of facets.
    EXPECT_EQ(mesh.positions.size(), tile.polyhedron.size_of_vertices());
    EXPECT_EQ(mesh.normals.size(), normals ? mesh.positions.size() : 0u);
    EXPECT_TRUE(mesh.uvs.empty() && mesh.faceUVs.empty() && mesh.faceMaterials.empty() &&
                mesh.materials.empty());
    EXPECT_EQ(mesh.jpegQuality, 93) << "settings are the caller's";
    ASSERT_EQ(mesh.faces.size(), tile.facets.size());
    for (std::size_t f = 0; f < tile.facets.size(); ++f) {
      const auto corners = KVT::facetCorners(tile.facets[f]);
      for (int c = 0; c < 3; ++c) {
        const auto& p = corners[c]->point();
        EXPECT_EQ(mesh.positions[mesh.faces[f][c]], (std::array<double, 3>{p.x(), p.y(), p.z()}));
      }
    }
  }
}

TEST_F(TileMeshTest, TexturedNodesHaveOneVertexPerTextureCoordinate) {
  // Runs without and with the untextured faces, which the driver option controls through the
  // colour handed to the conversion.
  for (const char* keep : {"false", "true"}) {
    SCOPED_TRACE(keep);
    options.driverOptions.put("KeepUntexturedFaces", keep);
    KVT::Mesh mesh;
    ASSERT_TRUE(toMesh(true, mesh));
    const std::size_t n = tile.textured.uvs.size();
    std::size_t plain = 0;
    std::map<int, std::size_t> perTexture;
    for (const auto& r : tile.textured.facetTextures) {
      if (r.texture < 0) {
        ++plain;
      } else {
        ++perTexture[r.texture];
      }
    }
    const bool kept = keep[0] == 't';
    // The unused last texture coordinate keeps its vertex at the origin.
    EXPECT_EQ(mesh.positions[n - 1], (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(mesh.uvs, tile.textured.uvs);
    ASSERT_EQ(mesh.faces.size(), perTexture[0] + perTexture[1] + (kept ? plain : 0));
    if (!kept) {
      EXPECT_EQ(mesh.positions.size(), n);
    }
    // Faces grouped by texture (material k + 1), untextured ones last with material 0.
    std::size_t f = 0;
    // Walks the records in the order the mesh should have: texture 0, texture 1, then the
    // untextured ones as -1. Adding 1 gives materials 1, 2 and 0.
    for (int texture : {0, 1, -1})
      for (const auto& r : tile.textured.facetTextures) {
        if (r.texture != texture || (texture < 0 && !kept)) continue;
        const auto corners = KVT::facetCorners(r.facet);
        EXPECT_EQ(mesh.faceMaterials[f], texture + 1);
        for (int c = 0; c < 3; ++c) {
          const auto& p = corners[c]->point();
          EXPECT_EQ(mesh.positions[mesh.faces[f][c]], (std::array<double, 3>{p.x(), p.y(), p.z()}));
          EXPECT_EQ(mesh.faceUVs[f][c], texture < 0 ? 0u : r.uvs[c]);
          if (texture >= 0) {
            EXPECT_EQ(mesh.faces[f][c], r.uvs[c]);
          } else {
            // Plain faces must use vertices after the n coordinate vertices, so that they do not
            // pick up a vertex of a textured face.
            EXPECT_GE(mesh.faces[f][c], n);
          }
        }
        // Advances only for a record that matched, so f stays the number of the next expected
        // face.
        ++f;
      }
    // Material 0 white without texture, then the images shared.
    ASSERT_EQ(mesh.materials.size(), 3u);
    EXPECT_FALSE(mesh.materials[0].hasTexture());
    EXPECT_EQ(mesh.materials[0].colour, KVT::kDefaultTileColour);
    // Equal pointers show that the pixels are shared and not copied.
    EXPECT_EQ(mesh.materials[1].texture.data(), tile.images[0].data());
    // Width and height differ, so swapping them would be noticed.
    EXPECT_EQ(mesh.materials[2].textureWidth, 16);
    EXPECT_EQ(mesh.materials[2].textureHeight, 32);
    EXPECT_TRUE(mesh.checkConsistency(nullptr));
  }
}

TEST_F(TileMeshTest, AVertexWithTwoTextureCoordinatesBecomesTwoVertices) {
  // A grid vertex on the border between the two textures has one coordinate of each.
  KVT::Mesh mesh;
  ASSERT_TRUE(toMesh(true, mesh));
  std::map<std::array<double, 3>, int> copies;
  // Leaves out the last coordinate: it is unused, its vertex sits at the origin, and it would
  // raise the count for (0, 0, 0) from 1 to 2.
  for (std::size_t i = 0; i + 1 < tile.textured.uvs.size(); ++i) ++copies[mesh.positions[i]];
  EXPECT_EQ(copies[(std::array<double, 3>{4, 0, 0})], 2);
  EXPECT_EQ(copies[(std::array<double, 3>{0, 0, 0})], 1);
}

TEST_F(TileMeshTest, TooManyTexturesOrMissingCoordinatesAreRefused) {
  KVT::Mesh mesh;
  // One more than the 254 textures allowed.
  tile.textured.textureMaps.resize(255);
  tile.images.resize(255, tile.images[0]);
  EXPECT_FALSE(capture([&] { return toMesh(true, mesh); }).ok);
  // Back to two textures, so the next refusal can only come from the bad coordinate.
  tile.textured.textureMaps.resize(2);
  tile.images.resize(2);
  // Far beyond the coordinates the tile has; the check has to catch it before it is used as an
  // index.
  tile.textured.facetTextures[0].uvs[1] = 100000;
  const auto printed = capture([&] { return toMesh(true, mesh); });
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.err.find("Error: "), std::string::npos);
}

TEST(I3SNodeFrame, MapsThenMovesToTheOrigin) {
  const I3SNodeFrame identity;
  EXPECT_FALSE(identity.isActive());
  EXPECT_EQ(identity.map({1, 2, 3}), (KVT::Vec3{1, 2, 3}));
  // A tiny, a NaN and a negative origin each make the frame active, so the test for a zero origin
  // has no tolerance.
  for (const KVT::Vec3 origin :
       {KVT::Vec3{0, 0, 1e-9}, KVT::Vec3{std::nan(""), 0, 0}, KVT::Vec3{-5, 0, 0}})
    EXPECT_TRUE(I3SNodeFrame(nullptr, origin).isActive());

  // A local frame to ECEF: the node centre maps to (0, 0, 0) once it is the origin.
  auto toEcef = std::make_shared<KVT::SRSTransformation>("ENU:48.85,2.35", "EPSG:4978");
  ASSERT_TRUE(toEcef->isNonIdentity());
  I3SNodeFrame frame(toEcef);
  EXPECT_TRUE(frame.isActive());
  const KVT::Vec3 centre{10, -20, 5};
  // The centre is mapped while the origin is still zero, so the origin is set in target
  // coordinates.
  frame.setOrigin(frame.map(centre));
  const KVT::Vec3 mapped = frame.map(centre);
  // Exact zero is expected: both calls transform the same point, and the difference of equal
  // values has no rounding error.
  for (double c : mapped) EXPECT_EQ(c, 0);
  // Copies share the transformation and keep their own origin.
  I3SNodeFrame copy = frame;
  // Resetting the origin of the copy lets the last check compare it with the bare transformation.
  copy.setOrigin({0, 0, 0});
  EXPECT_EQ(copy.sharedTransformation(), frame.sharedTransformation());
  EXPECT_EQ(&copy.transformation(), toEcef.get());
  EXPECT_FALSE(identity.transformation().isNonIdentity());
  EXPECT_NEAR(copy.map({0, 0, 0})[2], toEcef->transformOrKeep({0, 0, 0})[2], 1e-6);
}

}  // namespace
