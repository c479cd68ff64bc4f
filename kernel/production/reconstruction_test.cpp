/*
 * Exercises reconstructions from creation through to the files they leave on disk: coordinate
 * system changes, modification tracking, cloning, reading and writing project entries, tile
 * folders and KML export. Most tests build a Fixture, which puts one block in a temporary project,
 * and add reconstructions to it through the fixture so that the block's geometry is there when it
 * is read. The entry tests feed hand-built property trees to readReconstruction and compare the
 * object, or the tree written back, with the source. One of them starts this same test binary a
 * second time, so that a saved project is also read by a process sharing no memory with the
 * writer.
 */
#include "kernel/reconstruction/reconstruction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/child_process.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

using namespace lvx::jobs;

namespace {

namespace fs = std::filesystem;
using KVT::ptree;
using MasterKernel::Block;
using MasterKernel::Production;
using MasterKernel::Project;
using MasterKernel::Reconstruction;
using MasterKernel::TilingMode;
using MasterKernel::TilingSettings;

// Turns a tree into text so that two trees can be compared in one expectation, including the order
// of their keys.
std::string xmlOf(const ptree& tree) {
  std::ostringstream out;
  KVT::writePropertyTreeXml(out, tree);
  return out.str();
}

// A project in a temporary folder with one block, placed on the globe or not. The block's
// cached geometry stands in for its photos: default ENU origin 45.5, 6.25 (placed blocks) and
// ground resolutions 0.05. Every change of the block drops that cache, so tests set it again
// before the calls that read it.
struct Fixture {
  // Members are destroyed in reverse order, so the project goes away before the temporary folder
  // that holds its files. Keep the folder declared first.
  lvx::testing::TempDir dir;
  Project project;
  // Not owned: the project takes the block over in the constructor, and this pointer is valid only
  // as long as the project keeps it.
  Block* block;
  bool placed;
  explicit Fixture(bool placedBlock = false) : placed(placedBlock) {
    project.setFilePath(dir / "P.lvp");
    block = project.addBlock(std::make_unique<Block>(&project, "B"));
    if (placed) block->setPositioningLevel(MasterKernel::PositioningLevel::Georeferenced);
    place();
  }
  // Fills the cache again. All three resolutions get the same value, so the expected tile sizes
  // don't depend on which of them a calculation picks. An unplaced block gets no origin, which the
  // tests for missing georeferencing rely on.
  void place() {
    if (placed) block->privatePart().enuOrigin = std::make_pair(45.5, 6.25);
    block->privatePart().minRes = block->privatePart().medRes = block->privatePart().maxRes = 0.05;
  }
  Reconstruction* add(const std::string& id = "") {
    // Filled before the add because a new reconstruction in a placed block takes its SRS from the
    // ENU origin, and once more afterwards because adding changes the block and drops the cache.
    place();
    Reconstruction* r = block->addReconstruction(std::make_unique<Reconstruction>(block, id));
    place();
    return r;
  }
};

TEST(Reconstruction, NewReconstructions) {
  Fixture plain;
  // With the counter at 3, the next reconstruction without an Id becomes Reconstruction_3 and the
  // counter moves on to 4. The name starts out equal to the Id.
  plain.block->setNextReconstructionId(3);
  Reconstruction* r = plain.add();
  EXPECT_EQ(r->id(), "Reconstruction_3");
  EXPECT_EQ(r->name(), "Reconstruction_3");
  EXPECT_EQ(plain.block->nextReconstructionId(), 4u);
  EXPECT_EQ(r->srs(), "");
  EXPECT_EQ(r->createdDateTime(), r->lastModifiedDateTime());
  EXPECT_EQ(r->directory(), plain.dir / "Project files" / "B" / "Reconstruction_3");
  EXPECT_EQ(r->presetsFilePath(), r->directory() / "recons.cfg");

  Fixture placed(true);
  Reconstruction* p = placed.add();
  EXPECT_EQ(p->srs(), KVT::makeENUDefinition(45.5, 6.25));
  // rfind with position 0 can match only at the start of the string, so this is a prefix test.
  EXPECT_EQ(p->srs().rfind("ENU:", 0), 0u);
  EXPECT_EQ(p->internalSRS(), p->srs());
  EXPECT_EQ(p->tiling().mode, TilingMode::NoTiling);
  EXPECT_EQ(p->tiling().tileSize, 0);
  // The frames coincide: a point maps to itself.
  const KVT::Vec3 q = p->transformPoint({10, 20, 30});
  EXPECT_NEAR(q[0], 10, 1e-6);
  EXPECT_NEAR(q[2], 30, 1e-6);
}

// Walks one reconstruction through several SRS changes in a row. Each step starts from the state
// the previous one left, so their order matters.
TEST(Reconstruction, SrsChanges) {
  Fixture f(true);
  Reconstruction* r = f.add();
  // A size of 50 and a ROI box are set first, so that the checks after setSrs show them being
  // dropped and not merely never set.
  TilingSettings volumetric;
  volumetric.mode = TilingMode::RegularVolumetricGrid;
  volumetric.tileSize = 50;
  r->setTiling(volumetric);
  MasterKernel::ROI roi;
  roi.setBox(MasterKernel::OptionalBox(0, 1, 0, 1, 0, 1));
  r->setROI(roi);

  // Setting the tiling and the ROI changed the block and so emptied its cache. Without the origin,
  // setSrs could not derive the ENU internal frame expected below.
  f.place();
  ASSERT_TRUE(r->setSrs("EPSG:32632"));
  EXPECT_EQ(r->tiling().mode, TilingMode::RegularVolumetricGrid);
  // The tile size was expressed in the old SRS, so it falls back to 0, while the volumetric mode
  // survives a change to a projected SRS.
  EXPECT_EQ(r->tiling().tileSize, 0);
  EXPECT_FALSE(r->roi().hasPolygons());
  EXPECT_EQ(r->internalSRS(), KVT::makeENUDefinition(45.5, 6.25));
  // UTM zone 32 has its central meridian at 9 degrees east with a scale of 0.9996. The block lies
  // 2.75 degrees west of it, about 215 km, where the scale has grown to about 1.00017.
  EXPECT_NEAR(r->srsScaleFactor(), 1.00017, 5e-5);
  double low = 0, high = 0;
  f.place();
  r->recommendedTileSizeRange(low, high);
  // The range spans 2500 to 5000 times the ground resolution, converted to SRS units and rounded
  // to two significant digits: 0.05 * 2500 * 1.00017 is about 125.02, which gives 130, and the
  // upper end of about 250.04 gives 250.
  EXPECT_EQ(low, KVT::roundToSignificantDigits(0.05 * 2500 * r->srsScaleFactor(), 2));
  EXPECT_EQ(high, KVT::roundToSignificantDigits(0.05 * 5000 * r->srsScaleFactor(), 2));

  // The volumetric mode is set again so that the next change has something to convert: a
  // geographic SRS in degrees turns it into a planar grid.
  r->setTiling(volumetric);
  ASSERT_TRUE(r->setSrs("EPSG:4326"));
  EXPECT_EQ(r->tiling().mode, TilingMode::RegularPlanarGrid);

  // A Bing Maps SRS dictates the whole tiling: the level comes from the number after the colon,
  // tiles measure 256, and the origin is fixed at zero instead of chosen automatically.
  ASSERT_TRUE(r->setSrs("BINGMAPS:17"));
  EXPECT_EQ(r->bingMapsLevel(), 17);
  EXPECT_EQ(r->tiling().mode, TilingMode::RegularPlanarGrid);
  EXPECT_EQ(r->tiling().tileSize, 256);
  EXPECT_FALSE(r->tiling().autoOrigin);
  EXPECT_EQ(r->tiling().customOrigin, (KVT::Vec3{0, 0, 0}));

  const TilingSettings before = r->tiling();
  const std::string internal = r->internalSRS();
  // The flag is cleared so that the two calls below can show they leave the block untouched: an
  // unknown EPSG code is refused with false, while repeating the current SRS succeeds without a
  // change.
  f.block->setModified(false);
  EXPECT_FALSE(r->setSrs("EPSG:999999"));
  EXPECT_EQ(r->srs(), "BINGMAPS:17");
  EXPECT_EQ(r->internalSRS(), internal);
  EXPECT_EQ(r->tiling(), before);
  EXPECT_FALSE(f.block->isModified());
  EXPECT_TRUE(r->setSrs("BINGMAPS:17"));  // the same text: nothing to do
  EXPECT_FALSE(f.block->isModified());

  // Without an origin anywhere, a non-ENU SRS keeps the previous frame and says so.
  Fixture plain;
  Reconstruction* q = plain.add();
  lvx::testing::ScopedKernelLog log;
  ASSERT_TRUE(q->setSrs("EPSG:32632"));
  EXPECT_EQ(q->internalSRS(), "");
  EXPECT_EQ(log.count("previous internal frame is kept"), 1);
  EXPECT_EQ(q->srsScaleFactor(), 1);  // not georeferenced
  // The SRS change dropped the cached resolutions, which the range needs. With a scale factor of 1
  // the limits are 125 and 250, and 125 rounds up to 130.
  plain.place();
  q->recommendedTileSizeRange(low, high);
  EXPECT_EQ(low, 130);
  EXPECT_EQ(high, 250);
}

TEST(Reconstruction, ChangeNotification) {
  Fixture f;
  Reconstruction* r = f.add();
  lvx::testing::ScopedKernelLog log;
  // One change and whether it should mark the block as modified. The text is printed when the
  // expectation fails.
  struct Step {
    const char* what;
    std::function<void()> change;
    bool touches;
  };
  TilingSettings tiling;
  tiling.mode = TilingMode::RegularPlanarGrid;
  tiling.tileSize = 100;
  // The origin given here does not last: it comes together with a new mode and size, and the check
  // after the loop finds none stored.
  tiling.defaultOrigin = KVT::Vec3{1, 2, 3};
  // The steps run in order on the same reconstruction, so "same tiling" is a repeat only because
  // "new tiling" ran before it. Setting an equal tiling, ROI or height range leaves the block
  // unmodified, whereas setSettings marks it even when the settings are equal. A tiling that
  // differs only in default origin and overlap ratio doesn't count as a change either.
  const Step steps[] = {
      {"new tiling", [&] { r->setTiling(tiling); }, true},
      {"same tiling", [&] { r->setTiling(tiling); }, false},
      {"only the default origin",
       [&] {
         TilingSettings t = tiling;
         t.defaultOrigin = KVT::Vec3{9, 9, 9};
         t.overlapRatio = 0.5;
         r->setTiling(t);
       },
       false},
      {"no height bound", [&] { r->setROIZRange(std::nullopt, std::nullopt); }, false},
      {"a height bound", [&] { r->setROIZRange(1.0, std::nullopt); }, true},
      {"same settings", [&] { r->setSettings(r->settings()); }, true},
      {"same ROI", [&] { r->setROI(r->roi()); }, false},
  };
  for (const Step& step : steps) {
    f.block->setModified(false);
    // Setting the current tiling again must be a no-op. If it marked the block, the steps that
    // expect no modification would fail.
    r->setTiling(r->tiling());
    step.change();
    EXPECT_EQ(f.block->isModified(), step.touches) << step.what;
  }
  EXPECT_EQ(log.saveRequests, 0);
  // A new size drops the default origin; DiscardEmptyTiles alone keeps it.
  EXPECT_FALSE(r->defaultTilingOrigin());
  // Starts from the stored tiling and differs only in the discard flag and the default origin, so
  // the origin is accepted. Changing the size to 200 afterwards invalidates it, although the same
  // struct still carries one.
  TilingSettings t = r->tiling();
  t.discardEmptyTiles = !t.discardEmptyTiles;
  t.defaultOrigin = KVT::Vec3{1, 2, 3};
  r->setTiling(t);
  EXPECT_TRUE(r->defaultTilingOrigin());
  t.tileSize = 200;
  r->setTiling(t);
  EXPECT_FALSE(r->defaultTilingOrigin());
}

// A reconstruction can be edited only while it has no productions. Both ways of getting rid of
// them, one at a time or all together, must make it editable again.
TEST(Reconstruction, EditabilityAndClones) {
  Fixture f;
  Reconstruction* north = f.add();
  north->setName("North");
  EXPECT_TRUE(north->isEditable());
  // The reconstruction owns the production. The raw pointer is kept only to name it in
  // removeProduction and must not be used after that.
  Production* production = north->addProduction(std::make_unique<Production>(north));
  EXPECT_FALSE(north->isEditable());
  lvx::testing::ScopedKernelLog log;
  TilingSettings tiling;
  tiling.tileSize = 5;
  north->setTiling(tiling);
  EXPECT_EQ(north->tiling().tileSize, 0);  // refused while not editable
  EXPECT_EQ(log.count("refused"), 1);
  EXPECT_TRUE(north->removeProduction(production, 0));
  EXPECT_TRUE(north->isEditable());
  north->addProduction(std::make_unique<Production>(north));
  EXPECT_FALSE(north->isEditable());
  north->deleteProductions();
  EXPECT_TRUE(north->isEditable());

  // Occupies the name a first copy of "North" would get, so the clone below has to fall back to
  // "North - copy (2)".
  Reconstruction* copy1 = f.add();
  copy1->setName("North - copy");
  // Gives the source a production, so that the empty child list and the restarted numbering of the
  // clone show that productions are left behind.
  north->addProduction(std::make_unique<Production>(north));
  Reconstruction* copy2 = f.add();
  EXPECT_FALSE(copy2->clone(nullptr));
  ASSERT_TRUE(copy2->clone(north));
  EXPECT_EQ(copy2->name(), "North - copy (2)");
  EXPECT_EQ(copy2->description(), "North copy");
  EXPECT_EQ(copy2->childCount(), 0);
  EXPECT_EQ(copy2->nextProductionId(), 1u);
  EXPECT_NE(copy2->id(), north->id());
  // Cloning takes over the source's private data, but its back pointer must name the clone.
  // Otherwise the copy would go on acting on the source.
  EXPECT_EQ(copy2->d().owner, copy2);
}

// An entry in the order the writer gives, with every kind of content.
ptree fullEntry() {
  ptree e;
  e.add("Id", "Reconstruction_4");
  e.add("Name", "Caf\xC3\xA9 du Nord");
  e.add("Description", "facade");
  e.add("CreatedDateTime", "2015-02-01T09:05:07");
  e.add("LastModifiedDateTime", "2015-02-03T10:00:00");
  e.add("NextProductionId", "3");
  e.add("SRS", "EPSG:32632");
  e.add("InternalSRS", KVT::makeENUDefinition(45.5, 6.25));
  ptree& tiling = e.add_child("Tiling", ptree());
  tiling.add("TilingMode", "RegularPlanarGrid");
  tiling.add("TileSize", "25");
  tiling.add("AutoOrigin", "false");
  tiling.add("CustomOrigin.X", "1");
  tiling.add("CustomOrigin.Y", "2");
  tiling.add("CustomOrigin.Z", "3");
  tiling.add("DefaultOrigin.X", "4");
  tiling.add("DefaultOrigin.Y", "5");
  tiling.add("DefaultOrigin.Z", "6");
  tiling.add("DiscardEmptyTiles", "true");
  ptree& roi = e.add_child("ROI", ptree());
  roi.add("Type", "ExtrudedPolygons");
  ptree& first = roi.add_child("ExtrudedPolygon2d", ptree());
  // Both rings hang under the same Polygon2d node. The second letter tells them apart: 'n' in
  // "InternalRing" shifts x by 1, so the inner ring runs through (1,0), (11,0), (11,10) and can't
  // be mistaken for the outer one.
  for (const char* ring : {"ExternalRing", "InternalRing"}) {
    ptree& r = first.add_child("Polygon2d." + std::string(ring), ptree());
    for (const auto& [x, y] : {std::pair{0, 0}, {10, 0}, {10, 10}}) {
      ptree& p = r.add_child("Point", ptree());
      p.add("X", std::to_string(x + (ring[1] == 'n' ? 1 : 0)));
      p.add("Y", std::to_string(y));
    }
  }
  first.add("ZMin", "-5");
  first.add("ZMax", "50");
  // Has no ZMin, so that an absent bound can be told from a bound of zero after reading.
  ptree& second = roi.add_child("ExtrudedPolygon2d", ptree());
  for (const auto& [x, y] : {std::pair{20, 0}, {30, 0}, {30, 10}}) {
    ptree& p = second.add_child("Polygon2d.ExternalRing.Point", ptree());
    p.add("X", std::to_string(x));
    p.add("Y", std::to_string(y));
  }
  second.add("ZMax", "80.5");
  ptree& settings = e.add_child("Settings", ptree());
  settings.add("PresetName", "Mine");
  settings.add("PairSelectionMode", "Generic");
  settings.add("GeometryPrecisionMode", "High");
  settings.add("HoleFillingMode", "AllHoles");
  // Each pass appends another Tile under the one Layout node. Only the middle tile has a touchup
  // level and only the last has a description and a tag, so values assigned to the wrong tile
  // would show.
  for (int i = 0; i < 3; ++i) {
    ptree& tile = e.add_child("Layout.Tile", ptree());
    tile.add("Name", "Tile_+00" + std::to_string(i) + "_+000");
    tile.add("Description", i == 2 ? "checked" : "");
    tile.add("Tag", i == 2 ? "good" : "");
    tile.add("LastModifiedDateTime", "2015-02-02T08:00:00");
    if (i == 1) tile.add("Touchup.Level", "GeometryAndTexture");
    for (const char* key : {"TightRegion", "OverlappingRegion"}) {
      ptree& box = tile.add_child(std::string(key) + ".Box3D", ptree());
      // The overlapping box is the tight one grown by 1 on every side. For i = 2 the tight box
      // ends at x = 75 and the overlapping one at 76.
      const double grow = key[0] == 'O' ? 1 : 0;
      box.add("xMin", std::to_string(i * 25 - grow));
      box.add("yMin", std::to_string(-grow));
      box.add("zMin", std::to_string(-grow));
      box.add("xMax", std::to_string(i * 25 + 25 + grow));
      box.add("yMax", std::to_string(25 + grow));
      box.add("zMax", std::to_string(100 + grow));
    }
  }
  for (const char* id : {"Production_1", "Production_2"}) {
    ptree& production = e.add_child("Production", ptree());
    production.add("Id", id);
    production.add("Name", id);
    production.add("Description", "");
    production.add("Destination", "/out");
    production.add("DriverName", "OBJ");
    production.add("CreatedDateTime", "2015-02-01T09:05:07");
  }
  return e;
}

// The entry as this build writes it: numbers and times in their written forms.
ptree normalized(const ptree& entry, Block* block) {
  Reconstruction r(block, "");
  KVT::ReadingContext context;
  context.version = "1.2";
  EXPECT_TRUE(MasterKernel::readReconstruction(entry, r, context));
  ptree written;
  KVT::WritingContext writing;
  MasterKernel::writeReconstruction(written, r, writing);
  return written;
}

TEST(ReconstructionEntry, RoundTripKeepsEveryField) {
  Fixture f(true);
  const ptree entry = fullEntry();
  Reconstruction* r = f.add();
  KVT::ReadingContext context;
  context.version = "1.2";
  ASSERT_TRUE(MasterKernel::readReconstruction(entry, *r, context));
  EXPECT_EQ(r->id(), "Reconstruction_4");
  EXPECT_EQ(r->name(), "Caf\xC3\xA9 du Nord");
  EXPECT_EQ(r->srs(), "EPSG:32632");
  EXPECT_EQ(r->tiling().defaultOrigin, (KVT::Vec3{4, 5, 6}));
  EXPECT_EQ(r->tiling().tileSize, 25);
  ASSERT_EQ(r->roi().polygons.size(), 2u);
  EXPECT_EQ(r->roi().polygons[0].polygon.inners.size(), 1u);
  EXPECT_FALSE(r->roi().polygons[1].zMin);
  EXPECT_EQ(r->roi().polygons[1].zMax, 80.5);
  ASSERT_EQ(r->tileCount(), 3);
  EXPECT_EQ(r->tile(1).touchupLevel(), MasterKernel::TouchupLevel::GeometryAndTexture);
  EXPECT_EQ(r->tile(2).tag(), "good");
  // Box values are ordered as three minima and then three maxima, so index 3 is xMax: 2 * 25 + 25
  // + 1 = 76.
  EXPECT_EQ(r->tile(2).d().overlapping[3], 76);
  // A layout read from an entry counts as finished: its folders are taken as written and it isn't
  // due for recalculation, so the stored tiles are kept.
  EXPECT_TRUE(r->d().layout.foldersWritten);
  EXPECT_FALSE(r->d().layoutOutOfDate);
  EXPECT_TRUE(r->d().loadSavedPreparation);
  EXPECT_EQ(r->childCount(), 2);
  EXPECT_EQ(r->nextProductionId(), 3u);
  // The tiles must point to the reconstruction they were read into, not to a temporary used while
  // reading.
  EXPECT_EQ(r->tile(0).reconstruction(), r);

  ptree written;
  KVT::WritingContext writing;
  MasterKernel::writeReconstruction(written, *r, writing);
  // Same keys in the same order, same values once written by this build.
  std::vector<std::string> keys;
  for (const auto& [key, child] : written) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Id", "Name", "Description", "CreatedDateTime",
                                            "LastModifiedDateTime", "NextProductionId", "SRS",
                                            "InternalSRS", "Tiling", "ROI", "Settings", "Layout",
                                            "Production", "Production"}));
  // Writing must be stable: reading the written entry and writing it again gives the same text.
  // The hand-built entry isn't compared directly, since its numbers and times may be spelled
  // differently.
  EXPECT_EQ(xmlOf(written), xmlOf(normalized(written, f.block)));
  EXPECT_EQ(written.get<std::string>("Tiling.TileSize"), "25");
  EXPECT_EQ(written.get<std::string>("Layout.Tile.Name"), "Tile_+000_+000");
  EXPECT_TRUE(fs::exists(r->constraintsDirectory() / "Constraints.xml"));

  // A copy made with its block keeps it all.
  const Reconstruction copy(*r);
  ptree copied;
  MasterKernel::writeReconstruction(copied, copy, writing);
  EXPECT_EQ(xmlOf(copied), xmlOf(written));
}

