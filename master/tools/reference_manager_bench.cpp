// The reference manager at scale: the status check of 10^4 photo references in 100 folders (a
// quarter missing) beside a plain loop of stat calls on the same paths; the cache moves of an
// apply for 10^4 photos beside a plain rename loop over the same files; the dialog filled with
// 10^4 rows and one filter pass. Times are the median of a few runs; peak memory at the end.

#include <sys/stat.h>

#include <QApplication>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/digest.h"
#include "core/median.h"
#include "core/path_utils.h"
#include "kernel/project/profiler.h"
#include "master/tools/reference_manager.h"
#include "master/tools/reference_manager_dialog.h"
#include "master/tools/reference_manager_testing.h"
#include "master/tools/resource_file_time.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Together these put 100 photos into each folder; photo 207, for example, is folder7/IMG_207.jpg.
constexpr int kFolders = 100;
constexpr int kPhotos = 10000;

// Wall time of one run on the steady clock, which changes of the system time do not shift.
double seconds(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using KVT::median;

// Standard output silenced (the profiler's lines, the apply's counts).
class Silence {
 public:
  // Takes over the buffer of std::cout while the object lives. It is made inside the timed
  // lambdas, so its small cost is part of the measured time.
  Silence() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~Silence() { std::cout.rdbuf(saved_); }

 private:
  // Declared before saved_ because members are initialised in declaration order, and the
  // initialiser of saved_ already uses this buffer.
  std::ostringstream sink_;
  std::streambuf* saved_;
};

fs::path photoPath(const fs::path& root, int i) {
  return root / ("folder" + std::to_string(i % kFolders)) / ("IMG_" + std::to_string(i) + ".jpg");
}

void statusCheck(const fs::path& root) {
  lvx::testing::ReferenceProject p;
  MasterKernel::Block& block = p.addBlock("B");
  std::vector<fs::path> paths;
  for (int i = 0; i < kPhotos; ++i) {
    paths.push_back(photoPath(root, i));
    // Photos whose number divides by 4 are not created. As 100 divides by 4 too, they take up
    // whole folders: photo 104 belongs to folder4, where no photo is made. So the 2500 missing
    // ones fall into 25 folders without a file, the other 7500 into 75 full ones.
    if (i % 4 != 0) lvx::testing::makeFile(paths.back(), "");
    p.addPhoto(block, paths.back());
  }
  lvx::master::ReferenceManager manager;
  manager.setProject(&p.project);
  std::vector<double> ours, plain;
  for (int run = 0; run < 7; ++run) {
    ours.push_back(seconds([&] {
      Silence silence;
      manager.updateStatus();
    }));
    int found = 0;
    plain.push_back(seconds([&] {
      struct stat st;
      for (const fs::path& path : paths) found += ::stat(path.c_str(), &st) == 0;
    }));
    // Three quarters of 10000 is 7500; another count means that the disk does not hold what the
    // timing assumes.
    if (found != kPhotos * 3 / 4) std::cerr << "unexpected count " << found << std::endl;
  }
  std::printf("updateStatus: %.4f s, stat loop: %.4f s, ratio %.2f (reach 1.5)\n", median(ours),
              median(plain), median(ours) / median(plain));
}

// Keypoint and thumbnail files for each photo under the keys of the old paths; the folder
// then moved.
void cacheMoves(const fs::path& root) {
  std::vector<double> ours, plain;
  for (int run = 0; run < 3; ++run) {
    const fs::path base = root / ("apply" + std::to_string(run));
    lvx::testing::ReferenceProject p;
    MasterKernel::Block& block = p.addBlock("B");
    block.at().emplace(&block, "B");
    std::vector<fs::path> oldFiles;
    for (int i = 0; i < kPhotos; ++i) {
      const fs::path photo = photoPath(base / "old", i);
      lvx::testing::makeFile(photo, "");
      p.addPhoto(block, photo);
      std::int64_t time = 0;
      // The write time is part of the cache key, so it is read before the keys are built.
      lvx::master::lastWriteSeconds(photo, time);
      for (const auto& [folder, extra, extension] :
           {std::tuple<std::string, std::string, std::string>{"keypoints", "", "bin"},
            {"previews", "Thumbnail", ""}}) {
        oldFiles.push_back(p.project.projectFilesDirectory() / folder /
                           KVT::hashedSubPath(KVT::cacheKey(photo, extra, time), extension));
        lvx::testing::makeFile(oldFiles.back(), "");
      }
    }
    // Moving the parent folder keeps the photos' own write times, so only the path part of their
    // keys changes.
    fs::rename(base / "old", base / "new");
    lvx::master::ReferenceManager manager;
    manager.setProject(&p.project);
    for (const auto& resource : manager.resources())
      resource->setNewPath(base / "new" / resource->path().lexically_relative(base / "old"));
    lvx::master::ApplyResult result;
    // The time covers the whole apply, with its writes into the project, not the file moves alone.
    ours.push_back(seconds([&] {
      Silence silence;
      manager.applyChanges(result);
    }));
    // The reference: the same number of files renamed into folders that exist.
    const fs::path flat = base / "flat";
    std::vector<fs::path> flatFiles;
    for (std::size_t i = 0; i < oldFiles.size(); ++i) {
      flatFiles.push_back(flat / std::to_string(i % 256) / std::to_string(i));
      lvx::testing::makeFile(flatFiles.back(), "");
    }
    // Made before the clock starts, so that the loop below times renames only.
    fs::create_directories(flat / "moved");
    plain.push_back(seconds([&] {
      for (std::size_t i = 0; i < flatFiles.size(); ++i) {
        const fs::path target = flat / "moved" / std::to_string(i);
        std::rename(flatFiles[i].c_str(), target.c_str());
      }
    }));
    fs::remove_all(base);
  }
  std::printf("apply cache moves (%d files): %.3f s, rename loop: %.3f s, ratio %.2f (reach 2)\n",
              2 * kPhotos, median(ours), median(plain), median(ours) / median(plain));
}

void dialogRows(const fs::path& root) {
  lvx::testing::ReferenceProject p;
  MasterKernel::Block& block = p.addBlock("B");
  // These files are not created: filling the dialog needs the paths, not the disk.
  for (int i = 0; i < kPhotos; ++i) p.addPhoto(block, photoPath(root, i));
  std::unique_ptr<lvx::master::Dlg_referenceManager> dialog;
  const double fill = seconds(
      [&] { dialog = std::make_unique<lvx::master::Dlg_referenceManager>(nullptr, &p.project); });
  const double filter = seconds([&] {
    // The closing slash keeps out folder70 to folder79, so 100 rows pass. The new text starts the
    // dialog's 500 ms timer; the direct applyFilter call stops it and filters at once.
    dialog->findChild<QLineEdit*>("pleStringFilter")->setText("folder7/");
    dialog->applyFilter();
  });
  const int shown = dialog->findChild<QTreeView*>("pTreeViewResources")->model()->rowCount();
  std::printf("dialog with %d rows: built in %.3f s, one filter pass %.3f s (%d rows pass)\n",
              kPhotos, fill, filter, shown);
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the QApplication is made, since that is when the platform plugin is chosen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  lvx::testing::TempDir dir;
  statusCheck(dir / "status");
  cacheMoves(dir.path());
  dialogRows(dir / "dialog");
  std::printf("peak memory: %d MB\n", KVT::peakWorkingSetMB());
  return 0;
}
