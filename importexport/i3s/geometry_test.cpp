/*
 * Builds geometry from small meshes made by hand and checks the bytes, the views, the records and
 * the printed lines. Most tests start from one textured square, change what they need and pass it
 * to a helper that gives all three records the same node id and captures both streams. Expected
 * offsets follow from the section order: positions, normals, texture coordinates, position
 * indices, texture-coordinate indices. Later tests compare carried normals with a numerical
 * derivative, the two overloads with each other, and damaged meshes with records that must stay
 * empty.
 */
#include "importexport/i3s/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/little_endian.h"
#include "data/jpeg_file.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/formats/i3s_node_frame.h"
#include "testing/capture.h"

using namespace lvx::i3s;
using lvx::kernel::I3SNodeFrame;

namespace {

// Makes a colour gradient with the width and height set beside the image. The case of the 0 x 0
// texture relies on these being separate from the pixels.
KVT::Mesh::Material texturedMaterial(int width, int height) {
  KVT::Mesh::Material material;
  material.texture.resize(width, height);
  // The factor 30 keeps the bytes in range for sides up to 9 pixels, since 8 * 30 = 240.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      material.texture(x, y) = {static_cast<unsigned char>(x * 30),
                                static_cast<unsigned char>(y * 30), 100};
  material.textureWidth = width;
  material.textureHeight = height;
  return material;
}

// Two triangles on four vertices with normals and texture coordinates.
KVT::Mesh square() {
  KVT::Mesh mesh;
  // The last vertex is one unit higher, so the box has a height and its z limits differ.
  mesh.positions = {{10, 20, 30}, {11, 20, 30}, {11, 21, 30}, {10, 21, 31}};
  mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  mesh.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  mesh.faces = {{0, 1, 2}, {0, 2, 3}};
  // The same indices as the faces, so both index sections hold equal numbers while a single
  // textured material is used.
  mesh.faceUVs = {{0, 1, 2}, {0, 2, 3}};
  mesh.faceMaterials = {0, 0};
  mesh.materials = {texturedMaterial(8, 8)};
  return mesh;
}

// All that one call can affect: its result, the text on both streams and the three records it
// fills.
struct Built {
  bool ok = false;
  std::string out, err;
  I3SFeature feature;
  I3SSharedResourceRecord shared;
  I3SAttachmentRegistry registry;
};

// By default the mesh is neither transformed nor shifted, so coordinates can be read straight from
// the buffer.
Built build(const KVT::Mesh& mesh, std::int64_t node = 12,
            const KVT::SRSTransformation& transformation = KVT::SRSTransformation(),
            const KVT::Vec3& origin = {0, 0, 0}) {
  Built b;
  // Attachment keys come from the registry's id and texture ids from the shared record's, so both
  // are set to the same node.
  b.feature.id = node;
  b.shared.nodeId = node;
  b.registry.nodeId = node;
  const lvx::testing::Printed printed = lvx::testing::capture([&] {
    return buildI3SGeometry(mesh, transformation, origin, b.feature, b.shared, b.registry);
  });
  b.ok = printed.ok;
  b.out = printed.out;
  b.err = printed.err;
  return b;
}

// Fails by exception when no buffer was registered under the node's key. The reference points into
// the argument, which must outlive it.
const std::vector<std::uint8_t>& geometryBuffer(const Built& b) {
  return *b.registry.attachments.at("nodes_" + std::to_string(b.registry.nodeId) + "_geometries_0")
              .data;
}

// The offset is in bytes, as in the views, not a count of floats.
float floatAt(const std::vector<std::uint8_t>& buffer, size_t offset) {
  return KVT::decodeLittleEndian<float>(buffer.data() + offset);
}

std::uint32_t indexAt(const std::vector<std::uint8_t>& buffer, size_t offset) {
  return KVT::decodeLittleEndian<std::uint32_t>(buffer.data() + offset);
}

// Leaving out the last argument demands that the view has no component indices; it does not skip
// the check.
void expectView(const I3SGeometryAttribute& view, std::uint32_t offset, std::uint32_t count,
                const std::string& type, int values, std::vector<std::int32_t> components = {}) {
  EXPECT_EQ(view.byteOffset, offset);
  EXPECT_EQ(view.count, count);
  EXPECT_EQ(view.valueType, type);
  EXPECT_EQ(view.valuesPerElement, values);
  EXPECT_EQ(view.componentIndices, components);
}

