/*
 * Checks the naming rules on plain paths, then the deletion and metadata functions on real files
 * in temporary directories. The path tests are tables of inputs and expected results and touch no
 * disk. The file tests prepare a folder, run the function and compare what the folder holds
 * afterwards, capturing the error stream where a failure must be reported.
 */
#include "kernel/production/output_naming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using namespace MasterKernel;

TEST(OutputNaming, JobFolderAndMainFile) {
  EXPECT_EQ(formatKey("OBJ"), "obj");
  EXPECT_EQ(formatKey("Orthophoto/DSM"), "orthophoto/dsm");
  EXPECT_EQ(formatKey("LVX"), "lvx");
  const fs::path out = "/data/out";
  EXPECT_EQ(outputSubDirectory(out, "T"), fs::path("/data/out/Data/T"));
  EXPECT_EQ(tileOutputPath(out, "T", "obj"), fs::path("/data/out/Data/T/T.obj"));
  EXPECT_EQ(tileOutputPath(out, "Tile 1", "osgb"), fs::path("/data/out/Data/Tile 1/Tile 1.osgb"));
  // A job name that is not one path component has no folder, so nothing is written outside.
  for (const char* name : {"", ".", "..", "a/b", "../x", "a\\b"}) {
    EXPECT_TRUE(outputSubDirectory(out, name).empty()) << name;
    // The main file must be refused as well, not reduced to a bare file name such as "...obj" in
    // the current directory.
    EXPECT_TRUE(tileOutputPath(out, name, "obj").empty()) << name;
  }
}

TEST(TileFileName, NamesEveryNodeOfATile) {
  // The rows cover padding to two digits, a level with three digits, an extension given without
  // its dot, an identifier ignored by Unary, a None tree that ignores level, node and extension,
  // and stems that contain a dot.
  struct Case {
    int type;
    const char* tile;
    int level;
    const char* node;
    const char* extension;
    const char* expected;
  };
  for (const Case& c : {
           Case{kLodTreeQuadtree, "/o/Data/T/T.osgb", 16, "0", ".osgb", "/o/Data/T/T_L16_0.osgb"},
           Case{kLodTreeOctree, "/o/Data/T/T.osgb", 7, "0123", ".osgb",
                "/o/Data/T/T_L07_0123.osgb"},
           Case{kLodTreeAdaptive, "/o/Data/T/T.osgb", 0, "", ".osgb", "/o/Data/T/T_L00.osgb"},
           Case{kLodTreeUnary, "/o/Data/T/T.osgb", 3, "5", ".osgb", "/o/Data/T/T_L03.osgb"},
           Case{kLodTreeUnary, "/o/Data/T/T.osgb", 123, "", "osgb", "/o/Data/T/T_L123.osgb"},
           Case{kLodTreeBingMaps, "/o/Data/T/T.osgb", 4, "0123", ".osgb", "/o/Data/T/T0123.osgb"},
           Case{kLodTreeNone, "/o/Data/T/T.obj", 5, "1", ".osgb", "/o/Data/T/T.obj"},
           Case{kLodTreeQuadtree, "/o/Data/A.B/A.B.osgb", 16, "0", ".osgb",
                "/o/Data/A.B/A.B_L16_0.osgb"},
           Case{kLodTreeUnary, "/o/Data/A.C/A.C.osgb", 2, "", ".osgb", "/o/Data/A.C/A.C_L02.osgb"},
       }) {
    const TileExportContext context{c.type, c.tile};
    // The node keeps just the address of the context, so the context must be declared first and
    // outlive it.
    const TileNodeReference node{c.level, c.node, &context};
    EXPECT_EQ(tileFileName(node, c.extension), fs::path(c.expected)) << c.expected;
  }
}

