/*
 * Checks option declarations, the filling of defaults and the proposed systems and origins against
 * literal expected texts. The first tests build declaration trees and read them back; the later
 * ones pass small declaration trees with a ReconstructionFrame through the resolving functions.
 * Most cases sit in tables whose rows are named in the failure message. The tests share helpers
 * but no state, and error output is captured where a refusal or a warning is expected.
 */
#include "kernel/production/driver_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/capture.h"

namespace {

using KVT::ptree;
using MasterKernel::ReconstructionFrame;

// Gives (value, display name) pairs in tree order and skips the option's other children. An item
// that lacks either text makes get throw, which fails the test.
std::vector<std::pair<std::string, std::string>> items(const ptree& option) {
  std::vector<std::pair<std::string, std::string>> list;
  for (const auto& [key, child] : option) {
    if (key == "Item")
      list.emplace_back(child.get<std::string>("Value"), child.get<std::string>("Name"));
  }
  return list;
}

TEST(OptionSets, DeclareTheirOptionsInOrder) {
  ptree tree;
  MasterKernel::declareSrsOptions(tree);
  MasterKernel::declareUntexturedOptions(tree);
  MasterKernel::declareTextureOptions(tree);
  MasterKernel::declareTouchupOption(tree);
  // Brings LODSize along with LODType, so these five calls declare nine options.
  MasterKernel::declareLodTypeOption(tree);
  std::vector<std::string> names;
  // Reads the raw top-level keys, so an option declared under a second node of the same name would
  // show up as an extra entry.
  for (const auto& entry : tree) names.push_back(entry.first);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "SRS", "SRSOrigin", "KeepUntexturedFaces", "UntexturedFacesColor", "TextureEnabled",
                "TextureCompressionQuality", "TouchupEnabled", "LODSize", "LODType"}));
  // Defaults are compared as text, the form in which the tree holds them: true is "true" and 1.0
  // is "1".
  struct Case {
    const char* option;
    const char* type;
    const char* name;
    const char* defaultValue;
  };
  for (const Case& c :
       {Case{"SRS", "String", "Spatial Reference System", ""},
        Case{"SRSOrigin", "String", "Coordinates origin", ""},
        Case{"KeepUntexturedFaces", "Bool", "Keep untextured regions", "true"},
        Case{"UntexturedFacesColor", "String", "Color of untextured regions", "128 128 128"},
        Case{"TextureEnabled", "Bool", "Include texture maps", "true"},
        Case{"TextureCompressionQuality", "Int", "Texture compression quality", "75"},
        Case{"TouchupEnabled", "Bool", "3D model for retouching", "false"},
        Case{"LODSize", "Double", "Level of detail size", "1"},
        Case{"LODType", "String", "Type of level of detail", "Adaptive"}}) {
    SCOPED_TRACE(c.option);
    const ptree& option = tree.get_child(c.option);
    EXPECT_EQ(option.get<std::string>("Type"), c.type);
    EXPECT_EQ(option.get<std::string>("Name"), c.name);
    EXPECT_EQ(option.get<std::string>("Default"), c.defaultValue);
  }
  using Items = std::vector<std::pair<std::string, std::string>>;
  // The order counts as well as the content: the pairs must come back as they were appended.
  EXPECT_EQ(items(tree.get_child("TextureCompressionQuality")),
            (Items{{"100", "100% quality JPEG"},
                   {"90", "90% quality JPEG"},
                   {"75", "75% quality JPEG"},
                   {"50", "50% quality JPEG"}}));
  // The square roots are compared digit by digit, so a change in how doubles are turned into text
  // fails here even if the numbers stay nearly equal.
  EXPECT_EQ(items(tree.get_child("LODSize")), (Items{{"2", "XL"},
                                                     {"1.414213562373095", "Large"},
                                                     {"1", "Medium"},
                                                     {"0.7071067811865475", "Small"}}));
  EXPECT_EQ(items(tree.get_child("LODType")), (Items{{"None", "None"},
                                                     {"Unary", "Simple levels"},
                                                     {"Quadtree", "Quadtree"},
                                                     {"Octree", "Octree"},
                                                     {"Adaptive", "Adaptive tree"},
                                                     {"BingMaps", "Bing Maps Tile System"}}));
  // A further item is one more "Item" child, never merged with the others.
  tree.get_child("LODSize").add_child("Item", MasterKernel::makeOptionItem(0.5, "Tiny"));
  EXPECT_EQ(items(tree.get_child("LODSize")).size(), 5u);
}

