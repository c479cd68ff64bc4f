// herz-jesus-p8 copied into a scratch folder and made into a project by the project model: its AT
// run by the built engine and LVXAT (keypoint files in "Project files"), previews made by the
// photo cache, a reconstruction with its views files, masks on two photos and an OBJ production
// with a pending job. Then the folder of the photos and masks moves, and the user repairs the
// project in the reference manager: the apply writes the new paths and moves the caches, so that
// the AT submitted again extracts no keypoint.

#include <gtest/gtest.h>

#include <boost/property_tree/xml_parser.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "core/digest.h"
#include "core/path_utils.h"
#include "core/property_tree.h"
#include "data/image_cache.h"
#include "data/views.h"
#include "engine/at_dataset_testing.h"
#include "engine/engine_testing.h"
#include "jobs/keypoint_key.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/tools/reference_manager_dialog.h"
#include "master/tools/resource_file_time.h"
#include "testing/capture.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;
using lvx::testing::ModalDialogDriver;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// Every regular file under the folder with its content's digest.
std::map<std::string, std::string> checksums(const fs::path& folder) {
  std::map<std::string, std::string> sums;
  if (!fs::exists(folder)) return sums;
  // Files ending in .lock are left out, so a lock file that comes or goes between two snapshots
  // does not count as a change.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() != ".lock")
      sums[entry.path().lexically_relative(folder).string()] =
          KVT::sha256Hex(lvx::testing::readFile(entry.path()));
  return sums;
}

// A missing folder gives an empty list, so callers can compare sizes without checking first. The
// order is that of the directory iteration, which is unspecified, so callers must not rely on it.
std::vector<fs::path> filesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  if (fs::exists(folder))
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