// What a process sees of the reconstruction of block "B": its entry as this build writes it, its
// parameter set and its constraints (mesh paths relative to the constraints folder).
ptree summaryOf(const Reconstruction& r) {
  ptree summary;
  KVT::WritingContext writing;
  MasterKernel::writeReconstruction(summary.add_child("Entry", ptree()), r, writing);
  summary.put("ReconsParams", r.settings().reconsParams.has_value());
  for (const auto& constraint : r.constraints().items) {
    ptree& c = summary.add_child("Constraint", ptree());
    c.put("Name", constraint->name);
    c.put("Resolution", constraint->resolution);
    // Added rather than put, so that a constraint with several meshes lists each of them. The
    // relative paths make summaries comparable between projects in different folders.
    for (const auto& mesh : constraint->meshes)
      c.add("Mesh", mesh.path().lexically_relative(r.constraintsDirectory()).string());
  }
  return summary;
}

// Every leaf as "path = value", in document order.
void flatten(const ptree& tree, const std::string& prefix, std::vector<std::string>& out) {
  if (tree.empty()) out.push_back(prefix + " = " + tree.data());
  for (const auto& [key, child] : tree) flatten(child, prefix + "/" + key, out);
}

// Carries the project path from the parent test to the child process through the environment.
const char* const kRoundTripVariable = "LVX_RECONSTRUCTION_ROUND_TRIP";