TEST(ApplyOptionDefaults, FillsOnlyMissingOptionsAndWalksIntoGroups) {
  ptree declarations;
  KVT::writeChild(declarations, "A.Type", std::string("Int"));
  KVT::writeChild(declarations, "A.Default", 3);
  KVT::writeChild(declarations, "B.Type", std::string("String"));
  KVT::writeChild(declarations, "B.Default", std::string("b"));
  // Has a type but no default, to show that such an option is left out of the filled tree.
  KVT::writeChild(declarations, "NoDefault.Type", std::string("Bool"));
  KVT::writeChild(declarations, "G.Type", std::string("Group"));
  KVT::writeChild(declarations, "G.Name", std::string("A group"));
  KVT::writeChild(declarations, "G.Enabled.Type", std::string("Bool"));
  // The default is the opposite of the value stored below, so an overwritten member would be
  // noticed.
  KVT::writeChild(declarations, "G.Enabled.Default", false);
  KVT::writeChild(declarations, "P.Type", std::string("MultiPolygon2d"));
  // A default that is a subtree and not a single text, to check that its children are copied too.
  KVT::writeChild(declarations, "P.Default.Polygon2d.ExternalRing", std::string("0 0 1 0 1 1"));

  ptree options;
  options.put("B", "");  // present, even empty: stays
  options.put("G.Enabled", "true");
  MasterKernel::applyOptionDefaults("", declarations, options);
  EXPECT_EQ(options.get<std::string>("A"), "3");
  EXPECT_EQ(options.get<std::string>("B"), "");
  EXPECT_FALSE(options.get_child_optional("NoDefault"));
  EXPECT_EQ(options.get<std::string>("G.Enabled"), "true");
  // The group's display text belongs to the declaration and must not turn up as an option.
  EXPECT_FALSE(options.get_child_optional("G.Name"));
  EXPECT_EQ(options.get<std::string>("P.Polygon2d.ExternalRing"), "0 0 1 0 1 1");

  // The same declarations on an empty tree: B now takes its default because it is absent and not
  // merely empty, and the node for G is created on the way to its member.
  ptree empty;
  MasterKernel::applyOptionDefaults("", declarations, empty);
  EXPECT_EQ(empty.get<std::string>("G.Enabled"), "false");
  EXPECT_EQ(empty.get<std::string>("B"), "b");
}

TEST(RoundToStep, RoundsHalvesAwayFromZero) {
  struct Case {
    double v, step, expected;
  };
  // The rows cover halves on both sides of zero, zero itself and the fine step. In the last one,
  // -45.123455 / 0.00001 is nominally -4512345.5, a half that must go outwards to -45.12346.
  for (const Case& c :
       {Case{-0.5, 1, -1}, Case{0.5, 1, 1}, Case{2.5, 1, 3}, Case{-2.4, 1, -2}, Case{0.0, 1, 0},
        Case{6.987654321, 0.00001, 6.98765}, Case{-45.123455, 0.00001, -45.12346}}) {
    // A tolerance is needed because 0.00001 has no exact binary form, so the product with the step
    // may be off in its last digits.
    EXPECT_NEAR(MasterKernel::roundToStep(c.v, c.step), c.expected, 1e-12) << c.v;
  }
  // Negative zero must lose its sign, since roundToStep can return it.
  EXPECT_EQ(MasterKernel::originText({0.0, -0.0, 0.0}), "0,0,0");
  EXPECT_EQ(MasterKernel::originText({285153.0, 5042175.0, 0.0}), "285153,5042175,0");
  // One third shows the limit of ten significant digits, and 1e12 needs more than ten digits
  // before the point, so it switches to exponent form.
  EXPECT_EQ(MasterKernel::originText({1.0 / 3.0, -2.5, 1e12}), "0.3333333333,-2.5,1e+12");
}

TEST(SrsOriginText, RoundsByTheTargetUnits) {
  // Reference values from PROJ's cs2cs on the same points (the ENU frames sit at height 0).
  struct Case {
    const char* internal;
    const char* target;
    const char* expected;
  };
  // The ENU definition names latitude first, while the origin text has x first, so "ENU:45.5,6.25"
  // becomes "6.25,45.5,0" in degrees. The projected rows give whole metres, and a frame expressed
  // in itself has its origin at zero.
  for (const Case& c :
       {Case{"ENU:45.5,6.25", "EPSG:4326", "6.25,45.5,0"},
        Case{"ENU:45.123456789,6.987654321", "EPSG:4326", "6.98765,45.12346,0"},
        Case{"ENU:45.5,6.25", "EPSG:32632", "285153,5042175,0"},
        Case{"ENU:45.123456789,6.987654321", "EPSG:32632", "341737,4998635,0"},
        Case{"ENU:45.5,6.25", "ENU:45.5,6.25", "0,0,0"}, Case{"ENU:45.5,6.25", "", "0,0,0"}}) {
    EXPECT_EQ(MasterKernel::srsOriginText(c.internal, c.target), c.expected) << c.target;
  }
  // Refused systems give the origin 0,0,0 after the parser's line.
  for (const char* target : {"EPSG:999999", "PROJCS[\"broken\",GEOGCS["}) {
    // Starts empty, so the comparison with "0,0,0" also proves that the function returned a value.
    std::string origin;
    const auto printed = lvx::testing::capture(
        [&] { origin = MasterKernel::srsOriginText("ENU:45.5,6.25", target); });
    EXPECT_EQ(origin, "0,0,0") << target;
    EXPECT_NE(printed.err.find("Error"), std::string::npos) << printed.err;
  }
}

