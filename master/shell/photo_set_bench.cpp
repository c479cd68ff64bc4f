// The photo set editor and the block page on a block of 1,000 photos in 10 photogroups: the
// editor's refresh plus the page's general refresh, beside a plain table view over a standard
// item model filled with the same rows and texts; then the addition of 1,000 small JPEG files
// through the editor beside the model's addPhoto loop on the same files. Prints both ratios and
// the peak memory.
// Run it on an X server: xvfb-run -a <build>/master/pages/block/photo_set_bench

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QStandardItemModel>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/median.h"
#include "kernel/project/block.h"
#include "kernel/project/photo_testing.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "master/pages/block/block_ui.h"
#include "master/pages/block/photos_definition.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "testing/gui/bench_user.h"
#include "ui_w_photosDefinition.h"

namespace {

using KVT::median;
using lvx::testing::milliseconds;
using lvx::testing::peakMemoryKiB;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 10 photogroups of 100 photos each, positioned, in the main component.
void fillBlock(MasterKernel::Block& block) {
  for (int g = 0; g < 10; ++g) {
    MasterKernel::Photogroup* group = block.photogroups().appendPhotogroup();
    group->id = g;
    group->exifSummary.make = "ACME";
    group->exifSummary.model = "Cam " + std::to_string(g);
    group->imageDimensions = MasterKernel::ImageSize{4000, 3000};
    group->sensorSize = 10;
    group->focalLength = 8;
    for (int i = 0; i < 100; ++i) {
      MasterKernel::Photo photo;
      photo.imagePath = "/photos/" + std::to_string(g) + "/IMG_" + std::to_string(i) + ".jpg";
      photo.imageDimensions = group->imageDimensions;
      photo.component = 1;
      photo.poseCenter = KVT::Vec3{double(i), double(g), 0};
      photo.poseRotation = KVT::Matrix_3::identity();
      group->addPhotoCopy(photo);
    }
  }
}

// The same rows and texts in a plain view, and the same status entries in a plain list.
void fillReference(const QStandardItemModel& source, const QListWidget& status,
                   QStandardItemModel& model, QListWidget& list) {
  model.clear();
  model.setColumnCount(source.columnCount());
  for (int row = 0; row < source.rowCount(); ++row) {
    QList<QStandardItem*> items;
    for (int column = 0; column < source.columnCount(); ++column)
      items << new QStandardItem(source.item(row, column)->text());
    model.appendRow(items);
  }
  list.clear();
  for (int i = 0; i < status.count(); ++i) {
    auto* item = new QListWidgetItem(status.item(i)->icon(), status.item(i)->text(), &list);
    // Entries with links are labels in the editor's list: the same here.
    if (auto* label = qobject_cast<QLabel*>(status.itemWidget(status.item(i)))) {
      auto* copy = new QLabel(label->text());
      copy->setTextFormat(Qt::RichText);
      item->setSizeHint(copy->sizeHint());
      list.setItemWidget(item, copy);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  lvx::testing::guiInstallDirectory();
  QApplication app(argc, argv);
  lvx::testing::BenchUser scratch;
  lvx::testing::seedGpuScore(50);
  constexpr int kRuns = 7;

  // Refresh of the editor and the page.
  auto owned = std::make_unique<MasterKernel::Project>();
  owned->setFilePath(scratch.folders().home / "bench" / "bench.lvp");
  MasterKernel::Project* project = owned.get();
  MasterKernel::Block* block =
      project->addBlock(std::make_unique<MasterKernel::Block>(project, "Block_1"));
  block->setName("Block_1");
  fillBlock(*block);
  lvx::master::LVXMaster_mainWindow window;
  window.setCurrentProject(owned.release());
  window.show();
  window.showProjectItem(block);
  QCoreApplication::processEvents();
  lvx::master::BlockUi& page = *window.blockPage();
  lvx::master::W_photosDefinition& editor = *page.photosEditor();

  QTableView referenceView;
  QStandardItemModel referenceModel;
  QListWidget referenceList;
  referenceView.setModel(&referenceModel);
  referenceView.show();
  referenceList.show();

  std::vector<double> ours, reference;
  for (int run = 0; run < kRuns; ++run) {
    Clock::time_point begin = Clock::now();
    editor.refresh();
    const Clock::time_point refreshed = Clock::now();
    page.updateGeneralInfo();
    const Clock::time_point updated = Clock::now();
    QCoreApplication::processEvents();
    ours.push_back(milliseconds(Clock::now() - begin));
    if (run == 0)
      std::printf("  first run: editor %.2f ms, page %.2f ms, events %.2f ms\n",
                  milliseconds(refreshed - begin), milliseconds(updated - refreshed),
                  milliseconds(Clock::now() - updated));

    begin = Clock::now();
    fillReference(*editor.photogroupModel(), *editor.form().pListWidgetPhotogroupsErrors,
                  referenceModel, referenceList);
    QCoreApplication::processEvents();
    reference.push_back(milliseconds(Clock::now() - begin));
  }
  const double refreshRatio = median(ours) / median(reference);
  std::printf(
      "refresh of 1,000 photos in 10 photogroups: %.2f ms; plain table view %.2f ms; "
      "ratio %.2f (target <= 1.5)\n",
      median(ours), median(reference), refreshRatio);

  // Addition of 1,000 small JPEG files.
  const fs::path folder = scratch.folders().home / "jpegs";
  const std::vector<std::pair<std::string, std::string>> tags = {
      {"Exif.Image.Make", "ACME"},
      {"Exif.Image.Model", "X100"},
      {"Exif.Photo.FocalLength", "18/1"},
  };
  QStringList paths;
  for (int i = 0; i < 1000; ++i) {
    const fs::path file = folder / ("IMG_" + std::to_string(i) + ".jpg");
    lvx::testing::writeJpeg(file, 64, 48, tags);
    paths << QString::fromStdString(file.string());
  }
  std::vector<double> addEditor, addModel;
  for (int run = 0; run < 3; ++run) {
    MasterKernel::Block* target =
        project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
    lvx::master::W_photosDefinition fresh;
    fresh.setBlock(target);
    Clock::time_point begin = Clock::now();
    fresh.addPhotos(paths);
    addEditor.push_back(milliseconds(Clock::now() - begin));
    fresh.setBlock(nullptr);

    MasterKernel::Block plain(project, "");
    begin = Clock::now();
    for (const QString& path : paths) plain.photogroups().addPhoto(path.toStdString());
    addModel.push_back(milliseconds(Clock::now() - begin));
  }
  const double addRatio = median(addEditor) / median(addModel);
  std::printf(
      "adding 1,000 JPEG files: editor %.1f ms; model's addPhoto loop %.1f ms; ratio "
      "%.2f (target <= 1.2)\n",
      median(addEditor), median(addModel), addRatio);
  std::printf("peak memory: %ld KiB\n", peakMemoryKiB());
  return 0;
}
