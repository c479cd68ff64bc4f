/*
 * Checks how two sets of optional option groups are stored, loaded, compared, copied and turned
 * into tool command lines. Two builders give fixed sample sets, which the tests send through XML
 * text, trees and files and compare with a freshly built sample. One rule runs through the storage
 * tests: a group or text that is present but empty differs from an absent one. The later tests
 * render single groups, as one text or as an argument list, with shared options taking their value
 * from the shared group.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "jobs/at_params.h"
#include "jobs/recons_params.h"
#include "testing/container.h"
#include "testing/temp_dir.h"

using namespace lvx::jobs;

namespace {

using KVT::CommandLineOptions;
using KVT::OptionKind;
using KVT::ptree;
using lvx::testing::readFile;
using lvx::testing::TempDir;

// "name:kind:index" for every name of the bag, in the bag's (byte-wise) order.
std::string describe(const CommandLineOptions& bag) {
  std::string text;
  for (const auto& [name, slot] : bag.names())
    text += name + ":" + std::to_string(static_cast<int>(slot.kind)) + ":" +
            std::to_string(slot.index) + " ";
  return text;
}

// A default-constructed group is enough here, because its names, kinds and indexes come from the
// class's table and not from the options that are set.
template <typename Group>
std::pair<std::string, std::string> keyAndNames() {
  return {Group::kKey, describe(Group())};
}

TEST(ParameterSets, EveryGroupHasItsKeyNamesKindsAndIndexes) {
  struct Case {
    std::pair<std::string, std::string> actual;
    std::string key;
    std::string names;
  };
  // After each name comes the number of its kind, then an index counted apart for each kind: in
  // ExtractCloudParams gray, use_algo1 and smooth are 0:0, 0:1 and 0:2, while mipmap starts again
  // at 1:0. Kind 4 is the shared kind, so double is 4:0 there but a switch, 0:0, in
  // SharedReconsParams. A changed number fails the test even when the names stay the same.
  const Case cases[] = {
      {keyAndNames<SharedReconsParams>(), "SharedReconsParams",
       "double:0:0 sampling:2:0 tex_size:1:0 tolerance:2:1 "},
      {keyAndNames<SelectPairsParams>(), "SelectPairsParams",
       "coverage:2:0 exclude:3:0 input:3:1 max:1:1 max_angle:2:3 max_dist:2:2 min:1:0 "
       "min_dist:2:1 spacing:2:4 "},
      {keyAndNames<ExtractCloudParams>(), "ExtractCloudParams",
       "double:4:0 gray:0:0 level:1:2 mipmap:1:0 refine:1:3 smooth:0:2 sub_sampling:2:1 "
       "threshold:2:0 use_algo1:0:1 window:1:1 "},
      {keyAndNames<GlobalMeshParams>(), "GlobalMeshParams",
       "bspacing:2:2 component:1:0 double:4:0 old:0:0 smooth:2:0 spacing:2:1 "},
      {keyAndNames<RefineMeshParams>(), "RefineMeshParams",
       "double:4:0 gray:0:1 iteration:1:1 max_mipmap:1:3 memory:1:4 min_mipmap:1:2 "
       "no_visibility:0:2 smooth:2:1 subdivide:2:0 topology:0:0 window:1:0 "},
      {keyAndNames<SimplifyMeshParams>(), "SimplifyMeshParams",
       "double:4:0 tol_factor:2:1 tolerance:2:0 "},
      {keyAndNames<FinishMeshParams>(), "FinishMeshParams",
       "mipmap:1:0 no_color_correction:0:1 no_sharpness:0:2 no_visibility:0:0 tex_quality:1:1 "
       "tex_size:4:0 tex_smooth:2:0 "},
      {keyAndNames<ExportMeshParams>(), "ExportMeshParams",
       "compression:3:0 mipmap:1:0 normals:0:0 tex_size:4:0 tex_smooth:2:1 tolerance:2:0 "},
      {keyAndNames<ExtractKeysParams>(), "ExtractKeysParams",
       "nb_Mpixels_max:2:2 num1:1:0 num2:1:1 num3:1:2 thres1:2:0 thres2:2:1 "},
      {keyAndNames<SelectCouplesParams>(), "SelectCouplesParams",
       "all:0:0 distance:3:0 frustum_culling:0:1 graph_degree:1:4 grid_size:1:1 nb_keys_max:1:0 "
       "nb_matches:1:3 nb_neighbors:1:2 "},
      {keyAndNames<DurevEZParams>(), "DurevEZParams",
       "cache_rotations:0:2 desc_dist:2:1 grid_size:1:1 inlier_th_ratio:2:2 large_distortion:0:0 "
       "multi_component:0:3 nb_keys_max:1:0 nb_matches:1:2 nb_triple_matches:1:3 ratio:2:0 "
       "report_matches:0:1 "},
      {keyAndNames<MakeTiePointsParams>(), "MakeTiePointsParams",
       "angle_min:2:2 grid_size:1:1 inlier_th_ratio:2:1 nb_keys_max:1:0 nb_matches:1:3 "
       "nb_photos:1:2 ratio:2:0 "},
      {keyAndNames<ExtractBlocksParams>(), "ExtractBlocks2Params", "min_nb_of_points:1:0 "},
      {keyAndNames<AdjustATParams>(), "AdjustATParams",
       "center_constraint:2:2 cross_validation:2:1 inlier:2:0 iterations:1:0 "
       "nb_tie_points_max:1:1 subcenter:0:1 subrotation:0:0 tangential:0:2 verbose:0:3 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual.first, c.key);
    EXPECT_EQ(c.actual.second, c.names) << c.key;
  }
}

ATParams sampleAT() {
  ATParams at;
  at.description = "fine.detail";
  at.extractKeys.emplace();
  at.extractKeys->setInt("num1", 4000);
  at.extractKeys->setDouble("thres2", 0.015);
  at.extractBlocks.emplace();  // present without options
  at.adjustAT.emplace();
  // A switch set to false is still a set option: it is stored as an element, unlike one that was
  // never set.
  at.adjustAT->setBool("tangential", false);
  // One third has no short decimal form, so it shows whether a stored real comes back as exactly
  // the same double.
  at.adjustAT->setDouble("inlier", 1.0 / 3.0);
  return at;
}

ReconsParams sampleRecons() {
  ReconsParams r;
  r.sharedRecons.emplace();
  r.sharedRecons->setBool("double", true);
  r.sharedRecons->setInt("tex_size", 8192);
  r.selectPairs.emplace();
  r.selectPairs->setString("exclude", "a b;c");
  r.exportMesh.emplace();
  // An empty text counts as a set value and has to survive a save and load.
  r.exportMesh->setString("compression", "");
  return r;
}

std::string xmlOf(const KVT::Serializable& set, const std::string& key) {
  std::ostringstream out;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so fit only
  // void functions.
  EXPECT_TRUE(set.writeToStream(out, key, ""));
  return out.str();
}

TEST(ParameterSets, StoredLayoutOfAnATSet) {
  // Options come out in the byte-wise order of their names, not in the order they were set:
  // sampleAT sets tangential first, yet inlier is written first. The group without options still
  // leaves an element, which is what lets a load tell it from an absent group.
  EXPECT_EQ(xmlOf(sampleAT(), "ATParams"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<ATParams version=\"1\">\n"
            "\t<Description>fine.detail</Description>\n"
            "\t<ExtractKeysParams version=\"1\">\n"
            "\t\t<num1>4000</num1>\n"
            "\t\t<thres2>0.015</thres2>\n"
            "\t</ExtractKeysParams>\n"
            "\t<ExtractBlocks2Params version=\"1\"/>\n"
            "\t<AdjustATParams version=\"1\">\n"
            "\t\t<inlier>0.3333333333333333</inlier>\n"
            "\t\t<tangential>false</tangential>\n"
            "\t</AdjustATParams>\n"
            "</ATParams>\n");
  // A set with nothing in it writes no Description element either, only its versioned root.
  EXPECT_EQ(xmlOf(ReconsParams(), "ReconsParams"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ReconsParams version=\"1\"/>\n");
}

TEST(ParameterSets, SaveLoadSaveIsByteIdenticalPlainAndEnciphered) {
  TempDir dir;
  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered);
    const std::string at1 = (dir / "at1.cfg").string(), at2 = (dir / "at2.cfg").string();
    // ASSERT stops the test here on failure, since the steps below read the file this one writes.
    ASSERT_TRUE(sampleAT().saveToFile(at1, enciphered, "ATParams", ""));
    ATParams at;
    ASSERT_TRUE(at.loadFromFile(at1, enciphered, "ATParams"));
    EXPECT_EQ(at, sampleAT());
    ASSERT_TRUE(at.saveToFile(at2, enciphered, "ATParams", ""));
    const std::string r1 = (dir / "r1.cfg").string(), r2 = (dir / "r2.cfg").string();
    ASSERT_TRUE(sampleRecons().saveToFile(r1, enciphered, "ReconsParams", ""));
    ReconsParams recons;
    ASSERT_TRUE(recons.loadFromFile(r1, enciphered, "ReconsParams"));
    EXPECT_EQ(recons, sampleRecons());
    ASSERT_TRUE(recons.saveToFile(r2, enciphered, "ReconsParams", ""));
    if (enciphered) {
      // Compares the xml held in the containers and not the raw files, so the check asks nothing
      // of the bytes around it.
      EXPECT_EQ(lvx::testing::readContainer(at1, "xml"), lvx::testing::readContainer(at2, "xml"));
      EXPECT_EQ(lvx::testing::readContainer(r1, "xml"), lvx::testing::readContainer(r2, "xml"));
    } else {
      EXPECT_EQ(readFile(at1), readFile(at2));
      EXPECT_EQ(readFile(r1), readFile(r2));
    }
  }
}

TEST(ParameterSets, PresentEmptyGroupsDifferFromAbsentOnes) {
  ATParams at = sampleAT();
  ptree node;
  at.save(node);
  ATParams loaded;
  ASSERT_TRUE(loaded.load(node));
  ASSERT_TRUE(loaded.extractBlocks);
  EXPECT_EQ(*loaded.extractBlocks, ExtractBlocksParams());
  // The group held no options, yet dropping it must make the sets unequal: presence itself is part
  // of the value.
  loaded.extractBlocks.reset();
  EXPECT_NE(loaded, at);
  at.description = "";
  ptree emptyText;
  at.save(emptyText);
  EXPECT_EQ(emptyText.get<std::string>("Description"), "");
  ASSERT_TRUE(loaded.load(emptyText));
  // The description is optional and an unset one never equals a text, so this also proves that it
  // is present.
  EXPECT_EQ(loaded.description, "");
}

TEST(ParameterSets, LoadingReplacesEverythingAndIgnoresForeignElements) {
  ptree foreign;
  // The group's key is ExtractBlocks2Params, so an element named after the class is passed over
  // and extractBlocks ends up absent.
  foreign.add_child("ExtractBlocksParams.min_nb_of_points", ptree("3"));  // the class name
  foreign.add_child("ExtractCloudParams.mipmap", ptree("2"));             // a recons group
  foreign.add_child("AdjustATParams.iterations", ptree("7"));
  foreign.add_child("AdjustATParams.iterations", ptree("8"));  // a second group element
  ATParams at = sampleAT();
  ASSERT_TRUE(at.load(foreign));
  // The sample had all three set. Loading resets whatever has no element of its own in the tree,
  // so nothing is merged with earlier contents.
  EXPECT_FALSE(at.description || at.extractKeys || at.extractBlocks);
  ASSERT_TRUE(at.adjustAT);
  // Of the two values added for iterations, the first one, 7, is read.
  EXPECT_EQ(at.adjustAT->intValue("iterations"), 7);
  EXPECT_EQ(at.adjustAT->toCommandLine(), " --iterations 7");

  ReconsParams recons = sampleRecons();
  ptree atTree;
  sampleAT().save(atTree);
  // Elements of the other set are no error: load succeeds and leaves an empty set, just as it does
  // for an empty tree below.
  ASSERT_TRUE(recons.load(atTree));
  EXPECT_EQ(recons, ReconsParams());
  ASSERT_TRUE(at.load(ptree()));
  EXPECT_EQ(at, ATParams());
}

TEST(ParameterSets, CopiesAreDeep) {
  const ReconsParams source = sampleRecons();
  ReconsParams copy = source;
  // Changes one group of the copy and drops another; the source must keep 8192 and its exportMesh.
  copy.sharedRecons->setInt("tex_size", 1024);
  copy.exportMesh.reset();
  EXPECT_EQ(source.sharedRecons->intValue("tex_size"), 8192);
  EXPECT_TRUE(source.exportMesh);
  // Assignment has to undo both edits, which includes bringing back the group that the copy had
  // dropped.
  copy = source;
  EXPECT_EQ(copy, source);
  ATParams at;
  at = sampleAT();
  at.extractKeys->setInt("num1", 1);
  EXPECT_EQ(sampleAT().extractKeys->intValue("num1"), 4000);
}

// The pair-selection options reach the tool as text and as arguments; a value holding blanks or
// an option name stays one argument, so it cannot add options of its own.
TEST(ParameterSets, SelectPairsCommandLineAndArguments) {
  ReconsParams none;
  EXPECT_EQ(none.selectPairsCommandLine(), "");
  EXPECT_TRUE(none.selectPairsArguments().empty());

  ReconsParams r = sampleRecons();
  r.selectPairs->setInt("max", 7);
  r.selectPairs->setDouble("coverage", 0.25);
  r.selectPairs->setString("input", "1 --output 0x1");
  // Options follow the order of their names, whatever their kind. The text joins values unquoted,
  // so the blanks inside a value look like those between options; the argument list below keeps "1
  // --output 0x1" as a single element.
  EXPECT_EQ(r.selectPairsCommandLine(),
            " --coverage 0.25 --exclude a b;c --input 1 --output 0x1 --max 7");
  // Names passed in are left out of the result, together with their values.
  EXPECT_EQ(r.selectPairsCommandLine({"input"}), " --coverage 0.25 --exclude a b;c --max 7");
  EXPECT_EQ(r.selectPairsArguments(),
            (std::vector<std::string>{"--coverage", "0.25", "--exclude", "a b;c", "--input",
                                      "1 --output 0x1", "--max", "7"}));
  EXPECT_EQ(r.selectPairsArguments({"input", "exclude"}),
            (std::vector<std::string>{"--coverage", "0.25", "--max", "7"}));

  // Shared options take their value from the shared group.
  ExtractCloudParams cloud;
  // This group sets nothing itself, yet double appears because the shared group sets it to true.
  // The shared tex_size does not, since ExtractCloudParams has no option of that name.
  EXPECT_EQ(cloud.toArguments(&*r.sharedRecons), (std::vector<std::string>{"--double"}));
  EXPECT_TRUE(cloud.toArguments(nullptr).empty());
}

}  // namespace

// Each step's options as the worker appends them to the step's command line.
TEST(ParameterSets, StepCommandLinesTakeTheirGroupAndTheSharedOne) {
  ReconsParams cloudAndShared;
  cloudAndShared.extractCloud.emplace();
  cloudAndShared.extractCloud->setInt("mipmap", 2);
  cloudAndShared.extractCloud->setDouble("threshold", 0.25);
  cloudAndShared.extractCloud->setBool("gray", true);
  cloudAndShared.sharedRecons.emplace();
  cloudAndShared.sharedRecons->setBool("double", true);
  cloudAndShared.sharedRecons->setInt("tex_size", 4096);
  ReconsParams grayOff = cloudAndShared;
  // Unlike in storage, a switch set to false adds no word to a command line.
  grayOff.extractCloud->setBool("gray", false);
  // Copied from grayOff, so gray is off here too and only threshold is left to print.
  ReconsParams noShared = grayOff;
  noShared.sharedRecons.reset();
  ReconsParams numbers;
  numbers.simplifyMesh.emplace();
  numbers.simplifyMesh->setDouble("tolerance", 0.1);
  numbers.simplifyMesh->setDouble("tol_factor", 0.35);
  numbers.globalMesh.emplace();
  // Command lines carry six significant digits, so 1234567 becomes 1.23457e+06, which reads back
  // as 1234570; stored XML keeps more.
  numbers.globalMesh->setDouble("smooth", 1234567);

  // Of these names only mipmap is set in the samples, so it is the one whose absence the expected
  // texts show.
  const std::set<std::string> cloudOwn = {"mipmap", "level", "sub_sampling"};
  // An absent group still passes on the shared options that its class lists: finishMesh is not
  // set, yet its line holds tex_size, and the three absent mesh groups give double once each.
  // Every option starts with a blank, which is why the texts can be joined directly. In the last
  // case tol_factor precedes tolerance because an underscore sorts before a lower-case e.
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"cloud with shared", cloudAndShared.extractCloudCommandLine(cloudOwn),
       " --double --gray --threshold 0.25"},
      {"gray off", grayOff.extractCloudCommandLine(cloudOwn), " --double --threshold 0.25"},
      {"without shared", noShared.extractCloudCommandLine(cloudOwn), " --threshold 0.25"},
      {"absent finish group", cloudAndShared.finishMeshCommandLine(), " --tex_size 4096"},
      {"absent mesh groups",
       cloudAndShared.globalMeshCommandLine() + cloudAndShared.refineMeshCommandLine() +
           cloudAndShared.simplifyMeshCommandLine(),
       " --double --double --double"},
      {"nothing at all", ReconsParams().refineMeshCommandLine(), ""},
      {"six significant digits",
       numbers.simplifyMeshCommandLine() + numbers.globalMeshCommandLine(),
       " --tol_factor 0.35 --tolerance 0.1 --smooth 1.23457e+06"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;

  EXPECT_EQ(cloudAndShared.extractCloudArguments(cloudOwn),
            (std::vector<std::string>{"--double", "--gray", "--threshold", "0.25"}));
  EXPECT_EQ(cloudAndShared.finishMeshArguments(), (std::vector<std::string>{"--tex_size", "4096"}));
  // Leaving out the only option that is set gives an empty list; with no shared group, double adds
  // nothing either.
  EXPECT_EQ(numbers.globalMeshArguments({"smooth"}), std::vector<std::string>{});
  EXPECT_EQ(noShared.refineMeshArguments(), std::vector<std::string>{});
  EXPECT_EQ(numbers.simplifyMeshArguments({"tolerance"}),
            (std::vector<std::string>{"--tol_factor", "0.35"}));
}
