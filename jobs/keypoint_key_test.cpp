/*
 * Pins the key text character by character, since a changed space or digit already makes another
 * key.
 */
#include "jobs/keypoint_key.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using lvx::jobs::ExtractKeysParams;
using lvx::jobs::keypointExtractionOptions;
using lvx::jobs::keypointKeyExtra;
using MasterKernel::KeyPointsDensity;

TEST(KeypointKey, ExtractionOptionsInTheirOrder) {
  ExtractKeysParams group;
  // The options are set as num2, thres1, num1 but expected as num1, num2, thres1: the order of the
  // setter calls must not reach the key.
  group.setInt("num2", 7);
  group.setDouble("thres1", 0.25);
  group.setInt("num1", 3);
  // An absent group and an empty one both add no option text, and the last row shows that a
  // lower-case "aerial" gets no --auto_TR.
  const struct {
    std::optional<ExtractKeysParams> group;
    std::string blockType;
    KeyPointsDensity density;
    std::string expected;
  } cases[] = {
      {std::nullopt, "Terrestrial", KeyPointsDensity::Normal, ""},
      {ExtractKeysParams(), "Aerial", KeyPointsDensity::Normal, " --auto_TR"},
      {std::nullopt, "", KeyPointsDensity::High, " --keypoints_density high"},
      {group, "Aerial", KeyPointsDensity::High,
       " --num1 3 --num2 7 --thres1 0.25 --auto_TR --keypoints_density high"},
      {group, "aerial", KeyPointsDensity::Normal, " --num1 3 --num2 7 --thres1 0.25"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keypointExtractionOptions(c.group, c.blockType, c.density), c.expected) << c.expected;
}

TEST(KeypointKey, MaskKeyThenDownsamplingRate) {
  const std::string mask(64, 'A');
  EXPECT_EQ(keypointKeyExtra("", "", std::nullopt), "");
  EXPECT_EQ(keypointKeyExtra(" --auto_TR", mask, std::nullopt), " --auto_TR" + mask);
  EXPECT_EQ(keypointKeyExtra(" --auto_TR", mask, 0.5),
            " --auto_TR" + mask + "-photo_downsampling=0.5");
  // Every digit of the rate counts: two rates that differ in the last bit give two keys.
  const double rate = 0.1;
  // The adjacent double above 0.1 prints as 0.10000000000000002 with 17 digits; with 16, both
  // rates would print as 0.1 and share a key.
  const double next = std::nextafter(rate, 1.0);
  EXPECT_EQ(keypointKeyExtra("", "", rate), "-photo_downsampling=0.10000000000000001");
  EXPECT_NE(keypointKeyExtra("", "", rate), keypointKeyExtra("", "", next));
}

}  // namespace