TEST(BuildI3SGeometry, BufferOfTwoTrianglesByteForByte) {
  // The origin equals the first vertex, so the first position written is (0, 0, 0) and the others
  // are small whole numbers.
  const Built b = build(square(), 12, KVT::SRSTransformation(), {10, 20, 30});
  ASSERT_TRUE(b.ok) << b.err;
  EXPECT_EQ(b.out, "8x8 texture map. ");
  const std::vector<std::uint8_t>& buffer = geometryBuffer(b);
  ASSERT_EQ(buffer.size(), 176u);  // 48 + 48 + 32 + 24 + 24

  std::vector<std::uint8_t> expected(176);
  unsigned char* out = expected.data();
  const float values[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1,  // positions - origin
                          0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0,  // normals
                          0, 0, 1, 0, 1, 1, 0, 1};             // texture coordinates
  for (const float v : values) KVT::encodeLittleEndian(v, out), out += 4;
  // One pass for the position indices and one for the texture-coordinate indices.
  for (int pass = 0; pass < 2; ++pass)
    for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
      KVT::encodeLittleEndian(i, out), out += 4;
  EXPECT_EQ(buffer, expected);
  EXPECT_EQ(b.registry.attachments.at("nodes_12_geometries_0").name, "0");

  ASSERT_EQ(b.feature.geometries.size(), 1u);
  const I3SGeometry& g = b.feature.geometries[0];
  expectView(g.vertexAttributes.position, 0, 4, "Float32", 3);
  expectView(g.vertexAttributes.normal, 48, 4, "Float32", 3);
  expectView(g.vertexAttributes.uv0, 96, 4, "Float32", 2);
  // The index sections begin at 48 + 48 + 32 = 128, and the second follows six uint32 later, at
  // 152.
  expectView(g.faces.position, 128, 6, "UInt32", 1, {0});
  expectView(g.faces.normal, 128, 6, "UInt32", 1);
  expectView(g.faces.uv0, 152, 6, "UInt32", 1, {0});

  // The feature: box centre and corners, without the origin shift.
  EXPECT_EQ(b.feature.position, (std::array<double, 2>{10.5, 20.5}));
  EXPECT_EQ(b.feature.mbb, (std::array<double, 6>{10, 20, 30, 11, 21, 31}));
  // The builder does not touch the pivot offset, so it keeps the value of a new feature.
  EXPECT_EQ(b.feature.pivotOffset, (std::array<double, 3>{0, 0, 0}));
  ASSERT_EQ(b.feature.attributes.size(), 1u);
  EXPECT_EQ(b.feature.attributes[0].name, "OID");
  EXPECT_EQ(b.feature.attributes[0].value, "0");
}

TEST(BuildI3SGeometry, TwoTexturesOfNode12) {
  KVT::Mesh mesh = square();
  // A texture that is not square shows that the recorded image size is the width, 4, and not the
  // height.
  mesh.materials.push_back(texturedMaterial(4, 2));
  mesh.faceMaterials = {0, 1};
  const Built b = build(mesh, 12);
  ASSERT_TRUE(b.ok) << b.err;
  EXPECT_EQ(b.out, "8x8 texture map. 4x2 texture map. ");

  // Both textured materials share one material definition and differ by their texture definitions.
  ASSERT_EQ(b.shared.materialDefinitions.size(), 1u);
  EXPECT_EQ(b.shared.materialDefinitions.begin()->first, "TexturedMaterial");
  ASSERT_EQ(b.shared.textureDefinitions.size(), 2u);
  const int sizes[] = {8, 4};
  for (int k = 0; k < 2; ++k) {
    const std::string id = "12_" + std::to_string(k + 1);
    const std::string name = std::to_string(k) + "_0";
    const I3STextureDefinition& definition = b.shared.textureDefinitions.at(id);
    EXPECT_EQ(definition.encoding, "data:image/jpeg");
    ASSERT_EQ(definition.images.size(), 1u);
    const I3STextureImage& image = definition.images[0];
    // The image id is the node id times ten plus the material number: 120 and 121.
    EXPECT_EQ(image.id, 120 + k);
    EXPECT_EQ(image.size, sizes[k]);
    EXPECT_EQ(image.href, "../textures/" + name);
    EXPECT_EQ(image.byteOffset, 0u);
    const I3SAttachment& jpeg = b.registry.attachments.at("nodes_12_textures_" + name);
    EXPECT_EQ(jpeg.name, name);
    EXPECT_EQ(image.length, jpeg.size());
    KVT::PixelBuffer pixels;
    int w = 0, h = 0;
    // Decoding the attachment shows that the registered bytes are a complete JPEG with the size of
    // the source image.
    ASSERT_TRUE(KVT::readJpegFromMemory(jpeg.data->data(), jpeg.size(), pixels, w, h, false));
    EXPECT_EQ(w, mesh.materials[k].texture.width());
    EXPECT_EQ(h, mesh.materials[k].texture.height());
  }
  const std::vector<I3SGeometryComponent>& components = b.feature.geometries[0].components;
  ASSERT_EQ(components.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(components[k].id, k);
    EXPECT_EQ(components[k].materialID, "TexturedMaterial");
    EXPECT_EQ(components[k].textureID, "12_" + std::to_string(k + 1));
  }
  // The second run starts at 3, counted in indices and not in bytes.
  expectView(b.feature.geometries[0].faces.position, 128, 6, "UInt32", 1, {0, 3});
}

