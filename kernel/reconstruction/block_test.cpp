/*
 * These tests check the rules a block applies to itself: photo and pixel counts, which commands it
 * accepts, when it may be edited, how control points are filtered, and what a clone takes over.
 * Blocks with no project suffice for counts and control points, while tests of splitting, editing
 * and cloning add blocks to a real project. Most tests change one block step by step, so each
 * expectation depends on the state left by the lines before it. Two tests also alter process-wide
 * state, the kernel callbacks and the time zone, and put it back.
 */
#include "kernel/project/block.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>

#include "kernel/project/block_private.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::addPhotogroup;
using lvx::testing::TempDir;
using MasterKernel::Block;
using MasterKernel::ControlPoint;
using MasterKernel::ImageSize;
using MasterKernel::JobStatus;
using MasterKernel::PhotoStatistics;
using MasterKernel::PositioningLevel;
using MasterKernel::Project;
using MasterKernel::Reconstruction;

TEST(Block, PhotoStatisticsAndPixelCounts) {
  Block block(nullptr, "B");
  // Ten photos of 4000 x 3000 are 12 megapixels each, 120 in total. The five photos of the second
  // group have no size, so they raise the count to 15 but add nothing to the largest or the total.
  addPhotogroup(block, 1, ImageSize{4000, 3000}, 1000.0, std::vector<int32_t>(10, 0));
  addPhotogroup(block, 2, std::nullopt, 1000.0, std::vector<int32_t>(5, 0));
  const struct {
    std::optional<double> rate;
    PhotoStatistics expected;
    // A rate of 0.5 halves both sides of a photo, so a quarter of the pixels remain: 12 becomes 3,
    // 120 becomes 30, and 120000000 becomes 30000000.
    uint64_t downsampled;
  } cases[] = {{std::nullopt, {15, 12, 120}, 120000000}, {0.5, {15, 3, 30}, 30000000}};
  for (const auto& c : cases) {
    block.setPhotoDownsamplingRate(c.rate);
    const PhotoStatistics s = block.photoStatistics();
    EXPECT_EQ(s.count, c.expected.count);
    EXPECT_EQ(s.largest, c.expected.largest);
    EXPECT_EQ(s.total, c.expected.total);
    // This count stays at the full resolution for both rates; the downsampled count below is the
    // one that follows the rate.
    EXPECT_EQ(block.pixelCount(), 120000000u) << "photos without size count nothing";
    EXPECT_EQ(block.downsampledPixelCount(), c.downsampled);
  }
}

TEST(Block, CommandRules) {
  Project project;
  Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
  addPhotogroup(block, 1, ImageSize{400, 300}, 500.0, {1, 2});
  EXPECT_FALSE(block.canSubmitAT()) << "2 photos";
  // The third photo is what makes submission possible, and photos are counted over all groups: two
  // in the first and one here.
  addPhotogroup(block, 2, ImageSize{400, 300}, 500.0, {3});
  EXPECT_TRUE(block.canSubmitAT());
  block.setName("");
  EXPECT_FALSE(block.canSubmitAT()) << "no name";
  block.setName("B");
  // One group without a focal length is enough to refuse, although the first group still has its
  // own. The value is set again below so that the later checks start from a valid block.
  block.photogroups().list()[1]->focalLengthPixel.reset();
  EXPECT_FALSE(block.canSubmitAT()) << "a photogroup without focal length";
  block.photogroups().list()[1]->focalLengthPixel = 500.0;

  EXPECT_FALSE(block.hasPosedPhotos());
  EXPECT_FALSE(block.canCreateReconstruction());
  // Each photo gets both a centre and a rotation, along with a component.
  for (const auto& photogroup : block.photogroups().list()) {
    for (const auto& photo : photogroup->photos()) {
      photo->poseCenter = KVT::Vec3{1, 2, 3};
      photo->poseRotation = KVT::Matrix_3::identity();
      photo->component = 1;
    }
  }
  EXPECT_TRUE(block.hasPosedPhotos());
  EXPECT_FALSE(block.canCreateReconstruction()) << "no tie point";

  // Splitting: loaded, georeferenced, exactly "Aerial", posed photos; each missing one refuses.
  block.setBlockType("Aerial");
  block.setPositioningLevel(PositioningLevel::Georeferenced);
  EXPECT_TRUE(Block::canSplit(project, block));
  const struct {
    const char* name;
    std::function<void(Block&)> change, undo;
  } refusals[] = {
      {"unloaded", [](Block& b) { b.setLoaded(false); }, [](Block& b) { b.setLoaded(true); }},
      {"absolute", [](Block& b) { b.setPositioningLevel(PositioningLevel::Absolute); },
       [](Block& b) { b.setPositioningLevel(PositioningLevel::Georeferenced); }},
      {"aerial", [](Block& b) { b.setBlockType("aerial"); },
       [](Block& b) { b.setBlockType("Aerial"); }},
  };
  // Each change is undone before the next one, so every refusal comes from a single missing
  // condition. The check after the loop proves that the undo steps really restored the block.
  for (const auto& r : refusals) {
    r.change(block);
    EXPECT_FALSE(Block::canSplit(project, block)) << r.name;
    r.undo(block);
  }
  EXPECT_TRUE(Block::canSplit(project, block));
  // Clearing the rotation alone is enough: the centres are still set, yet the photos no longer
  // count as posed.
  for (const auto& photo : block.photogroups().list()[1]->photos()) photo->poseRotation.reset();
  for (const auto& photo : block.photogroups().list()[0]->photos()) photo->poseRotation.reset();
  EXPECT_FALSE(Block::canSplit(project, block)) << "no posed photo left";
  std::vector<MasterKernel::Project::SubBlock> parts;
  // A refused split or extraction must leave no trace: no parts are returned and the project still
  // holds its one block.
  EXPECT_FALSE(project.splitBlock(&block, {}, parts));
  EXPECT_TRUE(parts.empty());
  EXPECT_FALSE(project.extractBlock(&block, "EPSG:3857", {{0, 0}, {1, 0}, {1, 1}}));
  EXPECT_EQ(project.childCount(), 1);

  EXPECT_FALSE(block.hasGeoreferencedControlPoints());
  auto& table = project.spatialReferenceSystems();
  ControlPoint first, second;
  // Points refer to their system by an id from the project's table. The EPSG entry counts as
  // georeferenced and the local one does not, so swapping the two points flips the answer.
  first.srsId = table.findOrAdd("EPSG:4326", "");
  second.srsId = table.findOrAdd("Local:1", "");
  block.controlPoints().points = {first, second};
  EXPECT_TRUE(block.hasGeoreferencedControlPoints()) << "the first point decides";
  block.controlPoints().points = {second, first};
  EXPECT_FALSE(block.hasGeoreferencedControlPoints());
}

