/*
 * Turns the records of an I3S scene layer into property trees, and a finished tree into JSON text.
 * Each write function fills a node that its caller supplies and hands nested records to the write
 * function of their own type; the small append helpers make the children. i3sDocumentText comes
 * last and gives the text of a whole document. Numbers become text as they are appended, since a
 * property tree stores only text. Missing parts are either left out or written as null, and which
 * of the two applies depends on the key.
 */
#include "importexport/i3s/documents.h"

#include <charconv>
#include <ostream>
#include <streambuf>

#include "core/identity.h"
#include "core/property_tree.h"
#include "importexport/i3s/json_parser_write_fixed.h"

namespace lvx::i3s {

namespace {

using boost::property_tree::ptree;

// Host of the OGC definitions server in the CRS identifier URIs.
constexpr const char* kOgcDefinitionsHost = "www.opengis.net";

// to_chars writes no terminator, so the returned end pointer gives the length. The longest signed
// 64-bit value, -9223372036854775808, takes 20 of the 24 characters.
template <typename T>
std::string integerText(T value) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// A float as the property-tree library stores it: 7 significant digits, general notation.
std::string floatText(float value) {
  char digits[32];
  return std::string(
      digits,
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 7).ptr);
}

// Appends without looking for an equal key, which arrays need, as their elements all have the
// empty key. The key is taken whole: a dot in it does not make a path, as it would with put(). The
// returned reference leads to the child in its place in the tree and stays good while siblings are
// added.
ptree& appendChild(ptree& node, const std::string& key) {
  return node.push_back(ptree::value_type(key, ptree()))->second;
}

// Strings, numbers, booleans and null are all stored as text: in the tree, the string "null" looks
// the same as the null of an empty list.
void appendText(ptree& node, const std::string& key, std::string text) {
  appendChild(node, key).data() = std::move(text);
}

// Doubles get their text from KVT::writeChild; floatText would cut them to 7 digits.
void appendDouble(ptree& node, const std::string& key, double value) {
  KVT::writeChild(node, key, value);
}

void appendBool(ptree& node, const std::string& key, bool value) {
  appendText(node, key, value ? "true" : "false");
}

// A JSON array is a node whose children have empty keys. N follows from the record's field, so the
// element count is fixed at compile time.
template <size_t N>
void appendDoubles(ptree& node, const std::string& key, const std::array<double, N>& values) {
  ptree& array = appendChild(node, key);
  for (const double value : values) appendDouble(array, "", value);
}

void appendTexts(ptree& node, const std::string& key, std::initializer_list<const char*> texts) {
  ptree& array = appendChild(node, key);
  for (const char* text : texts) appendText(array, "", text);
}

// An array of objects written by `write`, or null when there are none.
template <typename Record, typename Write>
void appendObjectsOrNull(ptree& node, const std::string& key, const std::vector<Record>& records,
                         Write write) {
  // In a property tree a node without children or text cannot be told from an empty string, so an
  // empty list needs a form of its own.
  if (records.empty()) {
    appendText(node, key, "null");
    return;
  }
  ptree& array = appendChild(node, key);
  for (const Record& record : records) write(appendChild(array, ""), record);
}

// Node 12 becomes nodes_12. The shared, feature and resource documents of a node add their suffix
// to this, so a change here changes the _id of all of them.
std::string nodeDocumentId(std::int64_t nodeId) { return "nodes_" + integerText(nodeId); }

// A stream buffer that appends to a text, which keeps the capacity reserved for it.
class StringSink : public std::streambuf {
 public:
  // Keeps a reference, so the text must outlive the sink. No put area is set up: single characters
  // come through overflow, blocks through xsputn, and nothing waits for a flush.
  explicit StringSink(std::string& text) : text_(text) {}

 protected:
  // An eof argument brings nothing to store. not_eof turns it into another value, because
  // returning eof would tell the stream that writing failed.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text_.append(s, size_t(n));
    return n;
  }

 private:
  std::string& text_;
};

}  // namespace

