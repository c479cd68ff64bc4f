/*
 * Runs the reference manager on small scratch projects, from listing resources to applying new
 * locations to the project and its cache files. The tests that apply changes share a fixture and
 * an order of calls: cache files get names made from the old paths and times, the photo folder is
 * renamed, and only then does the manager read the still unchanged project and receive the new
 * paths. During each apply a ScopedKernelAnswers has to be alive, because the model's save
 * requests and progress steps reach the test through it.
 */
#include "master/tools/reference_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/path_utils.h"
#include "data/views.h"
#include "master/tools/reference_manager_testing.h"
#include "master/tools/resource_file_time.h"
#include "testing/capture.h"

namespace {

namespace fs = std::filesystem;
using lvx::master::ApplyResult;
using lvx::master::ReferencedResource;
using lvx::master::ReferenceManager;
using lvx::master::ResourceStatus;
using lvx::master::ResourceType;
using lvx::testing::makeFile;
using lvx::testing::ReferenceProject;

// Matches the path exactly as the resource holds it, separators included, unlike samePath. With no
// match the test fails and the result is null; callers use it at once, so pass only paths the
// manager lists.
ReferencedResource* find(const ReferenceManager& manager, const fs::path& path) {
  for (const auto& resource : manager.resources())
    if (resource->path() == path) return resource.get();
  ADD_FAILURE() << "no resource " << path;
  return nullptr;
}

std::int64_t modified(const fs::path& file) {
  std::int64_t seconds = 0;
  EXPECT_TRUE(lvx::master::lastWriteSeconds(file, seconds)) << file;
  return seconds;
}

TEST(ReferenceManager, OneResourcePerPathInPathOrder) {
  ReferenceProject p;
  MasterKernel::Block& a = p.addBlock("A");
  MasterKernel::Block& b = p.addBlock("B");
  p.addPhoto(a, "/x/photos/a.jpg", "/x/masks/m.png");
  p.addPhoto(a, "/x/photos/b.jpg", "/x/masks/m.png");
  // Another letter case is another path, so this photo gets its own resource.
  p.addPhoto(a, "/x/Photos/a.jpg");
  // Backslashes separate like slashes in the comparison, so this photo joins the resource of the
  // first /x/photos/a.jpg, which keeps its spelling.
  p.addPhoto(b, "/x\\photos\\a.jpg");
  // A production with the driver "Internal" gives no resource: /x/internal is absent from the
  // expected rows.
  p.addProduction(a, "internal", "Internal", "/x/internal");
  p.addProduction(b, "p1", "OBJ", "/x/out");
  p.addProduction(b, "p2", "OSGB", "/x/out");
  p.addProduction(b, "p3", "OBJ", "/x/out2");
  ReferenceManager manager;
  manager.setProject(&p.project);

  struct Row {
    ResourceType type;
    std::string path, name;
  };
  // The order goes by path alone, so the types mix. Capitals sort before small letters, which puts
  // Photos first.
  const std::vector<Row> expected = {
      {ResourceType::Image, "/x/Photos/a.jpg", "a.jpg"},
      {ResourceType::Mask, "/x/masks/m.png", "m.png"},
      {ResourceType::Production, "/x/out", "out"},
      {ResourceType::Production, "/x/out2", "out2"},
      {ResourceType::Image, "/x/photos/a.jpg", "a.jpg"},
      {ResourceType::Image, "/x/photos/b.jpg", "b.jpg"},
  };
  ASSERT_EQ(manager.resources().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ReferencedResource& resource = *manager.resources()[i];
    EXPECT_EQ(resource.type(), expected[i].type) << i;
    EXPECT_EQ(resource.path(), expected[i].path) << i;
    EXPECT_EQ(resource.name(), expected[i].name) << i;
    EXPECT_EQ(resource.status(), ResourceStatus::Unknown) << i;
    EXPECT_EQ(resource.isDirectory(), expected[i].type == ResourceType::Production) << i;
  }
  EXPECT_EQ(manager.resources()[4]->description(),
            "Referenced in 2 block(s): \n- a.jpg in block \"A\"\n- a.jpg in block \"B\"\n");
  EXPECT_EQ(manager.resources()[1]->description(),
            "Referenced in 2 block(s): \n- a.jpg in block \"A\"\n- b.jpg in block \"A\"\n");
  const std::string reconstruction = b.reconstructions().front()->name();
  // p1 and p2 write to one folder and share one resource; its description names p2, the one added
  // later.
  EXPECT_EQ(
      manager.resources()[2]->description(),
      "Referenced in production \"p2\" (block \"B\", reconstruction \"" + reconstruction + "\")");
  EXPECT_EQ(lvx::master::textForType(2), "Production");
  EXPECT_EQ(lvx::master::textForStatus(2), "Missing");
  EXPECT_TRUE(lvx::master::textForStatus(3).isEmpty());
}

TEST(ReferenceManager, StatusFromOneListingPerFolder) {
  ReferenceProject p;
  MasterKernel::Block& a = p.addBlock("A");
  makeFile(p.dir / "photos/a.jpg", "a");
  // The project refers to b.jpg, so the capital B leaves that photo Missing and B.jpg free as a
  // new location further down.
  makeFile(p.dir / "photos/B.jpg", "b");
  fs::create_directories(p.dir / "out");
  p.addPhoto(a, p.dir / "photos/a.jpg", p.dir / "gone/m.png");
  p.addPhoto(a, p.dir / "photos/b.jpg", p.dir / "gone/n.png");
  p.addProduction(a, "p", "OBJ", p.dir / "out");
  // A "folder" that cannot be listed.
  p.addPhoto(a, p.dir / "photos/a.jpg/e.jpg");
  ReferenceManager manager;
  manager.setProject(&p.project);
  const lvx::testing::Printed printed = lvx::testing::capture([&] { manager.updateStatus(); });
  EXPECT_NE(printed.out.find("] Starting profiling for <Updating resources status>\n"),
            std::string::npos)
      << printed.out;
  EXPECT_NE(printed.out.find("] Ending profiling for <Updating resources status> (+"),
            std::string::npos)
      << printed.out;
  const std::pair<fs::path, ResourceStatus> expected[] = {
      {p.dir / "photos/a.jpg", ResourceStatus::Accessible},
      {p.dir / "photos/b.jpg", ResourceStatus::Missing},  // only "B.jpg" is there
      {p.dir / "gone/m.png", ResourceStatus::Missing},
      {p.dir / "gone/n.png", ResourceStatus::Missing},
      {p.dir / "out", ResourceStatus::Accessible},
      {p.dir / "photos/a.jpg/e.jpg", ResourceStatus::Missing},
  };
  // The image below a.jpg ends as Missing, not Unknown: files of a folder that cannot be listed
  // count as absent.
  for (const auto& [path, status] : expected) EXPECT_EQ(find(manager, path)->status(), status);

  // Typing the old location again, with other separators, is no change but asks for a check.
  ReferencedResource& image = *find(manager, p.dir / "photos/a.jpg");
  std::string backslashed = (p.dir / "photos/a.jpg").string();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // The text differs from the resource's path, but samePath turns both to slashes first, so
  // nothing counts as changed. The Accessible status found above is dropped all the same.
  image.setNewPath(backslashed);
  EXPECT_FALSE(image.isChanged());
  EXPECT_FALSE(manager.hasChanges());
  EXPECT_EQ(image.status(), ResourceStatus::Unknown);
  image.setNewPath(p.dir / "photos/B.jpg");
  EXPECT_TRUE(image.isChanged());
  // Looks at the new path, B.jpg, and acts only because setNewPath left the status Unknown.
  image.checkStatus();
  EXPECT_EQ(image.status(), ResourceStatus::Accessible);
}

TEST(ReferenceManager, NewPathsThatMeetAreNamed) {
  ReferenceProject p;
  MasterKernel::Block& a = p.addBlock("A");
  p.addPhoto(a, "/x/a.jpg");
  p.addPhoto(a, "/x/b.jpg");
  p.addPhoto(a, "/x/c.jpg");
  ReferenceManager manager;
  manager.setProject(&p.project);
  EXPECT_TRUE(manager.sharedNewPaths().empty());
  find(manager, "/x/a.jpg")->setNewPath("/y/a.jpg");
  find(manager, "/x/b.jpg")->setNewPath("/y/a.jpg");
  find(manager, "/x/c.jpg")->setNewPath("/x/c.jpg");
  ASSERT_EQ(manager.sharedNewPaths().size(), 1u);
  EXPECT_EQ(manager.sharedNewPaths()[0].size(), 2u);
  // Onto a resource that keeps its path.
  find(manager, "/x/b.jpg")->setNewPath("/x/c.jpg");
  // b has left /y/a.jpg, so a is alone there and that group is gone. b and c now meet at /x/c.jpg,
  // where c already was.
  ASSERT_EQ(manager.sharedNewPaths().size(), 1u);
  EXPECT_EQ(manager.sharedNewPaths()[0][0]->path(), "/x/b.jpg");
  EXPECT_EQ(manager.sharedNewPaths()[0][1]->path(), "/x/c.jpg");
}

// Two blocks see one photo with different extraction options; a mask moves with its image.
class ApplyChanges : public ::testing::Test {
 protected:
  // a.jpg is in both blocks but has a mask only in A, so one photo has two keypoint files with
  // different names.
  void SetUp() override {
    a = &p.addBlock("A");
    b = &p.addBlock("B");
    makeFile(oldDir() / "a.jpg", "image a");
    makeFile(oldDir() / "b.jpg", "image b");
    makeFile(oldDir() / "m.png", "mask");
    p.addPhoto(*a, oldDir() / "a.jpg", oldDir() / "m.png");
    p.addPhoto(*a, oldDir() / "b.jpg");
    p.addPhoto(*b, oldDir() / "a.jpg");
    a->at().emplace(a, "A");
    // These settings and the downsampling below have to agree with the text in extraInA: num1 3,
    // high density, 0.5. B gets no such parameters, and its keypoint file is named with an empty
    // extra.
    lvx::jobs::ATParams params;
    params.extractKeys.emplace();
    params.extractKeys->setInt("num1", 3);
    a->at()->settings.atParams = params;
    a->at()->settings.keyPointsDensity = MasterKernel::KeyPointsDensity::High;
    a->setBlockType("Aerial");
    a->setPhotoDownsamplingRate(0.5);
    b->at().emplace(b, "B");
    b->setBlockType("Terrestrial");
    ASSERT_TRUE(p.project.save().ok());
  }

