/*
 * Checks the exact JSON text the document writers produce, with key order, number format, escaped
 * slashes and final newline, and then that the posting functions send the same texts over HTTP.
 * Small builders fill the records, and text() runs one writer and serialises its tree, so each
 * expectation covers the writer and i3sDocumentText together. The last test runs a local server
 * that stores request bodies and answers with a status the test can switch. It compares those
 * bodies with text() of equal records, so it relies on the builders giving the same record at each
 * call.
 */
#include "importexport/i3s/documents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/property_tree.h"
#include "importexport/i3s/post_documents.h"
#include "testing/capture.h"
#include "testing/loopback_server.h"

using namespace lvx::i3s;

namespace {

// The compact text of the document a writer makes of a record.
template <typename Record, typename Write>
std::string text(const Record& record, Write write) {
  // Writers append, so each call starts from an empty tree; a reused one would carry the keys of
  // the previous document as well.
  boost::property_tree::ptree document;
  KVT::WritingContext context;
  write(document, record, context);
  return i3sDocumentText(document);
}

// Version and feature count keep their defaults, which is why the expected texts show "version":""
// and "featureCount":0 for these references.
I3SNodeReference reference(std::int64_t id, I3SSphere mbs) {
  I3SNodeReference r;
  r.id = id;
  r.href = "../" + std::to_string(id);
  r.mbs = mbs;
  return r;
}

// Fills each list and each optional of the node index, so that no key comes out as null or is left
// out. The fractions used, such as 48.75 and 0.5, are exact in binary, so their decimals end in
// plain zeros.
I3SNodeIndexRecord tileNode() {
  I3SNodeIndexRecord node;
  node.id = 12;
  node.level = 3;
  node.mbs = {2.5, 48.75, 120.5, 35.0};
  node.precision = 0.5;
  node.created = "2014-10-03T10:00:00";
  node.expires = "2015-10-04T10:00:00";
  // An empty layer name leaves layerContent empty, and the key is then missing from the text;
  // "LVXModel" below gives "layerContent":["LVXModel"].
  node.sharedResource = I3SResourceReference("./shared", "");
  node.featureData.emplace_back("./features/0", "LVXModel");
  node.geometryData.emplace_back("./geometries/0", "");
  node.textureData.emplace_back("./textures/0_0", "");
  node.parentNode = reference(1, {2, 48, 100, 70});
  node.children.push_back(reference(120, {2.5, 48.75, 120.5, 17.5}));
  // Built without reference() so that the sphere keeps its default, which is written out as
  // [0,0,0,10000000].
  I3SNodeReference neighbour;
  neighbour.id = 13;
  neighbour.href = "../13";
  node.neighbors.push_back(neighbour);
  I3SFeatureReference feature;
  feature.id = 12;
  feature.mbs = node.mbs;
  feature.lodChildren = {120};
  // A root feature that is set to 0 is still written, as "rootFeature":0; presence decides, not
  // the value.
  feature.rootFeature = 0;
  node.features.push_back(feature);
  return node;
}

// Empty lists and a missing parent become null, but a missing shared resource drops its key
// altogether. Whole doubles lose their decimals: the default radius prints as 10000000.
TEST(I3SDocuments, NodeIndexWithEmptyListsHasNulls) {
  I3SNodeIndexRecord node;
  node.id = 5;
  node.level = 2;
  EXPECT_EQ(text(node, writeI3SNodeIndex),
            R"({"_id":"nodes_5","id":5,"level":2,"version":"","mbs":[0,0,0,10000000],)"
            R"("precision":0,"created":"","expires":"","featureData":null,"geometryData":null,)"
            R"("textureData":null,"parentNode":null,"children":null,"neighbors":null,)"
            R"("features":null})"
            "\n");
}

// Pins the number format within one array: 120.5 is written with sixteen decimals, while the whole
// number 35 stands without any.
TEST(I3SDocuments, TileNodeIndex) {
  EXPECT_EQ(
      text(tileNode(), writeI3SNodeIndex),
      R"({"_id":"nodes_12","id":12,"level":3,"version":"",)"
      R"("mbs":[2.5000000000000000,48.7500000000000000,120.5000000000000000,35],)"
      R"("precision":0.5000000000000000,"created":"2014-10-03T10:00:00",)"
      R"("expires":"2015-10-04T10:00:00","sharedResource":{"href":".\/shared"},)"
      R"("featureData":[{"href":".\/features\/0","layerContent":["LVXModel"]}],)"
      R"("geometryData":[{"href":".\/geometries\/0"}],"textureData":[{"href":".\/textures\/0_0"}],)"
      R"("parentNode":{"id":1,"version":"","href":"..\/1","mbs":[2,48,100,70],"featureCount":0},)"
      R"("children":[{"id":120,"version":"","href":"..\/120",)"
      R"("mbs":[2.5000000000000000,48.7500000000000000,120.5000000000000000,17.5000000000000000],)"
      R"("featureCount":0}],)"
      R"("neighbors":[{"id":13,"version":"","href":"..\/13","mbs":[0,0,0,10000000],)"
      R"("featureCount":0}],)"
      R"("features":[{"id":12,"block":0,)"
      R"("mbs":[2.5000000000000000,48.7500000000000000,120.5000000000000000,35],)"
      R"("rootFeature":0,"lodChildren":[120]}]})"
      "\n");
}

// Entries are inserted out of order on purpose of the comparison: keys sort as byte strings, so
// "12_10" comes before "12_2" because '1' is less than '2' at the fourth character, and
// "TexturedMaterial" comes before "UntexturedMaterial".
TEST(I3SDocuments, SharedResourcesInKeyOrder) {
  I3SSharedResourceRecord shared;
  shared.nodeId = 12;
  shared.materialDefinitions["UntexturedMaterial"].diffuse = {0.5, 0.5, 0.5};
  // operator[] alone creates the entry; its default diffuse colour shows up as 1,1,1 in the text.
  shared.materialDefinitions["TexturedMaterial"];
  I3STextureImage second;
  second.id = 121;
  second.size = 256;
  second.href = "../textures/1_0";
  second.length = 1000;
  shared.textureDefinitions["12_2"].images.push_back(second);
  I3STextureImage tenth;
  tenth.id = 129;
  tenth.size = 64;
  tenth.href = "../textures/9_0";
  tenth.length = 20;
  shared.textureDefinitions["12_10"].images.push_back(tenth);
  // The expected material is cut around its diffuse values, the one thing in which the two
  // materials differ besides their key. This piece ends inside the open diffuse array, and the
  // next one closes the array, the params and the material.
  const std::string params =
      R"("type":"standard","params":{"vertexColors":false,"reflectivity":0,"transparency":1,)"
      R"("ambient":[0,0,0],"diffuse":[)";
  const std::string rest =
      R"(],"specular":[0.0980392156862745,0.0980392156862745,0.0980392156862745],)"
      R"("shininess":1,"renderMode":"solid"}})";
  const std::string texture =
      R"({"encoding":"data:image\/jpeg","wrap":["none","none"],"atlas":false,"uvSet":"uv0",)"
      R"("channels":"rgb","images":[)";
  EXPECT_EQ(text(shared, writeI3SSharedResources),
            R"({"_id":"nodes_12_shared","materialDefinitions":{)"
            R"("TexturedMaterial":{"name":"Standard_Material",)" +
                params + "1,1,1" + rest + R"(,"UntexturedMaterial":{"name":"Standard_Material",)" +
                params + "0.5000000000000000,0.5000000000000000,0.5000000000000000" + rest +
                R"(},"textureDefinitions":{"12_10":)" + texture +
                R"({"id":129,"size":64,"pixelInWorldUnits":0,"href":"..\/textures\/9_0",)"
                R"("byteOffset":0,"length":20}]},"12_2":)" +
                texture +
                R"({"id":121,"size":256,"pixelInWorldUnits":0,"href":"..\/textures\/1_0",)"
                R"("byteOffset":0,"length":1000}]}}})"
                "\n");

  // Empty collections and image lists leave their keys out.
  I3SSharedResourceRecord bare;
  bare.nodeId = 7;
  EXPECT_EQ(text(bare, writeI3SSharedResources), "{\"_id\":\"nodes_7_shared\"}\n");
  // A definition without images is still written with its default encoding and channels; only
  // "images" is missing, where the node index would have put null for an empty list.
  bare.textureDefinitions["7_1"];
  EXPECT_EQ(text(bare, writeI3SSharedResources),
            R"({"_id":"nodes_7_shared","textureDefinitions":{"7_1":{"encoding":"data:image\/jpeg",)"
            R"("wrap":["none","none"],"atlas":false,"uvSet":"uv0","channels":"rgb"}}})"
            "\n");
}

// Covers both the choice of attachments and their Base64 text. The bytes fb ff split into the
// 6-bit values 62, 63 and 60, giving "+/8" and one "=" of padding, with the slash escaped in JSON;
// the three bytes of "foo" fill a group and need no padding.
TEST(I3SDocuments, ResourcesCarryAttachmentsWithDataInKeyOrder) {
  I3SAttachmentRegistry registry;
  registry.nodeId = 12;
  // With nothing registered the "_attachments" key is absent, not an empty object.
  EXPECT_EQ(text(registry, writeI3SResources), "{\"_id\":\"nodes_12_resources\"}\n");
  // The texture goes in before the geometry, yet the geometry comes first in the text because the
  // map orders by key.
  registry.attachments["nodes_12_textures_1_0"].data = std::vector<std::uint8_t>{'f', 'o', 'o'};
  registry.attachments["nodes_12_geometries_0"].data = std::vector<std::uint8_t>{0xfb, 0xff};
  registry.attachments["nodes_12_textures_0_0"].name = "0_0";  // registered, no data
  EXPECT_EQ(
      text(registry, writeI3SResources),
      R"({"_id":"nodes_12_resources","_attachments":{)"
      R"("nodes_12_geometries_0":{"content_type":"application\/octet-stream","data":"+\/8="},)"
      R"("nodes_12_textures_1_0":{"content_type":"application\/octet-stream","data":"Zm9v"}}})"
      "\n");
}

// Without components the list stays empty and "componentIndices" is left out of the text, as for
// the normals of the faces below.
I3SGeometryAttribute attribute(std::uint32_t offset, std::uint32_t count, const char* type,
                               std::int16_t values, std::vector<std::int32_t> components = {}) {
  I3SGeometryAttribute a;
  a.byteOffset = offset;
  a.count = count;
  a.valueType = type;
  a.valuesPerElement = values;
  a.componentIndices = std::move(components);
  return a;
}

TEST(I3SDocuments, Features) {
  I3SFeatureDataRecord record;
  record.nodeId = 12;
  I3SFeature feature;
  feature.id = 12;
  feature.position = {2.5, 48.75};
  feature.mbb = {2, 48, 100, 3, 49.5, 141};
  feature.layer = "LVXModel";
  I3SGeometry geometry;
  // The offsets describe a packed buffer for 4 vertices: positions take 4 x 3 x 4 = 48 bytes from
  // 0, normals 48 bytes from 48, and texture coordinates 4 x 2 x 4 = 32 bytes from 96, ending at
  // 128.
  geometry.vertexAttributes = {attribute(0, 4, "Float32", 3), attribute(48, 4, "Float32", 3),
                               attribute(96, 4, "Float32", 2)};
  // Positions and normals share the 6 indices at 128, which take 24 bytes, so the texture
  // coordinate indices start at 152.
  geometry.faces = {attribute(128, 6, "UInt32", 1, {0}), attribute(128, 6, "UInt32", 1),
                    attribute(152, 6, "UInt32", 1, {0})};
  geometry.components.push_back({0, "TexturedMaterial", std::string("12_1")});
  feature.geometries.push_back(geometry);
  // The value is stored as text but comes out as the bare number 0, although the type beside it is
  // a string type.
  feature.attributes.push_back({"OID", "0"});
  record.features.push_back(feature);
  const std::string views =
      R"("vertexAttributes":{"position":{"byteOffset":0,"count":4,"valueType":"Float32",)"
      R"("valuesPerElement":3},"normal":{"byteOffset":48,"count":4,"valueType":"Float32",)"
      R"("valuesPerElement":3},"uv0":{"byteOffset":96,"count":4,"valueType":"Float32",)"
      R"("valuesPerElement":2}},"faces":{"position":{"byteOffset":128,"count":6,)"
      R"("valueType":"UInt32","valuesPerElement":1,"componentIndices":[0]},"normal":{)"
      R"("byteOffset":128,"count":6,"valueType":"UInt32","valuesPerElement":1},"uv0":{)"
      R"("byteOffset":152,"count":6,"valueType":"UInt32","valuesPerElement":1,)"
      R"("componentIndices":[0]}})";
  // Ends right after "components": so that the same head serves both the list and the null that
  // replaces it once the components are cleared.
  const std::string head =
      R"({"_id":"nodes_12_features_0","featureData":[{"id":12,)"
      R"("position":[2.5000000000000000,48.7500000000000000],"pivotOffset":[0,0,0],)"
      R"("mbb":[2,48,100,3,49.5000000000000000,141],"layer":"LVXModel","geometries":[{)"
      R"("type":"ArrayBufferView","transformation":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1],)"
      R"("params":{"type":"triangles","components":)";
  EXPECT_EQ(text(record, writeI3SFeatureData),
            head + R"([{"id":0,"materialID":"TexturedMaterial","textureID":"12_1"}],)" + views +
                R"(}}],"attributes":[{"name":"OID","type":"esriFieldTypeString","value":0}]}]})"
                "\n");

  // No components: null; no geometries, attributes or features: keys left out.
  record.features[0].geometries[0].components.clear();
  record.features[0].attributes.clear();
  EXPECT_EQ(text(record, writeI3SFeatureData), head + "null," + views + "}}]}]}\n");
  record.features.clear();
  EXPECT_EQ(text(record, writeI3SFeatureData), "{\"_id\":\"nodes_12_features_0\"}\n");
}

// The record supplies only name, projected system, extent and version; the other values are the
// writer's own. The store's version keeps its decimals, as 1.0000000000000000, unlike whole
// coordinates elsewhere.
TEST(I3SDocuments, SceneLayer) {
  I3SSceneLayerRecord layer;
  layer.name = "LVXModel";
  layer.projectedCRS = i3sCrsUri(32631);
  layer.extent = {2.25, 48.5, 2.5, 48.75};
  const std::string written = text(layer, writeI3SSceneLayer);
  EXPECT_EQ(
      written,
      R"({"_id":"3dSceneLayer_0","id":0,"version":"","name":"LVXModel",)"
      R"("description":"This layer contains textured meshes created with Lumivox.\n",)"
      R"("copyrightText":"","capabilities":["View","Query","Edit"],"store":{"id":"",)"
      R"("rootNode":".\/nodes\/0","version":1.0000000000000000,"geometryType":"FeatureMesh",)"
      R"("extent":[2.2500000000000000,48.5000000000000000,2.5000000000000000,)"
      R"(48.7500000000000000],"geographicCRS":"http:\/\/www.opengis.net\/def\/crs\/EPSG\/0\/4326",)"
      R"("projectedCRS":"http:\/\/www.opengis.net\/def\/crs\/EPSG\/0\/32631",)"
      R"("nidEncoding":"application\/vnd.esri.i3s.json+gzip; version=1.1",)"
      R"("featureEncoding":"application\/vnd.esri.i3s.json+gzip; version=1.1",)"
      R"("geometryEncoding":"application\/octet-stream; version=1.1",)"
      R"("textureEncoding":"image\/jpeg","featureOrdering":["Layer","Prominence"],)"
      R"("indexingScheme":{"name":"esriRTree","inclusive":true,"dimensionality":3,)"
      R"("childrenCardinality":[0,9],"neighborCardinality":[0,9]}},)"
      R"("fields":[{"name":"ObjectID","type":"esriFieldTypeOID","alias":"ObjectID"}]})"
      "\n");
  // In the raw string above, the newline of the description is a backslash and an n. Parsing shows
  // that a reader gets a real newline back, and plain slashes in the URI.
  const nlohmann::json parsed = nlohmann::json::parse(written);
  EXPECT_EQ(parsed["description"].get<std::string>().back(), '\n');
  EXPECT_EQ(parsed["store"]["projectedCRS"], "http://www.opengis.net/def/crs/EPSG/0/32631");
}

// Requests go to 127.0.0.1 only, never through a proxy of the environment.
const bool kNoEnvironmentProxy = [] {
  // Runs during static initialisation, ahead of the tests and so before the first request. Both
  // spellings are cleared because either may be set.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  return true;
}();

TEST(I3SDocuments, PostsSendTheDocumentTextAndAnswerTheStoresResult) {
  // Guards bodies and status, which the server's handler and the test both use.
  std::mutex mutex;
  std::vector<std::string> bodies;
  // Captured by reference, so changing it later changes the answer of the running server.
  int status = 201;
  lvx::testing::LoopbackServer store([&](const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex);
    bodies.push_back(lvx::testing::requestBody(request));
    return lvx::testing::httpResponse(status, "Answer", "{}");
  });
  const std::string url = store.url("/db");
  I3SSceneLayerRecord layer;
  I3SSharedResourceRecord shared;
  I3SFeatureDataRecord features;
  I3SAttachmentRegistry registry;
  registry.attachments["nodes_0_geometries_0"].data = std::vector<std::uint8_t>(100, 7);
  EXPECT_TRUE(postI3SSceneLayer(url, layer));
  EXPECT_TRUE(postI3SNodeIndex(url, tileNode()));
  EXPECT_TRUE(postI3SSharedResources(url, shared));
  EXPECT_TRUE(postI3SFeatureData(url, features));
  EXPECT_TRUE(postI3SResources(url, registry));
  {
    // The block ends the lock before the next post. The handler needs the same mutex to answer, so
    // a post made while holding it would wait for a reply that cannot come.
    std::lock_guard<std::mutex> lock(mutex);
    // Stops the test here if a request is missing, since the lines below index the vector.
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_EQ(bodies[0], text(layer, writeI3SSceneLayer));
    EXPECT_EQ(bodies[1], text(tileNode(), writeI3SNodeIndex));
    EXPECT_EQ(bodies[2], text(shared, writeI3SSharedResources));
    EXPECT_EQ(bodies[3], text(features, writeI3SFeatureData));
    EXPECT_EQ(bodies[4], text(registry, writeI3SResources));
    status = 400;
  }
  // Only the status differs from the successful post of the same node. The whole error output is
  // compared, so one line naming the method, URL and status is all that may be printed.
  const lvx::testing::Printed refused =
      lvx::testing::capture([&] { return postI3SNodeIndex(url, tileNode()); });
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.err,
            "Error: Document store request POST " + url + " failed: HTTP status 400\n");
}

}  // namespace