// An empty layer name leaves layerContent empty, and writeI3SResourceReference then leaves out the
// key.
I3SResourceReference::I3SResourceReference(std::string href, const std::string& layerName)
    : href(std::move(href)) {
  if (!layerName.empty()) layerContent.push_back(layerName);
}

// Code 4326 gives an identifier that ends in EPSG/0/4326; the code is not checked.
std::string i3sCrsUri(std::int32_t epsgCode) {
  return std::string("http://") + kOgcDefinitionsHost + "/def/crs/EPSG/0/" + integerText(epsgCode);
}

// Version, name, extent and projectedCRS come from the record; apart from the product name the
// rest is fixed. That includes layer id 0 and the root ./nodes/0, so the root node has to have the
// id 0. The unused context keeps the signature in line with the other write functions.
void writeI3SSceneLayer(ptree& node, const I3SSceneLayerRecord& record, KVT::WritingContext&) {
  appendText(node, "_id", "3dSceneLayer_0");
  appendText(node, "id", "0");
  appendText(node, "version", record.version);
  appendText(node, "name", record.name);
  appendText(node, "description",
             std::string("This layer contains textured meshes created with ") + KVT::productName() +
                 ".\n");
  appendText(node, "copyrightText", "");
  appendTexts(node, "capabilities", {"View", "Query", "Edit"});

  ptree& store = appendChild(node, "store");
  appendText(store, "id", "");
  appendText(store, "rootNode", "./nodes/0");
  appendText(store, "version", "1.0");
  appendText(store, "geometryType", "FeatureMesh");
  appendDoubles(store, "extent", record.extent);
  appendText(store, "geographicCRS", i3sCrsUri(4326));
  appendText(store, "projectedCRS", record.projectedCRS);
  // Declares gzip-compressed JSON for node and feature documents alike; i3sDocumentText returns
  // plain text, so the compression is not done here.
  const char* nodeEncoding = "application/vnd.esri.i3s.json+gzip; version=1.1";
  appendText(store, "nidEncoding", nodeEncoding);
  appendText(store, "featureEncoding", nodeEncoding);
  appendText(store, "geometryEncoding", "application/octet-stream; version=1.1");
  appendText(store, "textureEncoding", "image/jpeg");
  appendTexts(store, "featureOrdering", {"Layer", "Prominence"});
  ptree& scheme = appendChild(store, "indexingScheme");
  appendText(scheme, "name", "esriRTree");
  appendBool(scheme, "inclusive", true);
  appendText(scheme, "dimensionality", "3");
  appendTexts(scheme, "childrenCardinality", {"0", "9"});
  appendTexts(scheme, "neighborCardinality", {"0", "9"});

  // The inner call makes the array and the outer one its single element, so fields is an array
  // even with one field.
  ptree& field = appendChild(appendChild(node, "fields"), "");
  appendText(field, "name", "ObjectID");
  appendText(field, "type", "esriFieldTypeOID");
  appendText(field, "alias", "ObjectID");
}

void writeI3SNodeIndex(ptree& node, const I3SNodeIndexRecord& record,
                       KVT::WritingContext& context) {
  appendText(node, "_id", nodeDocumentId(record.id));
  appendText(node, "id", integerText(record.id));
  appendText(node, "level", integerText(record.level));
  appendText(node, "version", record.version);
  appendDoubles(node, "mbs", record.mbs);
  appendDouble(node, "precision", record.precision);
  appendText(node, "created", record.created);
  appendText(node, "expires", record.expires);
  // Without a shared resource the key is left out, while a missing parent and empty lists below
  // are written as null: a node without parent and children has both keys, each with null.
  if (record.sharedResource)
    writeI3SResourceReference(appendChild(node, "sharedResource"), *record.sharedResource, context);
  writeI3SResourceReferenceList(node, "featureData", record.featureData, context);
  writeI3SResourceReferenceList(node, "geometryData", record.geometryData, context);
  writeI3SResourceReferenceList(node, "textureData", record.textureData, context);
  if (record.parentNode)
    writeI3SNodeReference(appendChild(node, "parentNode"), *record.parentNode, context);
  else
    appendText(node, "parentNode", "null");
  const auto writeReference = [&](ptree& child, const I3SNodeReference& reference) {
    writeI3SNodeReference(child, reference, context);
  };
  appendObjectsOrNull(node, "children", record.children, writeReference);
  appendObjectsOrNull(node, "neighbors", record.neighbors, writeReference);
  appendObjectsOrNull(node, "features", record.features,
                      [&](ptree& child, const I3SFeatureReference& reference) {
                        writeI3SFeatureReference(child, reference, context);
                      });
}

