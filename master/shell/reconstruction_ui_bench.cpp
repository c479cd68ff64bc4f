// The reconstruction page on 10,000 tiles (a 100 x 100 grid, with statuses, tags and a
// production): showing the reconstruction up to the painted frame of each tab, and one timer tick
// on "Reference 3D model", beside a plain QTableView on a QStandardItemModel of the same 10,000 x 6
// cells; then select all, invert and a loaded selection in the tile selection widget beside a
// plain loop of setData on 10,000 check boxes. Peak memory last.
// Run it on an X server: xvfb-run -a <build>/master/pages/reconstruction/reconstruction_ui_bench

#include <QApplication>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/median.h"
#include "kernel/production/production.h"
#include "master/pages/reconstruction/reconstruction_ui.h"
#include "master/pages/reconstruction/tile_tools_testing.h"
#include "master/pages/reconstruction/w_internal_tiles_selection.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "testing/gui/bench_user.h"

namespace {

using KVT::median;
using lvx::testing::milliseconds;
using lvx::testing::peakMemoryKiB;
using Clock = std::chrono::steady_clock;
constexpr int kSide = 100;
// Used for the tiles, the table rows and the check boxes alike, so the ratios compare equal
// amounts of data.
constexpr int kTiles = kSide * kSide;
// An odd number of runs makes the median a time that was really measured, the third of the five in
// order.
constexpr int kRuns = 5;

// Waits until `widget` has painted once.
class PaintWatch : public QObject {
 public:
  // The widget must outlive the watch, whose destructor still calls it; the callers declare the
  // watch after the widget or on one that the window keeps.
  explicit PaintWatch(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
  ~PaintWatch() override { widget_->removeEventFilter(this); }
  // Returns at once if a paint was already seen, and loops without a time limit otherwise, so the
  // widget has to be visible and have a repaint coming.
  void wait() {
    while (!painted_) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // Returning false lets the widget handle the event itself. The flag is set just before the
  // painting, but wait() tests it again only after processEvents returns, so the painting is part
  // of the measured time.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted_ = true;
    return false;
  }

 private:
  QWidget* widget_;
  bool painted_ = false;
};

// The texts depend on the index alone: row 21 is "Completed" and "Type 3", since 21 divides by 3
// and by 7, while row 7 is "Unprocessed" and "Type 3".
QStringList cellTexts(int i) {
  return {QString("Tile_%1").arg(i),
          i % 3 == 0 ? "Completed" : "Unprocessed",
          "None",
          i % 7 == 0 ? "Type 3" : "",
          "",
          "2026-12-18 14:00"};
}

// The plain reference: a table view on a model of the same cells, filled and painted.
double plainOpening() {
  QTableView view;
  view.resize(1000, 700);
  view.show();
  QCoreApplication::processEvents();
  // The first paint of the empty view was handled just above, so the watch sees the one that
  // follows the filling. It sits on the viewport because an item view draws its cells there.
  PaintWatch watch(view.viewport());
  const Clock::time_point begin = Clock::now();
  QStandardItemModel model(0, 6);
  for (int i = 0; i < kTiles; ++i) {
    QList<QStandardItem*> row;
    for (const QString& text : cellTexts(i)) row << new QStandardItem(text);
    model.appendRow(row);
  }
  view.setModel(&model);
  // Turning sorting on sorts the rows at once, so the reference time includes a sort besides
  // filling and painting.
  view.setSortingEnabled(true);
  watch.wait();
  return milliseconds(Clock::now() - begin);
}

// Building the model and showing the view stay outside the clock; just the cell updates and the
// repaint they cause are timed.
double plainTick() {
  QStandardItemModel model(0, 6);
  for (int i = 0; i < kTiles; ++i) {
    QList<QStandardItem*> row;
    for (const QString& text : cellTexts(i)) row << new QStandardItem(text);
    model.appendRow(row);
  }
  QTableView view;
  view.setModel(&model);
  view.show();
  QCoreApplication::processEvents();
  const Clock::time_point begin = Clock::now();
  // Each row takes the texts of the row after it, so names change everywhere and some states do
  // too: row 2 goes from "Unprocessed" to "Completed". Setting equal values would notify nobody
  // and cost too little.
  for (int i = 0; i < kTiles; ++i)
    for (int column = 0; column < 6; ++column)
      model.item(i, column)->setData(cellTexts(i + 1)[column], Qt::DisplayRole);
  QCoreApplication::processEvents();
  return milliseconds(Clock::now() - begin);
}

double plainChecks(bool checked) {
  QStandardItemModel model(0, 1);
  for (int i = 0; i < kTiles; ++i) {
    auto* item = new QStandardItem(QString("Tile_%1").arg(i));
    item->setCheckable(true);
    // Items start in the opposite state so that each call in the timed loop is a real change.
    item->setCheckState(checked ? Qt::Unchecked : Qt::Checked);
    model.appendRow(item);
  }
  const Clock::time_point begin = Clock::now();
  for (int i = 0; i < kTiles; ++i)
    model.item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  return milliseconds(Clock::now() - begin);
}

}  // namespace

int main(int argc, char** argv) {
  lvx::testing::guiInstallDirectory();
  QApplication app(argc, argv);
  lvx::testing::BenchUser scratch;
  lvx::testing::seedGpuScore(50);

  auto project = std::make_unique<lvx::testing::TileToolsProject>(0);
  MasterKernel::Reconstruction& recons = *project->recons;
  for (int i = 0; i < kTiles; ++i) {
    MasterKernel::InternalTile tile(&recons);
    tile.setName("Tile_" + std::to_string(i));
    // The remainder gives the column and the quotient the row: tile 205 has x = 50 and y = 20, and
    // its box ends at 60 and 30.
    const double x = 10.0 * (i % kSide), y = 10.0 * (i / kSide);
    tile.d().tight = {x, y, 0, x + 10, y + 10, 3};
    // The same divisors as in cellTexts, so the page and the plain table show the same share of
    // completed and tagged rows.
    if (i % 3 == 0) tile.d().setStatus(MasterKernel::TileStatus::Completed);
    if (i % 7 == 0) tile.setTag("Type 3");
    recons.d().layout.tiles.push_back(tile);
  }
  // Marks the hand-made tiles as the current layout.
  recons.d().layoutOutOfDate = false;
  recons.addProduction(std::make_unique<MasterKernel::Production>(&recons));

  lvx::master::LVXMaster_mainWindow shell;
  shell.resize(1200, 850);
  shell.show();
  shell.setCurrentProject(project->release());
  QCoreApplication::processEvents();
  lvx::master::ReconstructionUi& page = *shell.reconstructionPage();
  shell.showProjectItem(&recons);
  auto* tabs = shell.findChild<QTabWidget*>("reconstruction_pTabWidget");

  std::vector<double> plainOpen, plainTicks;
  for (int run = 0; run < kRuns; ++run) {
    plainOpen.push_back(plainOpening());
    plainTicks.push_back(plainTick());
  }
  const double reference = median(plainOpen);
  std::printf("plain QTableView of %d x 6 cells, filled to the painted frame: %.1f ms\n", kTiles,
              reference);
  for (int index = 0; index < tabs->count(); ++index) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
      // Emptying the page and choosing the tab before the clock starts leaves the whole filling of
      // the page to the timed call.
      page.setReconstruction(nullptr);
      tabs->setCurrentIndex(index);
      QCoreApplication::processEvents();
      PaintWatch watch(tabs->currentWidget());
      const Clock::time_point begin = Clock::now();
      page.setReconstruction(&recons);
      // Asks for a repaint even if filling the page changed nothing on this tab; without it wait()
      // might never end.
      tabs->currentWidget()->update();
      watch.wait();
      times.push_back(milliseconds(Clock::now() - begin));
    }
    std::printf("setReconstruction to the painted \"%s\" tab: %.1f ms, ratio %.2f (aim <= 3)\n",
                tabs->tabText(index).toStdString().c_str(), median(times),
                median(times) / reference);
  }

  tabs->setCurrentWidget(shell.findChild<QWidget*>("reconstruction_pTabReference3dModel"));
  page.setReconstruction(&recons);
  std::vector<double> ticks;
  for (int run = 0; run < kRuns; ++run) {
    // Run 2 changes tiles 2, 7, 12 and so on, 2,000 in all. The five runs touch separate tiles, so
    // each tick meets fresh changes, made before its clock starts.
    for (int i = run; i < kTiles; i += 5)
      recons.tile(i).setDescription("run " + std::to_string(run));
    const Clock::time_point begin = Clock::now();
    page.autoUpdateStatus();
    QCoreApplication::processEvents();
    ticks.push_back(milliseconds(Clock::now() - begin));
  }
  std::printf(
      "one tick on \"Reference 3D model\": %.1f ms; plain setData of the cells: %.1f ms; "
      "ratio %.2f (aim <= 2)\n",
      median(ticks), median(plainTicks), median(ticks) / median(plainTicks));

  lvx::master::W_internalTilesSelection selection(nullptr, &recons);
  selection.resize(700, 500);
  selection.show();
  QCoreApplication::processEvents();
  QSignalSpy announced(&selection, &lvx::master::W_internalTilesSelection::tileSelectionChanged);
  std::vector<double> tools, plain;
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point begin = Clock::now();
    // Clearing first makes the next call change the state of all tiles.
    selection.unselectAllTiles();
    selection.selectAllTiles();
    selection.invertSelection();
    std::vector<MasterKernel::InternalTile*> half;
    for (int i = 0; i < kTiles; i += 2) half.push_back(&recons.tile(i));
    selection.setSelectedTiles(half);
    // One measurement covers four calls and the building of the list, so a quarter of it stands
    // for one operation.
    tools.push_back(milliseconds(Clock::now() - begin) / 4);
    plain.push_back((plainChecks(true) + plainChecks(false)) / 2);
  }
  std::printf(
      "select all, invert, set a selection: %.1f ms each, %d announcement(s) for %d "
      "operations; plain setData of %d check boxes: %.1f ms; ratio %.2f (aim <= 1.5)\n",
      median(tools), static_cast<int>(announced.count()), 3 * kRuns, kTiles, median(plain),
      median(tools) / median(plain));
  std::printf("peak memory: %.1f MiB\n", peakMemoryKiB() / 1024.0);
  // The references to the reconstruction and to the page are used up to here, so the project is
  // taken from the window last.
  shell.setCurrentProject(nullptr);
  return 0;
}