TEST(Block, EditableWithoutReconstructionAndWithoutAnUnfinishedAT) {
  Project project;
  Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
  EXPECT_TRUE(block.isEditable());
  // From here the block has an aerotriangulation, and its job status decides whether the block can
  // be edited.
  block.at().emplace(&block, "");
  for (const JobStatus status : {JobStatus::NotSubmitted, JobStatus::Pending, JobStatus::Running,
                                 JobStatus::Failed, JobStatus::Cancelled}) {
    // A failed or cancelled job locks the block just as a running one does; of the statuses tried
    // here, completion alone unlocks it.
    block.at()->d().setJobStatus(status);
    EXPECT_FALSE(block.isEditable()) << static_cast<int>(status);
  }
  block.at()->d().setJobStatus(JobStatus::Completed);
  EXPECT_TRUE(block.isEditable());
  // A reconstruction locks the block again even though the aerotriangulation is completed.
  block.addReconstruction(std::make_unique<Reconstruction>(&block, ""));
  EXPECT_FALSE(block.isEditable());
}

TEST(Block, TheXmlExportWritesNothing) {
  TempDir dir;
  Block block(nullptr, "B");
  addPhotogroup(block, 1, ImageSize{400, 300}, 500.0, {1, 2, 3});
  // The call reports failure, and the empty directory shows that it leaves no partial file behind.
  EXPECT_FALSE(block.exportToXml(dir / "b.xml", 0, "EPSG:4326", true));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Block, ControlPointsKeepMeasurementsOfTheBlocksPhotos) {
  Block block(nullptr, "B");
  addPhotogroup(block, 1, ImageSize{400, 300}, 500.0, {1, 2});
  // Photo 2 alone is put in component 1. Photo 1 belongs to the block but not to that component,
  // and photo 7 is not in the block at all.
  block.photogroups().findPhotoById(2)->component = 1;
  ControlPoint a, b;
  a.measurements = {{1, {1, 1}}, {7, {2, 2}}, {2, {3, 3}}};
  b.measurements = {{7, {4, 4}}};
  block.controlPoints().points = {a, b};

  // Of the measurements of a, the one in photo 2 survives; b loses its only one and is dropped.
  // The block's own points are left as they were, which the cleaning below relies on.
  const std::vector<ControlPoint> inComponent = block.controlPointsInComponent(1);
  ASSERT_EQ(inComponent.size(), 1u) << "b has no measurement left";
  EXPECT_EQ(inComponent[0].measurements, (std::vector<ControlPoint::Measurement>{{2, {3, 3}}}));

  // Cleaning works on the block's own list and asks only whether the photo belongs to the block,
  // so photo 1 stays and photo 7 goes. Unlike the query above, it keeps b as a point without
  // measurements.
  block.cleanControlPoints();
  ASSERT_EQ(block.controlPoints().points.size(), 2u) << "points keep their place";
  EXPECT_EQ(block.controlPoints().points[0].measurements,
            (std::vector<ControlPoint::Measurement>{{1, {1, 1}}, {2, {3, 3}}}));
  EXPECT_TRUE(block.controlPoints().points[1].measurements.empty());
}

