/*
 * Drives a ProductionsList against a real project, a job queue folder and feedback files on disk,
 * and checks the rows, the menu and the signals that come out. The fixture builds project, block
 * and reconstruction, then a page of bare widgets and the list that looks them up by name. The
 * helpers add productions and jobs to that reconstruction, and a test calls updateProductions() to
 * carry such changes into the item model. Signals are caught in local vectors and counters, which
 * take the main window's place.
 */
#include "master/pages/reconstruction/productions_list.h"
#include "master/toolkit/desktop.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <memory>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "core/property_tree.h"
#include "jobs/job_feedback.h"
#include "jobs/job_queue.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/toolkit/gui_helpers.h"
#include "testing/gui/desktop_recorder.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using MasterKernel::JobStatus;
using MasterKernel::MasterItem;
using MasterKernel::Production;
using MasterKernel::ProductionJob;
using MasterKernel::TileProductionJob;

// The widgets of the reconstruction page that the list works with, set as the main window's form
// sets them.
class Page : public QWidget {
 public:
  // The object names are what ties this page to the list, which finds its widgets by them. The
  // widgets are children of the page and are deleted with it.
  Page() {
    auto* layout = new QVBoxLayout(this);
    view = new QTableView(this);
    view->setObjectName("reconstruction_pTableViewProductions");
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSortingEnabled(true);
    view->verticalHeader()->hide();
    layout->addWidget(view);
    // One word makes both names: "New" gives "reconstruction_pFrameNewProduction" and
    // "reconstruction_ppbNewProduction". The button is a child of its frame, so disabling the
    // frame disables the button too.
    for (const char* frame : {"New", "Delete"}) {
      auto* box = new QFrame(this);
      box->setObjectName(QString("reconstruction_pFrame%1Production").arg(frame));
      auto* button = new QPushButton(frame, box);
      button->setObjectName(QString("reconstruction_ppb%1Production").arg(frame));
      layout->addWidget(box);
    }
    resize(700, 300);
  }
  QTableView* view;
};

