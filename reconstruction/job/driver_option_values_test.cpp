/*
 * Runs accepted and refused words through both parsers and checks the returned flag together with
 * the integer left behind.
 */
#include "reconstruction/job/driver_option_values.h"

#include <gtest/gtest.h>

namespace {

using lvx::reconstruction::parseLODType;
using lvx::reconstruction::parseTextureCompression;

TEST(DriverOptionValues, LODTypes) {
  const struct {
    const char* text;
    int type;  // -1: refused
  } cases[] = {{"None", 0},  {"Quadtree", 1}, {"Octree", 2},    {"Adaptive", 3},
               {"Unary", 4}, {"BingMaps", 5}, {"quadtree", -1}, {"Quadtree ", -1},
               {"Quad", -1}, {"", -1},        {"Bingmaps", -1}};
  for (const auto& c : cases) {
    // 99 is no type in the table, so a write on refusal shows up: "quadtree" must return false and
    // leave 99 in place.
    int type = 99;
    EXPECT_EQ(parseLODType(c.text, type), c.type >= 0) << c.text;
    EXPECT_EQ(type, c.type >= 0 ? c.type : 99) << c.text;
  }
}

TEST(DriverOptionValues, MeshCompressions) {
  const struct {
    const char* text;
    // Here too -1 marks a refused word and is not a value to expect in `mode`.
    int mode;
  } cases[] = {{"none", 0}, {"lossless", 1}, {"lossy", 2}, {"Lossy", -1}, {"", -1}, {"lossy2", -1}};
  for (const auto& c : cases) {
    int mode = 99;
    EXPECT_EQ(parseTextureCompression(c.text, mode), c.mode >= 0) << c.text;
    EXPECT_EQ(mode, c.mode >= 0 ? c.mode : 99) << c.text;
  }
}

}  // namespace