TEST(Block, SetModifiedStampsAndDropsTheCachedGeometry) {
  Block block(nullptr, "B");
  // All four cached values are filled first, so that finding them empty afterwards shows that they
  // were dropped.
  block.privatePart().minRes = block.privatePart().medRes = block.privatePart().maxRes = 1.0;
  block.privatePart().enuOrigin = std::make_pair(1.0, 2.0);
  int changes = 0;
  auto& callbacks = MasterKernel::KernelCallbacks::instance();
  // The callbacks are shared by the whole process. They are copied here and put back after the
  // call, because the user pointer refers to a local variable that ends with this test.
  const auto saved = callbacks;
  callbacks.projectChangedFunction = [](void* user) { ++*static_cast<int*>(user); };
  callbacks.projectChangedUser = &changes;
  // Passing false clears the modified flag, but the cached geometry is still dropped and the
  // project change is still reported once.
  block.setModified(false);
  callbacks = saved;
  EXPECT_FALSE(block.isModified());
  EXPECT_FALSE(block.privatePart().minRes || block.privatePart().medRes ||
               block.privatePart().maxRes || block.privatePart().enuOrigin);
  EXPECT_EQ(changes, 1);
  EXPECT_GE(block.lastModificationTime(), block.creationTime());
}

// Local time of the clone description: "2015-Mar-04 09:05:07".
boost::posix_time::ptime parseTimeText(const std::string& text) {
  std::istringstream in(text);
  // The locale takes ownership of the facet, so it needs no delete. The classic locale keeps the
  // English month names.
  in.imbue(std::locale(std::locale::classic(),
                       new boost::posix_time::time_input_facet("%Y-%b-%d %H:%M:%S")));
  boost::posix_time::ptime time;
  in >> time;
  return time;
}

TEST(Block, ClonesAreNamedAndDescribed) {
  const char* saved = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer from getenv. Afterwards that
  // pointer only tells whether the variable was set.
  const std::string savedTz = saved ? saved : "";
  // POSIX counts this offset westwards, so the minus sign means ahead of UTC.
  setenv("TZ", "XXX-5:30", 1);  // local time 5 h 30 min ahead of UTC
  tzset();

  TempDir dir;
  Project project;
  project.setFilePath(dir / "P.lvp");
  Block& source = *project.addBlock(std::make_unique<Block>(&project, ""));
  source.setName("S");
  addPhotogroup(source, 1, ImageSize{400, 300}, 500.0, {1, 2, 3});
  source.controlPoints().points.resize(2);
  source.setPositioningLevel(MasterKernel::PositioningLevel::Georeferenced);
  source.at().emplace(&source, "");
  source.addReconstruction(std::make_unique<MasterKernel::Reconstruction>(&source, ""));
  // This block takes the plain copy name in advance, which forces the clone below to add a number.
  project.addBlock(std::make_unique<Block>(&project, ""))->setName("S - copy");

  Block& copy = *project.addBlock(std::make_unique<Block>(&project, ""));
  ASSERT_TRUE(copy.clone(Block::CloneMode::Copy, &source));
  // Blocks added with an empty id are numbered by the project: the source and the block with the
  // taken name came first, so this is the third.
  EXPECT_EQ(copy.id(), "Block_3");
  EXPECT_EQ(copy.name(), "S - copy (2)");
  std::smatch match;
  const std::string description = copy.description();
  ASSERT_TRUE(std::regex_match(description, match, std::regex(R"(Copied from S \((.*)\))")))
      << description;
  // The description holds local time and the clock gives UTC, so their difference is the zone
  // offset: 5.5 x 3600 = 19800 seconds. The 10 seconds of tolerance cover the time between cloning
  // and this line.
  const auto offset = parseTimeText(match[1]) - boost::posix_time::second_clock::universal_time();
  EXPECT_NEAR(offset.total_seconds(), 5.5 * 3600, 10) << match[1];
  EXPECT_FALSE(copy.at());
  EXPECT_TRUE(copy.reconstructions().empty());
  EXPECT_EQ(copy.nextReconstructionId(), 1u);
  EXPECT_EQ(copy.photogroups().numPhotos(), 3u);
  EXPECT_EQ(copy.controlPoints().points.size(), 2u);
  EXPECT_EQ(copy.positioningLevel(), MasterKernel::PositioningLevel::Georeferenced);
  EXPECT_TRUE(copy.isModified());
  EXPECT_TRUE(copy.atFileDirty()) << "its own AT file is written at the next save";
  // The copied photogroups must point back to the copy; a pointer to the source would tie the two
  // blocks together.
  EXPECT_EQ(copy.photogroups().list()[0]->owner->block, &copy);

  Block& result = *project.addBlock(std::make_unique<Block>(&project, ""));
  ASSERT_TRUE(result.clone(Block::CloneMode::ATResult, &source));
  EXPECT_EQ(result.name(), "S - AT");
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test. The time that follows is not compared.
  EXPECT_EQ(result.description().rfind("Result of aerotriangulation of S (", 0), 0u);
  ASSERT_TRUE(result.at()) << "an AT result gets an AT item on its source";
  EXPECT_EQ(result.at()->inputBlockId(), source.id());
  EXPECT_FALSE(result.clone(Block::CloneMode::Copy, nullptr));

  // An unset variable and an empty one are different states, so each is restored in its own way.
  if (saved)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
