// One node of a scene layer posted to a real document store (an in-memory store on loopback,
// started by the test) and read back through the store's HTTP API by a reader written from the
// format's text alone (store_test/read_node.js), which also checks every document against the
// format's schemas (store_test/schemas).

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/child_process.h"
#include "core/download.h"
#include "data/jpeg_file.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "importexport/i3s/geometry.h"
#include "importexport/i3s/post_documents.h"
#include "importexport/i3s/store_testing.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"

using namespace lvx::i3s;

namespace {

using lvx::testing::MemoryStore;

// A JPEG that can't be read gives back a default material whose texture is empty. Callers have to
// check for that, as the test does before it builds the mesh.
KVT::Mesh::Material materialFromPhoto(const std::filesystem::path& photo) {
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  KVT::Mesh::Material material;
  if (!KVT::readJpeg(photo, pixels, width, height, false, nullptr, nullptr, 512)) return material;
  material.texture.resize(width, height);
  // The copy takes width * height * 3 bytes in one go, so the texture must already have its final
  // size and both sides must hold three bytes per pixel with no row padding.
  std::memcpy(material.texture.data(), KVT::pixelBytes(pixels), size_t(width) * height * 3);
  material.textureWidth = width;
  material.textureHeight = height;
  return material;
}

// Makes a smooth synthetic texture without reading a file. The sine and cosine channels stay
// within 28 to 228, and the ramp tops out at 255 * 255 / 256 = 254 for size 256, so no cast
// overflows.
KVT::Mesh::Material patternMaterial(int size) {
  KVT::Mesh::Material material;
  material.texture.resize(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      material.texture(x, y) = {static_cast<unsigned char>(128 + 100 * std::sin(x / 7.0)),
                                static_cast<unsigned char>(y * 255 / size),
                                static_cast<unsigned char>(128 + 100 * std::cos((x + y) / 11.0))};
  material.textureWidth = material.textureHeight = size;
  return material;
}

// A wavy grid of `faceCount` triangles in local metres, its faces in three runs of materials.
KVT::Mesh gridMesh(int faceCount, std::vector<KVT::Mesh::Material> materials) {
  KVT::Mesh mesh;
  // The smallest square grid whose two triangles per cell reach faceCount. For 100000 faces,
  // sqrt(50000) is about 223.6, so n = 224, which offers 100352 triangles and 225 * 225 = 50625
  // vertices. The loops below stop at the exact count.
  const int n = int(std::ceil(std::sqrt(faceCount / 2.0)));
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = 200.0 * i / n - 100.0, y = 200.0 * j / n - 100.0;
      mesh.positions.push_back({x, y, 5.0 * std::sin(x / 20.0) * std::cos(y / 30.0)});
      // Slopes of the height function above: 5 / 20 = 0.25 along x and -5 / 30 along y. The upward
      // normal is (-dx, -dy, 1) divided by its length, so a change to the height formula must be
      // repeated here.
      const double dx = 0.25 * std::cos(x / 20.0) * std::cos(y / 30.0);
      const double dy = -5.0 / 30.0 * std::sin(x / 20.0) * std::sin(y / 30.0);
      const double length = std::sqrt(dx * dx + dy * dy + 1.0);
      mesh.normals.push_back({float(-dx / length), float(-dy / length), float(1.0 / length)});
      mesh.uvs.push_back({float(i) / n, float(j) / n});
    }
  const uint32_t row = uint32_t(n + 1);
  for (uint32_t j = 0; j < uint32_t(n) && int(mesh.faces.size()) < faceCount; ++j)
    for (uint32_t i = 0; i < uint32_t(n) && int(mesh.faces.size()) < faceCount; ++i) {
      // Corners of one cell: a and b on row j, c and d on the row above. Both triangles share the
      // diagonal a-d and run counter-clockwise seen from above, which agrees with the upward
      // normals.
      const uint32_t a = j * row + i, b = a + 1, c = a + row, d = c + 1;
      for (const std::vector<uint32_t>& face : {std::vector<uint32_t>{a, b, d}, {a, d, c}}) {
        if (int(mesh.faces.size()) == faceCount) break;
        mesh.faces.push_back(face);
        // Positions and UVs are pushed in step, one of each per vertex, so the same indices serve
        // both.
        mesh.faceUVs.push_back(face);
        // The face is already pushed, so the size runs from 1 to faceCount. Dividing by faceCount
        // + 1 keeps the last face in range: 100000 * 3 / 100001 = 2. With three materials the runs
        // hold 33333, 33334 and 33333 faces.
        mesh.faceMaterials.push_back(
            uint8_t(mesh.faces.size() * materials.size() / size_t(faceCount + 1)));
      }
    }
  // Moved only after the loops, because they read materials.size().
  mesh.materials = std::move(materials);
  return mesh;
}

// The origin is in layer coordinates and must be added to the positions read back. `posted` stays
// false if the geometry build or one of the posts fails.
struct PostedNode {
  KVT::Vec3 origin;
  bool posted = false;
};

// What the node export of a tile does for one node: build the geometry in the node frame and
// send the node's four documents.
PostedNode postNode(const std::string& url, const KVT::Mesh& mesh,
                    const KVT::SRSTransformation& toLayer, std::int64_t id) {
  PostedNode result;
  // The local zero point is the middle of the grid, so stored positions are offsets of roughly 100
  // m. A northing near 5.4 million metres held directly in float32 would have steps of 0.5 m.
  result.origin = toLayer.transformOrKeep({0, 0, 0});
  I3SFeatureDataRecord features;
  features.nodeId = id;
  I3SFeature feature;
  feature.id = id;
  feature.layer = i3sLayerName();
  I3SSharedResourceRecord shared;
  shared.nodeId = id;
  I3SAttachmentRegistry registry;
  registry.nodeId = id;
  // The build fills the feature, the shared resources and the attachment registry together, so
  // everything below depends on it having run.
  if (!buildI3SGeometry(mesh, toLayer, result.origin, feature, shared, registry)) return result;
  // This copies the feature, so it has to follow the build.
  features.features.push_back(feature);

  I3SNodeIndexRecord node;
  node.id = id;
  node.level = 3;
  // Longitude, latitude, height and radius. The radius covers the corners of the 200 m square, 100
  // * sqrt(2) = 141.42 m from its centre.
  node.mbs = {8.4, 49.0, 0.0, 141.5};
  node.created = "2026-12-17T10:00:00";
  node.expires = "2027-12-18T10:00:00";
  node.sharedResource = I3SResourceReference("./shared", "");
  node.featureData.emplace_back("./features/0", i3sLayerName());
  // The marker inside the key decides which list an attachment joins, while the reference path is
  // made from its name.
  for (const auto& [key, attachment] : registry.attachments) {
    if (key.find("_geometries_") != std::string::npos)
      node.geometryData.emplace_back("./geometries/" + attachment.name, "");
    if (key.find("_textures_") != std::string::npos)
      node.textureData.emplace_back("./textures/" + attachment.name, "");
  }
  I3SFeatureReference reference;
  reference.id = id;
  reference.mbs = node.mbs;
  reference.rootFeature = 0;
  node.features.push_back(reference);
  // The chain stops at the first post that fails, leaving the later documents unsent.
  result.posted = postI3SNodeIndex(url, node) && postI3SSharedResources(url, shared) &&
                  postI3SResources(url, registry) && postI3SFeatureData(url, features);
  return result;
}

std::optional<nlohmann::json> readNode(const std::filesystem::path& node,
                                       const std::filesystem::path& folder, const std::string& url,
                                       std::int64_t id) {
  return lvx::testing::runStoreReader(node, folder, "read_node.js", {url, std::to_string(id)});
}

double psnr(const KVT::Mesh::Material& material, const std::string& base64Jpeg) {
  return lvx::testing::jpegPsnr(material.texture, base64Jpeg);
}

TEST(StoreRoundTrip, NodeComesBackThroughTheStoresOwnApi) {
  const std::optional<std::filesystem::path> node = lvx::testing::storeTestNode();
  if (!node)
    GTEST_SKIP() << "Node.js or the npm test packages are missing (make deps installs them)";
  const std::optional<std::filesystem::path> datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the photo sets are absent";
  const KVT::Mesh::Material photo =
      materialFromPhoto(*datasets / "herz-jesus-p8" / "images" / "0000.jpg");
  ASSERT_FALSE(photo.texture.empty());

  // Declared before the store so that it is destroyed after it: the server logs into this folder
  // until the store's destructor stops it.
  lvx::testing::TempDir folder;
  MemoryStore store(*node, folder.path());
  ASSERT_TRUE(store.ready()) << "the document store did not start";
  const std::string url = store.url("/lvx_output");
  KVT::SRSTransformation toLayer;
  // The ENU anchor is latitude first, the node's sphere longitude first; both mean the same point.
  ASSERT_TRUE(toLayer.set(KVT::SRS("ENU:49.0,8.4"), KVT::SRS("EPSG:32632")));

  ASSERT_TRUE(createStoreDatabase(url));
  I3SSceneLayerRecord layer;
  layer.name = i3sLayerName();
  layer.projectedCRS = i3sCrsUri(32632);
  layer.extent = {8.39, 48.99, 8.41, 49.01};
  ASSERT_TRUE(postI3SSceneLayer(url, layer));

  // The untextured material sits between two textured ones, so a mix-up of material and texture
  // numbering would show.
  const KVT::Mesh mesh = gridMesh(100000, {photo, KVT::Mesh::Material(), patternMaterial(256)});
  PostedNode posted;
  const lvx::testing::Printed printed =
      lvx::testing::capture([&] { posted = postNode(url, mesh, toLayer, 14); });
  ASSERT_TRUE(posted.posted) << printed.err;
  const std::optional<nlohmann::json> read = readNode(*node, folder.path(), url, 14);
  ASSERT_TRUE(read);
  const nlohmann::json& got = *read;
  EXPECT_EQ(got["errors"], nlohmann::json::array()) << got["errors"].dump(1);
  EXPECT_EQ(got["id"], 14);
  EXPECT_EQ(got["featureId"], 14);

  // Positions plus the node origin are the carried input, to float32 precision.
  const std::vector<double> positions = got["positions"].get<std::vector<double>>();
  ASSERT_EQ(positions.size(), mesh.positions.size() * 3);
  for (size_t j = 0; j < mesh.positions.size(); ++j) {
    const KVT::Vec3 expected = toLayer.transformOrKeep(mesh.positions[j]);
    for (int a = 0; a < 3; ++a) {
      const double relative = expected[a] - posted.origin[a];
      // Rounding to float32 costs at most about 6e-8 of the value; the bound allows twice that,
      // 1.2e-5 m at 100 m. The constant term covers offsets close to zero.
      ASSERT_NEAR(positions[3 * j + a], relative, std::abs(relative) * 1.2e-7 + 1e-9)
          << j << " " << a;
    }
  }
  EXPECT_EQ(got["normals"].size(), mesh.normals.size() * 3);
  EXPECT_EQ(got["uvs"].size(), mesh.uvs.size() * 2);

  // Every run holds the input's faces of its material, in order.
  const nlohmann::json& components = got["components"];
  ASSERT_EQ(components.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    std::vector<uint32_t> positionsOfRun, uvsOfRun;
    for (size_t f = 0; f < mesh.faces.size(); ++f)
      if (mesh.faceMaterials[f] == k)
        for (int c = 0; c < 3; ++c) {
          positionsOfRun.push_back(mesh.faces[f][c]);
          // Material 1 has no texture, and its faces are expected to point at UV index 0
          // throughout.
          uvsOfRun.push_back(k == 1 ? 0 : mesh.faceUVs[f][c]);
        }
    EXPECT_EQ(components[k]["id"], k);
    EXPECT_EQ(components[k]["positions"].get<std::vector<uint32_t>>(), positionsOfRun) << k;
    EXPECT_EQ(components[k]["uvs"].get<std::vector<uint32_t>>(), uvsOfRun) << k;
  }
  EXPECT_EQ(components[1]["materialID"], "UntexturedMaterial");
  EXPECT_EQ(components[1]["textureID"], "");
  for (const size_t k : {size_t(0), size_t(2)}) {
    const std::string texture = components[k]["textureID"];
    // Texture ids join the node id and the material's index plus one, giving 14_1 and 14_3 here.
    ASSERT_EQ(texture, "14_" + std::to_string(k + 1));
    // JPEG is lossy, so the pixels are compared by PSNR. 30 dB allows a mean squared error of
    // about 65, or some 8 levels out of 255; a texture of the wrong size scores 0 and fails.
    EXPECT_GE(psnr(mesh.materials[k], got["textures"][texture]), 30.0) << texture;
  }

  // Posting the node again with another mesh replaces every document.
  const KVT::Mesh smaller = gridMesh(1000, {KVT::Mesh::Material()});
  // The same id 14 is used on purpose, so these documents land on those of the first post.
  const lvx::testing::Printed again =
      lvx::testing::capture([&] { posted = postNode(url, smaller, toLayer, 14); });
  ASSERT_TRUE(posted.posted) << again.err;
  const std::optional<nlohmann::json> replaced = readNode(*node, folder.path(), url, 14);
  ASSERT_TRUE(replaced);
  EXPECT_EQ((*replaced)["errors"], nlohmann::json::array()) << (*replaced)["errors"].dump(1);
  // 1000 faces give n = 23 and 576 vertices, so 1728 numbers are expected instead of the earlier
  // 151875.
  EXPECT_EQ((*replaced)["positions"].size(), smaller.positions.size() * 3);
  EXPECT_EQ((*replaced)["components"].size(), 1u);
  // The new mesh has no textured material, so a texture left from the first post would show up
  // here.
  EXPECT_TRUE((*replaced)["textures"].empty());
  EXPECT_EQ((*replaced)["materials"], nlohmann::json::array({"UntexturedMaterial"}));
}

}  // namespace