  fs::path oldDir() const { return p.dir / "old"; }
  fs::path newDir() const { return p.dir / "new"; }
  fs::path cacheFile(const std::string& folder, const fs::path& photo, const std::string& extra,
                     std::int64_t time, const std::string& extension) const {
    // Photo path, extra text and time all go into the hashed name, so a moved photo needs its
    // cache under another name even though its content and time are unchanged.
    return p.project.projectFilesDirectory() / folder /
           KVT::hashedSubPath(KVT::cacheKey(photo, extra, time), extension);
  }
  // The extras the AT worker names the keypoint files of a.jpg with, in A and in B.
  std::string extraInA(const fs::path& mask, std::int64_t maskTime) const {
    // The mask's own path and time are part of the image's key, so moving both changes the name
    // through the image path and through this text.
    return " --num1 3 --auto_TR --keypoints_density high" + KVT::cacheKey(mask, "", maskTime) +
           "-photo_downsampling=0.5";
  }

  // Cache files of the photos under their old paths, then the photo folder moved.
  void makeCachesAndMove() {
    // The times are read while the files are still in the old folder. Renaming a folder leaves the
    // modification times of its files alone, so the same values serve the old and the new names.
    ta = modified(oldDir() / "a.jpg");
    tb = modified(oldDir() / "b.jpg");
    tm = modified(oldDir() / "m.png");
    // Both lists run in step: entry i here becomes entry i of newFiles. Entries 0 to 2 are
    // keypoints and 3 to 5 previews, and the tests count on that split.
    oldFiles = {
        cacheFile("keypoints", oldDir() / "a.jpg", extraInA(oldDir() / "m.png", tm), ta, "bin"),
        cacheFile("keypoints", oldDir() / "a.jpg", "", ta, "bin"),
        cacheFile("keypoints", oldDir() / "b.jpg",
                  " --num1 3 --auto_TR --keypoints_density high-photo_downsampling=0.5", tb, "bin"),
        cacheFile("previews", oldDir() / "a.jpg", "Thumbnail", ta, ""),
        cacheFile("previews", oldDir() / "a.jpg", "ScreenSize", ta, ""),
        cacheFile("previews", oldDir() / "b.jpg", "FullResLQ", tb, ""),
    };
    newFiles = {
        cacheFile("keypoints", newDir() / "a.jpg", extraInA(newDir() / "m.png", tm), ta, "bin"),
        cacheFile("keypoints", newDir() / "a.jpg", "", ta, "bin"),
        cacheFile("keypoints", newDir() / "b.jpg",
                  " --num1 3 --auto_TR --keypoints_density high-photo_downsampling=0.5", tb, "bin"),
        cacheFile("previews", newDir() / "a.jpg", "Thumbnail", ta, ""),
        cacheFile("previews", newDir() / "a.jpg", "ScreenSize", ta, ""),
        cacheFile("previews", newDir() / "b.jpg", "FullResLQ", tb, ""),
    };
    // The index in the content shows later that each file reached its own place.
    for (std::size_t i = 0; i < oldFiles.size(); ++i)
      makeFile(oldFiles[i], "cache " + std::to_string(i));
    // Comes last, since the times above are read at the old paths. The cache files are outside
    // this folder and stay put.
    fs::rename(oldDir(), newDir());
  }
  void moveAllInManager() {
    // Reads the project anew, so a test has to finish adding to it before this call. The resources
    // still carry the old paths, which is how find reaches them.
    manager.setProject(&p.project);
    for (const char* name : {"a.jpg", "b.jpg", "m.png"})
      find(manager, oldDir() / name)->setNewPath(newDir() / name);
  }
  lvx::testing::Printed apply(ApplyResult& result) {
    return lvx::testing::capture([&] { manager.applyChanges(result); });
  }