TEST(BuildI3SGeometry, UntexturedMeshesGetTheDummyCoordinate) {
  KVT::Mesh mesh;
  // No normals, coordinates, materials or per-face lists: the builder has to supply a single run,
  // a grey material and a dummy coordinate by itself.
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.faces = {{0, 1, 2}};
  const Built b = build(mesh, 3);
  ASSERT_TRUE(b.ok) << b.err;
  EXPECT_EQ(b.out, "");
  const std::vector<std::uint8_t>& buffer = geometryBuffer(b);
  // Three positions, no normals, one dummy pair and two sections of three indices make 68 bytes.
  ASSERT_EQ(buffer.size(), 36u + 8u + 12u + 12u);
  EXPECT_EQ(floatAt(buffer, 36), -1.0f);
  EXPECT_EQ(floatAt(buffer, 40), -1.0f);
  // The texture-coordinate indices start at 36 + 8 + 12 = 56, and each corner points at the dummy.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(indexAt(buffer, 56 + 4 * c), 0u);
  const I3SGeometry& g = b.feature.geometries[0];
  expectView(g.vertexAttributes.normal, 0, 3, "Float32", 3);  // the positions stand in
  expectView(g.vertexAttributes.uv0, 36, 1, "Float32", 2);
  ASSERT_EQ(g.components.size(), 1u);
  EXPECT_EQ(g.components[0].id, 0);
  EXPECT_EQ(g.components[0].materialID, "UntexturedMaterial");
  EXPECT_FALSE(g.components[0].textureID);
  ASSERT_EQ(b.shared.materialDefinitions.size(), 1u);
  EXPECT_EQ(b.shared.materialDefinitions.at("UntexturedMaterial").diffuse,
            (std::array<double, 3>{0.5, 0.5, 0.5}));
  EXPECT_TRUE(b.shared.textureDefinitions.empty());
  // The geometry buffer is the one attachment, as there is no texture to register.
  EXPECT_EQ(b.registry.attachments.size(), 1u);
}

TEST(BuildI3SGeometry, RunsPerMaterialWithAnEmptyOneAndAnUntexturedOne) {
  KVT::Mesh mesh = square();
  KVT::Mesh::Material plain;
  mesh.materials = {texturedMaterial(2, 2), texturedMaterial(2, 2), plain};
  // The first face belongs to the last material, so the buffer must follow material order and not
  // face order.
  mesh.faceMaterials = {2, 0};
  const Built b = build(mesh, 5);
  ASSERT_TRUE(b.ok) << b.err;
  const I3SGeometry& g = b.feature.geometries[0];
  // Run 0 holds face 1, run 1 nothing, run 2 face 0.
  expectView(g.faces.position, 128, 6, "UInt32", 1, {0, 3, 3});
  expectView(g.faces.uv0, 152, 6, "UInt32", 1, {0, 3, 3});
  const std::vector<std::uint8_t>& buffer = geometryBuffer(b);
  const std::uint32_t positions[] = {0, 2, 3, 0, 1, 2};
  const std::uint32_t uvIndices[] = {0, 2, 3, 0, 0, 0};  // untextured corners use coordinate 0
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(indexAt(buffer, 128 + 4 * i), positions[i]);
    EXPECT_EQ(indexAt(buffer, 152 + 4 * i), uvIndices[i]);
  }
  ASSERT_EQ(g.components.size(), 3u);
  EXPECT_EQ(g.components[2].materialID, "UntexturedMaterial");
  EXPECT_EQ(b.shared.materialDefinitions.size(), 2u);
  // Material 1 has no faces but still gets its texture definition, because records are made per
  // material and not per used material.
  EXPECT_EQ(b.shared.textureDefinitions.size(), 2u);
}

