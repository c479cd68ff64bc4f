#include "jobs/command_line_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "jobs/at_params.h"
#include "jobs/recons_params.h"
#include "testing/locale.h"

using namespace lvx::jobs;

namespace {

using KVT::CommandLineOptions;
using KVT::ptree;

std::string xmlOf(const CommandLineOptions& bag) {
  ptree tree;
  bag.save(tree.add_child("Bag", ptree()));
  std::ostringstream out;
  KVT::writePropertyTreeXml(out, tree);
  return out.str();
}

ptree elementWith(const std::string& key, const std::string& text) {
  ptree node;
  node.add(key, text);
  return node;
}

TEST(CommandLineOptions, WorkedExampleRendersWithTheSharedBagAndExclusions) {
  ExtractCloudParams cloud;
  cloud.setBool("gray", true);
  cloud.setInt("mipmap", 2);
  cloud.setDouble("threshold", 0.5);
  SharedReconsParams shared;
  shared.setBool("double", true);
  EXPECT_EQ(cloud.toCommandLine(&shared), " --double --gray --mipmap 2 --threshold 0.5");
  EXPECT_EQ(cloud.toCommandLine(&shared, {"mipmap"}), " --double --gray --threshold 0.5");
  // Without a shared bag, or with one that leaves the option unset, the shared option is absent.
  EXPECT_EQ(cloud.toCommandLine(), " --gray --mipmap 2 --threshold 0.5");
  EXPECT_EQ(cloud.toCommandLine(&cloud), " --gray --mipmap 2 --threshold 0.5");
  EXPECT_EQ(cloud.optionText("double", &shared), " --double");
  EXPECT_EQ(cloud.optionText("nothing", &shared), "");
  EXPECT_EQ(cloud.toCommandLine(&shared, {"no_such_name", "double"}),
            " --gray --mipmap 2 --threshold 0.5");
}

TEST(CommandLineOptions, RenderingFollowsKindAndNameOrder) {
  ExtractKeysParams keys;
  EXPECT_EQ(keys.toCommandLine(), "");
  keys.setInt("num2", 5);
  keys.setInt("num1", -3);
  keys.setDouble("thres1", 0.1234567);
  keys.setDouble("thres2", 1e-7);
  EXPECT_EQ(keys.toCommandLine(), " --num1 -3 --num2 5 --thres1 0.123457 --thres2 1e-07");

  ExportMeshParams mesh;
  mesh.setBool("normals", false);
  mesh.setString("compression", "");
  EXPECT_EQ(mesh.toCommandLine(), " --compression ");
  mesh.setString("compression", "lossy fast");
  EXPECT_EQ(mesh.toCommandLine(), " --compression lossy fast");
  mesh.setBool("normals", true);
  EXPECT_EQ(mesh.optionText("normals", nullptr), " --normals");
}

TEST(CommandLineOptions, RenderingIgnoresTheUserLocale) {
  const lvx::testing::CommaDecimalLocale commas;
  ExtractKeysParams keys;
  keys.setDouble("thres1", 1234.5);
  keys.setInt("num1", 1234567);
  EXPECT_EQ(keys.toCommandLine(), " --num1 1234567 --thres1 1234.5");
  EXPECT_NE(xmlOf(keys).find("<thres1>1234.5</thres1>"), std::string::npos);
}

TEST(CommandLineOptions, SaveWritesVersionAndSetOptionsInNameOrder) {
  ExportMeshParams mesh;
  EXPECT_EQ(xmlOf(mesh), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Bag version=\"1\"/>\n");
  mesh.setString("compression", " a b ");
  mesh.setDouble("tolerance", 0.12345678901234567);
  mesh.setBool("normals", false);
  mesh.setInt("mipmap", -4);
  EXPECT_EQ(xmlOf(mesh),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<Bag version=\"1\">\n"
            "\t<compression> a b </compression>\n"
            "\t<mipmap>-4</mipmap>\n"
            "\t<normals>false</normals>\n"
            "\t<tolerance>0.1234567890123457</tolerance>\n"
            "</Bag>\n");
}

TEST(CommandLineOptions, SaveAndLoadRoundTripEveryKind) {
  ExportMeshParams mesh;
  mesh.setString("compression", "");
  mesh.setDouble("tex_smooth", 2.5);
  mesh.setBool("normals", false);
  ptree node;
  mesh.save(node);
  ExportMeshParams loaded;
  loaded.setInt("mipmap", 9);  // cleared: the element has no such child
  ASSERT_TRUE(loaded.load(node));
  EXPECT_EQ(loaded, mesh);
  EXPECT_EQ(loaded.stringValue("compression"), "");
  EXPECT_EQ(loaded.boolValue("normals"), false);
  EXPECT_FALSE(loaded.intValue("mipmap"));
  // A false flag is set: it is not equal to an unset one, though both render as nothing.
  ExportMeshParams unset = mesh;
  unset.setBool("normals", std::nullopt);
  EXPECT_NE(unset, mesh);
  EXPECT_EQ(unset.toCommandLine(), mesh.toCommandLine());
  // A real needing 17 digits comes back within the 16 stored.
  mesh.setDouble("tolerance", 0.1 + 0.2);
  ptree again;
  mesh.save(again);
  ASSERT_TRUE(loaded.load(again));
  EXPECT_NEAR(*loaded.doubleValue("tolerance"), 0.1 + 0.2, 1e-16);
}

TEST(CommandLineOptions, LoadConvertsWholeTextsOrLeavesUnset) {
  struct Case {
    const char* key;
    const char* text;
    const char* rendered;  // the option's text after loading; empty when unset or false
    bool set;
  };
  const Case cases[] = {
      {"normals", "1", " --normals", true},
      {"normals", "0", "", true},
      {"normals", " true\n", " --normals", true},
      {"normals", "false", "", true},
      {"normals", "yes", "", false},
      {"normals", "2", "", false},
      {"mipmap", " 7 ", " --mipmap 7", true},
      {"mipmap", "2.5", "", false},
      {"mipmap", "12abc", "", false},
      {"mipmap", "2147483648", "", false},
      {"mipmap", "-2147483648", " --mipmap -2147483648", true},
      {"mipmap", "", "", false},
      {"tolerance", "2.5e-3", " --tolerance 0.0025", true},
      {"tolerance", " -4 ", " --tolerance -4", true},
      {"tolerance", "nan", "", false},
      {"tolerance", "inf", "", false},
      {"tolerance", "1e999", "", false},
      {"tolerance", "0x10", "", false},
      {"tolerance", "1,5", "", false},
      {"compression", "", " --compression ", true},
      {"compression", " two words ", " --compression  two words ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    ExportMeshParams mesh;
    ASSERT_TRUE(mesh.load(elementWith(c.key, c.text)));
    EXPECT_EQ(mesh.optionText(c.key, nullptr), c.rendered);
    ExportMeshParams empty;
    EXPECT_EQ(mesh == empty, !c.set);
  }
}

TEST(CommandLineOptions, TheFirstOfRepeatedChildrenWins) {
  ptree node;
  node.add("num1", "x");  // the first one decides, even when it does not convert
  for (int i = 0; i < 10000; ++i) node.add("num2", std::to_string(i));
  node.add("num1", "4");
  node.add("<xmlattr>.version", "99");
  node.add("unknown", "1");
  ExtractKeysParams keys;
  ASSERT_TRUE(keys.load(node));
  EXPECT_EQ(keys.toCommandLine(), " --num2 0");
}

TEST(CommandLineOptions, SharedOptionsAreNeverStoredNorRead) {
  FinishMeshParams finish;
  ptree node;
  node.add("tex_size", "4096");
  ASSERT_TRUE(finish.load(node));
  EXPECT_EQ(finish, FinishMeshParams());
  ptree saved;
  finish.save(saved);
  EXPECT_EQ(saved.size(), 1u);  // the version attribute only
  SharedReconsParams shared;
  shared.setInt("tex_size", 4096);
  EXPECT_EQ(finish.toCommandLine(&shared), " --tex_size 4096");
}

TEST(CommandLineOptions, EqualityAndDeepCopies) {
  ExtractKeysParams a;
  a.setDouble("thres1", std::numeric_limits<double>::quiet_NaN());
  EXPECT_NE(a, a);  // a NaN value is never equal
  a.setDouble("thres1", 0.5);
  ExtractKeysParams b = a;
  EXPECT_EQ(a, b);
  b.setDouble("thres1", 0.25);
  EXPECT_EQ(a.doubleValue("thres1"), 0.5);
  a = a;
  EXPECT_EQ(a.doubleValue("thres1"), 0.5);
}

TEST(CommandLineOptions, ATableWithoutNamesStoresOnlyItsVersion) {
  static const KVT::OptionNameTable kEmpty = {};
  const CommandLineOptions bag(kEmpty);
  EXPECT_TRUE(bag.names().empty());
  EXPECT_EQ(bag.toCommandLine(), "");
  EXPECT_EQ(xmlOf(bag), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Bag version=\"1\"/>\n");
}

TEST(CommandLineOptions, CallerMistakesThrow) {
  static const KVT::OptionNameTable kTwice = {{"a"}, {"a"}, {}, {}, {}};
  EXPECT_THROW(CommandLineOptions{kTwice}, std::invalid_argument);
  ExtractKeysParams keys;
  EXPECT_THROW(keys.setBool("num1", true), std::invalid_argument);
  EXPECT_THROW(keys.intValue("nothing"), std::invalid_argument);
  ExtractCloudParams cloud;
  EXPECT_THROW(cloud.boolValue("double"), std::invalid_argument);  // Shared holds no value
}

TEST(CommandLineOptions, ReadOptionalStringKeepsTheTextAsItIs) {
  ptree node;
  node.add("A.Text", "  spaced  ");
  std::optional<std::string> text = "old";
  KVT::readOptionalString(node, "A.Text", text);
  EXPECT_EQ(text, "  spaced  ");
  KVT::readOptionalString(node, "A.None", text);
  EXPECT_FALSE(text);
}

}  // namespace

// The worker's reads: an unknown name or another kind gives no value instead of an exception.
TEST(CommandLineOptions, TypedReadsGiveNothingForAnotherKind) {
  RefineMeshParams refine;
  refine.setInt("min_mipmap", -1);
  refine.setDouble("subdivide", 7.5);
  struct Case {
    const char* name;
    std::optional<int> asInt;
    std::optional<double> asDouble;
  } cases[] = {
      {"min_mipmap", -1, std::nullopt},
      {"subdivide", std::nullopt, 7.5},
      {"max_mipmap", std::nullopt, std::nullopt},  // declared, unset
      {"gray", std::nullopt, std::nullopt},        // a flag
      {"double", std::nullopt, std::nullopt},      // shared: no value of its own
      {"no_such_option", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refine.getInt(c.name), c.asInt) << c.name;
    EXPECT_EQ(refine.getDouble(c.name), c.asDouble) << c.name;
  }
  EXPECT_THROW(refine.intValue("subdivide"), std::invalid_argument);
}