  // Declared before the manager and so destroyed after it: the manager's resources point at photos
  // and productions that the project owns.
  ReferenceProject p;
  MasterKernel::Block* a = nullptr;
  MasterKernel::Block* b = nullptr;
  ReferenceManager manager;
  std::int64_t ta = 0, tb = 0, tm = 0;
  std::vector<fs::path> oldFiles, newFiles;
};

TEST_F(ApplyChanges, WritesTheProjectAndMovesEveryCacheFile) {
  makeCachesAndMove();
  moveAllInManager();
  EXPECT_EQ(manager.affectedBlocks(), (std::set<MasterKernel::Block*>{a, b}));
  lvx::testing::ScopedKernelAnswers answers(&p.project);
  ApplyResult result;
  const lvx::testing::Printed printed = apply(result);
  EXPECT_EQ(result.code, 0) << result.message;
  EXPECT_EQ(result.message, "");
  EXPECT_NE(printed.out.find("3 keypoint cache file(s) moved\n3 preview cache file(s) moved\n"),
            std::string::npos)
      << printed.out;
  for (std::size_t i = 0; i < oldFiles.size(); ++i) {
    EXPECT_FALSE(fs::exists(oldFiles[i])) << i;
    EXPECT_EQ(lvx::testing::readFile(newFiles[i]), "cache " + std::to_string(i)) << i;
  }
  EXPECT_EQ(answers.saveRequests, 1);
  EXPECT_EQ(answers.titles, (std::vector<std::string>{"Step 1/2 - Updating project...",
                                                      "Step 2/2 - Updating cache..."}));
  // Each resource has taken its new location as its path, so none counts as changed, and its
  // status waits for a new check.
  for (const auto& resource : manager.resources()) {
    EXPECT_FALSE(resource->isChanged());
    EXPECT_EQ(resource->status(), ResourceStatus::Unknown);
    EXPECT_EQ(resource->path().parent_path(), newDir());
  }

  // The saved project holds the new paths.
  const fs::path file = p.project.filePath();
  // Releases the project's lock before the second load. The blocks and photos go with it, so a, b
  // and the manager's resources must not be used from here on; the checks on them come first.
  p.closeProject();
  MasterKernel::Project reopened;
  ASSERT_TRUE(lvx::testing::capture([&] { return reopened.load(file).ok(); }).ok);
  std::vector<std::string> images;
  for (const auto& block : reopened.blocks())
    for (const auto& photo : block->photogroups().list().front()->photos())
      images.push_back(photo->imagePath.string() + "|" + photo->maskPath.string());
  EXPECT_EQ(images, (std::vector<std::string>{
                        (newDir() / "a.jpg").string() + "|" + (newDir() / "m.png").string(),
                        (newDir() / "b.jpg").string() + "|", (newDir() / "a.jpg").string() + "|"}));
}

TEST_F(ApplyChanges, ProblemsAreCollectedAndThePathsWrittenAllTheSame) {
  makeCachesAndMove();
  // A views file that cannot be replaced, a save that fails, a cache folder that is a file.
  MasterKernel::Reconstruction* reconstruction =
      a->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(a, ""));
  KVT::Views views;
  KVT::View view;
  view.id = 0;
  view.source.sourcePhotoPath = oldDir() / "a.jpg";
  views.insert(view);
  const fs::path viewsFile = reconstruction->directory() / "views.bin";
  fs::create_directories(viewsFile.parent_path());
  ASSERT_TRUE(lvx::testing::capture([&] { return views.save(viewsFile); }).ok);
  // A folder with the name views.bin.part makes the rewrite of views.bin fail. It is created after
  // the save above, which has to succeed.
  fs::create_directories(viewsFile.string() + ".part");
  // The folder of a preview cache that no other cache file shares, old or new: the folders come
  // from hashes of paths that hold the test's temporary folder, so two of them meet now and then
  // (and blocking a folder that holds an old file would take that file away).
  const auto alone = [&](std::size_t i) {
    const auto inFolder = [&](const std::vector<fs::path>& files) {
      return std::count_if(files.begin(), files.end(), [&](const fs::path& f) {
        return f.parent_path() == newFiles[i].parent_path();
      });
    };
    // newFiles[i] counts itself once, so a total of 1 means that no other cache file, old or new,
    // is in its folder.
    return inFolder(newFiles) + inFolder(oldFiles) == 1;
  };
  // 3 is the first preview entry. The keypoint files before it must all move for the count below.
  std::size_t failing = 3;
  while (failing < newFiles.size() && !alone(failing)) ++failing;
  ASSERT_LT(failing, newFiles.size()) << "the preview caches share one folder";
  const fs::path blocked = newFiles[failing].parent_path();
  if (fs::exists(blocked)) fs::remove_all(blocked);
  // A plain file now stands where the cache folder has to be, so this one move cannot succeed.
  makeFile(blocked, "in the way");
  moveAllInManager();
  lvx::testing::ScopedKernelAnswers answers(&p.project);
  answers.saveWorks = false;
  ApplyResult result;
  const lvx::testing::Printed printed = apply(result);
  EXPECT_EQ(result.code, 100);
  // The messages follow the order of the work: reconstruction, save, cache. Each problem adds its
  // line and the next step still runs.
  EXPECT_EQ(result.message, "Failed during reconstruction update (A/ " + reconstruction->name() +
                                ")\nFailed to save project\nFailed to move cache file \"" +
                                oldFiles[failing].string() + "\" to \"" +
                                newFiles[failing].string() + "\"\n");
  // The blocked preview does not end the loop: the two others move, as do all three keypoint
  // files.
  EXPECT_NE(printed.out.find("3 keypoint cache file(s) moved\n2 preview cache file(s) moved\n"),
            std::string::npos)
      << printed.out;
  EXPECT_TRUE(fs::exists(oldFiles[failing]));
  EXPECT_EQ(a->photogroups().list().front()->photos()[0]->imagePath, newDir() / "a.jpg");
}

