/*
 * Checks the registered production drivers as a set: their order and lookup, what each says about
 * itself, the options it declares, the names it gives to node files, and the files it writes or
 * deletes. Many of the tests walk a table of cases and fetch the driver by key through handle().
 * The manager is one instance shared by the whole process, and the placeholder test changes it
 * lastingly by swapping the i3s driver and appending a tenth. Tests that count the drivers or
 * expect the placeholder's answers therefore have to run before that one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/property_tree_xml.h"
#include "kernel/production/driver_options.h"
#include "kernel/production/drivers/driver_testing.h"
#include "kernel/production/drivers/mesh_drivers.h"
#include "kernel/production/output_naming.h"
#include "kernel/production/production_driver.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::ptree;
using MasterKernel::ProductionDriver;
using MasterKernel::ProductionDriverManager;

// Throws instead of returning null, so a missing key fails the test with that key in the message
// rather than crashing on a null reference.
const ProductionDriver& handle(const std::string& key) {
  const ProductionDriver* found = ProductionDriverManager::instance().driver(key);
  if (!found) throw std::runtime_error("no driver " + key);
  return *found;
}

TEST(ProductionDrivers, NineDriversInTheirOrder) {
  const ProductionDriverManager& manager = ProductionDriverManager::instance();
  std::vector<std::string> keys;
  for (const auto& driver : manager.drivers()) keys.push_back(driver->name());
  // Comparing the complete vector covers the count, the order and the absence of duplicates at
  // once.
  EXPECT_EQ(keys, (std::vector<std::string>{"Internal", "LVX", "OSGB", "OBJ", "LODTreeExport",
                                            "LAS", "SpacEyes3D", "Orthophoto/DSM", "ESRI i3s"}));
}

TEST(ProductionDrivers, LookupComparesWholeKeys) {
  // A different case, a trailing space or a mere beginning of a key is enough to miss: "obj", "OBJ
  // " and "ESRI" find nothing, and neither does the empty key.
  const struct {
    const char* name;
    bool found;
  } cases[] = {
      {"OBJ", true},   {"obj", false},           {"OBJ ", false},    {"", false},
      {"osgb", false}, {"Orthophoto/DSM", true}, {"ESRI i3s", true}, {"ESRI", false},
  };
  for (const auto& c : cases) {
    const ProductionDriver* found = ProductionDriverManager::instance().driver(c.name);
    EXPECT_EQ(found != nullptr, c.found) << '"' << c.name << '"';
    if (found) {
      EXPECT_EQ(found->name(), c.name);
    }
  }
}

// The catalogue: what every driver answers about itself.
TEST(ProductionDrivers, Catalogue) {
  // Near misses stand among the real names: "cap_LOD", "Cap_SRS " and the empty text are in no
  // driver's set, so a comparison that ignored case or spaces would fail here.
  const std::vector<std::string> capabilities = {
      "Cap_disableTexture", "Cap_LOD", "Cap_SRS", "Cap_touchup", "cap_LOD", "Cap_SRS ", ""};
  // Extensions are given without the dot and in lower case, so ".obj" and "JPG" must be refused by
  // all drivers. "internal" and "i3s" are refused as well, although they serve as format keys.
  const std::vector<std::string> extensions = {
      "internal", "lvx", "kvt", "osgb", "obj", "mtl", "jpg",  "dae", "xml", "las",
      "tif",      "tfw", "xyz", "asc",  "wld", "i3s", ".obj", "JPG", ""};
  // The two sets are complete: a name from the lists above that a case leaves out must be answered
  // with false.
  const struct {
    const char* key;
    const char* displayName;
    // 0 goes with the point cloud view, 1 with the mesh view and 2 with the orthophoto view, as
    // the last checks of the loop require.
    int kind;
    const char* formatKey;
    std::set<std::string> capabilities, extensions;
  } cases[] = {
      {"Internal", "Reference 3D model", 1, "internal", {"Cap_disableTexture"}, {}},
      {"LVX",
       "Lumivox LVX format",
       1,
       "lvx",
       {"Cap_disableTexture", "Cap_LOD", "Cap_SRS"},
       {"lvx", "kvt"}},
      {"OSGB",
       "OpenSceneGraph binary (OSGB)",
       1,
       "osgb",
       {"Cap_disableTexture", "Cap_LOD", "Cap_SRS"},
       {"osgb"}},
      {"OBJ",
       "OBJ wavefront format",
       1,
       "obj",
       {"Cap_disableTexture", "Cap_LOD", "Cap_SRS", "Cap_touchup"},
       {"obj", "mtl", "jpg"}},
      {"LODTreeExport",
       "LOD tree export",
       1,
       "dae",
       {"Cap_disableTexture", "Cap_LOD", "Cap_SRS"},
       {"dae", "xml", "jpg"}},
      {"LAS", "ASPRS LASer (LAS)", 0, "las", {"Cap_SRS"}, {"las"}},
      {"SpacEyes3D",
       "SpacEyes3D Builder layer",
       1,
       "osgb",
       {"Cap_disableTexture", "Cap_LOD", "Cap_SRS"},
       {"osgb"}},
      {"Orthophoto/DSM",
       "Orthophoto/DSM",
       2,
       "orthophoto/dsm",
       {"Cap_SRS"},
       {"tif", "tfw", "xyz", "asc", "jpg", "wld"}},
      {"ESRI i3s",
       "ESRI i3s scene database",
       1,
       "i3s",
       {"Cap_disableTexture", "Cap_LOD", "Cap_SRS"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const ProductionDriver& driver = handle(c.key);
    EXPECT_EQ(driver.displayName(), c.displayName);
    EXPECT_FALSE(driver.description().empty());
    EXPECT_EQ(driver.productionKind(), c.kind);
    EXPECT_EQ(driver.formatKey(), c.formatKey);
    for (const std::string& name : capabilities)
      EXPECT_EQ(driver.hasCapability(name), c.capabilities.count(name) == 1) << name;
    for (const std::string& extension : extensions)
      EXPECT_EQ(driver.driver()->isOutputExtension(extension), c.extensions.count(extension) == 1)
          << extension;
    const auto* d = driver.driver();
    // Each comparison counts as 0 or 1, so the sum is the number of views the driver offers. It
    // must be exactly one, and the checks below tie it to the kind; code that picks a view by kind
    // can then rely on a non-null pointer.
    const int views = (d->asMeshDriver() != nullptr) + (d->asPointCloudDriver() != nullptr) +
                      (d->asOrthoDSMDriver() != nullptr);
    EXPECT_EQ(views, 1);
    EXPECT_EQ(d->asMeshDriver() != nullptr, c.kind == 1);
    EXPECT_EQ(d->asPointCloudDriver() != nullptr, c.kind == 0);
    EXPECT_EQ(d->asOrthoDSMDriver() != nullptr, c.kind == 2);
  }
}

// Each driver's declarations, written as XML, against the expected text.
TEST(ProductionDrivers, Declarations) {
  // Keys are paired with file names by hand because a key such as "Orthophoto/DSM" contains a
  // slash and cannot name a file.
  const std::pair<const char*, const char*> files[] = {
      {"Internal", "internal.xml"},
      {"LVX", "lvx.xml"},
      {"OSGB", "osgb.xml"},
      {"OBJ", "obj.xml"},
      {"LODTreeExport", "lodtree.xml"},
      {"LAS", "las.xml"},
      {"SpacEyes3D", "spaceyes3d.xml"},
      {"Orthophoto/DSM", "orthodsm.xml"},
      {"ESRI i3s", "i3s.xml"},
  };
  for (const auto& [key, file] : files) {
    ptree declarations;
    handle(key).declareOptions(declarations);
    ptree document;
    // An XML document needs a single root element, so the declarations are hung below one.
    document.add_child("Declarations", declarations);
    std::ostringstream xml;
    KVT::writePropertyTreeXml(xml, document);
    const fs::path expected = fs::path(LVX_TEST_SOURCE_DIR) / "testdata" / "declarations" / file;
    // The texts are compared whole, so the order of the declarations and the indentation matter
    // too; a changed default or label needs the expected file changed with it.
    EXPECT_EQ(xml.str(), lvx::testing::readFile(expected)) << key;
  }
}

TEST(ProductionDrivers, DeclaredOptionsAndItemNames) {
  ptree declarations;
  handle("OBJ").declareOptions(declarations);
  // The name is a dotted path into the declarations: "LODType.Default" is found as a node below an
  // option, and "DSM.Format" as an option within a group. The empty path counts as not declared.
  EXPECT_TRUE(MasterKernel::declaresOption(declarations, "KeepUntexturedFaces"));
  EXPECT_TRUE(MasterKernel::declaresOption(declarations, "LODType.Default"));
  EXPECT_FALSE(MasterKernel::declaresOption(declarations, "DisableLighting"));
  EXPECT_FALSE(MasterKernel::declaresOption(declarations, ""));
  ptree ortho;
  handle("Orthophoto/DSM").declareOptions(ortho);
  EXPECT_TRUE(MasterKernel::declaresOption(ortho, "DSM.Format"));

  // An item is found by its exact value. A value in another case, an option without items and an
  // undeclared option each give an empty name rather than an error.
  const struct {
    // Held by reference, so both trees must outlive the table.
    const ptree& tree;
    const char* option;
    const char* value;
    const char* name;
  } cases[] = {
      {declarations, "LODType", "BingMaps", "Bing Maps Tile System"},
      {declarations, "LODType", "bingmaps", ""},
      {declarations, "TextureCompressionQuality", "90", "90% quality JPEG"},
      {declarations, "TextureEnabled", "true", ""},  // no items
      {declarations, "Missing", "x", ""},
      {ortho, "DSM.Format", "ASC", "ESRI ASCII raster/ASC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MasterKernel::optionItemName(c.tree, c.option, c.value), c.name) << c.option;
}

// A driver that stands for the scene layer export a program adds at start-up.
class ReplacementDriver : public MasterKernel::MeshProductionDriver {
 public:
  // Repeats the placeholder's key, which is what makes registerDriver() ignore this driver and
  // replaceDriver() put it in the placeholder's position.
  std::string key() const override { return "ESRI i3s"; }
  std::string displayName() const override { return "Replacement"; }
  int productionKind() const override { return 1; }
  fs::path tileFileName(const MasterKernel::TileNodeReference&) const override { return "n"; }
  bool produceTile(const KVT::TileModel&) const override { return true; }
};

TEST(ProductionDrivers, PlaceholderRefusesAndIsReplacedInPlace) {
  lvx::testing::ProductionFixture f("ESRI i3s");
  f.addTile("Tile_1", {0, 0, 0, 1, 1, 1});
  // If writeMetadata() already refuses, && skips finalize(); the test asks only that the pair does
  // not succeed.
  const lvx::testing::Printed refused = lvx::testing::capture([&] {
    return f.production->driver()->writeMetadata(*f.production) &&
           f.production->driver()->finalize(*f.production);
  });
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.err.find("Error: "), std::string::npos);
  // A refusal must leave no trace, not even an empty output folder.
  EXPECT_FALSE(fs::exists(f.dir / "Out"));

  ProductionDriverManager& manager = ProductionDriverManager::instance();
  // Kept to compare addresses later: a pointer to an entry, such as one held by a production, must
  // stay usable when its driver is exchanged.
  const ProductionDriver* before = manager.driver("ESRI i3s");
  // Registering a key again keeps the first driver.
  manager.registerDriver(std::make_unique<ReplacementDriver>());
  EXPECT_EQ(manager.drivers().size(), 9u);
  EXPECT_EQ(manager.driver("ESRI i3s")->displayName(), "ESRI i3s scene database");

  // The new driver goes into the existing entry. The count stays 9, the entry keeps index 8 and
  // its address, and the pointer taken earlier now answers with the new display name.
  manager.replaceDriver(std::make_unique<ReplacementDriver>());
  EXPECT_EQ(manager.drivers().size(), 9u);
  EXPECT_EQ(manager.driver("ESRI i3s"), before);
  EXPECT_EQ(manager.drivers().at(8).get(), before);
  EXPECT_EQ(before->displayName(), "Replacement");
  // A key nobody registered is appended.
  class Other : public ReplacementDriver {
    // Being private here does no harm, because access is checked against the base class through
    // which the call is made.
    std::string key() const override { return "Other"; }
  };
  manager.replaceDriver(std::make_unique<Other>());
  EXPECT_EQ(manager.drivers().size(), 10u);
  EXPECT_EQ(manager.drivers().back()->name(), "Other");
}

TEST(ProductionDrivers, InternalLevelFollowsTextureOption) {
  // Turning the texture off lowers the level from 2 to 1 and ends equalization; an option that is
  // not stored acts like "true".
  const struct {
    const char* texture;  // null: not stored
    int level;
    bool equalization;
  } cases[] = {{nullptr, 2, true}, {"true", 2, true}, {"false", 1, false}};
  for (const auto& c : cases) {
    lvx::testing::ProductionFixture f("Internal");
    if (c.texture) f.setOption("TextureEnabled", c.texture);
    const auto* driver = f.production->driver();
    EXPECT_EQ(driver->processingLevel(*f.production), c.level);
    EXPECT_EQ(driver->usesColorEqualization(*f.production), c.equalization);
  }
}

// The file of a root node and of a node below it, per driver and tree type.
TEST(ProductionDrivers, NodeFileNames) {
  // The root has level 16 here. OSGB drops the level from the root's name, while OBJ and Internal
  // keep it, as in T_L16.obj. LVX changes its extension from lvx to kvt below the root. In a unary
  // tree the level alone tells nodes apart, so "01" is left out, and without a tree both nodes get
  // the plain T.obj.
  const struct {
    const char* key;
    int type;
    const char* root;
    const char* node;  // of level 17, node "01"
  } cases[] = {
      {"OSGB", MasterKernel::kLodTreeQuadtree, "D/T/T.osgb", "D/T/T_L17_01.osgb"},
      {"SpacEyes3D", MasterKernel::kLodTreeQuadtree, "D/T/T.osgb", "D/T/T_L17_01.osgb"},
      {"LODTreeExport", MasterKernel::kLodTreeAdaptive, "D/T/T.dae", "D/T/T_L17_01.dae"},
      {"LVX", MasterKernel::kLodTreeAdaptive, "D/T/T.lvx", "D/T/T_L17_01.kvt"},
      {"OBJ", MasterKernel::kLodTreeQuadtree, "D/T/T_L16.obj", "D/T/T_L17_01.obj"},
      {"Internal", MasterKernel::kLodTreeUnary, "D/T/T_L16.internal", "D/T/T_L17.internal"},
      {"OBJ", MasterKernel::kLodTreeNone, "D/T/T.obj", "D/T/T.obj"},
  };
  for (const auto& c : cases) {
    const ProductionDriver& driver = handle(c.key);
    MasterKernel::TileExportContext context;
    context.lodTreeType = c.type;
    context.tileOutputPath = driver.tileOutputPath("D", "T");
    ASSERT_EQ(context.tileOutputPath.parent_path(), fs::path("D/Data/T")) << c.key;
    // Only the file name of the driver's path is kept and set in a shorter folder, which also
    // shows that tileFileName() takes the folder from the context and not from the driver.
    context.tileOutputPath = fs::path("D/T") / context.tileOutputPath.filename();
    const auto* mesh = driver.driver()->asMeshDriver();
    // The empty node name stands for the root of the tile's tree.
    EXPECT_EQ(mesh->tileFileName({16, "", &context}), fs::path(c.root)) << c.key;
    EXPECT_EQ(mesh->tileFileName({17, "01", &context}), fs::path(c.node)) << c.key;
  }
}

// Each mesh driver removes exactly the files of its job from the job's folder.
TEST(ProductionDrivers, DeleteOutputsRemovesTheJobsFiles) {
  // One folder holds outputs of several drivers at once, so each case also shows that a driver
  // spares the files of the others. T.TXT, U.osgb and T.i3s must survive in all cases.
  const std::vector<std::string> files = {
      "T.lvx", "T_L17_0.kvt", "T.osgb", "T_L16.obj", "T_L16.mtl", "T_L16_0.jpg", "T.dae",
      "T.xml", "T.las",       "T.TXT",  "U.osgb",    "T.i3s",     "Tile.osgb"};
  // T_L16_0.jpg goes with OBJ and with LODTreeExport, since both claim the extension jpg. In
  // definition order the i3s case meets the replacement driver installed earlier, and it too must
  // remove nothing.
  const struct {
    const char* key;
    std::set<std::string> removed;
  } cases[] = {
      {"LVX", {"T.lvx", "T_L17_0.kvt"}},
      {"OSGB", {"T.osgb", "Tile.osgb"}},  // names are prefixes within the job's own folder
      {"OBJ", {"T_L16.obj", "T_L16.mtl", "T_L16_0.jpg"}},
      {"LODTreeExport", {"T.dae", "T.xml", "T_L16_0.jpg"}},
      {"LAS", {"T.las"}},
      {"ESRI i3s", {}},
  };
  for (const auto& c : cases) {
    // A new folder for each case, because the deletion of one would spoil the start of the next.
    lvx::testing::TempDir dir;
    for (const std::string& name : files) lvx::testing::writeFile(dir / name, "x");
    EXPECT_TRUE(handle(c.key).driver()->deleteOutputs(dir.path(), "T")) << c.key;
    for (const std::string& name : files)
      EXPECT_EQ(fs::exists(dir / name), c.removed.count(name) == 0) << c.key << " " << name;
  }
  // A folder that cannot be listed has to end in false and a message on the error stream, not in
  // an exception.
  const lvx::testing::Printed missing = lvx::testing::capture(
      [] { return handle("OSGB").driver()->deleteOutputs("/nonexistent/folder", "T"); });
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.err.find("Error: Cannot list"), std::string::npos);
}

// The production-level files of the LVX and tree export drivers come from the production: its
// tiles, name, destination and resolved options.
TEST(ProductionDrivers, ProductionFilesOfTheLvxAndTreeExportDrivers) {
  // The variable does not hide the namespace of the same name in the lines below, since lookup of
  // a name before :: ignores variables.
  lvx::testing::ProductionFixture lvx("LVX");
  lvx.addTile("Tile_1", {0, 0, 0, 1, 1, 1});
  lvx.addTile("Tile_2", {1, 0, 0, 2, 1, 1});
  lvx.production->setName("My model");
  const auto* driver = lvx.production->driver();
  // The scene file takes the production's name as it stands, including the space.
  EXPECT_EQ(driver->sceneFileName(*lvx.production), lvx.dir / "Out" / "My model.lvx");
  ASSERT_TRUE(driver->writeMetadata(*lvx.production));
  ASSERT_TRUE(driver->finalize(*lvx.production));
  EXPECT_TRUE(fs::exists(lvx.dir / "Out" / "metadata.xml"));
  EXPECT_TRUE(fs::exists(lvx.dir / "Out" / "My model.lvx"));

  lvx::testing::ProductionFixture tree("LODTreeExport");
  tree.addTile("Tile_1", {0, 0, 0, 1, 1, 1});
  // The log is written into this folder, so it has to exist before finalize().
  // create_directories() returns true only when it creates something, so this also asserts that
  // the folder was not there yet.
  ASSERT_TRUE(fs::create_directories(tree.production->directory()));
  const auto* treeDriver = tree.production->driver();
  ASSERT_TRUE(treeDriver->writeMetadata(*tree.production));
  EXPECT_EQ(lvx::testing::readFile(tree.dir / "Out" / "metadata.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\"/>\n");
  // The tool runs in this process, logging into the working folder.
  lvx::testing::Quiet quiet;
  // A mere expectation, so that after a failure the output is still restored and the log and the
  // tree file are still looked for.
  EXPECT_TRUE(treeDriver->finalize(*tree.production));
  quiet.finish();
  EXPECT_TRUE(fs::exists(tree.production->directory() / "CreateRootFiles.log"));
  EXPECT_TRUE(fs::exists(tree.dir / "Out" / "Data" / "LODTreeExport.xml"));
}

}  // namespace
