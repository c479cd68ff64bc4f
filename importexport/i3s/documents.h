#pragma once

// The records of a scene layer's documents and the writers that turn each into the members of a
// property-tree node, key after key in the layer format's order. Documents and their "_id":
//   scene layer       "3dSceneLayer_0"
//   node index        "nodes_<id>"
//   shared resources  "nodes_<id>_shared"
//   resources         "nodes_<id>_resources" (the node's geometry buffer and textures, Base64)
//   features          "nodes_<id>_features_<index>"
// Writers append: a dotted key walks or creates its parents and appends a new last child;
// numbers are stored as text (doubles with 16 significant digits, floats with 7), flags as
// "true"/"false", absent lists or objects as "null" where the format asks for null. The JSON
// writer (json_parser_write_fixed.h) turns the texts back into literals.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "importexport/i3s/export_utils.h"

namespace KVT {
class WritingContext;
}

namespace lvx::i3s {

struct I3SSceneLayerRecord {
  std::string name;
  std::string projectedCRS;
  std::array<double, 4> extent{};  // x minimum, y minimum, x maximum, y maximum
  std::string version;
};

struct I3SNodeReference {
  std::int64_t id = 0;
  I3SSphere mbs{0.0, 0.0, 0.0, 10000000.0};
  std::string href;
  std::string version;
  std::int32_t featureCount = 0;
};

struct I3SFeatureReference {
  std::int64_t id = 0;
  std::int32_t block = 0;
  I3SSphere mbs{0.0, 0.0, 0.0, 10000000.0};
  std::vector<std::int64_t> lodChildren;
  std::optional<std::int64_t> rootFeature;
};

struct I3SResourceReference {
  I3SResourceReference() = default;
  // The layer name is the only element of layerContent, or none when it is empty.
  I3SResourceReference(std::string href, const std::string& layerName);

  std::string href;
  std::vector<std::string> layerContent;
};

struct I3SNodeIndexRecord {
  std::int64_t id = 0;
  std::int32_t level = 0;
  std::string version;
  I3SSphere mbs{0.0, 0.0, 0.0, 10000000.0};
  double precision = 0.0;
  std::string created;
  std::string expires;
  std::optional<I3SNodeReference> parentNode;
  std::vector<I3SNodeReference> children;
  std::vector<I3SNodeReference> neighbors;
  std::vector<I3SFeatureReference> features;
  std::vector<I3SResourceReference> featureData;
  std::vector<I3SResourceReference> textureData;
  std::vector<I3SResourceReference> geometryData;
  std::optional<I3SResourceReference> sharedResource;
};

struct I3STextureImage {
  std::int64_t id = 0;
  std::int32_t size = 0;
  float pixelInWorldUnits = 0.0f;
  std::string href;
  std::uint32_t byteOffset = 0;
  std::uint32_t length = 0;
};

struct I3STextureDefinition {
  std::string encoding = "data:image/jpeg";
  std::string uvSet = "uv0";
  std::string channels = "rgb";
  std::vector<I3STextureImage> images;
};

// Collections are ordered by their keys as byte strings; operator[] inserts the defaults.
struct I3SSharedResourceRecord {
  std::int64_t nodeId = 0;
  std::map<std::string, I3SMaterialDefinition> materialDefinitions;
  std::map<std::string, I3STextureDefinition> textureDefinitions;
};

struct I3SGeometryAttribute {
  std::uint32_t byteOffset = 0;  // from the start of the geometry buffer
  std::uint32_t count = 0;       // elements
  std::string valueType;         // "Float32" or "UInt32"
  std::int16_t valuesPerElement = 0;
  std::vector<std::int32_t> componentIndices;
};

struct I3SGeometryAttributes {
  I3SGeometryAttribute position;
  I3SGeometryAttribute normal;
  I3SGeometryAttribute uv0;
};

struct I3SGeometryComponent {
  std::int32_t id = 0;
  std::string materialID;
  std::optional<std::string> textureID;
};

struct I3SGeometry {
  I3SGeometryAttributes vertexAttributes;
  I3SGeometryAttributes faces;
  std::vector<I3SGeometryComponent> components;
};

struct I3SFeatureAttribute {
  std::string name;
  std::string value;
};

struct I3SFeature {
  std::int64_t id = 0;
  std::array<double, 2> position{};
  std::array<double, 3> pivotOffset{};
  std::array<double, 6> mbb{};  // first corner x, y, z, second corner x, y, z
  std::string layer;
  std::vector<I3SGeometry> geometries;
  std::vector<I3SFeatureAttribute> attributes;
};

struct I3SFeatureDataRecord {
  std::int32_t index = 0;
  std::int64_t nodeId = 0;
  std::vector<I3SFeature> features;
};

// One binary resource of a node; `name` is the name used in hrefs ("0" for the geometry
// buffer, the texture name for a texture). Only attachments with data are sent.
struct I3SAttachment {
  std::optional<std::vector<std::uint8_t>> data;
  std::string name;