TEST_F(ApplyChanges, CancelledCacheUpdateKeepsTheProjectChanges) {
  makeCachesAndMove();
  moveAllInManager();
  lvx::testing::ScopedKernelAnswers answers(&p.project);
  // A prefix is enough: steps under "Step 2/2 - Updating cache..." answer cancelled, while those
  // of "Step 1/2" go on.
  answers.cancelIn = "Step 2/2";
  ApplyResult result;
  const lvx::testing::Printed printed = apply(result);
  EXPECT_EQ(result.code, 100);
  EXPECT_EQ(result.message, "Cache update cancelled.\n");
  EXPECT_NE(printed.out.find("0 keypoint cache file(s) moved\n0 preview cache file(s) moved\n"),
            std::string::npos);
  for (const fs::path& file : oldFiles) EXPECT_TRUE(fs::exists(file)) << file;
  // The paths were written in step 1, and cancelling step 2 does not take them back.
  EXPECT_EQ(b->photogroups().list().front()->photos()[0]->imagePath, newDir() / "a.jpg");
}

TEST_F(ApplyChanges, MaskOrDestinationAloneMovesNoCacheFile) {
  makeCachesAndMove();
  // Added before setProject so that the manager lists its folder. moveAllInManager would not do
  // here, because the images must keep their paths.
  MasterKernel::Production* production = p.addProduction(*b, "obj", "OBJ", p.dir / "out");
  manager.setProject(&p.project);
  find(manager, oldDir() / "m.png")->setNewPath(newDir() / "m.png");
  find(manager, p.dir / "out")->setNewPath(p.dir / "elsewhere");
  EXPECT_EQ(manager.affectedBlocks(), (std::set<MasterKernel::Block*>{a, b}));
  // A changed mask counts as a changed photo, which brings in A. B's photo has no mask and a
  // changed production folder does not count, so B is left out.
  EXPECT_EQ(manager.blocksWithChangedPhotos(), (std::set<MasterKernel::Block*>{a}));
  lvx::testing::ScopedKernelAnswers answers(&p.project);
  ApplyResult result;
  const lvx::testing::Printed printed = apply(result);
  EXPECT_EQ(result.code, 0) << result.message;
  // Cache files follow an image's new path and no image has one here, so all six stay, even the
  // keypoint file with the mask in its name.
  EXPECT_NE(printed.out.find("0 keypoint cache file(s) moved\n0 preview cache file(s) moved\n"),
            std::string::npos);
  EXPECT_EQ(production->destination(), (p.dir / "elsewhere").string());
  EXPECT_EQ(a->photogroups().list().front()->photos()[0]->maskPath, newDir() / "m.png");
  EXPECT_EQ(a->photogroups().list().front()->photos()[0]->imagePath, oldDir() / "a.jpg");
  for (const fs::path& file : oldFiles) EXPECT_TRUE(fs::exists(file)) << file;
}

}  // namespace
