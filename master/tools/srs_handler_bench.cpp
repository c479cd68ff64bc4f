// The coordinate system keeper's model over the whole generated catalogue, and one filter pass of
// the selection dialog ("lambert", then reset), beside a plain Qt program that fills a
// QStandardItemModel with the same rows and filters them through a QSortFilterProxyModel shown
// in a tree view. The catalogue's tables are loaded before anything is timed. Prints the median
// time of each side, the peak memory of each model build (each in a child process of its own)
// and the ratios.
//
// Usage: srs_handler_bench [runs, default 5]

#include <QApplication>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/median.h"
#include "geodesy/srs_db.h"
#include "master/tools/srs_handler.h"
#include "master/tools/srs_handler_internal.h"
#include "master/tools/srs_selection_dialog.h"
#include "testing/child_measure.h"
#include "testing/temp_dir.h"

namespace {

using namespace lvx::master;

struct Row {
  int code;
  QString name;
  QString family;  // empty for geographic systems
};

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using KVT::median;

// The reference: the same categories, families and system rows, built plainly.
std::unique_ptr<QStandardItemModel> plainModel(const std::vector<Row>& rows,
                                               const std::vector<QString>& families) {
  auto model = std::make_unique<QStandardItemModel>(0, 2);
  auto* geographic = new QStandardItem("Geographic systems");
  auto* projected = new QStandardItem("Projected systems");
  model->appendRow({geographic, new QStandardItem()});
  model->appendRow({projected, new QStandardItem()});
  std::map<QString, QStandardItem*> familyItems;
  for (const QString& family : families) {
    auto* item = new QStandardItem(family);
    familyItems[family] = item;
    projected->appendRow({item, new QStandardItem(" ")});
  }
  for (const Row& row : rows) {
    QList<QStandardItem*> items{new QStandardItem(row.name),
                                new QStandardItem(QString("EPSG:%1").arg(row.code))};
    for (QStandardItem* item : items) item->setData(row.code, Qt::UserRole + 1);
    (row.family.isEmpty() ? geographic : familyItems[row.family])->appendRow(items);
  }
  model->appendRow({new QStandardItem("Cartesian systems"), new QStandardItem()});
  model->appendRow({new QStandardItem("User defined systems"), new QStandardItem()});
  return model;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  lvx::testing::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  const KVT::SRS_DB& db = KVT::SRS_DB::instance();
  std::vector<Row> rows;
  std::vector<QString> families;
  for (const auto& [index, name] : db.familyNames) families.push_back(QString::fromStdString(name));
  for (const auto& [code, name] : db.geographic)
    rows.push_back({code, QString::fromStdString(name), {}});
  for (const auto& [code, name] : db.projected) {
    std::string family;
    db.projectionFamily(code, family);
    if (!family.empty())
      rows.push_back({code, QString::fromStdString(name), QString::fromStdString(family)});
  }
  std::printf("%zu catalogue systems\n", rows.size());

  std::vector<double> ownBuild, plainBuild, ownFilter, plainFilter;
  for (int run = 0; run < runs; ++run) {
    ownBuild.push_back(seconds([] {
      resetSRSHandlerForTesting();
      SRSHandler::instance();
    }));
    plainBuild.push_back(seconds([&] { plainModel(rows, families); }));
  }

  // The dialog as the handler opens it, without running it.
  SRSHandler* handler = SRSHandler::instance();
  Dlg_SRSSelection dialog(nullptr, false, handler);
  handler->ensureENUItem();
  handler->ensureBingMapsItem();
  handler->rebuildUserDefinedItems();
  dialog.prepare(SRSDefinition());
  auto* filter = dialog.findChild<QLineEdit*>("pleFilter");

  auto reference = plainModel(rows, families);
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(reference.get());
  proxy.setRecursiveFilteringEnabled(true);
  proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
  QTreeView view;
  view.setModel(&proxy);
  view.resize(800, 600);

  for (int run = 0; run < runs; ++run) {
    ownFilter.push_back(seconds([&] {
      filter->setText("lambert");
      dialog.resetFilters();
    }));
    plainFilter.push_back(seconds([&] {
      proxy.setFilterFixedString("lambert");
      view.expandAll();
      proxy.setFilterFixedString(QString());
      view.collapseAll();
    }));
  }

  const auto ownPeak = lvx::testing::measureInChild([] {
    resetSRSHandlerForTesting();
    return SRSHandler::instance() != nullptr;
  });
  const auto plainPeak = lvx::testing::measureInChild([&] {
    auto model = plainModel(rows, families);
    return model->rowCount() == 4;
  });

  // What the handler's build spends in the catalogue, looking up each system's family.
  std::vector<double> lookups;
  for (int run = 0; run < runs; ++run)
    lookups.push_back(seconds([&] {
      std::string family;
      for (const auto& [code, name] : db.projected) db.projectionFamily(code, family);
    }));

  const double build = median(ownBuild) / median(plainBuild);
  const double pass = median(ownFilter) / median(plainFilter);
  std::printf("model build: handler %.1f ms, plain %.1f ms, ratio %.2f (goal <= 1.5)\n",
              1e3 * median(ownBuild), 1e3 * median(plainBuild), build);
  std::printf("  of which family lookups in the catalogue tables: %.1f ms\n",
              1e3 * median(lookups));
  std::printf("filter pass: dialog %.1f ms, proxy %.1f ms, ratio %.2f (goal <= 1.5)\n",
              1e3 * median(ownFilter), 1e3 * median(plainFilter), pass);
  std::printf("peak memory of a build: handler %ld KiB, plain %ld KiB, ratio %.2f\n",
              ownPeak.peakKiB, plainPeak.peakKiB,
              plainPeak.peakKiB > 0 ? double(ownPeak.peakKiB) / plainPeak.peakKiB : 0.0);
  resetSRSHandlerForTesting();
  return 0;
}