  std::uint32_t size() const { return data ? static_cast<std::uint32_t>(data->size()) : 0; }
};

// The attachments of one node by key ("nodes_<id>_geometries_0", "nodes_<id>_textures_<name>"),
// ordered as byte strings. It owns the bytes: they go when the registry goes.
struct I3SAttachmentRegistry {
  std::int64_t nodeId = 0;
  std::map<std::string, I3SAttachment> attachments;
};

// The identifier URI of an EPSG system at the OGC definitions server.
std::string i3sCrsUri(std::int32_t epsgCode);

// Writers: each appends the record's keys to `node`.
using I3SPtree = boost::property_tree::ptree;
void writeI3SSceneLayer(I3SPtree& node, const I3SSceneLayerRecord& record,
                        KVT::WritingContext& context);
void writeI3SNodeIndex(I3SPtree& node, const I3SNodeIndexRecord& record,
                       KVT::WritingContext& context);
void writeI3SNodeReference(I3SPtree& node, const I3SNodeReference& reference,
                           KVT::WritingContext& context);
void writeI3SFeatureReference(I3SPtree& node, const I3SFeatureReference& reference,
                              KVT::WritingContext& context);
void writeI3SResourceReference(I3SPtree& node, const I3SResourceReference& reference,
                               KVT::WritingContext& context);
// Appends the list at the key as an array of objects, or "null" when it is empty.
void writeI3SResourceReferenceList(I3SPtree& node, const std::string& key,
                                   const std::vector<I3SResourceReference>& references,
                                   KVT::WritingContext& context);
void writeI3SSharedResources(I3SPtree& node, const I3SSharedResourceRecord& record,
                             KVT::WritingContext& context);
void writeI3SMaterialDefinition(I3SPtree& node, const I3SMaterialDefinition& material,
                                KVT::WritingContext& context);
void writeI3STextureDefinition(I3SPtree& node, const I3STextureDefinition& texture,
                               KVT::WritingContext& context);
void writeI3STextureImage(I3SPtree& node, const I3STextureImage& image,
                          KVT::WritingContext& context);
void writeI3SFeatureData(I3SPtree& node, const I3SFeatureDataRecord& record,
                         KVT::WritingContext& context);
void writeI3SFeature(I3SPtree& node, const I3SFeature& feature, KVT::WritingContext& context);
void writeI3SGeometry(I3SPtree& node, const I3SGeometry& geometry, KVT::WritingContext& context);
void writeI3SVertexAttributes(I3SPtree& node, const I3SGeometryAttributes& attributes,
                              KVT::WritingContext& context);
void writeI3SGeometryAttribute(I3SPtree& node, const I3SGeometryAttribute& attribute,
                               KVT::WritingContext& context);
void writeI3SGeometryComponent(I3SPtree& node, const I3SGeometryComponent& component,
                               KVT::WritingContext& context);
void writeI3SFeatureAttribute(I3SPtree& node, const I3SFeatureAttribute& attribute,
                              KVT::WritingContext& context);
// The 16 values of the 4 x 4 identity matrix, row after row, as the array at the key.
void writeI3STransformation(I3SPtree& node, const std::string& key, KVT::WritingContext& context);
void writeI3SResourcesId(I3SPtree& node, std::int64_t nodeId, KVT::WritingContext& context);
// The resources document: its "_id", then under "_attachments" one member per attachment with
// data, in key order: "content_type" "application/octet-stream" and "data" in Base64.
void writeI3SResources(I3SPtree& node, const I3SAttachmentRegistry& registry,
                       KVT::WritingContext& context);

// The compact JSON text of a document's tree, sized ahead for long attachments.
std::string i3sDocumentText(const I3SPtree& document);

}  // namespace lvx::i3s