void writeI3SNodeReference(ptree& node, const I3SNodeReference& reference, KVT::WritingContext&) {
  appendText(node, "id", integerText(reference.id));
  appendText(node, "version", reference.version);
  appendText(node, "href", reference.href);
  appendDoubles(node, "mbs", reference.mbs);
  appendText(node, "featureCount", integerText(reference.featureCount));
}

void writeI3SFeatureReference(ptree& node, const I3SFeatureReference& reference,
                              KVT::WritingContext&) {
  appendText(node, "id", integerText(reference.id));
  appendText(node, "block", integerText(reference.block));
  appendDoubles(node, "mbs", reference.mbs);
  // An optional without a value gives no key at all, so a root feature with id 0 still differs
  // from none.
  if (reference.rootFeature) appendText(node, "rootFeature", integerText(*reference.rootFeature));
  if (!reference.lodChildren.empty()) {
    ptree& children = appendChild(node, "lodChildren");
    for (const std::int64_t id : reference.lodChildren) appendText(children, "", integerText(id));
  }
}

void writeI3SResourceReference(ptree& node, const I3SResourceReference& reference,
                               KVT::WritingContext&) {
  appendText(node, "href", reference.href);
  // Written as an array although only the first name goes into it.
  if (!reference.layerContent.empty())
    appendText(appendChild(node, "layerContent"), "", reference.layerContent.front());
}

void writeI3SResourceReferenceList(ptree& node, const std::string& key,
                                   const std::vector<I3SResourceReference>& references,
                                   KVT::WritingContext& context) {
  appendObjectsOrNull(node, key, references,
                      [&](ptree& child, const I3SResourceReference& reference) {
                        writeI3SResourceReference(child, reference, context);
                      });
}

void writeI3SSharedResources(ptree& node, const I3SSharedResourceRecord& record,
                             KVT::WritingContext& context) {
  appendText(node, "_id", nodeDocumentId(record.nodeId) + "_shared");
  // Names and ids become the keys of the children, in the order in which the record's container
  // gives them. An empty set of definitions leaves out its key instead of writing null.
  if (!record.materialDefinitions.empty()) {
    ptree& materials = appendChild(node, "materialDefinitions");
    for (const auto& [name, material] : record.materialDefinitions)
      writeI3SMaterialDefinition(appendChild(materials, name), material, context);
  }
  if (!record.textureDefinitions.empty()) {
    ptree& textures = appendChild(node, "textureDefinitions");
    for (const auto& [id, texture] : record.textureDefinitions)
      writeI3STextureDefinition(appendChild(textures, id), texture, context);
  }
}

void writeI3SMaterialDefinition(ptree& node, const I3SMaterialDefinition& material,
                                KVT::WritingContext&) {
  appendText(node, "name", material.name);
  appendText(node, "type", material.type);
  ptree& params = appendChild(node, "params");
  appendBool(params, "vertexColors", material.vertexColors);
  appendDouble(params, "reflectivity", material.reflectivity);
  appendDouble(params, "transparency", material.transparency);
  appendDoubles(params, "ambient", material.ambient);
  appendDoubles(params, "diffuse", material.diffuse);
  appendDoubles(params, "specular", material.specular);
  appendDouble(params, "shininess", material.shininess);
  appendText(params, "renderMode", material.renderMode);
}