// The other process of the round trip below (run only by it): opens the project named by the
// variable and writes what it sees beside it.
TEST(ReconstructionEntry, DISABLED_ReadByAnotherProcess) {
  const char* file = std::getenv(kRoundTripVariable);
  // Fails at once when the variable isn't set, as when someone runs the disabled tests by hand.
  ASSERT_TRUE(file);
  Project project;
  ASSERT_TRUE(project.load(file).ok());
  Block* block = project.findBlockById("B");
  ASSERT_TRUE(block);
  ASSERT_EQ(block->reconstructions().size(), 1u);
  std::ofstream out(fs::path(file).parent_path() / "seen.xml");
  KVT::writePropertyTreeXml(out, summaryOf(*block->reconstructions().front()));
  ASSERT_TRUE(out.good());
}

TEST(ReconstructionEntry, RoundTripThroughAnotherProcess) {
  lvx::testing::TempDir elsewhere;
  ptree expected;
  {
    // The fixture lives only inside this scope. The expected summary and the copied folder are
    // declared outside it, because both are needed after the project is closed.
    Fixture f(true);
    Reconstruction* r = f.add();
    KVT::ReadingContext context;
    context.version = "1.2";
    ASSERT_TRUE(MasterKernel::readReconstruction(fullEntry(), *r, context));
    MasterKernel::ReconstructionSettings settings = r->settings();
    // Default parameters are enough: the summary records only whether they are present, which
    // shows that they were stored and found again.
    settings.reconsParams = ReconsParams();
    r->setSettings(settings);
    auto constraint = std::make_unique<MasterKernel::SurfaceConstraint>();
    constraint->meshes.emplace_back();
    auto mesh = std::make_unique<KVT::Mesh>();
    mesh->positions = {{0, 0, 5}, {10, 0, 5}, {10, 10, 5}};
    mesh->faces = {{0, 1, 2}};
    constraint->meshes.back().setMesh(std::move(mesh));
    {
      lvx::testing::Quiet quiet;
      r->importConstraint(std::move(constraint));
    }
    ASSERT_EQ(r->constraints().size(), 1u);
    // The reconstruction's own files are saved as well as the project, because the child rebuilds
    // the parameters and meshes from disk and has nothing else to go by.
    r->saveFiles();
    ASSERT_TRUE(f.project.save().ok());
    expected = summaryOf(*r);
    // The other process opens a copy: this one holds the project's lock.
    fs::copy(f.dir.path(), elsewhere.path(), fs::copy_options::recursive);
  }
  // The lock file was copied along with the rest of the folder and has to go before the child
  // opens the copy as its own project.
  fs::remove(elsewhere / "P.lvp.lock");

  const fs::path file = elsewhere / "P.lvp";
  lvx::testing::ScopedVariable variable(kRoundTripVariable, file.c_str());
  KVT::ChildProcess child;
  ASSERT_TRUE(child.createOutputFile(elsewhere / "child.log"));
  // The link resolves to the test binary that is running now. The filter picks the one reading
  // test, and the second flag is needed because tests whose names start with DISABLED_ are skipped
  // otherwise.
  ASSERT_TRUE(child.start(false,
                          {fs::read_symlink("/proc/self/exe").string(),
                           "--gtest_filter=ReconstructionEntry.DISABLED_ReadByAnotherProcess",
                           "--gtest_also_run_disabled_tests"},
                          elsewhere.path()));
  const std::optional<int> code = child.waitFor(std::chrono::minutes(2));
  // No exit code within two minutes means the child hangs, so it is killed. The empty optional
  // then differs from 0 and the assertion below fails, printing the child's log.
  if (!code) child.sendSignal(SIGKILL);
  std::ifstream log(elsewhere / "child.log");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  ASSERT_EQ(code, 0) << output;

  ptree seen;
  std::ifstream in(elsewhere / "seen.xml");
  ASSERT_NO_THROW(KVT::readPropertyTreeXml(in, seen));
  std::vector<std::string> mine, theirs;
  flatten(expected, "", mine);
  flatten(seen, "", theirs);
  EXPECT_EQ(theirs, mine);
  // Equal summaries could both lack the same thing. These two checks make sure the parameters and
  // the imported mesh were in the comparison at all.
  EXPECT_NE(std::find(mine.begin(), mine.end(), "/ReconsParams = true"), mine.end());
  EXPECT_NE(std::find(mine.begin(), mine.end(), "/Constraint/Mesh = mesh (1).kvt"), mine.end());
}