// Gives a test a project with one block and one reconstruction that has no productions yet.
// `reconstruction` is a plain pointer to an object handed over to the block, so it must not be
// used after `project` is reset.
class ProductionsListTest : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    root = scratchPath("survey").toStdString();
    fs::create_directories(root);
    queue = root / "queue";
    // A failed assertion here ends SetUp and keeps the test body from running. TearDown still
    // runs, and resetting the pointers that are still null does nothing.
    ASSERT_TRUE(KVT::createJobQueue(queue));
    project = std::make_unique<MasterKernel::Project>();
    project->setFilePath(root / "survey.lvp");
    project->setJobQueuePath(queue);
    auto* block =
        project->addBlock(std::make_unique<MasterKernel::Block>(project.get(), "Block_1"));
    reconstruction =
        block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
    page = std::make_unique<Page>();
    list = std::make_unique<ProductionsList>(page.get());
    list->setReconstruction(reconstruction);
    page->show();
  }
  // The list holds plain pointers to the page's widgets and to the reconstruction, so it goes
  // first, then the page, and the project last.
  void TearDown() override {
    list.reset();
    page.reset();
    project.reset();
    GuiTest::TearDown();
  }

  // The reconstruction owns the new production; the pointer returned is for the test's use. The
  // list does not show it until updateProductions() runs.
  Production* addProduction(const std::string& name, const std::string& driver) {
    auto* production = reconstruction->addProduction(std::make_unique<Production>(reconstruction));
    production->setName(name);
    production->setDriverName(driver);
    return production;
  }
  // A job bound to a queue entry unless NotSubmitted; a running job at the given progress.
  ProductionJob* addJob(Production* production, JobStatus status, int progress = 0) {
    // The job count numbers the names: the first job of a production is "Tile_0", the next
    // "Tile_1". Together with the production's id this keeps the file names in the shared queue
    // apart.
    const std::string name = "Tile_" + std::to_string(production->jobs().size());
    auto* job = production->addJob(std::make_unique<TileProductionJob>(production, name));
    // A job that was not submitted has no place in the queue, so it gets no entry, submission
    // time, job file or feedback.
    if (status == JobStatus::NotSubmitted) {
      job->setStatus(status);
      return job;
    }
    const std::string file = "job_" + production->id() + name + ".xml";
    job->setQueueEntry(file, queue, status);
    job->setLastSubmittedDateTime(boost::posix_time::second_clock::universal_time());
    // The queue holds the job where its state says, so that a fresh look finds it there.
    const fs::path folder = KVT::jobFolder(queue, static_cast<std::int32_t>(status));
    // std::ofstream does not create missing folders and would fail without a word, so the folder
    // has to be there first.
    fs::create_directories(folder);
    std::ofstream(folder / file) << "<Job/>";
    // And the job's feedback says what the engine would have written.
    KVT::Feedback feedback;
    KVT::setFeedbackRunning(feedback, progress, "");
    // The feedback starts as running at `progress`, and these lines replace that state for the
    // other statuses. A running job keeps it unchanged.
    if (status == JobStatus::Pending) feedback.put("Feedback.Status", "Unprocessed");
    if (status == JobStatus::Completed) KVT::setFeedbackCompleted(feedback);
    if (status == JobStatus::Failed) KVT::makeFailureFeedback(feedback, "Out of memory");
    fs::create_directories(job->feedbackFilePath().parent_path());
    EXPECT_TRUE(KVT::savePropertyTree(feedback, job->feedbackFilePath(), false));
    // Reads the status back from the files just written, so the check below proves that they lead
    // to the status asked for. It is an EXPECT because ASSERT_* returns without a value and would
    // not compile in a function that returns a pointer.
    job->updateStatus();
    EXPECT_EQ(job->status(), status);
    return job;
  }
  QStandardItemModel& model() { return *list->model(); }
  // Rows move with the sorting, so tests find them by the name in column 0. The first match wins,
  // and -1 means not listed.
  int rowOf(const std::string& name) {
    for (int row = 0; row < model().rowCount(); ++row)
      if (model().item(row, 0)->text() == QString::fromStdString(name)) return row;
    return -1;
  }
  // A missing row gives an empty text instead of a null item being dereferenced. An empty result
  // can therefore also mean that the production is not listed; use rowOf() to tell the two apart.
  QString cell(const std::string& name, int column) {
    const int row = rowOf(name);
    return row < 0 ? QString() : model().item(row, column)->text();
  }

  fs::path root, queue;
  std::unique_ptr<MasterKernel::Project> project;
  MasterKernel::Reconstruction* reconstruction = nullptr;
  // The declaration order matters as well: members are destroyed in reverse, which gives the same
  // order as TearDown, the list before the page and the page before the project.
  std::unique_ptr<Page> page;
  std::unique_ptr<ProductionsList> list;
};