void writeI3STextureDefinition(ptree& node, const I3STextureDefinition& texture,
                               KVT::WritingContext& context) {
  appendText(node, "encoding", texture.encoding);
  // Wrap has one entry for each texture direction; like atlas it is the same for every texture and
  // not read from the record.
  appendTexts(node, "wrap", {"none", "none"});
  appendBool(node, "atlas", false);
  appendText(node, "uvSet", texture.uvSet);
  appendText(node, "channels", texture.channels);
  if (!texture.images.empty()) {
    ptree& images = appendChild(node, "images");
    for (const I3STextureImage& image : texture.images)
      writeI3STextureImage(appendChild(images, ""), image, context);
  }
}

void writeI3STextureImage(ptree& node, const I3STextureImage& image, KVT::WritingContext&) {
  appendText(node, "id", integerText(image.id));
  appendText(node, "size", integerText(image.size));
  // Formatted as a float: widened to double, 0.1f would show digits such as 0.100000001490116,
  // while 7 significant digits give 0.1.
  appendText(node, "pixelInWorldUnits", floatText(image.pixelInWorldUnits));
  appendText(node, "href", image.href);
  appendText(node, "byteOffset", integerText(image.byteOffset));
  appendText(node, "length", integerText(image.length));
}

void writeI3SFeatureData(ptree& node, const I3SFeatureDataRecord& record,
                         KVT::WritingContext& context) {
  // Node 12 with index 0 gives nodes_12_features_0, so the index keeps several feature documents
  // of one node apart.
  appendText(node, "_id", nodeDocumentId(record.nodeId) + "_features_" + integerText(record.index));
  if (!record.features.empty()) {
    ptree& features = appendChild(node, "featureData");
    for (const I3SFeature& feature : record.features)
      writeI3SFeature(appendChild(features, ""), feature, context);
  }
}

void writeI3SFeature(ptree& node, const I3SFeature& feature, KVT::WritingContext& context) {
  appendText(node, "id", integerText(feature.id));
  appendDoubles(node, "position", feature.position);
  appendDoubles(node, "pivotOffset", feature.pivotOffset);
  appendDoubles(node, "mbb", feature.mbb);
  appendText(node, "layer", feature.layer);
  // Geometries and attributes are left out when empty, unlike the components inside a geometry,
  // which become null.
  if (!feature.geometries.empty()) {
    ptree& geometries = appendChild(node, "geometries");
    for (const I3SGeometry& geometry : feature.geometries)
      writeI3SGeometry(appendChild(geometries, ""), geometry, context);
  }
  if (!feature.attributes.empty()) {
    ptree& attributes = appendChild(node, "attributes");
    for (const I3SFeatureAttribute& attribute : feature.attributes)
      writeI3SFeatureAttribute(appendChild(attributes, ""), attribute, context);
  }
}

void writeI3SGeometry(ptree& node, const I3SGeometry& geometry, KVT::WritingContext& context) {
  appendText(node, "type", "ArrayBufferView");
  // Nothing is read from the geometry here: the matrix written is the identity, so the document
  // itself moves no vertex.
  writeI3STransformation(node, "transformation", context);
  ptree& params = appendChild(node, "params");
  appendText(params, "type", "triangles");
  appendObjectsOrNull(params, "components", geometry.components,
                      [&](ptree& child, const I3SGeometryComponent& component) {
                        writeI3SGeometryComponent(child, component, context);
                      });
  // Vertex attributes and faces have the same layout of position, normal and uv0 and share one
  // writer; only the record passed differs.
  writeI3SVertexAttributes(appendChild(params, "vertexAttributes"), geometry.vertexAttributes,
                           context);
  writeI3SVertexAttributes(appendChild(params, "faces"), geometry.faces, context);
}

void writeI3SVertexAttributes(ptree& node, const I3SGeometryAttributes& attributes,
                              KVT::WritingContext& context) {
  writeI3SGeometryAttribute(appendChild(node, "position"), attributes.position, context);
  writeI3SGeometryAttribute(appendChild(node, "normal"), attributes.normal, context);
  writeI3SGeometryAttribute(appendChild(node, "uv0"), attributes.uv0, context);
}