TEST(BuildI3SGeometry, NormalsThroughALocalFrameToUtmStayUnitAndTurnWithTheMap) {
  KVT::SRSTransformation enuToUtm;
  // A local east-north-up frame is turned against the UTM grid away from the zone's central
  // meridian, so normals copied without the transformation would not match.
  ASSERT_TRUE(enuToUtm.set(KVT::SRS("ENU:48.85,2.35"), KVT::SRS("EPSG:32631")));
  KVT::Mesh mesh;
  for (int i = 0; i < 20; ++i) {
    const double a = i * 0.7, b = i * 1.3;
    mesh.positions.push_back({200.0 * std::cos(a), 150.0 * std::sin(b), 10.0 * i});
    // These products are the spherical form of a unit vector, so the input normals have length 1
    // up to float rounding.
    const double n[3] = {std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)};
    mesh.normals.push_back({float(n[0]), float(n[1]), float(n[2])});
  }
  // Twenty vertices give 18 overlapping triangles. Their shape does not matter here; just the
  // vertex sections are read.
  for (uint32_t i = 0; i + 2 < 20; ++i) mesh.faces.push_back({i, i + 1, i + 2});
  const KVT::Vec3 origin = enuToUtm.transformOrKeep({0, 0, 0});
  const Built b = build(mesh, 1, enuToUtm, origin);
  ASSERT_TRUE(b.ok) << b.err;
  const std::vector<std::uint8_t>& buffer = geometryBuffer(b);
  for (size_t j = 0; j < mesh.positions.size(); ++j) {
    // The normal carried by the map's derivative (central differences over 20 cm).
    const auto& p = mesh.positions[j];
    const auto& n = mesh.normals[j];
    // The builder takes one step of a whole normal length to one side. A shorter step to both
    // sides gives a reference found in a different way.
    const double h = 0.1;
    const KVT::Vec3 ahead =
        enuToUtm.transformOrKeep({p[0] + h * n[0], p[1] + h * n[1], p[2] + h * n[2]});
    const KVT::Vec3 behind =
        enuToUtm.transformOrKeep({p[0] - h * n[0], p[1] - h * n[1], p[2] - h * n[2]});
    KVT::Vec3 reference{ahead[0] - behind[0], ahead[1] - behind[1], ahead[2] - behind[2]};
    const double length = std::sqrt(reference[0] * reference[0] + reference[1] * reference[1] +
                                    reference[2] * reference[2]);
    double squared = 0;
    for (int a = 0; a < 3; ++a) {
      // The normals begin behind the 20 positions, at byte 240, with 12 bytes for each.
      const double written = floatAt(buffer, 12 * mesh.positions.size() + 12 * j + 4 * a);
      EXPECT_NEAR(written, reference[a] / length, 1e-6) << j << " " << a;
      squared += written * written;
    }
    EXPECT_NEAR(std::sqrt(squared), 1.0, 1e-6);
    // Positions are relative to the origin.
    const KVT::Vec3 q = enuToUtm.transformOrKeep({p[0], p[1], p[2]});
    // The expected value is formed in doubles and the written one is float32, hence the tolerance
    // of a millimetre.
    EXPECT_NEAR(floatAt(buffer, 12 * j), q[0] - origin[0], 1e-3);
  }
}

