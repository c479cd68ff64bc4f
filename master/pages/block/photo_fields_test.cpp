/*
 * Checks the text conversions on plain values, without a widget. Tables list accepted and refused
 * spellings, and the size checks sit on both sides of the unit limits.
 */
#include "master/pages/block/photo_fields.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lvx::master {
namespace {

TEST(PhotoFields, LengthsAcceptOnlyFinitePositiveMillimetres) {
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {{"24", 24},    {"24mm", 24}, {"24 mm", 24}, {" 5.6 mm ", 5.6},
               {"24 MM", {}}, {"inf", {}},  {"nan", {}},   {"-5", {}},
               {"0", {}},     {"abc", {}},  {"", {}},      {"1e-3", 1e-3}};
  for (const auto& c : cases) EXPECT_EQ(readPositiveLength(c.text), c.expected) << c.text;
}

TEST(PhotoFields, RotationTextRoundTripsAndRejectsMalformedTexts) {
  const RotationReading identity = readRotation("[1;0;0;0;1;0;0;0;1]");
  ASSERT_TRUE(identity.valid);
  EXPECT_EQ(identity.rotation, KVT::Matrix_3::identity());
  EXPECT_EQ(readRotation("[1; 0; 0; 0; 1; 0; 0; 0; 1]").rotation, KVT::Matrix_3::identity());

  const KVT::Matrix_3 m(std::array<double, 9>{0.1, -0.2, 0.3, 0.4, 0.5, -0.6, 0.7, 0.8, 0.9});
  EXPECT_EQ(rotationText(m),
            "[0.100000; -0.200000; 0.300000; 0.400000; 0.500000; -0.600000; 0.700000; 0.800000; "
            "0.900000]");
  // Exact equality holds because these elements have one decimal and survive the six that are
  // written; 1/3 would come back rounded.
  EXPECT_EQ(readRotation(rotationText(m)).rotation, m);

  const RotationReading empty = readRotation("");
  EXPECT_TRUE(empty.valid);
  EXPECT_FALSE(empty.rotation);
  // In turn: no brackets, eight elements, ten elements, a letter, an infinity, a lone bracket and
  // empty brackets. The last splits into one empty part, not nine.
  for (const char* bad : {"1;0;0;0;1;0;0;0;1", "[1;0;0;0;1;0;0;0]", "[1;0;0;0;1;0;0;0;1;0]",
                          "[1;0;0;0;x;0;0;0;1]", "[1;0;0;0;inf;0;0;0;1]", "[", "[]"}) {
    const RotationReading reading = readRotation(bad);
    EXPECT_FALSE(reading.valid) << bad;
    EXPECT_FALSE(reading.rotation) << bad;
  }
}

TEST(PhotoFields, FileSizesAndCameraNames) {
  EXPECT_EQ(fileSizeText(1048577), "1 MB");
  // The limits are exclusive: 1048576 is not above the MB limit, so it is shown as 1048576 / 1024
  // = 1024 KB.
  EXPECT_EQ(fileSizeText(1048576), "1024 KB");
  EXPECT_EQ(fileSizeText(1025), "1 KB");
  EXPECT_EQ(fileSizeText(1024), "1024 B");
  EXPECT_EQ(fileSizeText(1), "1 B");
  EXPECT_EQ(fileSizeText(0), "");

  EXPECT_EQ(cameraText("ACME", "acme X100"), "acme X100");
  EXPECT_EQ(cameraText("ACME", "X100"), "ACME X100");
  EXPECT_EQ(cameraText("", "X100"), "X100");
  EXPECT_EQ(cameraText("ACME", ""), "ACME");

  EXPECT_EQ(sixDigits(4.5), "4.5");
  EXPECT_EQ(sixDigits(2832), "2832");
  // Seven digits do not fit into six, so the value is rounded and written with an exponent.
  EXPECT_EQ(sixDigits(1234567), "1.23457e+06");
}

}  // namespace
}  // namespace lvx::master