void writeI3SGeometryAttribute(ptree& node, const I3SGeometryAttribute& attribute,
                               KVT::WritingContext&) {
  appendText(node, "byteOffset", integerText(attribute.byteOffset));
  appendText(node, "count", integerText(attribute.count));
  appendText(node, "valueType", attribute.valueType);
  appendText(node, "valuesPerElement", integerText(attribute.valuesPerElement));
  if (!attribute.componentIndices.empty()) {
    ptree& indices = appendChild(node, "componentIndices");
    for (const std::int32_t index : attribute.componentIndices)
      appendText(indices, "", integerText(index));
  }
}

void writeI3SGeometryComponent(ptree& node, const I3SGeometryComponent& component,
                               KVT::WritingContext&) {
  appendText(node, "id", integerText(component.id));
  appendText(node, "materialID", component.materialID);
  // A component without texture has no textureID key, while materialID is written in any case.
  if (component.textureID) appendText(node, "textureID", *component.textureID);
}

void writeI3SFeatureAttribute(ptree& node, const I3SFeatureAttribute& attribute,
                              KVT::WritingContext&) {
  appendText(node, "name", attribute.name);
  appendText(node, "type", "esriFieldTypeString");
  appendText(node, "value", attribute.value);
}

// Writes the 4 by 4 identity as one flat array of 16 numbers, with the ones at positions 0, 5, 10
// and 15.
void writeI3STransformation(ptree& node, const std::string& key, KVT::WritingContext&) {
  ptree& matrix = appendChild(node, key);
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) appendDouble(matrix, "", row == column ? 1.0 : 0.0);
}

// Used alone, this gives a resources document without attachments; writeI3SResources calls it
// first and then adds them.
void writeI3SResourcesId(ptree& node, std::int64_t nodeId, KVT::WritingContext&) {
  appendText(node, "_id", nodeDocumentId(nodeId) + "_resources");
}

void writeI3SResources(ptree& node, const I3SAttachmentRegistry& registry,
                       KVT::WritingContext& context) {
  writeI3SResourcesId(node, registry.nodeId, context);
  // Stays null until an attachment with data turns up, so a registry without any data gives no
  // _attachments key. The pointer remains valid while entries are added below that node.
  ptree* attachments = nullptr;
  for (const auto& [key, attachment] : registry.attachments) {
    if (!attachment.data) continue;
    if (!attachments) attachments = &appendChild(node, "_attachments");
    ptree& entry = appendChild(*attachments, key);
    appendText(entry, "content_type", "application/octet-stream");
    // Base64 turns 3 bytes into 4 characters, all held in the tree: 3 MB of data add 4 MB here,
    // before the JSON text makes another copy.
    appendText(entry, "data", encodeBase64(attachment.data->data(), attachment.size()));
  }
}

std::string i3sDocumentText(const ptree& document) {
  // The text is about the size of its longest strings; reserving it spares the copies of a
  // growing stream buffer.
  size_t size = 4096;
  // Walks the tree with a stack of its own instead of recursion, so a deep document costs no call
  // stack. The root's own text is not counted; the starting 4096 leaves room for it.
  std::vector<const ptree*> pending{&document};
  while (!pending.empty()) {
    const ptree* node = pending.back();
    pending.pop_back();
    for (const auto& child : *node) {
      // The 8 cover the quotes round key and value, the colon and the comma, which are 6
      // characters, with 2 to spare.
      size += child.first.size() + child.second.data().size() + 8;
      pending.push_back(&child.second);
    }
  }
  // Escaped slashes in Base64 add a sixty-fourth.
  size += size / 32;
  // The size only steers the reserve: if more escapes are needed, the text grows and the result is
  // the same.
  std::string text;
  text.reserve(size);
  // The stream writes through the sink and the sink into text, so they are made in this order. As
  // the sink holds nothing back, text is complete when the writer returns.
  StringSink sink(text);
  std::ostream stream(&sink);
  write_json_internal_fixed(stream, document, "", false);
  return text;
}

}  // namespace lvx::i3s