TEST(BuildI3SGeometry, ANodeFrameGivesTheBufferOfItsTransformationAndOrigin) {
  auto enuToUtm = std::make_shared<KVT::SRSTransformation>("ENU:48.85,2.35", "EPSG:32631");
  // Without this check a transformation that failed to set up could pass unnoticed, since both
  // sides of the comparison would use it.
  ASSERT_TRUE(enuToUtm->isNonIdentity());
  const KVT::Vec3 centre = enuToUtm->transformOrKeep({10.5, 20.5, 30});
  // Pairs a frame with the transformation and origin it should stand for, so one loop can feed
  // both overloads.
  struct Case {
    std::string name;
    I3SNodeFrame frame;
    const KVT::SRSTransformation* transformation;
    KVT::Vec3 origin;
  };
  const KVT::SRSTransformation identity;
  // A default frame must act like the identity with a zero origin, and a frame with a null
  // transformation must still subtract its origin.
  const std::vector<Case> cases = {
      {"no frame", I3SNodeFrame(), &identity, {0, 0, 0}},
      {"origin only", I3SNodeFrame(nullptr, {10, 20, 30}), &identity, {10, 20, 30}},
      {"local to UTM", I3SNodeFrame(enuToUtm, centre), enuToUtm.get(), centre},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The overload with an explicit transformation and origin, checked by the tests above,
    // provides the reference.
    const Built expected = build(square(), 7, *c.transformation, c.origin);
    ASSERT_TRUE(expected.ok) << expected.err;
    Built b;
    b.feature.id = b.shared.nodeId = b.registry.nodeId = 7;
    const lvx::testing::Printed printed = lvx::testing::capture(
        [&] { return buildI3SGeometry(square(), c.frame, b.feature, b.shared, b.registry); });
    ASSERT_TRUE(printed.ok) << printed.err;
    EXPECT_EQ(geometryBuffer(b), geometryBuffer(expected));
    EXPECT_EQ(b.feature.position, expected.feature.position);
    EXPECT_EQ(b.feature.mbb, expected.feature.mbb);
  }
  // The frame's positions are small around the node centre, not map coordinates.
  Built b;
  b.feature.id = b.shared.nodeId = b.registry.nodeId = 7;
  ASSERT_TRUE(lvx::testing::capture([&] {
                return buildI3SGeometry(square(), I3SNodeFrame(enuToUtm, centre), b.feature,
                                        b.shared, b.registry);
              }).ok);
  // The first vertex lies about half a unit from the centre on the horizontal axes, while its UTM
  // coordinates run to hundreds of thousands and more.
  for (int a = 0; a < 3; ++a) EXPECT_LT(std::abs(floatAt(geometryBuffer(b), 4 * a)), 2.0f);
}

TEST(BuildI3SGeometry, MeshesThatDoNotHoldTogetherChangeNothing) {
  struct Case {
    std::string name;
    // Applied to a fresh square, so each case breaks one thing and the expected line can be traced
    // to one check.
    std::function<void(KVT::Mesh&)> damage;
    std::string line;
  };
  const std::string error = "Error in input file : ";
  // Index cases use the first value out of range: 4 for four vertices or coordinates, 1 for a
  // single material. The quad keeps the number of faces, so the list comparison passes and the
  // triangle check answers.
  const Case cases[] = {
      {"uv lists", [](KVT::Mesh& m) { m.faceUVs.pop_back(); },
       error + "not the same number of vertex, uv and material index.\n"},
      {"material list", [](KVT::Mesh& m) { m.faceMaterials.clear(); },
       error + "not the same number of vertex, uv and material index.\n"},
      {"normals", [](KVT::Mesh& m) { m.normals.pop_back(); },
       error + "not the same number of vertex and normal.\n"},
      {"quad", [](KVT::Mesh& m) { m.faces[1].push_back(1); },
       error + "a face is not a triangle.\n"},
      {"vertex index", [](KVT::Mesh& m) { m.faces[1][2] = 4; },
       error + "vertex index out of range.\n"},
      {"uv index", [](KVT::Mesh& m) { m.faceUVs[0][1] = 4; }, error + "uv index out of range.\n"},
      {"material index", [](KVT::Mesh& m) { m.faceMaterials[1] = 1; },
       error + "material index out of range.\n"},
      {"no uvs for a texture",
       [](KVT::Mesh& m) {
         // With no coordinates the comparison of list lengths is skipped. The mesh is refused
         // later, when the first textured face finds no coordinate indices.
         m.uvs.clear();
         m.faceUVs.clear();
       },
       error + "uv index out of range.\n"},
      {"0 x 0 texture",
       [](KVT::Mesh& m) {
         // The pixels go but the recorded size stays, so the material still counts as textured and
         // passes the mesh check. The encoder then refuses it, which is why this line lacks the
         // usual beginning.
         m.materials[0].texture = {};
         m.materials[0].textureWidth = 8;
       },
       "Cannot encode an image without pixels as JPEG\n"},
  };
  for (const Case& c : cases) {
    KVT::Mesh mesh = square();
    c.damage(mesh);
    const Built b = build(mesh);
    EXPECT_FALSE(b.ok) << c.name;
    EXPECT_EQ(b.err, c.line) << c.name;
    // This also covers the texture case, which fails after the index runs are built but before the
    // records are filled.
    EXPECT_TRUE(b.registry.attachments.empty()) << c.name;
    EXPECT_TRUE(b.shared.materialDefinitions.empty());
    EXPECT_TRUE(b.shared.textureDefinitions.empty());
    EXPECT_TRUE(b.feature.geometries.empty());
    EXPECT_TRUE(b.feature.attributes.empty());
  }
}

}  // namespace