TEST(ReconstructionEntry, ReadingEdgeCases) {
  Fixture f(true);
  {  // missing and empty Id
    ptree entry;
    Reconstruction* r = f.add("Given");
    KVT::ReadingContext context;
    // An empty entry is still readable: the given Id stays, and the missing counter is only noted
    // in the context's message.
    ASSERT_TRUE(MasterKernel::readReconstruction(entry, *r, context));
    EXPECT_EQ(r->id(), "Given");
    EXPECT_EQ(context.message, "Missing tag <NextProductionId>");
    entry.add("Id", "");
    Reconstruction* e = f.add("Given2");
    // Taken before the read, because an Id that is present but empty, unlike a missing one, makes
    // the block hand out its next number.
    const unsigned int next = f.block->nextReconstructionId();
    ASSERT_TRUE(MasterKernel::readReconstruction(entry, *e, context));
    EXPECT_EQ(e->id(), MasterKernel::reconstructionFolderName(next));
  }
  using Mode = MasterKernel::ReconstructionSettings::GeometryPrecisionMode;
  struct Precision {
    const char* value;
    const char* settings;
    Mode expected;
  };
  // GeometryPrecision is used only when the settings name no mode: 0.5 alone gives Highest and
  // 0.25 alone High, but 0.5 together with "Medium" gives Medium.
  for (const Precision& c :
       {Precision{"0.5", nullptr, Mode::Highest}, Precision{"0.25", nullptr, Mode::High},
        Precision{"0.5", "Medium", Mode::Medium}, Precision{"0.25", "Ultra", Mode::Ultra}}) {
    ptree entry;
    entry.add("GeometryPrecision", c.value);
    if (c.settings) entry.add("Settings.GeometryPrecisionMode", c.settings);
    Reconstruction r(f.block, "R");
    KVT::ReadingContext context;
    ASSERT_TRUE(MasterKernel::readReconstruction(entry, r, context));
    EXPECT_EQ(r.settings().geometryPrecisionMode, c.expected) << c.value;
  }
  {  // SRS without InternalSRS
    ptree utm;
    utm.add("SRS", "EPSG:32631");
    // Adding reconstructions above dropped the cached origin, and the first case takes its
    // internal frame from it. The second needs no origin, since an ENU SRS serves as its own
    // internal frame.
    f.place();
    Reconstruction r(f.block, "R");
    KVT::ReadingContext context;
    ASSERT_TRUE(MasterKernel::readReconstruction(utm, r, context));
    EXPECT_EQ(r.internalSRS(), KVT::makeENUDefinition(45.5, 6.25));
    ptree enu;
    enu.add("SRS", "ENU:46.5,7.25");
    Reconstruction e(f.block, "R");
    ASSERT_TRUE(MasterKernel::readReconstruction(enu, e, context));
    EXPECT_EQ(e.internalSRS(), KVT::makeENUDefinition(46.5, 7.25));
  }
}

