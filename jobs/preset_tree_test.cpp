/*
 * Pins the exact listing of a parameter tree and the rules by which one tree is laid over another.
 * Each test builds its trees from dotted paths with the helper below and compares whole results.
 */
#include "jobs/preset_tree.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/capture.h"

namespace {

using KVT::ptree;

// The add call creates missing parents and appends a leaf, so "A.x" and "A.y" share one group A.
ptree tree(std::initializer_list<std::pair<const char*, const char*>> leaves) {
  ptree t;
  for (const auto& [key, value] : leaves) t.add(key, value);
  return t;
}

TEST(PresetTree, PrintListsGroupsAndOptionsWithoutAttributes) {
  const ptree t = tree({{"<xmlattr>.version", "1"},
                        {"A.<xmlattr>.version", "1"},
                        {"A.x", "1"},
                        {"A.y", "2"},
                        {"Description", "fine"}});
  // The one-argument form writes to the standard output, hence the capture.
  const auto printed = lvx::testing::capture([&] { KVT::printPropertyTree(t); });
  EXPECT_EQ(printed.out, "-A\n    x: 1\n    y: 2\n-Description\n\n");
  std::ostringstream empty;
  KVT::printPropertyTree(ptree(), empty);
  EXPECT_EQ(empty.str(), "\n");
}

TEST(PresetTree, MergeLaysTheOverlayOverTheBase) {
  const ptree base = tree({{"<xmlattr>.version", "1"}, {"A.x", "1"}, {"A.y", "2"}});
  const ptree overlay =
      tree({{"<xmlattr>.version", "7"}, {"A.<xmlattr>.version", "7"}, {"A.y", "3"}, {"B.z", "4"}});
  const ptree merged = KVT::mergePresetTree(base, overlay);
  // The versions stay out of the overlay: the root keeps 1 and A gets none.
  EXPECT_EQ(merged, tree({{"<xmlattr>.version", "1"}, {"A.x", "1"}, {"A.y", "3"}, {"B.z", "4"}}));
  // An overlay group without options still makes the group present.
  const ptree withEmpty = KVT::mergePresetTree(base, tree({{"C.<xmlattr>.version", "1"}}));
  ASSERT_TRUE(withEmpty.get_child_optional("C"));
  EXPECT_TRUE(withEmpty.get_child("C").empty());
  // Repeated keys: the first one is replaced, the later ones stay.
  ptree twice = base;
  // Appends a second y beside the first, where put would overwrite it; A now holds 2 and 9.
  twice.add("A.y", "9");
  const ptree replaced = KVT::mergePresetTree(twice, overlay);
  std::string ys;
  for (const auto& [key, value] : replaced.get_child("A"))
    if (key == "y") ys += value.data();
  // The first y went from 2 to 3 and the 9 stayed, which joins to "39".
  EXPECT_EQ(ys, "39");
}

}  // namespace
