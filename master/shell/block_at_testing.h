#pragma once

// A main window on a project whose one block holds the 11 sceaux-castle photos (one photogroup
// from their EXIF), for the tests that submit its aerotriangulation, and what those tests look
// at: the engines the desktop program started, the photo previews.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "master/pages/project/project_tree_view.h"
#include "master/shell/main_window.h"
#include "master/shell/main_window_testing.h"
#include "master/shell/menu_testing.h"
#include "master/shell/system_check_testing.h"
#include "testing/datasets.h"
#include "testing/gui/gui_environment.h"

namespace lvx::master::testing {

// The engines this process started (its children running the engine program).
inline std::vector<pid_t> childEngines() {
  std::vector<pid_t> engines;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string pid, command, state;
    pid_t parent = 0;
    if (!(stat >> pid >> command >> state >> parent) || parent != ::getpid()) continue;
    if (command == "(LVXEngine)") engines.push_back(std::stoi(pid));
  }
  return engines;
}

// Whether the label shows no picture, or only white.
inline bool isWhite(const QLabel* label) {
  const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
  if (image.isNull()) return true;
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7)
      if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
  return true;
}

// The files in the folder and its subfolders.
inline int filesUnder(const QString& folder) {
  int count = 0;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++count;
  }
  return count;
}

class CastleProjectTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    const auto datasets = lvx::testing::datasetsDir();
    if (!datasets) GTEST_SKIP() << "the shared photo sets are absent";
    newProject("castle", "castle");
    castle = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
    castle->setName("Castle");
    std::vector<std::filesystem::path> photos;
    for (const auto& entry :
         std::filesystem::directory_iterator(*datasets / "sceaux-castle" / "images"))
      if (entry.path().extension() == ".JPG") photos.push_back(entry.path());
    std::sort(photos.begin(), photos.end());
    for (const auto& photo : photos) ASSERT_TRUE(castle->photogroups().addPhoto(photo));
    ASSERT_EQ(castle->photogroups().numPhotos(), 11u);
    ASSERT_TRUE(project->save().ok());
    showWindow({1100, 750});
  }

  W_projectTreeView& tree() { return *window->projectTree(); }

  // Right-clicks the item's line and picks the entry, as the user does; returns at once while
  // the command's dialogs run in the menu's place.
  void pick(const MasterKernel::MasterItem* item, const QString& entry) {
    lvx::testing::pickFromTreeMenu(tree(), item, entry);
  }

  // Job files waiting in the queue.
  static std::vector<std::filesystem::path> pendingJobs(const std::filesystem::path& queue) {
    std::vector<std::filesystem::path> jobs;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(queue / "Pending", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      if (it->is_regular_file() && it->path().extension() == ".xml") jobs.push_back(it->path());
    return jobs;
  }

  MasterKernel::Block* castle = nullptr;
};

}  // namespace lvx::master::testing