TEST(ReconstructionEntry, PresetsFile) {
  Fixture f;
  Reconstruction* r = f.add();
  lvx::testing::ScopedKernelLog log;
  // This and the two reconstructions below share the Id of r, so all of them look for the presets
  // in the same folder. A missing file is normal and logs nothing, and an unreadable one costs the
  // presets and one log line but doesn't fail the read.
  Reconstruction missing(f.block, r->id());
  KVT::ReadingContext context;
  ASSERT_TRUE(MasterKernel::readReconstruction(ptree(), missing, context));
  EXPECT_TRUE(log.lines.empty());

  fs::create_directories(r->directory());
  lvx::testing::writeFile(r->presetsFilePath(), "not a container");
  Reconstruction damaged(f.block, r->id());
  ASSERT_TRUE(MasterKernel::readReconstruction(ptree(), damaged, context));
  EXPECT_EQ(log.count("Failed to load recons.cfg from project files. Presets will be lost."), 1);
  EXPECT_EQ(log.lines.size(), 1u);
  EXPECT_FALSE(damaged.settings().reconsParams);

  MasterKernel::ReconstructionSettings settings;
  settings.reconsParams.emplace();
  ASSERT_TRUE(settings.saveParamsPreset(r->presetsFilePath()));
  Reconstruction good(f.block, r->id());
  ASSERT_TRUE(MasterKernel::readReconstruction(ptree(), good, context));
  EXPECT_TRUE(good.settings().reconsParams);
}