// Builds a new tree on each call, so a test may change its copy without affecting another.
ptree meshDeclarations() {
  ptree tree;
  MasterKernel::declareSrsOptions(tree);
  MasterKernel::declareLodTypeOption(tree);
  return tree;
}

TEST(ResolveOptionTree, FillsTheSystemAndItsOrigin) {
  const ReconstructionFrame georeferenced{true, "ENU:45.5,6.25"};
  // Has the same internal system as the frame above, so any difference in the results comes from
  // the flag alone.
  const ReconstructionFrame local{false, "ENU:45.5,6.25"};
  struct Case {
    const char* name;
    ReconstructionFrame frame;
    const char* storedSrs;     // null: absent
    const char* storedOrigin;  // null: absent
    const char* srs;
    const char* origin;
  };
  // In the first row both options are filled from the frame. In the second the stored system stays
  // and its empty origin is computed for it; in the third both stored values survive. In the last
  // the system stays empty, which leads to a zero origin.
  for (const Case& c :
       {Case{"internal frame", georeferenced, nullptr, nullptr, "ENU:45.5,6.25", "0,0,0"},
        Case{"projected", georeferenced, "EPSG:32632", "", "EPSG:32632", "285153,5042175,0"},
        Case{"stored origin stays", georeferenced, "EPSG:32632", "1,2,3", "EPSG:32632", "1,2,3"},
        Case{"not georeferenced", local, "", "", "", "0,0,0"}}) {
    SCOPED_TRACE(c.name);
    ptree options;
    // An absent option and one stored as empty text reach the filling by different ways, so the
    // table needs null as well as "".
    if (c.storedSrs) options.put("SRS", c.storedSrs);
    if (c.storedOrigin) options.put("SRSOrigin", c.storedOrigin);
    MasterKernel::resolveOptionTree(options, meshDeclarations(), c.frame);
    EXPECT_EQ(options.get<std::string>("SRS"), c.srs);
    EXPECT_EQ(options.get<std::string>("SRSOrigin"), c.origin);
    EXPECT_EQ(options.get<std::string>("LODType"), "Adaptive");
    // Resolving a resolved tree must change nothing, so a caller may do it again without harm.
    ptree again = options;
    MasterKernel::resolveOptionTree(again, meshDeclarations(), c.frame);
    EXPECT_EQ(again, options);
  }
  // A driver without the SRS options proposes none and adds none.
  ptree lodOnly;
  MasterKernel::declareLodSizeOption(lodOnly);
  EXPECT_EQ(MasterKernel::proposedSrs(lodOnly, georeferenced), "");
  ptree options;
  MasterKernel::resolveOptionTree(options, lodOnly, georeferenced);
  EXPECT_FALSE(options.get_child_optional("SRS"));
  EXPECT_FALSE(options.get_child_optional("SRSOrigin"));
  // A declared non-empty default wins over the internal frame.
  ptree fixed = meshDeclarations();
  // Changes the declaration and not the stored options, so the result shows which of two proposals
  // wins.
  fixed.get_child("SRS.Default").put_value("EPSG:4326");
  EXPECT_EQ(MasterKernel::proposedSrs(fixed, georeferenced), "EPSG:4326");
}

TEST(DefaultOptionValue, ProposesForTheCurrentSystem) {
  const ReconstructionFrame frame{true, "ENU:45.5,6.25"};
  ptree stored;
  stored.put("SRS", "EPSG:4326");
  stored.put("SRSOrigin", "9,9,9");  // ignored: the proposal is for the current SRS
  // Both stored values matter here: the system selects the target, while "9,9,9" must not come
  // back.
  ptree value = MasterKernel::defaultOptionValue("SRSOrigin", meshDeclarations(), stored, frame);
  EXPECT_EQ(value.data(), "6.25,45.5,0");
  // The result is a bare value without children, ready to be put in place as an option's node.
  EXPECT_TRUE(value.empty());
  // The stored EPSG:4326 has no effect: for any option but the origin, the proposal is made from
  // an empty tree.
  EXPECT_EQ(MasterKernel::defaultOptionValue("SRS", meshDeclarations(), stored, frame).data(),
            "ENU:45.5,6.25");
  EXPECT_EQ(MasterKernel::defaultOptionValue("LODSize", meshDeclarations(), stored, frame).data(),
            "1");
  ptree undeclared;
  // Filled beforehand so that the check below fails unless the call replaces it with an empty
  // tree.
  undeclared.put_value("stale");
  const auto printed = lvx::testing::capture([&] {
    undeclared = MasterKernel::defaultOptionValue("Undeclared", meshDeclarations(), stored, frame);
  });
  EXPECT_TRUE(undeclared.empty() && undeclared.data().empty());
  EXPECT_NE(printed.err.find("Warning: "), std::string::npos);
}

}  // namespace
