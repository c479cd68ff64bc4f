/*
 * Runs the export tool on small tile sets built in a temporary folder and checks its exit code,
 * its two output streams and the documents and models it leaves. Runs go through the launcher in
 * that folder, or straight through the typed stage in one test, so relative paths in options and
 * messages stay the same from run to run. Documents are read back through xmllint, and models
 * through the scene-graph library, partly after conversion by osgconv. Expected vertices come from
 * the source tiles turned and moved by a separate formula, and expected projected positions from
 * cs2cs or a closed formula. These command-line programs must therefore be on the path.
 */
#include "kernel/reconstruction/export_tree.h"

#include <gtest/gtest.h>
#include <osg/NodeVisitor>
#include <osg/Texture>
#include <osgDB/ReadFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/tool_launcher.h"
#include "kernel/production/formats/model_metadata.h"
#include "kernel/reconstruction/export_tree_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::capture;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using lvx::testing::writeTile;

constexpr double kPi = 3.14159265358979323846;

// What one run gave back. The result starts at -1, which no test expects, so a run that never sets
// it cannot pass for a success or a refusal.
struct Ran {
  int result = -1;
  std::string out;  // after the start line
  std::string err;
};

// Runs ExportTree in `folder` through the launcher, as the production driver does, without log.
Ran exportTree(const std::string& arguments, const fs::path& folder) {
  Ran ran;
  const auto printed = capture([&] {
    ran.result = KVT::runToolInProcess(KVT::ExportTree, "ExportTree " + arguments, folder, "",
                                       false, true, false);
  });
  // The launcher prints lines of its own around the tool's. The text is cut after the line holding
  // the start message, then at the last "[" before the end message, so exact comparisons see the
  // tool's lines alone. Without a start message the whole text is kept, which lets a failure show
  // what was printed.
  const size_t start = printed.out.find("Starting ExportTree");
  ran.out = start == std::string::npos ? printed.out
                                       : printed.out.substr(printed.out.find('\n', start) + 1);
  // The run's end lines come last.
  ran.out = ran.out.substr(0, ran.out.rfind("[", ran.out.rfind("Ending ExportTree")));
  ran.err = printed.err;
  return ran;
}

// Output of a command, and whether it ended with 0.
std::string run(const std::string& command, bool* ok = nullptr) {
  // When the pipe cannot be opened, the text is empty and `ok` is left as it was, so callers that
  // pass it set it to false first.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // pclose gives the shell's wait status, which is 0 just when the command exited normally with 0.
  // The pipe has been read to its end by then, so the command is not cut off while still writing.
  const int status = ::pclose(pipe);
  if (ok) *ok = status == 0;
  return out;
}

// Single quotes keep the shell from acting on characters such as the "&" and "<" in the tile names
// used below. The path itself must not hold a single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool wellFormed(const fs::path& document) {
  bool ok = false;
  // The verdict is xmllint's exit status. Its messages are drawn into the captured text, which is
  // dropped, so a malformed document does not clutter the test's output.
  run("xmllint --noout " + quoted(document) + " 2>&1", &ok);
  return ok;
}