TEST(ReconstructionEntry, BadValuesFailTheReadAndChangeNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"Tiling.TileSize", "abc"},         {"ROI.ExtrudedPolygon2d.ZMin", "low"},
      {"CreatedDateTime", "2015-13-45"},  {"NextProductionId", "-1"},
      {"NextProductionId", "4294967296"}, {"Layout.Tile.LastModifiedDateTime", "yesterday"},
  };
  for (const auto& [key, value] : cases) {
    Fixture f;
    ptree entry = fullEntry();
    // Replaces the value at the first node on the path, so with several tiles or polygons only the
    // first one is damaged. 4294967296 is 2^32, one more than a 32-bit unsigned counter can hold.
    entry.put(key, value);
    // An empty Id would normally use up a number of the block. The checks below show that a failed
    // read hands out none, creates no folder and leaves the target as it was.
    entry.put("Id", "");
    Reconstruction r(f.block, "Kept");
    const unsigned int next = f.block->nextReconstructionId();
    KVT::ReadingContext context;
    context.version = "1.2";
    EXPECT_FALSE(MasterKernel::readReconstruction(entry, r, context)) << key;
    EXPECT_TRUE(context.failed()) << key;
    EXPECT_EQ(r.id(), "Kept");
    EXPECT_EQ(r.name(), "Kept");
    EXPECT_TRUE(r.d().layout.tiles.empty());
    EXPECT_EQ(r.childCount(), 0);
    EXPECT_EQ(f.block->nextReconstructionId(), next);
    EXPECT_FALSE(fs::exists(f.dir / "Project files"));
  }
}