// The project's and blocks' files as XML text with one folder written as another, and the
// stamps of the last modification left out.
std::string maskedTree(const fs::path& file, bool enciphered, const std::string& from,
                       const std::string& to) {
  KVT::ptree tree;
  if (!KVT::loadPropertyTree(tree, file, enciphered)) return "unreadable " + file.string();
  std::ostringstream out;
  boost::property_tree::write_xml(out, tree);
  std::string xml = std::regex_replace(out.str(), std::regex(from), to);
  // The pattern takes the opening tag, the text after it and the closing tag, so the whole element
  // disappears. Without this, saving again would make two otherwise equal trees differ.
  return std::regex_replace(xml, std::regex("<(LastModified|ModificationDate)[^<]*</[^>]*>"), "");
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ReferenceSurvey : public lvx::testing::GuiTest {};

TEST_F(ReferenceSurvey, MovedPhotosAreRepairedWithoutComputingAgain) {
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  const auto survey = lvx::testing::herzJesusBlock(options);
  if (!survey) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  lvx::testing::EngineWorld world;
  // Only the photos subfolder of this folder moves later. The project lies beside it, and the
  // production writes to its obj subfolder, so neither is touched by the move.
  const fs::path site = world.path() / "site";
  const fs::path oldFolder = site / "photos", newFolder = world.path() / "moved" / "photos";
  fs::create_directories(oldFolder);
  for (const auto& camera : survey->surveys)
    fs::copy_file(survey->folder / "images" / camera.photo, oldFolder / camera.photo);

  lvx::testing::ModelProject model(world.path() / "project" / "HerzJesus.lvp");
  Project& project = model.project;
  Block& input = model.addBlock("Herz-Jesus");
  lvx::testing::addHerzJesusPhotos(input, *survey, oldFolder);
  ASSERT_EQ(input.photogroups().numPhotos(), 8u);
  // Masks that keep everything on the first two photos.
  for (int i = 0; i < 2; ++i) {
    // The masks are taken from the first photogroup, which must therefore hold at least two
    // photos.
    Photo& photo = *input.photogroups().list().front()->photos()[static_cast<std::size_t>(i)];
    const QImage reference(text(photo.imagePath));
    // The mask takes the pixel size of its photo and lies in the same folder, so the later move
    // breaks both paths at once.
    QImage mask(reference.size(), QImage::Format_RGB888);
    mask.fill(Qt::white);
    photo.maskPath = oldFolder / ("mask_" + std::to_string(i) + ".png");
    ASSERT_TRUE(mask.save(text(photo.maskPath)));
  }
  AT& at = model.addATBlock(input, PositioningMode::AutomaticVertical);
  ASSERT_EQ(at.submitNew(world.queue()), 0);
  lvx::testing::EngineRun run =
      world.run({world.queue().string(), "--type", "AT"}, std::chrono::seconds(900));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  lvx::testing::expectCompletedAT(at, 8);
  // A fatal assertion inside a called helper leaves only that helper, so the test has to look for
  // it here. The log is printed before returning because it tells why the AT did not complete.
  if (HasFatalFailure()) {
    std::cout << lvx::testing::readContainer(at.logFilePath(), "txt");
    return;
  }
  const fs::path keypoints = project.projectFilesDirectory() / "keypoints";
  const fs::path previews = project.projectFilesDirectory() / "previews";
  // One keypoint file per photo is the baseline: the apply must report 8 moved files, and 8 must
  // still be there after the second AT.
  ASSERT_EQ(filesUnder(keypoints).size(), 8u);

  // Previews by the photo cache, a reconstruction of the oriented block and an OBJ production
  // whose one job waits in the queue.
  KVT::ImageCache cache;
  cache.setDirectory(previews);
  for (const auto& photo : input.photogroups().list().front()->photos())
    for (int version : {KVT::ImageCache::Thumbnail, KVT::ImageCache::ScreenSize}) {
      KVT::RgbImage image;
      ASSERT_TRUE(cache.produce(image, photo->imagePath, version));
    }
  // Two versions of 8 photos make at least 16 files. The exact number is kept because the apply
  // must report just as many moved previews.
  const std::size_t previewCount = filesUnder(previews).size();
  ASSERT_GE(previewCount, 16u);
  Block& oriented = *at.block();
  Reconstruction* reconstruction =
      oriented.addReconstruction(std::make_unique<Reconstruction>(&oriented, ""));
  // The layout must be computed before the production is filled, because its job is named after
  // the first tile.
  lvx::testing::capture([&] { reconstruction->updateLayout(); });
  ASSERT_GE(reconstruction->tileCount(), 1);
  fs::create_directories(site / "obj");
  Production* production =
      reconstruction->addProduction(std::make_unique<Production>(reconstruction));
  production->setName("Mesh");
  production->setDriverName("OBJ");
  production->setDestination((site / "obj").string());
  production->addJob(std::make_unique<TileProductionJob>(
      production, reconstruction->d().layout.tiles.front().name()));
  lvx::testing::capture([&] { ASSERT_EQ(production->submit(world.queue()), 0); });
  // Saving comes before the snapshots below, so that they hold the old photo paths as they stand
  // on disk.
  ASSERT_TRUE(project.save().ok());
  ASSERT_EQ(reconstruction->tile(0).jobStatus(), JobStatus::Pending);
  // The saved reconstruction and its tiles have views files.
  std::vector<fs::path> viewsFiles;
  for (const fs::path& file : filesUnder(reconstruction->directory()))
    if (file.filename() == "views.bin") viewsFiles.push_back(file);
  ASSERT_FALSE(viewsFiles.empty());

  // The lambda is called on the spot so that the map can be const. The trees are keyed by file
  // path, which stays valid because the project folder does not move.
  const std::map<fs::path, std::string> before = [&] {
    std::map<fs::path, std::string> trees;
    trees[project.filePath()] = maskedTree(project.filePath(), false, "", "");
    for (const auto& block : project.blocks())
      trees[block->filePath()] = maskedTree(block->filePath(), true, "", "");
    return trees;
  }();
  // The times are keyed by file name because the folder is about to change. They are part of the
  // cache keys, and renaming a folder keeps the times of the files in it, so one value serves for
  // both the old and the new key.
  std::map<fs::path, std::int64_t> photoTimes;
  for (const fs::path& file : filesUnder(oldFolder))
    lastWriteSeconds(file, photoTimes[file.filename()]);

  // The photos and masks move.
  fs::create_directories(newFolder.parent_path());
  fs::rename(oldFolder, newFolder);
  const auto untouched = checksums(world.path() / "project");

  Dlg_referenceManager dialog(nullptr, &project);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTreeView* tree = dialog.findChild<QTreeView*>("pTreeViewResources");
  QAbstractItemModel* view = tree->model();
  // 8 images, 2 masks and 1 production destination make 11 rows.
  ASSERT_EQ(view->rowCount(), 11);
  // Counts the rows by type and status, read from columns 1 and 2. Eight rows with "Image" and
  // "Missing" become the single entry "Image Missing" with the value 8.
  const auto statuses = [&] {
    std::map<std::string, int> counts;
    for (int row = 0; row < view->rowCount(); ++row)
      ++counts[view->index(row, 1).data().toString().toStdString() + " " +
               view->index(row, 2).data().toString().toStdString()];
    return counts;
  };
  const lvx::testing::Printed checked = lvx::testing::capture([&] {
    QTest::mouseClick(dialog.findChild<QPushButton*>("ppbUpdateStatus"), Qt::LeftButton);
  });
  std::cout << checked.out;
  EXPECT_NE(checked.out.find("Starting profiling for <Updating resources status>"),
            std::string::npos);
  EXPECT_EQ(statuses(),
            (std::map<std::string, int>{
                {"Image Missing", 8}, {"Mask Missing", 2}, {"Production Accessible", 1}}));
  lvx::testing::saveScreenshot(&dialog, "missing");

  {
    // The answers are registered before the click, because the form and the message box are
    // handled while the click is still being processed.
    ModalDialogDriver driver;
    driver.expect("replace form", [&](QWidget* form) {
      // The trailing slash on both sides limits the replacement to paths inside the folder. Eight
      // images and two masks match, which gives the 10 occurrences announced; the production's
      // path does not contain the photos folder.
      form->findChild<QLineEdit*>("pleFindWhat")->setText(text(oldFolder) + "/");
      form->findChild<QLineEdit*>("pleReplaceWith")->setText(text(newFolder) + "/");
      form->findChild<QPushButton*>("ppbReplace")->click();
    });
    driver.expectMessageBox("Replace in paths", "10 occurrence(s) were replaced.", "OK");
    QTest::mouseClick(dialog.findChild<QPushButton*>("ppbReplaceInPaths"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitUntilAnswered(20000));
  }
  for (int row = 0; row < view->rowCount(); ++row) {
    const QString path = view->index(row, 3).data().toString();
    // The production kept its path, so it is not expected to show the marks of a changed row.
    if (view->index(row, 1).data().toString() == "Production") continue;
    EXPECT_TRUE(path.startsWith(text(newFolder))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(view->index(row, 0).data().toString()));
    EXPECT_EQ(view->index(row, 3).data(Qt::FontRole).value<QFont>().weight(), 75);
    // A replaced path loses its earlier "Missing" status and stays "Unknown" until the statuses
    // are updated again.
    EXPECT_EQ(view->index(row, 2).data().toString(), "Unknown");
  }
  lvx::testing::saveScreenshot(&dialog, "replaced");
  // The replacement so far lives only in the dialog; the project folder must match the snapshot
  // taken before the dialog opened.
  EXPECT_EQ(checksums(world.path() / "project"), untouched) << "nothing written before Apply";
  lvx::testing::capture([&] { dialog.updateStatus(); });
  EXPECT_EQ(statuses(),
            (std::map<std::string, int>{
                {"Image Accessible", 8}, {"Mask Accessible", 2}, {"Production Accessible", 1}}));

  lvx::testing::Printed applied;
  {
    ModalDialogDriver driver;
    // The one job counted here is the pending OBJ job submitted above.
    driver.expectMessageBox("Warning",
                            "1 job(s) are pending or running and are going to be cancelled.", "OK");
    driver.expectMessageBox("Information", "Resource paths changes have been successfully applied!",
                            "OK");
    applied = lvx::testing::capture([&] {
      QTest::mouseClick(dialog.findChild<QPushButton*>("ppbApplyChanges"), Qt::LeftButton);
    });
    EXPECT_TRUE(driver.waitUntilAnswered(20000));
  }
  std::cout << applied.out;
  EXPECT_TRUE(dialog.changesApplied());
  // The two lines are searched as one text, so they must follow each other directly. Both counts
  // must equal the number of files found before the move.
  EXPECT_NE(applied.out.find("8 keypoint cache file(s) moved\n" + std::to_string(previewCount) +
                             " preview cache file(s) moved\n"),
            std::string::npos)
      << applied.out;
  lvx::testing::saveScreenshot(&dialog, "applied");
  // The job's status is updated before it is read, since it was last seen as pending.
  production->jobs().front()->updateStatus();
  EXPECT_EQ(production->jobs().front()->status(), JobStatus::Cancelled);

  // The saved files hold the new paths and are otherwise what they were.
  const std::string from = oldFolder.string(), to = newFolder.string();
  // The folder is rewritten on both sides, so this comparison shows that nothing but the folder
  // and the stamps changed. That the new folder really was written is shown by the separate search
  // in the oriented block's file below.
  for (const auto& [file, tree] : before)
    EXPECT_EQ(maskedTree(file, file != project.filePath(), from, to),
              std::regex_replace(tree, std::regex(from), to))
        << file;
  EXPECT_NE(maskedTree(oriented.filePath(), true, "", "").find(to), std::string::npos);
  for (const fs::path& file : viewsFiles) {
    KVT::Views views;
    ASSERT_TRUE(lvx::testing::capture([&] { return views.load(file, 0, {}); }).ok) << file;
    for (const KVT::View& v : views)
      EXPECT_EQ(v.source.sourcePhotoPath.parent_path(), newFolder) << file;
  }
  // The reconstruction's preparation in memory reads the photos at their new place too.
  ASSERT_TRUE(reconstruction->d().views);
  for (const KVT::View& v : *reconstruction->d().views)
    EXPECT_EQ(v.source.sourcePhotoPath.parent_path(), newFolder);
  // Every cache file lies under the key of its photo's new path, none under the old.
  std::set<fs::path> expected;
  for (const auto& photo : oriented.photogroups().list().front()->photos()) {
    const std::int64_t time = photoTimes.at(photo->imagePath.filename());
    // Index 0 is for the old folder and 1 for the new one. A photo without a mask keeps both
    // entries empty, which is the case for six of the eight.
    std::string maskKey[2];
    if (!photo->maskPath.empty())
      for (int side = 0; side < 2; ++side)
        maskKey[side] = KVT::cacheKey((side ? newFolder : oldFolder) / photo->maskPath.filename(),
                                      "", photoTimes.at(photo->maskPath.filename()));
    // These options enter the keypoint key, so they must be built from the same settings the AT
    // ran with, or the file names computed below would match nothing on disk.
    const std::string options = lvx::jobs::keypointExtractionOptions(
        at.settings.atParams ? at.settings.atParams->extractKeys : std::nullopt,
        oriented.blockType(), at.settings.keyPointsDensity);
    for (int side = 0; side < 2; ++side) {
      const fs::path image = (side ? newFolder : oldFolder) / photo->imagePath.filename();
      // The name comes from the image path, the options, the mask's own key, the downsampling rate
      // and the time. Between the two sides only the paths differ, and for a masked photo the
      // folder counts twice: once in the image path and once in the mask key.
      const fs::path file =
          keypoints / KVT::hashedSubPath(KVT::cacheKey(image,
                                                       lvx::jobs::keypointKeyExtra(
                                                           options, maskKey[side],
                                                           oriented.photoDownsamplingRate()),
                                                       time),
                                         "bin");
      EXPECT_EQ(fs::exists(file), side == 1) << image;
      // FullResLQ was not requested above, so a preview may or may not exist. None may be left
      // under an old key, while those found under a new key are added to the expected files.
      for (const char* variant : {"Thumbnail", "ScreenSize", "FullResLQ"}) {
        const fs::path preview =
            previews / KVT::hashedSubPath(KVT::cacheKey(image, variant, time), "");
        if (side == 0) {
          EXPECT_FALSE(fs::exists(preview)) << preview;
        } else if (fs::exists(preview)) {
          expected.insert(preview);
        }
      }
      if (side == 1) expected.insert(file);
    }
  }
  const std::vector<fs::path> cached = filesUnder(project.projectFilesDirectory() / "keypoints");
  const std::vector<fs::path> shown = filesUnder(previews);
  // Equal sizes together with the membership check below mean that the two caches hold exactly the
  // expected files, with no leftover under an unknown name.
  EXPECT_EQ(cached.size() + shown.size(), expected.size());
  for (const auto& files : {cached, shown})
    for (const fs::path& file : files) EXPECT_TRUE(expected.count(file)) << file;

  // The AT of the photos at their new place finds every keypoint file.
  AT& again = model.addATBlock(input, PositioningMode::AutomaticVertical);
  ASSERT_EQ(again.submitNew(world.queue()), 0);
  run = world.run({world.queue().string(), "--type", "AT"}, std::chrono::seconds(900));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  lvx::testing::expectCompletedAT(again, 8);
  const std::string log = lvx::testing::readContainer(again.logFilePath(), "txt");
  // The message must appear once per photo. The file count that follows confirms that no further
  // keypoint file was added under another key.
  EXPECT_EQ(count(log, "Keeping previously extracted keypoints"), 8) << log;
  EXPECT_EQ(filesUnder(keypoints).size(), 8u);
}

}  // namespace
}  // namespace lvx::master
