/*
 * Checks the small helpers shared by the scene layer exports against fixed values: accepted
 * coordinate system codes, names and defaults, node paths, Base64, bounding spheres, float packing
 * and level scales. The tests share no state, so they can run in any order. Helpers that print are
 * run through a capture that hands back the result with the text of both streams, and the others
 * are compared directly. Edge values sit next to ordinary ones, so a limit that moves by one shows
 * up as a failure.
 */
#include "importexport/i3s/export_utils.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/little_endian.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "testing/capture.h"

using namespace lvx::i3s;

namespace {

TEST(CheckI3SEPSG, AcceptedCodesAndTheirLines) {
  const std::string warning = "Warning: EPSG:2154 is not within I3S specifications.\n";
  // Builds the whole expected line, newline included, because the error stream is compared as
  // exact text.
  auto refused = [](int code) {
    return "Error: EPSG:" + std::to_string(code) + " is not allowed for Indexed I3S scene.\n";
  };
  struct Case {
    int code;
    bool accepted;
    std::string line;
  };
  // Both ends of each UTM range appear with the code just outside it, such as 32660 accepted and
  // 32661 refused. 32662 stands alone between two refused neighbours.
  const Case cases[] = {
      {4326, true, ""},
      {3857, true, ""},
      {32601, true, ""},
      {32660, true, ""},
      {32662, true, ""},
      {32701, true, ""},
      {32760, true, ""},
      {2154, true, warning},
      {32600, false, refused(32600)},
      {32661, false, refused(32661)},
      {32663, false, refused(32663)},
      {32700, false, refused(32700)},
      {32761, false, refused(32761)},
      {0, false, refused(0)},
      {27700, false, refused(27700)},
      {-4326, false, refused(-4326)},
  };
  for (const Case& c : cases) {
    const lvx::testing::Printed printed =
        lvx::testing::capture([&] { return checkI3SEPSG(c.code); });
    EXPECT_EQ(printed.ok, c.accepted) << c.code;
    EXPECT_EQ(printed.err, c.line) << c.code;
    EXPECT_EQ(printed.out, "");
  }
}

TEST(I3SNames, LayerNameAndDefaultMaterial) {
  EXPECT_EQ(i3sLayerName(), "LVXModel");
  const I3SMaterialDefinition material;
  EXPECT_EQ(material.name, "Standard_Material");
  EXPECT_EQ(material.type, "standard");
  EXPECT_FALSE(material.vertexColors);
  EXPECT_EQ(material.reflectivity, 0.0);
  EXPECT_EQ(material.transparency, 1.0);
  EXPECT_EQ(material.ambient, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(material.diffuse, (std::array<double, 3>{1, 1, 1}));
  for (double s : material.specular) EXPECT_DOUBLE_EQ(s, 0.09803921568627451);
  EXPECT_EQ(material.shininess, 1.0);
  EXPECT_EQ(material.renderMode, "solid");
}

TEST(I3SNodePath, OneComponentPerByte) {
  const std::filesystem::path path = i3sNodePath("012");
  EXPECT_EQ(std::vector<std::filesystem::path>(path.begin(), path.end()),
            (std::vector<std::filesystem::path>{"1", "2", "3"}));
  EXPECT_EQ(i3sNodePath("7"), std::filesystem::path("8"));
  EXPECT_TRUE(i3sNodePath("").empty());
  // '.' + 1 is the separator, 0xFF + 1 is zero: no component can hold them.
  EXPECT_THROW(i3sNodePath("1."), std::invalid_argument);
  EXPECT_THROW(i3sNodePath("\xff"), std::invalid_argument);
}

TEST(EncodeBase64, Rfc4648Vectors) {
  // Lengths 0 to 6 go through each padding state twice: one byte left over gives "==", two give
  // "=". The bytes FB FF reach values 62 and 63, hence '+' and '/'.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(encodeBase64(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           std::uint32_t(bytes.size())),
              text)
        << bytes;
  EXPECT_EQ(encodeBase64(nullptr, 0), "");
}

TEST(BoundingSphere, CentreCarriedRadiusKept) {
  const KVT::SRSTransformation identity;
  // The diagonal of a 2 x 2 x 1 box is sqrt(4 + 4 + 1) = 3, so the radius is 1.5.
  const I3SSphere sphere = boundingSphere(KVT::makeBox3(0, 0, 0, 2, 2, 1), identity);
  EXPECT_EQ(sphere, (I3SSphere{1.0, 1.0, 0.5, 1.5}));

  // A UTM box: its centre goes to degrees, its radius stays in metres.
  KVT::SRSTransformation toWgs84;
  ASSERT_TRUE(toWgs84.set(KVT::SRS("EPSG:32631"), KVT::wgs84SRS()));
  // Sides of 300, 400 and 0 give a diagonal of 500 and a radius of 250. Easting 500000 is the
  // central meridian of zone 31, 3 degrees east.
  const KVT::Box3 box = KVT::makeBox3(500000, 5000000, 100, 500300, 5000400, 100);
  const I3SSphere geographic = boundingSphere(box, toWgs84);
  EXPECT_NEAR(geographic[0], 3.0, 0.01);
  EXPECT_NEAR(geographic[1], 45.15, 0.01);
  EXPECT_NEAR(geographic[2], 100.0, 1e-6);
  EXPECT_DOUBLE_EQ(geographic[3], 250.0);
}

TEST(AppendFloat32Triples, LittleEndianFloatsFromTheOffset) {
  // Four guard bytes stand on each side of the 24 that two triples take.
  std::vector<std::uint8_t> buffer(4 + 24 + 4, 0xAA);
  std::uint32_t offset = 4;
  appendFloat32Triples(offset, {{1.0, -2.5, 3.25}, {1e10, 0.1, -0.0}}, buffer);
  EXPECT_EQ(offset, 28u);
  const float expected[] = {1.0f, -2.5f, 3.25f, 1e10f, 0.1f, -0.0f};
  for (int i = 0; i < 6; ++i) {
    const float value = KVT::decodeLittleEndian<float>(buffer.data() + 4 + 4 * i);
    // Comparing bytes tells -0.0 from 0.0, which == would not.
    EXPECT_EQ(std::memcmp(&value, &expected[i], 4), 0) << i;
  }
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(buffer[28], 0xAA);
  // Four bytes remain but a triple needs twelve, and the failed call must leave the offset alone.
  EXPECT_THROW(appendFloat32Triples(offset, {{0, 0, 0}}, buffer), std::out_of_range);
  EXPECT_EQ(offset, 28u);
}

TEST(LevelScale, PowersOfTwo) {
  const std::pair<int, double> cases[] = {
      {16, 1.0}, {17, 0.5}, {0, 65536.0}, {20, 0.0625}, {-1, 131072.0}};
  for (const auto& [level, scale] : cases) EXPECT_EQ(levelScale(level), scale) << level;
}

}  // namespace