// Columns 0 to 4 are name, format, combined status, progress and last submission. The productions
// below cover the mixes: none, completed with unsubmitted, completed with obsolete, pending, and
// running with completed.
TEST_F(ProductionsListTest, RowsShowTheCombinedStateOfTheJobs) {
  addProduction("Empty", "OBJ");
  Production* incomplete = addProduction("Incomplete", "LVX");
  addJob(incomplete, JobStatus::Completed);
  addJob(incomplete, JobStatus::NotSubmitted);
  Production* outdated = addProduction("Outdated", "OSGB");
  addJob(outdated, JobStatus::Completed);
  addJob(outdated, JobStatus::Completed)->setObsolete(true);
  // The markup in the name has to come through as plain characters, since rowOf() looks for
  // exactly this text.
  Production* pending = addProduction("Waiting <b>", "LAS");
  addJob(pending, JobStatus::Pending);
  Production* running = addProduction("Running", "OBJ");
  // With the completed job below, the mean is (45 + 10 + 100) / 3 = 51.67, which the progress
  // column gives as 51.
  addJob(running, JobStatus::Running, 45);
  addJob(running, JobStatus::Running, 10);
  addJob(running, JobStatus::Completed);
  Production* retouch = addProduction("Retouch", "OBJ");
  KVT::ptree options;
  options.put("TouchupEnabled", "true");
  retouch->setDriverOptions(options);
  addProduction("Reference", "Internal");

  list->updateProductions();
  // Productions without jobs are listed as well: "Empty", "Retouch" and "Reference" count among
  // the seven.
  ASSERT_EQ(model().rowCount(), 7);

  struct Case {
    std::string name;
    QString status;
    QColor color;
    QString icon;  // empty: no icon
  };
  // The queue made in SetUp has no engine registered, so the pending production carries this
  // addition until one is.
  const QString engine = ". Warning: No engine listening to the job queue.";
  const Case cases[] = {
      {"Empty", "Not submitted", QColor("#000000"), ""},
      {"Incomplete", "Incomplete", QColor("#000000"), ""},
      {"Outdated", "Completed (outdated)", QColor("#005500"), ":/LVXMaster/obsolete.png"},
      {"Waiting <b>", "Pending" + engine, QColor("#AA007F"), ":/LVXMaster/warning.png"},
      {"Running", "Running", QColor("#0000FF"), ":/LVXMaster/running.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int row = rowOf(c.name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(model().item(row, 2)->text(), c.status);
    // The status colours the name and the format too, not just the status cell.
    for (int column = 0; column < 3; ++column)
      EXPECT_EQ(model().item(row, column)->foreground().color(), c.color) << column;
    EXPECT_EQ(model().item(row, 2)->icon().isNull(), c.icon.isEmpty());
    if (!c.icon.isEmpty()) {
      // QIcon has no equality operator, so the icons are compared as images rendered at 16 pixels.
      EXPECT_EQ(model().item(row, 2)->icon().pixmap(16).toImage(),
                QIcon(c.icon).pixmap(16).toImage());
    }
    // A QStandardItem is editable by default; these flags leave Qt::ItemIsEditable out.
    EXPECT_EQ(model().item(row, 0)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  }
  // The true mean of 45, 10 and 100.
  EXPECT_EQ(model().item(rowOf("Running"), 3)->data(Qt::DisplayRole).toInt(), 51);
  EXPECT_EQ(cell("Retouch", 1), "OBJ for retouching");
  EXPECT_EQ(model().item(rowOf("Retouch"), 4)->toolTip(),
            "Retouch\nOBJ production, 0 job(s)\nfor retouching");
  EXPECT_EQ(cell("Reference", 1), "Reference 3D model");
  // The submission time comes from the jobs, so a production without jobs has an empty cell here.
  EXPECT_TRUE(cell("Empty", 4).isEmpty());
  EXPECT_FALSE(cell("Running", 4).isEmpty());
  lvx::testing::saveScreenshot(page.get(), "productions list");

  // An engine that registers in the queue takes the warning away.
  std::ofstream(queue / "Engines" / "engine.xml") << "<Engine/>";
  // The temporary stream above closes at the end of its statement, so the engine's file is
  // complete before the rows are rebuilt.
  list->updateProductions();
  EXPECT_EQ(cell("Waiting <b>", 2), "Pending");
  EXPECT_EQ(model().item(rowOf("Waiting <b>"), 2)->icon().pixmap(16).toImage(),
            statusIcon(JobStatus::Pending).pixmap(16).toImage());
}

// updateProductions() rebuilds the rows, which would lose both the order and the current index
// unless the list restores them. The test sorts and selects first, then changes the progress and
// updates again.
TEST_F(ProductionsListTest, TheSortOrderAndTheCurrentProductionSurviveUpdates) {
  Production* half = addProduction("Half", "OBJ");
  addJob(half, JobStatus::Running, 45);
  Production* done = addProduction("Done", "OBJ");
  addJob(done, JobStatus::Completed);
  Production* started = addProduction("Started", "OBJ");
  addJob(started, JobStatus::Running, 5);
  list->updateProductions();

  // Progress sorts as numbers: 5 < 45 < 100 (as texts "100" would come first).
  page->view->sortByColumn(3, Qt::AscendingOrder);
  list->updateProductions();
  EXPECT_EQ(cell("Started", 0), model().item(0, 0)->text());
  EXPECT_EQ(model().item(1, 0)->text(), "Half");
  EXPECT_EQ(model().item(2, 0)->text(), "Done");

  std::vector<MasterItem*> current;
  QObject::connect(list.get(), &ProductionsList::currentItemChanged,
                   [&](MasterItem* item) { current.push_back(item); });
  // Column 1 rather than 0, so that the check after the update also shows that the column is kept.
  page->view->setCurrentIndex(model().index(rowOf("Half"), 1));
  // Comparing the whole vector also proves that the signal came exactly once.
  EXPECT_EQ(current, std::vector<MasterItem*>{half});
  EXPECT_TRUE(page->findChild<QWidget*>("reconstruction_pFrameDeleteProduction")->isEnabled());

  // The jobs go on: "Half" ends with "Done" and "Started" stays first; the current row follows
  // "Half".
  KVT::Feedback feedback;
  KVT::setFeedbackRunning(feedback, 100, "");
  ASSERT_TRUE(KVT::savePropertyTree(feedback, half->jobs()[0]->feedbackFilePath(), false));
  KVT::setFeedbackRunning(feedback, 1, "");
  ASSERT_TRUE(KVT::savePropertyTree(feedback, started->jobs()[0]->feedbackFilePath(), false));
  // Brings the rewritten feedback files into the jobs before the list is rebuilt from them.
  half->updateJobStatuses();
  started->updateJobStatuses();
  list->updateProductions();
  // Just the first row is checked by position, because "Half" and "Done" now tie at 100.
  EXPECT_EQ(model().item(0, 0)->text(), "Started");
  EXPECT_EQ(list->productionAt(page->view->currentIndex()), half);
  EXPECT_EQ(page->view->currentIndex().column(), 1);

  // A production made current elsewhere: its row, or none when it is not listed.
  list->selectProduction(done);
  EXPECT_EQ(list->productionAt(page->view->currentIndex()), done);
  list->selectProduction(nullptr);
  EXPECT_FALSE(page->view->currentIndex().isValid());
  EXPECT_FALSE(page->findChild<QWidget*>("reconstruction_pFrameDeleteProduction")->isEnabled());
}

// The first part checks which entries are enabled, the second that an entry stays with its
// production when rows move, the third that it goes quiet once the production is removed.
TEST_F(ProductionsListTest, MenuEntriesFollowTheJobsAndActOnTheirOwnProduction) {
  Production* idle = addProduction("Idle", "OBJ");
  Production* busy = addProduction("Busy", "OBJ");
  addJob(busy, JobStatus::Pending);
  // Two jobs in different states enable two entries at once: the pending one allows "Cancel", the
  // obsolete one "Submit update".
  addJob(busy, JobStatus::Completed)->setObsolete(true);
  Production* failed = addProduction("Failed", "OBJ");
  addJob(failed, JobStatus::Failed);
  list->updateProductions();

  struct Case {
    Production* production;
    bool resubmit, update, cancel;
  };
  for (const Case& c : {Case{idle, false, false, false}, Case{busy, false, true, true},
                        Case{failed, true, false, false}}) {
    SCOPED_TRACE(c.production->name());
    // contextMenu() leaves the menu to its caller, so the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(list->contextMenu(c.production));
    const QList<QAction*> actions = menu->actions();
    // This must stop the test on failure, since the lines below index into the list.
    ASSERT_EQ(actions.size(), 6);
    QStringList texts;
    for (QAction* action : actions) texts << action->text();
    EXPECT_EQ(texts, QStringList({"Open", "Open output directory", "Resubmit", "Submit update",
                                  "Cancel", "Delete"}));
    EXPECT_EQ(menu->defaultAction(), actions[0]);
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_EQ(actions[2]->isEnabled(), c.resubmit);
    EXPECT_EQ(actions[3]->isEnabled(), c.update);
    EXPECT_EQ(actions[4]->isEnabled(), c.cancel);
  }

  // A re-sort while the menu is open does not turn the cancellation onto another production.
  std::unique_ptr<QMenu> menu(list->contextMenu(busy));
  // Descending by name gives Idle, Failed, Busy, and the update then rebuilds the rows. An entry
  // that remembered a row or an index could now point at another production.
  page->view->sortByColumn(0, Qt::DescendingOrder);
  list->updateProductions();
  std::vector<Production*> cancelled;
  QObject::connect(list.get(), &ProductionsList::cancelRequested,
                   [&](Production* production) { cancelled.push_back(production); });
  menu->actions()[4]->trigger();
  EXPECT_EQ(cancelled, std::vector<Production*>{busy});

  // Once the production is gone its entries do nothing.
  std::unique_ptr<QMenu> stale(list->contextMenu(failed));
  int requests = 0;
  QObject::connect(list.get(), &ProductionsList::deleteProductionRequested, [&] { ++requests; });
  QObject::connect(list.get(), &ProductionsList::resubmitRequested, [&] { ++requests; });
  // The list is not updated after the removal on purpose: the "Failed" row is still in the model
  // when its entries are triggered and when productionAt() is asked about it below.
  ASSERT_TRUE(reconstruction->removeProduction(failed, 0));
  stale->actions()[5]->trigger();
  stale->actions()[2]->trigger();
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(list->productionAt(model().index(rowOf("Failed"), 0)), nullptr);
  list->updateProductions();
  EXPECT_EQ(model().rowCount(), 2);
  EXPECT_EQ(rowOf("Failed"), -1);
}

TEST_F(ProductionsListTest, ButtonsAndDoubleClickAskTheMainWindow) {
  Production* production = addProduction("Mesh", "OBJ");
  list->updateProductions();
  // The vectors hold the common base type, so a reconstruction and a production can be compared in
  // the same way.
  std::vector<MasterItem*> created, shown, removed;
  int refreshes = 0;
  QObject::connect(list.get(), &ProductionsList::newProductionRequested,
                   [&](MasterKernel::Reconstruction* item) { created.push_back(item); });
  QObject::connect(list.get(), &ProductionsList::showItemRequested,
                   [&](MasterItem* item) { shown.push_back(item); });
  QObject::connect(list.get(), &ProductionsList::deleteProductionRequested,
                   [&](Production* item) { removed.push_back(item); });
  QObject::connect(list.get(), &ProductionsList::refreshRequested, [&] { ++refreshes; });

  page->findChild<QPushButton*>("reconstruction_ppbNewProduction")->click();
  EXPECT_EQ(created, std::vector<MasterItem*>{reconstruction});

  // Nothing is current yet: deleting does nothing.
  page->findChild<QPushButton*>("reconstruction_ppbDeleteProduction")->click();
  // Qt ignores click() on a disabled button; whichever way it is stopped, no request may leave the
  // list.
  EXPECT_TRUE(removed.empty());

  const QModelIndex index = model().index(0, 2);
  // The signal is emitted directly, without a mouse event, so the current index does not change;
  // that is why it is set separately below.
  emit page->view->doubleClicked(index);
  EXPECT_EQ(shown, std::vector<MasterItem*>{production});

  page->view->setCurrentIndex(index);
  page->findChild<QPushButton*>("reconstruction_ppbDeleteProduction")->click();
  EXPECT_EQ(removed, std::vector<MasterItem*>{production});
  // The counter has been connected since the start, so 1 also shows that the click without a
  // current production asked for no refresh.
  EXPECT_EQ(refreshes, 1);

  // "Open output directory" of a scene layer opens its store's address.
  lvx::testing::DesktopRecorder recorder;
  // The handler refers to the recorder, which is declared first and so outlives it. It has to be
  // in place before the entry is triggered.
  ScopedDesktopHandler recording(recorder.handler());
  production->setDestination("http://127.0.0.1:5984/layer");
  std::unique_ptr<QMenu> menu(list->contextMenu(production));
  // Entry 1 is "Open output directory"; with an http destination it has to go to the web page call
  // and not to a folder.
  menu->actions()[1]->trigger();
  EXPECT_EQ(
      recorder.calls(),
      (std::vector<lvx::testing::DesktopCall>{{"openWebPage", "http://127.0.0.1:5984/layer"}}));
}

}  // namespace
}  // namespace lvx::master