TEST(DeleteOutputs, RemovesExactlyTheJobsFiles) {
  TempDir temp;
  const fs::path dir = temp / "Data" / "T";
  // Its name passes both the prefix and the extension test, so the check for a regular file is
  // what spares it.
  fs::create_directories(dir / "T_sub.obj");  // a folder, not a file
  // "T_L00.OBJ" belongs because the extension is lower-cased before the test, and "T.0.obj"
  // because its stem is "T.0". "T.mtl" fails on the extension, "xT.obj" has the prefix in the
  // wrong place, and "t.obj" differs in case. Having both "T.obj" and "t.obj" needs a
  // case-sensitive file system.
  for (const char* name : {"T.obj", "T_L00.OBJ", "T.0.obj", "T.mtl", "xT.obj", "t.obj", "S.obj"}) {
    writeFile(dir / name, "x");
  }
  // The predicate receives the extension without its dot and already in lower case.
  auto isObj = [](const std::string& extension) { return extension == "obj"; };
  std::vector<fs::path> files;
  ASSERT_TRUE(tileOutputFiles(dir, "T", isObj, files));
  std::vector<std::string> names;
  for (const fs::path& f : files) names.push_back(f.filename().string());
  // Directory iteration has no specified order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"T.0.obj", "T.obj", "T_L00.OBJ"}));

  ASSERT_TRUE(deleteOutputs(dir, "T", isObj));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"S.obj", "T.mtl", "T_sub.obj", "t.obj", "xT.obj"}));

  // A folder that cannot be listed is reported, not thrown.
  bool listed = true;
  // The flag starts out true, so a false afterwards can only come from the call.
  const auto printed =
      lvx::testing::capture([&] { listed = deleteOutputs(temp / "none", "T", isObj); });
  EXPECT_FALSE(listed);
  EXPECT_NE(printed.err.find("Cannot list"), std::string::npos);
}

TEST(WriteProductionMetadata, TakesTheSystemOfTheOptions) {
  TempDir temp;
  struct Case {
    const char* name;
    const char* srs;     // null: absent
    const char* origin;  // null: absent
    const char* file;
  };
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n";
  // The second row shows that an origin without a system is dropped, and the third that a missing
  // option acts like an empty one.
  for (const Case& c : {
           Case{"projected", "EPSG:32632", "285153,5042175,0",
                "\t<!--Spatial Reference System-->\n\t<SRS>EPSG:32632</SRS>\n"
                "\t<!--Origin in Spatial Reference System-->\n"
                "\t<SRSOrigin>285153,5042175,0</SRSOrigin>\n"},
           Case{"empty system", "", "1,2,3",
                "\t<!--Spatial Reference System-->\n\t<SRS>ENU:45.5,6.25</SRS>\n"},
           Case{"no system option", nullptr, nullptr,
                "\t<!--Spatial Reference System-->\n\t<SRS>ENU:45.5,6.25</SRS>\n"},
       }) {
    SCOPED_TRACE(c.name);
    KVT::ptree options;
    // A null leaves the key out of the tree altogether, which is a different input from an empty
    // string.
    if (c.srs) options.put("SRS", c.srs);
    if (c.origin) options.put("SRSOrigin", c.origin);
    // All rows write to the same folder, so those after the first also prove that an existing file
    // is replaced.
    const fs::path out = temp / "out" / "production";  // created with its parents
    ASSERT_TRUE(writeProductionMetadata(out, options, "ENU:45.5,6.25"));
    EXPECT_EQ(readFile(out / "metadata.xml"), head + c.file + "</ModelMetadata>\n");
  }
  // With neither value set, the root element is written without children.
  ASSERT_TRUE(writeModelMetadataFile(temp / "bare", "", ""));
  EXPECT_EQ(readFile(temp / "bare" / "metadata.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\"/>\n");
}

TEST(WriteProductionMetadata, AnUnwritableDestinationFailsAndLeavesNoFile) {
  TempDir temp;
  // A regular file stands where the output directory should be, so creating the directory fails
  // and the file must keep its content.
  writeFile(temp / "file", "keep");
  bool ok = true;
  auto printed = lvx::testing::capture(
      [&] { ok = writeModelMetadataFile(temp / "file", "EPSG:4326", "0,0,0"); });
  EXPECT_FALSE(ok);
  EXPECT_FALSE(printed.err.empty());
  EXPECT_EQ(readFile(temp / "file"), "keep");
  // "metadata.xml" itself a folder: the save fails, nothing half-written stays beside it.
  fs::create_directories(temp / "out" / "metadata.xml");
  printed = lvx::testing::capture(
      [&] { ok = writeModelMetadataFile(temp / "out", "EPSG:4326", "0,0,0"); });
  EXPECT_FALSE(ok);
  EXPECT_NE(printed.err.find("metadata.xml"), std::string::npos);
  // The one entry expected is the "metadata.xml" folder itself; a temporary file left behind would
  // make it two.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp / "out")) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