// The string value of an XPath expression, read by xmllint.
std::string xpath(const fs::path& document, const std::string& expression) {
  // string() turns counts and names into text, so count() of three elements reads "3". A missing
  // node reads as an empty string, just as an empty one does. The expression stands between single
  // quotes for the shell, so literals inside it need double quotes.
  std::string value =
      run("xmllint --xpath 'string(" + expression + ")' " + quoted(document) + " 2>/dev/null");
  // xmllint ends the value with a newline of its own; one is removed and the rest of the value is
  // kept as it is.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The texts of every element of this name in the document, in order.
std::vector<std::string> elements(const std::string& document, const std::string& name) {
  std::vector<std::string> texts;
  // A plain text search: it finds start tags without attributes, and the returned text keeps its
  // XML escapes. It suits ModelPath, whose values here need none.
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  for (size_t start = document.find(open); start != std::string::npos;
       start = document.find(open, start + 1)) {
    const size_t from = start + open.size();
    texts.push_back(document.substr(from, document.find(close, from) - from));
  }
  return texts;
}

// The distinct vertex positions of a scene in world coordinates, sorted.
struct WorldVertices : osg::NodeVisitor {
  // All children are visited whatever their LOD range, since the default choice would depend on a
  // viewpoint. Files that a paged node merely names are not loaded, so the points are those of the
  // one file read.
  WorldVertices() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
  void apply(osg::Geometry& g) override {
    const auto* v = dynamic_cast<const osg::Vec3Array*>(g.getVertexArray());
    if (!v) return;
    // The node path leads from the scene's root to this geometry, so the matrix gathers the
    // transforms above it. A model may store its placement in a transform or in the vertices
    // themselves; both give the same points here.
    const osg::Matrixd m = osg::computeLocalToWorld(getNodePath());
    for (const osg::Vec3& p : *v) points.push_back(p * m);
  }
  std::vector<osg::Vec3d> points;
};

std::vector<osg::Vec3d> verticesOf(const fs::path& file) {
  WorldVertices collect;
  osg::ref_ptr<osg::Node> node;
  // Reading happens inside a capture to keep the reader's messages out of the test's output. A
  // file that cannot be read gives an empty list, which expectSameVertices refuses.
  capture([&] { node = osgDB::readRefNodeFile(file.string()); });
  if (!node) return {};
  node->accept(collect);
  auto& p = collect.points;
  // Sorting comes first because std::unique compares neighbours only. Dropping repeats matters
  // because formats differ in how often they store a vertex shared by several triangles.
  std::sort(p.begin(), p.end());
  p.erase(
      std::unique(p.begin(), p.end(),
                  [](const osg::Vec3d& a, const osg::Vec3d& b) { return (a - b).length() < 1e-6; }),
      p.end());
  return p;
}

// A source vertex turned by -azimuth degrees about the vertical axis, then moved by -centre.
osg::Vec3d placed(const osg::Vec3d& v, double azimuthDegrees, const osg::Vec3d& centre) {
  // The turn comes before the move, and the centre is not turned. With an azimuth of 30, (1, 0, 0)
  // becomes about (0.866, -0.5, 0); a centre of (1, 0, 0) then leaves (-0.134, -0.5, 0).
  const double a = -azimuthDegrees * kPi / 180;
  return osg::Vec3d(v.x() * std::cos(a) - v.y() * std::sin(a),
                    v.x() * std::sin(a) + v.y() * std::cos(a), v.z()) -
         centre;
}

void expectSameVertices(std::vector<osg::Vec3d> got, std::vector<osg::Vec3d> expected,
                        const std::string& what) {
  // Both lists are copies and are sorted in the same order, so vertices are compared as a set,
  // whatever order a model stores them in.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  // Equal sizes are required before the loop, which indexes both lists with one counter. A failed
  // ASSERT leaves this helper, not the test that called it.
  ASSERT_EQ(got.size(), expected.size()) << what;
  // Two empty lists would otherwise agree, and a source and a model that both failed to load would
  // pass.
  ASSERT_FALSE(got.empty()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_LT((got[i] - expected[i]).length(), 1e-4) << what << " vertex " << i;
}

// Three tiles of the usual production layout in "Data".
class ExportTreeSet : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Model" is there for the second form of tile name, the one without the "Tile" prefix. The
    // tiles get the offsets 0, 10 and 20.
    tiles = {"Tile_+000_+000", "Tile_+001_+000", "Model"};
    for (size_t i = 0; i < tiles.size(); ++i)
      writeTile(temp / "Data" / tiles[i], tiles[i], 10.0f * static_cast<float>(i));
  }
  std::vector<std::string> tiles;
  TempDir temp;
};