TEST(ReconstructionEntry, NamesThatCannotNameFolders) {
  Fixture f;
  lvx::testing::ScopedKernelLog log;
  for (const char* id : {"../x", "/a"}) {
    ptree entry;
    entry.add("Id", id);
    Reconstruction r(f.block, "");
    KVT::ReadingContext context;
    ASSERT_TRUE(MasterKernel::readReconstruction(entry, r, context));
    EXPECT_EQ(r.id().rfind("Reconstruction_", 0), 0u) << id;
  }
  // The full wording matters: this message ends in a semicolon and a remark about a new Id, while
  // the one for tiles, counted further down, ends in a full stop.
  EXPECT_EQ(log.count("cannot name a folder; a new Id"), 2);
  ptree entry;
  // Of these five tiles, two have names that can't be folders and one repeats "Tile_1", so two
  // remain. With "Tile_3" added below the layout has three.
  for (const char* name : {"..", "a/b", "Tile_1", "Tile_1", "Tile_2"})
    entry.add_child("Layout.Tile", ptree()).add("Name", name);
  entry.put("Tiling.TilingMode", "2");
  ptree& last = entry.add_child("Layout.Tile", ptree());
  last.add("Name", "Tile_3");
  // Values that aren't recognized fall back without failing the read: "geometry" in lower case
  // gives no touchup, and the tiling mode "2" gives no tiling. A region marked Full reads as an
  // all-zero box.
  last.add("Touchup.Level", "geometry");
  last.add("TightRegion.Full", "");
  Reconstruction r(f.block, "R");
  KVT::ReadingContext context;
  context.version = "1.2";
  ASSERT_TRUE(MasterKernel::readReconstruction(entry, r, context));
  ASSERT_EQ(r.tileCount(), 3);
  EXPECT_EQ(r.tile(0).name(), "Tile_1");
  EXPECT_EQ(r.tile(2).touchupLevel(), MasterKernel::TouchupLevel::None);
  EXPECT_EQ(r.tile(2).d().tight, (MasterKernel::TileBox{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r.tiling().mode, TilingMode::NoTiling);
  EXPECT_EQ(log.count("cannot name a folder."), 2);
  EXPECT_EQ(log.count("listed twice"), 1);
}

TEST(ReconstructionEntry, ProductionNumbersAndRemoval) {
  Fixture f;
  ptree entry;
  for (const char* id : {"Production_3", "Production_7"})
    entry.add_child("Production", ptree()).add("Id", id);
  // The stored counter is behind the highest production number. Reading raises it to 7 + 1 = 8, so
  // that a new production can't reuse an existing Id.
  entry.add("NextProductionId", "5");
  Reconstruction* r = f.add();
  KVT::ReadingContext context;
  ASSERT_TRUE(MasterKernel::readReconstruction(entry, *r, context));
  EXPECT_EQ(r->nextProductionId(), 8u);
  fs::create_directories(r->directory() / "Tile_1");
  EXPECT_EQ(r->discard(8 + 4), 0);
  EXPECT_FALSE(fs::exists(r->directory()));
  EXPECT_EQ(r->childCount(), 0);
  // An Id that would climb out of the project folder yields an empty directory path. discard then
  // returns 1 instead of 0 and leaves the project files in place.
  Reconstruction unsafe(f.block, "../..");
  EXPECT_TRUE(unsafe.directory().empty());
  EXPECT_EQ(unsafe.discard(8), 1);
  EXPECT_TRUE(fs::exists(f.dir / "Project files"));
}

}  // namespace

namespace {

TEST(ReconstructionFolder, SaveFilesAndTilingKml) {
  Fixture f(true);
  Reconstruction* r = f.add();
  ASSERT_TRUE(r->setSrs("EPSG:32632"));
  for (int i = 0; i < 2; ++i) {
    MasterKernel::InternalTile tile(r);
    tile.setName("Tile_+00" + std::to_string(i) + "_+000");
    // Boxes in UTM zone 32 metres, close to where the block's origin falls in that zone. The two
    // tiles are 100 m wide and lie side by side.
    tile.d().tight = {285000.0 + 100 * i, 5042000, 0, 285100.0 + 100 * i, 5042100, 50};
    r->d().layout.tiles.push_back(tile);
  }
  r->d().layoutOutOfDate = false;  // as read from a project
  lvx::testing::ScopedKernelLog log;
  // A tile folder the layout doesn't list is removed when the folders are first written, while
  // "model", which isn't a tile folder, must survive.
  fs::create_directories(r->directory() / "Tile_old");
  fs::create_directories(r->directory() / "model");
  r->saveFiles();
  EXPECT_TRUE(fs::exists(r->directory() / "Tile_+001_+000" / "views.bin"));
  EXPECT_FALSE(fs::exists(r->directory() / "Tile_old"));
  EXPECT_TRUE(fs::exists(r->directory() / "model"));
  EXPECT_FALSE(fs::exists(r->presetsFilePath()));  // no parameters, no file, no line
  EXPECT_EQ(log.count("preset"), 0);
  MasterKernel::ReconstructionSettings settings = r->settings();
  settings.reconsParams.emplace();
  r->setSettings(settings);
  // Removing a tile folder shows whether the second save writes the layout again. It must not, so
  // the folder stays missing and only the presets appear.
  fs::remove_all(r->directory() / "Tile_+001_+000");
  r->saveFiles();  // the folders are written: only "recons.cfg"
  EXPECT_TRUE(fs::exists(r->presetsFilePath()));
  EXPECT_FALSE(fs::exists(r->directory() / "Tile_+001_+000"));

  const fs::path kml = f.dir / "tiles.kml";
  ASSERT_TRUE(r->exportTilingToKml(kml));
  std::ifstream in(kml);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("tiles.kml"), std::string::npos);
  EXPECT_NE(text.find("Tile_+001_+000"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') > 0, true);
  // An empty tile list still produces a file and succeeds. A target in a folder that doesn't exist
  // fails, as the folder isn't created.
  EXPECT_TRUE(r->exportTilesToKml(f.dir / "none.kml", {}));
  EXPECT_FALSE(r->exportTilesToKml(f.dir / "missing" / "x.kml", {}));

  // KML needs geographic coordinates, so a reconstruction without georeferencing is refused before
  // any file is created.
  Fixture plain;
  Reconstruction* p = plain.add();
  EXPECT_FALSE(p->exportTilingToKml(plain.dir / "plain.kml"));
  EXPECT_FALSE(fs::exists(plain.dir / "plain.kml"));
}

}  // namespace
