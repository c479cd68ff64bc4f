// The coordinate system catalogue's load and the first opening of the selection dialog (catalogue,
// model and dialog shown), beside a plain read of PROJ's database: the code, name and type of
// every EPSG system. Each side runs in a child process of its own, so that each starts as a
// program does. The catalogue is measured with its cache of the codes GDAL cannot build in place
// (every start but the first) and, once, without it (the first start after GDAL, PROJ, PROJ's
// database or the tables changed). The vertical systems, checked apart at their first listing,
// are measured the same two ways. Prints the median times and their ratios to the plain read.
//
// Usage: srs_catalogue_bench [runs, default 5]

#include <QApplication>
#include <QTest>

#include <proj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "geodesy/srs_db.h"
#include "geodesy/srs_db_cache.h"
#include "master/tools/srs_handler.h"
#include "master/tools/srs_selection_dialog.h"
#include "testing/child_measure.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::ChildMeasure;

ChildMeasure median(const std::function<bool()>& work, int runs) {
  std::vector<ChildMeasure> measures;
  for (int run = 0; run < runs; ++run) measures.push_back(lvx::testing::measureInChild(work));
  return lvx::testing::medianMeasure(measures);
}

bool plainRead() {
  PJ_CONTEXT* context = proj_context_create();
  int count = 0;
  PROJ_CRS_INFO** list = proj_get_crs_info_list_from_database(context, "EPSG", nullptr, &count);
  proj_crs_info_list_destroy(list);
  proj_context_destroy(context);
  return count > 6000;
}

bool catalogueLoad() { return KVT::SRS_DB::instance().projected.size() > 4000; }

// The vertical systems, as the vertical datum dialog first lists them.
bool verticalListing() { return KVT::SRS_DB::instance().vertical().size() > 50; }

// As the chooser opens it: the keeper, its model and the dialog on a system, shown.
bool firstDialogOpen() {
  int argc = 1;
  char name[] = "srs_catalogue_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  lvx::master::SRSHandler* handler = lvx::master::SRSHandler::instance();
  lvx::master::Dlg_SRSSelection dialog(nullptr, false, handler);
  handler->ensureENUItem();
  handler->ensureBingMapsItem();
  handler->rebuildUserDefinedItems();
  dialog.prepare(lvx::master::SRSDefinition("WGS 84 / UTM zone 31N", "EPSG:32631"));
  dialog.show();
  return QTest::qWaitForWindowExposed(&dialog);
}

void report(const char* what, const ChildMeasure& own, const ChildMeasure& plain) {
  std::printf("%-44s %8.1f ms  ratio to the plain read %6.2f\n", what, 1e3 * own.seconds,
              plain.seconds > 0 ? own.seconds / plain.seconds : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  lvx::testing::TempDir home;
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

  // Without a cache first: the one start that asks GDAL for every code, and writes the cache.
  const ChildMeasure uncached = lvx::testing::measureInChild(catalogueLoad);
  const bool cached = lvx::testing::measureInChild([] {
                        return std::filesystem::is_regular_file(KVT::srsCatalogueCacheFile());
                      }).seconds >= 0;
  const ChildMeasure plain = median(plainRead, runs);
  const ChildMeasure load = median(catalogueLoad, runs);
  const ChildMeasure dialog = median(firstDialogOpen, runs);
  // The vertical systems are checked at their first listing, which then writes their cache.
  const ChildMeasure verticalUncached = lvx::testing::measureInChild(verticalListing);
  const ChildMeasure vertical = median(verticalListing, runs);
  if (uncached.seconds < 0 || !cached || plain.seconds < 0 || load.seconds < 0 ||
      dialog.seconds < 0 || verticalUncached.seconds < 0 || vertical.seconds < 0) {
    std::fprintf(stderr, "a side failed\n");
    return 1;
  }
  std::printf("medians of %d runs, each in a new process\n", runs);
  std::printf("%-44s %8.1f ms\n", "plain read of PROJ's database", 1e3 * plain.seconds);
  report("catalogue load", load, plain);
  report("first opening of the selection dialog", dialog, plain);
  report("catalogue load without its cache (one run)", uncached, plain);
  report("catalogue load and vertical systems' listing", vertical, plain);
  report("the same without the vertical cache (one run)", verticalUncached, plain);
  return 0;
}