TEST(ExportTree, RootDocumentOfASmallTree) {
  TempDir temp;
  writeTile(temp / "Data" / "Tile", "Tile", 0);
  // Tile root and output folder are both relative, so the messages compared below hold "out/..."
  // and not the temporary folder's changing path.
  const Ran ran = exportTree("--centerLeaf --outputDir out Data/Tile", temp.path());
  ASSERT_EQ(ran.result, 0) << ran.out << ran.err;
  EXPECT_EQ(readFile(temp / "out" / "LODTreeExport.xml"),
            readFile(fs::path(LVX_TEST_SOURCE_DIR) / "testdata" / "lod_tree_root.xml"));
  EXPECT_EQ(ran.out,
            "1 input tile(s)\n"
            "Directory 'out' has been created\n\n"
            "Tile 'Tile'...\n"
            "Writing 'out/Tile/Tile.dae'...\n"
            "Writing 'out/Tile/Tile_L2_0.dae'...\n"
            "Writing 'out/Tile/Tile_L2_1.dae'...\n"
            "\n"
            "XML tree saved to 'out/LODTreeExport.xml'\n\n"
            "No. of tiles: 1\nNo. of files: 4\nMax level: 2\nMax No. of children: 2\n\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_TRUE(fs::is_regular_file(temp / "out" / "Tile" / "Tile_L2_0_0.jpg"));
}

// The typed run writes what its command line writes, and gives the caller's stream back as it
// was; without tile roots it is refused, silently as the command line is.
TEST(ExportTree, TypedRunWritesWhatItsCommandLineWrites) {
  TempDir temp;
  writeTile(temp / "Data" / "Tile", "Tile", 0);
  // The typed run takes no folder, unlike the launcher, so its relative paths are resolved against
  // the process's working directory.
  lvx::testing::ScopedWorkingDirectory cwd(temp.path());
  KVT::ExportTreeStage::Options options;
  options.centreLeaf = true;
  options.outputDir = "out";
  int result = -1;
  // Taken before either run, to show that number formatting set on the standard output during the
  // export does not outlast it.
  const std::streamsize precision = std::cout.precision();
  // The options still lack a tile root here. The same object gets one afterwards, so the refusal
  // and the success differ in nothing else.
  const auto refused = capture([&] { result = KVT::ExportTreeStage::run(options); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(refused.out + refused.err, "");
  options.tileRoots = {"Data/Tile"};
  capture([&] { result = KVT::ExportTreeStage::run(options); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(std::cout.precision(), precision);
  // The reference is the one the command line test uses: these options are the typed form of
  // "--centerLeaf --outputDir out Data/Tile".
  EXPECT_EQ(readFile(temp / "out" / "LODTreeExport.xml"),
            readFile(fs::path(LVX_TEST_SOURCE_DIR) / "testdata" / "lod_tree_root.xml"));
}

TEST_F(ExportTreeSet, DocumentsInEveryLayout) {
  const struct {
    const char* options;
    bool tileDocuments;
    bool tileFolders;
  } layouts[] = {
      {"", false, true},
      {"--tileXMLTree", true, true},
      {"--dontCreateTileDirs", false, false},
      {"--tileXMLTree --dontCreateTileDirs", true, false},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.options);
    const fs::path out = temp / "out";
    // Files left by the previous layout could satisfy the existence checks below, so each layout
    // starts without an output folder.
    fs::remove_all(out);
    const Ran ran = exportTree(std::string(layout.options) + " --outputDir out Data", temp.path());
    ASSERT_EQ(ran.result, 0) << ran.out << ran.err;
    EXPECT_TRUE(contains(ran.out, "3 input tile(s)\n"));
    EXPECT_EQ(contains(ran.out, "Tile XML tree option enabled\n"), layout.tileDocuments);
    const fs::path root = out / "LODTreeExport.xml";
    ASSERT_TRUE(wellFormed(root));
    EXPECT_EQ(xpath(root, "name(/LODTreeExport/*[1])"), "Local");
    EXPECT_EQ(xpath(root, "name(/LODTreeExport/*[2])"), "ModelOriginMode");
    EXPECT_EQ(xpath(root, "count(/LODTreeExport/Tile)"), "3");

    // Each document with the folder its model paths are relative to.
    std::vector<std::pair<fs::path, fs::path>> documents;
    if (layout.tileDocuments) {
      for (const std::string& tile : tiles) {
        const std::string path = xpath(root, "/LODTreeExport/Tile[@name=\"" + tile + "\"]/@path");
        // The path is relative to the root document: "Model/Model.xml" with tile folders,
        // "Model.xml" without.
        EXPECT_EQ(path, (layout.tileFolders ? tile + "/" : "") + tile + ".xml");
        EXPECT_TRUE(contains(ran.out, "Tile XML tree saved to 'out/" + path + "'\n\n"));
        const fs::path document = out / path;
        ASSERT_TRUE(wellFormed(document));
        documents.push_back({document, document.parent_path()});
        EXPECT_EQ(xpath(document, "/LODTreeExport/Tile/@name"), tile);
        EXPECT_EQ(xpath(document, "name(/LODTreeExport/*[2])"), "Stats");
        EXPECT_EQ(xpath(document, "/LODTreeExport/Stats/NumTiles"), "1");
        EXPECT_EQ(xpath(document, "/LODTreeExport/Stats/NumNodes"), "4");
        EXPECT_EQ(xpath(document, "/LODTreeExport/Stats/MaxLevel"), "2");
        EXPECT_EQ(xpath(document, "/LODTreeExport/Stats/MaxNumChildren"), "2");
      }
    } else {
      // Without tile documents the nodes stand in the root document, and their model paths start
      // from the output folder.
      documents.push_back({root, out});
    }
    size_t models = 0;
    for (const auto& [document, folder] : documents) {
      const std::string text = readFile(document);
      const fs::path tileDocument = document;
      EXPECT_EQ(xpath(tileDocument, "//Tile/Node[1]/MinRange"), "400");
      // The float nearest to 0.1, written with ten significant digits. Fewer digits would print
      // 0.1 and lose part of the stored value.
      EXPECT_EQ(xpath(tileDocument, "//Tile/Node[1]/Center/@x"), "0.1000000015");
      EXPECT_EQ(xpath(tileDocument, "//Tile/Node[1]/Radius"), "10");
      EXPECT_EQ(xpath(tileDocument, "name(//Tile/Node[1]/*[4])"), "Node");
      for (const std::string& path : elements(text, "ModelPath")) {
        EXPECT_TRUE(fs::is_regular_file(folder / path)) << folder / path;
        // A model path has no folder part when the model lies beside its document: either there
        // are no tile folders, or the tile's document is in the tile's folder too. Only the layout
        // with tile folders and a single root document needs the "/".
        EXPECT_EQ(path.find('/') == std::string::npos, !layout.tileFolders || layout.tileDocuments)
            << path;
        ++models;
      }
    }
    // Three models for each of three tiles. The totals below count four files a tile, hence 12, so
    // the two numbers are not meant to agree.
    EXPECT_EQ(models, 9u);
    EXPECT_TRUE(contains(ran.out,
                         "No. of tiles: 3\nNo. of files: 12\nMax level: 2\n"
                         "Max No. of children: 2\n"));
  }
}

TEST_F(ExportTreeSet, ModelsOpenElsewhereAndHoldThePlacedSource) {
  const std::string tile = tiles[0];
  const fs::path source = temp / "Data" / tile;
  // The centre each model is moved by under --centerLeaf. The tile's root node has a zero centre
  // and stays in place, while the two leaves are moved by 1 along x in opposite directions.
  const std::map<std::string, osg::Vec3d> centres = {{tile, osg::Vec3d()},
                                                     {tile + "_L2_0", osg::Vec3d(-1, 0, 0)},
                                                     {tile + "_L2_1", osg::Vec3d(1, 0, 0)}};
  for (const char* format : {"dae", "osgb", "obj"}) {
    for (bool centreLeaf : {false, true}) {
      SCOPED_TRACE(testing::Message() << format << (centreLeaf ? " centred" : ""));
      const std::string out = std::string("out_") + format + (centreLeaf ? "_c" : "");
      const Ran ran = exportTree(std::string("-f ") + format + " --localAzimuth 30 --outputDir " +
                                     out + (centreLeaf ? " --centerLeaf " : " ") + "Data/" + tile,
                                 temp.path());
      ASSERT_EQ(ran.result, 0) << ran.err;
      for (const auto& [node, centre] : centres) {
        const fs::path model = temp / out / tile / (node + "." + format);
        const fs::path text = temp / out / (node + "_" + format + ".osgt");
        bool ok = false;
        // osgconv opens the model in a process of its own, and the osgt it writes is what gets
        // compared. The scene-graph library's obj reader turns models from y-up to z-up by
        // default; noRotation stops that, or the obj vertices would not match the source.
        run(std::string("osgconv ") + (std::string(format) == "obj" ? "-O noRotation " : "") +
                quoted(model) + " " + quoted(text) + " 2>&1",
            &ok);
        ASSERT_TRUE(ok) << model;
        std::vector<osg::Vec3d> expected;
        // Each node is compared with the source file of the same name, turned by the 30 degrees
        // given on the command line.
        for (const osg::Vec3d& v : verticesOf(source / (node + ".osgb")))
          expected.push_back(placed(v, 30, centreLeaf ? centre : osg::Vec3d()));
        expectSameVertices(verticesOf(text), expected, node);
      }
    }
  }

  // An osgb model keeps its texture when copied alone into an empty folder.
  const fs::path alone = temp / "alone";
  fs::create_directories(alone);
  // Only the model is copied, so a texture it merely referred to by file name would not be found
  // from here.
  fs::copy_file(temp / "out_osgb" / tile / (tile + "_L2_0.osgb"), alone / "model.osgb");
  struct FindImage : osg::NodeVisitor {
    FindImage() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    // The texture's state may hang on a node or on a drawable, so both are looked at. Nodes have
    // to pass the traversal on; drawables end it.
    void apply(osg::Node& n) override {
      check(n.getStateSet());
      traverse(n);
    }
    void apply(osg::Drawable& d) override { check(d.getStateSet()); }
    void check(const osg::StateSet* s) {
      if (!s) return;
      // An image object can exist with just a file name. Requiring its data tells an embedded
      // texture from a reference, and the size stays 0 if none is found.
      if (const auto* t = dynamic_cast<const osg::Texture*>(
              s->getTextureAttribute(0, osg::StateAttribute::TEXTURE)))
        if (t->getImage(0) && t->getImage(0)->data()) size = t->getImage(0)->s();
    }
    int size = 0;
  } find;
  osg::ref_ptr<osg::Node> copied = osgDB::readRefNodeFile((alone / "model.osgb").string());
  ASSERT_TRUE(copied.valid());
  copied->accept(find);
  EXPECT_EQ(find.size, 48);
}

TEST_F(ExportTreeSet, PlacedForAnOutputSystem) {
  const Ran ran = exportTree(
      "--srs EPSG:32632 --local 45.5 6.25 0 --outputDir out Data/" + tiles[0], temp.path());
  ASSERT_EQ(ran.result, 0) << ran.err;
  const fs::path root = temp / "out" / "LODTreeExport.xml";
  EXPECT_EQ(xpath(root, "/LODTreeExport/SRS"), "EPSG:32632");
  // The projection library's own tool, latitude first for EPSG:4326.
  std::istringstream origin(run("echo '45.5 6.25 0' | cs2cs EPSG:4326 EPSG:32632 -f %.6f"));
  // A second point 0.0001 degrees further east, about 8 m away at this latitude. It is near enough
  // for the step between the two to give the local direction of east in the output grid.
  std::istringstream east(run("echo '45.5 6.2501 0' | cs2cs EPSG:4326 EPSG:32632 -f %.6f"));
  double x0, y0, z0, x1, y1, z1;
  ASSERT_TRUE(origin >> x0 >> y0 >> z0);
  ASSERT_TRUE(east >> x1 >> y1 >> z1);
  EXPECT_NEAR(std::stod(xpath(root, "/LODTreeExport/Local/@x")), x0, 1e-3);
  EXPECT_NEAR(std::stod(xpath(root, "/LODTreeExport/Local/@y")), y0, 1e-3);
  EXPECT_NEAR(std::stod(xpath(root, "/LODTreeExport/Local/@z")), z0, 1e-3);
  // East's angle in the grid with its sign changed, because placed() turns by minus the azimuth.
  // The point lies 2.75 degrees west of the zone's central meridian, so the angle is close to 2
  // degrees.
  const double azimuth = -std::atan2(y1 - y0, x1 - x0) * 180 / kPi;
  EXPECT_GT(std::fabs(azimuth), 1);  // the grid is turned there: the test can tell
  const fs::path model = temp / "out" / tiles[0] / (tiles[0] + ".dae");
  const fs::path text = temp / "out" / "root.osgt";
  // The exit status is not looked at: a failed conversion leaves no file, and the empty vertex
  // list then fails the comparison.
  run("osgconv " + quoted(model) + " " + quoted(text) + " 2>&1");
  std::vector<osg::Vec3d> expected;
  for (const osg::Vec3d& v : verticesOf(temp / "Data" / tiles[0] / (tiles[0] + ".osgb")))
    expected.push_back(placed(v, azimuth, osg::Vec3d()));
  expectSameVertices(verticesOf(text), expected, "root");
}

TEST_F(ExportTreeSet, OptionCases) {
  fs::create_directories(temp / "Data" / "Tile_missing");
  fs::create_directories(temp / "Data" / "Tiles");  // not a tile name: left out
  // Tile names are matched with their case, so this folder is left out as well. The 4 tiles
  // counted below are the fixture's three and "Tile_missing".
  fs::create_directories(temp / "Data" / "TILE_A");
  writeFile(temp / "enu.xml",
            "<ModelMetadata version=\"1\"><SRS>ENU:45.5,6.25</SRS></ModelMetadata>");

  // References only: every tile folder, model file or not; no tile document, model or totals.
  Ran ran = exportTree("--tileXMLTree --dontWriteTiles --outputDir a Data", temp.path());
  ASSERT_EQ(ran.result, 0) << ran.err;
  EXPECT_EQ(xpath(temp / "a" / "LODTreeExport.xml", "count(//Tile)"), "4");
  // The root document is the single entry in the output folder, so no empty tile folders were made
  // either.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp / "a"), fs::directory_iterator()), 1);
  EXPECT_FALSE(contains(ran.out, "No. of tiles"));

  // Without tile documents, every tile goes into the root, a missing one empty.
  ran = exportTree("--dontWriteTiles --dontWriteModels --outputDir b Data", temp.path());
  ASSERT_EQ(ran.result, 0);
  EXPECT_TRUE(contains(ran.err, "Failed to read file 'Data/Tile_missing/Tile_missing.osgb'\n"));
  const fs::path b = temp / "b" / "LODTreeExport.xml";
  EXPECT_EQ(xpath(b, "count(//Tile)"), "4");
  // The missing tile keeps its element in the root, with no children, and the run still ends with
  // 0.
  EXPECT_EQ(xpath(b, "count(//Tile[@name=\"Tile_missing\"]/*)"), "0");
  EXPECT_EQ(xpath(b, "count(//ModelPath)"), "9");  // still named without model files
  EXPECT_FALSE(contains(ran.out, "Writing '"));
  EXPECT_FALSE(contains(ran.out, "No. of tiles"));

  const std::string one = " Data/" + tiles[0];
  const struct {
    std::string options;
    std::string srs, x, y, z;
  } places[] = {
      // --srs without an origin: only --localPos and --localAzimuth count.
      {"--srs EPSG:32632 --localPos 1.1 2 3", "EPSG:32632", "1.100000024", "2", "3"},
      // --local without --srs changes nothing.
      {"--local 45.5 6.25 0", "", "0", "0", "0"},
      // The metadata's origin with the height of --local; the conversion wins over --localPos.
      {"--srs EPSG:4978 --local 0 0 7 --localPos 1 1 1 --modelMetadata enu.xml", "EPSG:4978", "",
       "", ""},
  };
  // The cases share one output folder, so each also overwrites the document of the case before. An
  // empty `x` selects the geocentric check instead of the comparison of texts.
  for (const auto& p : places) {
    ran = exportTree(p.options + " --outputDir c" + one, temp.path());
    ASSERT_EQ(ran.result, 0) << p.options << ran.err;
    const fs::path c = temp / "c" / "LODTreeExport.xml";
    EXPECT_EQ(xpath(c, "/LODTreeExport/SRS"), p.srs) << p.options;
    if (!p.x.empty()) {
      EXPECT_EQ(xpath(c, "/LODTreeExport/Local/@x"), p.x) << p.options;
      EXPECT_EQ(xpath(c, "/LODTreeExport/Local/@y"), p.y) << p.options;
      EXPECT_EQ(xpath(c, "/LODTreeExport/Local/@z"), p.z) << p.options;
    } else {
      // ECEF of 45.5 N 6.25 E at 7 m.
      const double a = 6378137, e2 = 0.00669437999014, lat = 45.5 * kPi / 180;
      // The ellipsoid's radius of curvature at this latitude, from which z follows as (n(1 - e2) +
      // 7) sin(lat), about 4526 km. Had the zero latitude of --local been used instead of the
      // metadata's, z would be 0.
      const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
      EXPECT_NEAR(std::stod(xpath(c, "/LODTreeExport/Local/@z")),
                  (n * (1 - e2) + 7) * std::sin(lat), 1e-3);
    }
  }

  // Triangle lists only.
  ran = exportTree("-f osgb --writeOnlyTriangles --outputDir t" + one, temp.path());
  ASSERT_EQ(ran.result, 0);
  // Gathers the distinct primitive modes of the model. Comparing the whole set with GL_TRIANGLES
  // alone rejects a leftover strip, and also a model without any primitives.
  struct Modes : osg::NodeVisitor {
    Modes() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override {
      for (unsigned i = 0; i < g.getNumPrimitiveSets(); ++i)
        modes.insert(g.getPrimitiveSet(i)->getMode());
    }
    std::set<GLenum> modes;
  } modes;
  osg::ref_ptr<osg::Node> model =
      osgDB::readRefNodeFile((temp / "t" / tiles[0] / (tiles[0] + "_L2_0.osgb")).string());
  ASSERT_TRUE(model.valid());
  model->accept(modes);
  EXPECT_EQ(modes.modes, std::set<GLenum>{GL_TRIANGLES});

  // A second run into the same folder says the same and overwrites.
  ran = exportTree("--outputDir c" + one, temp.path());
  EXPECT_EQ(ran.result, 0);
  EXPECT_TRUE(contains(ran.out, "Directory 'c' has been created\n\n"));
  // The last run into this folder wrote EPSG:4978, and this one gives no --srs, so an empty value
  // shows that the document was replaced.
  EXPECT_EQ(xpath(temp / "c" / "LODTreeExport.xml", "/LODTreeExport/SRS"), "");
}

TEST_F(ExportTreeSet, HelpAndRefusedRuns) {
  writeFile(temp / "epsg.xml", "<ModelMetadata><SRS>EPSG:4326</SRS></ModelMetadata>");
  writeFile(temp / "abc.xml", "<ModelMetadata><SRS>ENU:abc</SRS></ModelMetadata>");
  // The SRS has the ENU form that is accepted elsewhere; the SRSOrigin beside it is what sets this
  // document apart.
  writeFile(temp / "origin.xml",
            "<ModelMetadata><SRS>ENU:1,2</SRS><SRSOrigin>1</SRSOrigin></ModelMetadata>");
  // A regular file that takes the output folder's name, so that the folder cannot be made.
  writeFile(temp / "file", "");
  const std::string one = " Data/" + tiles[0];
  const struct {
    std::string arguments;
    int result;
    std::string err;  // part of the error stream
  } cases[] = {
      {"-h", 0, ""},
      {"", 1, ""},
      {"--bogus" + one, 1, "--bogus"},
      {"--local a b c" + one, 1, "--local"},
      {"--srs EPSG:99999 --local 1 2 3" + one, 1,
       "Error: unknown projection 'EPSG:99999'. Export is aborted.\n"},
      {"--modelMetadata epsg.xml" + one, 1, "Unsupported SRS 'EPSG:4326'.\n"},
      {"--modelMetadata abc.xml" + one, 1, "Failed to parse ENU SRS 'ENU:abc'.\n"},
      {"--modelMetadata missing.xml" + one, 1, "Could not load metadata.\n"},
      {"--modelMetadata origin.xml" + one, 1, ""},
      {"Data/Tiles", 1, "No valid tile defined\n"},
      {"--outputDir file" + one, 1, "Failed to create ouput directory 'file'\n"},
  };
  for (const auto& c : cases) {
    const Ran ran = exportTree(c.arguments, temp.path());
    EXPECT_EQ(ran.result, c.result) << c.arguments << "\n" << ran.out << ran.err;
    // An empty expected part is found in any text, so such cases check the result alone. The run
    // without arguments gets a stricter check below: silence on both streams.
    EXPECT_TRUE(contains(ran.err, c.err)) << c.arguments << "\n" << ran.err;
    if (c.arguments.empty()) {
      EXPECT_EQ(ran.out + ran.err, "");
    }
    if (c.arguments == "-h") {
      EXPECT_TRUE(contains(ran.out,
                           "Export osgb PagedLOD tree dataset into well kwnown LOD tree "
                           "file formats."))
          << ran.out;
      EXPECT_TRUE(contains(ran.out, "ExportTree tileRoot1 [tileRoot2 ...] [options]"));
      EXPECT_TRUE(contains(ran.out, "--outputDir"));
      // The option works, as the model test uses it, but the usage text does not list it.
      EXPECT_FALSE(contains(ran.out, "--localAzimuth"));
    }
  }
  // The runs that name no output folder would use this default one, so its absence shows that they
  // ended before anything was created.
  EXPECT_FALSE(fs::exists(temp / "exportedTree"));
}

TEST(ExportTree, DamagedTreesEnd) {
  TempDir temp;
  // A tile whose root is not a model, and one whose root names itself.
  fs::create_directories(temp / "Data" / "Tile_bad");
  writeFile(temp / "Data" / "Tile_bad" / "Tile_bad.osgb", "garbage");
  // Following this file's child leads back to the file itself, so the export ends only if it
  // notices a file already on the current branch.
  fs::create_directories(temp / "Data" / "Tile_self");
  osgDB::writeNodeFile(*lvx::testing::pagedLod(lvx::testing::quad(0, 0, 0).get(),
                                               {"Tile_self.osgb"}, osg::Vec3(0, 0, 0), 1),
                       (temp / "Data" / "Tile_self" / "Tile_self.osgb").string());
  // A chain of 1000 files, each naming the next.
  const fs::path chain = temp / "Data" / "Tile_chain";
  fs::create_directories(chain);
  // c65 is the first file skipped, so the root and c1 to c64 are read and the reported MaxLevel is
  // 64. The last file names a c1000 that does not exist, which does not matter because the walk
  // stops long before it.
  for (int i = 0; i < 1000; ++i) {
    const std::string name = i == 0 ? "Tile_chain.osgb" : "c" + std::to_string(i) + ".osgb";
    osgDB::writeNodeFile(*lvx::testing::pagedLod(nullptr, {"c" + std::to_string(i + 1) + ".osgb"},
                                                 osg::Vec3(0, 0, 0), 1),
                         (chain / name).string());
  }
  // Names that need escaping in XML.
  lvx::testing::writeTile(temp / "Data" / "Tile_a&b", "Tile_a&b", 0);
  lvx::testing::writeTile(temp / "Data" / "Tile_<c>", "Tile_<c>", 0);

  const Ran ran =
      exportTree("--tileXMLTree --includeOriginalModelPath --outputDir out Data", temp.path());
  ASSERT_EQ(ran.result, 0) << ran.err;
  EXPECT_TRUE(contains(ran.err, "Failed to read file 'Data/Tile_bad/Tile_bad.osgb'\n"));
  EXPECT_TRUE(contains(ran.err,
                       "Skipping 'Data/Tile_self/Tile_self.osgb': the file is already on "
                       "its own branch of the tree\n"))
      << ran.err;
  EXPECT_TRUE(contains(ran.err,
                       "Skipping 'Data/Tile_chain/c65.osgb': the tree is deeper than 64 "
                       "levels there\n"))
      << ran.err;
  // Damaged tiles get a document too, and it has to be well formed even though the tile's tree was
  // cut short or could not be read.
  for (const char* tile : {"Tile_bad", "Tile_self", "Tile_chain", "Tile_a&b", "Tile_<c>"}) {
    const fs::path document = temp / "out" / tile / (std::string(tile) + ".xml");
    EXPECT_TRUE(wellFormed(document)) << document;
  }
  EXPECT_TRUE(wellFormed(temp / "out" / "LODTreeExport.xml"));
  // xmllint undoes the escaping, so the plain "&" is expected here although the document has to
  // store it escaped.
  EXPECT_EQ(xpath(temp / "out" / "Tile_a&b" / "Tile_a&b.xml", "//Tile/@name"), "Tile_a&b");
  EXPECT_EQ(xpath(temp / "out" / "Tile_a&b" / "Tile_a&b.xml", "//Tile/OriginalModelPath"),
            "Data/Tile_a&b/Tile_a&b.osgb");
  EXPECT_EQ(xpath(temp / "out" / "Tile_chain" / "Tile_chain.xml", "//Stats/MaxLevel"), "64");
}

TEST(ExportTree, CollectsTileFolders) {
  TempDir temp;
  for (const char* folder : {"Data/Tile_2", "Data/Tile_1", "Data/Model", "Data/Tiles",
                             "Data/TILE_A", "Tile", "Other/Tile_x"})
    fs::create_directories(temp / folder);
  writeFile(temp / "Data" / "Tile_1" / "Tile_1.osgb", "x");
  // A tile name on a plain file inside a folder is not enough: "Tile_3" is missing from the
  // results for "Data".
  writeFile(temp / "Data" / "Tile_3", "not a folder");
  const fs::path start = fs::current_path();
  fs::current_path(temp.path());
  // Besides the order by name, the cases fix that a tile reached twice is listed twice, that a
  // root with a tile name is taken even if it does not exist, and that a trailing "/" does not
  // change the paths.
  const struct {
    std::vector<std::string> roots;
    std::vector<std::string> directories;
  } cases[] = {
      {{"Data"}, {"Data/Model", "Data/Tile_1", "Data/Tile_2"}},
      {{"Data/Tile_1/Tile_1.osgb", "Data/Tile_1"}, {"Data/Tile_1", "Data/Tile_1"}},
      {{"Data/Tiles"}, {}},
      {{"Tile", "Other", "Missing/Tile_9"}, {"Tile", "Other/Tile_x", "Missing/Tile_9"}},
      {{"Data/"}, {"Data/Model", "Data/Tile_1", "Data/Tile_2"}},
  };
  // EXPECT lets the loop go on after a mismatch, so the working directory is put back before the
  // temporary folder goes out of scope.
  for (const auto& c : cases) EXPECT_EQ(KVT::collectTileDirectories(c.roots), c.directories);
  fs::current_path(start);
}

}  // namespace
