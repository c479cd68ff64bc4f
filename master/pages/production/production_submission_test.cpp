/*
 * Drives the whole submission through the real wizard and looks at what is left in the job queue,
 * the reconstruction and the engine counter. Each test first tells a dialog driver how to answer,
 * then calls run(), which blocks until the dialogs are closed. Submitted productions are noted for
 * removal, because the surveyed project is shared by all the tests, while the queue is new for
 * each one.
 */
#include "master/pages/production/production_submission.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "importexport/i3s/i3s_driver.h"
#include "importexport/i3s/store_testing.h"
#include "jobs/job_queue.h"
#include "kernel/production/production.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/production/production_definition_dialog.h"
#include "master/pages/production/production_testing.h"
#include "master/toolkit/local_engine_start.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/screenshot.h"
#include "ui_dlg_productionDefinition.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using MasterKernel::Production;
using W = Dlg_productionDefinition;

class Submission : public lvx::testing::GuiTest {
 protected:
  // Built once for the suite and shared. A test must therefore leave no production behind, as
  // others check that the reconstruction has none.
  static void SetUpTestSuite() { survey_ = new TiledSurvey(true, 60); }
  static void TearDownTestSuite() { delete survey_; }
  void SetUp() override {
    GuiTest::SetUp();
    // The local queue, this test's own in its temporary folder, as a new project gets it.
    const auto local = KVT::localJobQueueDirectory({});
    ASSERT_TRUE(local);
    queue = *local;
    ASSERT_TRUE(KVT::createJobQueue(queue));
    // Set anew before each test, so the blocked path that one test gives the shared project does
    // not reach the next.
    project().setJobQueuePath(queue);
    // Stands in for the real start: no engine runs, the call is counted and success is reported.
    // The function captures this fixture, so TearDown must take it out again.
    setLocalEngineStarter([this](const std::string&) {
      ++engineStarts;
      return true;
    });
  }
  void TearDown() override {
    setLocalEngineStarter({});
    // Cancelled and failed productions are not in this list, since defineAndSubmitProduction has
    // already removed them.
    for (Production* production : submitted) reconstruction().removeProduction(production, 16);
    GuiTest::TearDown();
  }
  MasterKernel::Project& project() { return survey_->prepared.project; }
  MasterKernel::Reconstruction& reconstruction() { return *survey_->reconstruction; }

  // Answers the wizard: the name typed, then Submit on the last page, or Cancel.
  void answerWizard(ModalDialogDriver& driver, const QString& name, bool submit) {
    // The name and the flag are captured by value, as the handler runs later, inside run(), when
    // this method has returned. An ASSERT in the handler leaves the handler alone, not the test.
    driver.expect("wizard", [name, submit](QWidget* dialog) {
      auto* wizard = qobject_cast<Dlg_productionDefinition*>(dialog);
      ASSERT_TRUE(wizard);
      Ui::dlg_productionDefinition& ui = wizard->form();
      if (!submit) {
        ui.ppbCancel->click();
        return;
      }
      ui.pleName->setText(name);
      // setText does not emit textEdited, which QLineEdit sends for typing only, so the signal is
      // sent by hand to make the name count as the user's.
      emit ui.pleName->textEdited(name);
      while (ui.ppbNext->isEnabled()) ui.ppbNext->click();
      lvx::testing::saveScreenshot(wizard, "last page");
      ASSERT_TRUE(ui.ppbOk->isEnabled());
      ui.ppbOk->click();
    });
  }
  // Call it after the answers are set up: the wizard's exec() does not return until something
  // closes it.
  Production* run() {
    Production* production = defineAndSubmitProduction(nullptr, reconstruction());
    if (production) submitted.push_back(production);
    return production;
  }
  std::size_t pendingJobFiles() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(
             KVT::jobFolder(queue, static_cast<std::int32_t>(MasterKernel::JobStatus::Pending))))
      count += entry.is_regular_file();
    // is_regular_file() adds 1 for a file and 0 for a folder, so subfolders do not count.
    return count;
  }

  static TiledSurvey* survey_;
  fs::path queue;
  int engineStarts = 0;
  std::vector<Production*> submitted;
};

TiledSurvey* Submission::survey_ = nullptr;

TEST_F(Submission, CancelRemovesTheProductionAndGivesItsNumberBack) {
  lvx::testing::ProjectSaveRequests saves(project());
  // Read before the run and compared after it: equal values show that the removed production's
  // number is free again.
  const unsigned int number = reconstruction().nextProductionId();
  ModalDialogDriver driver;
  answerWizard(driver, "", false);
  EXPECT_EQ(run(), nullptr);
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_TRUE(reconstruction().productions().empty());
  EXPECT_EQ(reconstruction().nextProductionId(), number);
  EXPECT_EQ(engineStarts, 0);
}

TEST_F(Submission, SubmittedJobsWaitInTheQueueAndTheLocalEngineStarts) {
  lvx::testing::ProjectSaveRequests saves(project());
  ModalDialogDriver driver;
  answerWizard(driver, "Facade", true);
  Production* production = run();
  EXPECT_TRUE(driver.waitUntilAnswered());
  ASSERT_TRUE(production);
  EXPECT_EQ(production->name(), "Facade");
  EXPECT_EQ(production->status(), MasterKernel::JobStatus::Pending);
  // The queue was created for this test, so the files found there can come from this production
  // only.
  EXPECT_EQ(pendingJobFiles(), production->jobs().size());
  EXPECT_EQ(engineStarts, 1);

  // An engine listens to the queue: none is started. (Job file names are unique to the second.)
  std::ofstream(queue / "Engines" / "engine.xml") << "<Engine/>";
  // File names change with the second, and 1100 ms is sure to reach the next one, so the second
  // production's job files cannot meet those of the first.
  QTest::qWait(1100);
  answerWizard(driver, "Roof", true);
  ASSERT_TRUE(run());
  EXPECT_TRUE(driver.waitUntilAnswered());
  // Still 1, from the first submission: the second one found the engine's file and did not call
  // the starter.
  EXPECT_EQ(engineStarts, 1);
}

TEST_F(Submission, AQueueThatCannotBeWrittenFailsAndRemovesTheProduction) {
  lvx::testing::ProjectSaveRequests saves(project());
  // A file where the queue's folder should be.
  const fs::path blocked = folders().root / "blocked";
  std::ofstream(blocked) << "not a folder";
  // Replaces the working queue from SetUp, so the wizard is completed as usual and the failure
  // comes from the submission itself.
  project().setJobQueuePath(blocked);
  const unsigned int number = reconstruction().nextProductionId();
  ModalDialogDriver driver;
  answerWizard(driver, "Facade", true);
  // Expected after the wizard, in the order in which the two open; both answers must be ready
  // before run() blocks.
  driver.expectMessageBox("Submission failed", "Failed to submit production.", "OK");
  EXPECT_EQ(run(), nullptr);
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_TRUE(reconstruction().productions().empty());
  EXPECT_EQ(reconstruction().nextProductionId(), number);
  EXPECT_EQ(engineStarts, 0);
}

// Follows the choices made in the wizard into the written job file, so that an option lost between
// the form, the production and the file is noticed.
TEST_F(Submission, EachFormatReachesTheQueuedJobDefinitions) {
  lvx::testing::ProjectSaveRequests saves(project());
  struct Case {
    W::Purpose purpose;
    QString format;
    bool doublePrecision;  // checked on the options page
    // Driver options expected in the file. An empty list leaves the driver name and the
    // destination as the only values compared.
    std::vector<std::pair<std::string, std::string>> options;
  };
  // The two OBJ rows differ in purpose and in the precision box: the first must write
  // DoublePrecision, the second TouchupEnabled.
  const Case cases[] = {
      {W::Purpose_3dMesh, "Lumivox LVX format", false, {{"LODType", "Adaptive"}}},
      {W::Purpose_3dMesh, "OpenSceneGraph binary (OSGB)", false, {{"LODType", "Adaptive"}}},
      {W::Purpose_3dMesh, "OBJ wavefront format", true, {{"DoublePrecision", "true"}}},
      {W::Purpose_3dMesh, "LOD tree export", false, {}},
      {W::Purpose_3dMesh, "SpacEyes3D Builder layer", false, {}},
      {W::Purpose_3dPointCloud, "ASPRS LASer (LAS)", false, {{"PointSamplingUnit", "pixel"}}},
      {W::Purpose_3dMeshForRetouching, "OBJ wavefront format", false, {{"TouchupEnabled", "true"}}},
      {W::Purpose_reference3dModel, "Reference 3D model", false, {}},
  };
  const std::string prefix = "JobDefinition.Project.Block.Reconstruction.Production.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.toStdString());
    ModalDialogDriver driver;
    driver.expect("wizard", [&c](QWidget* dialog) {
      auto* wizard = qobject_cast<Dlg_productionDefinition*>(dialog);
      ASSERT_TRUE(wizard);
      Ui::dlg_productionDefinition& ui = wizard->form();
      // Indexed by the purpose, so the order must follow the values of W::Purpose. The orthophoto
      // button keeps its place although no row uses it; without it the later purposes would click
      // the wrong button.
      QRadioButton* radios[] = {ui.prbPurpose_3dMesh, ui.prbPurpose_3dPointCloud,
                                ui.prbPurpose_orthoDSM, ui.prbPurpose_3dMeshForRetouching,
                                ui.prbPurpose_reference3dModel};
      // The purpose is clicked before the format is looked up, as a user going through the pages
      // in order would do.
      ui.pwListCategories->setCurrentRow(W::PagePurpose);
      radios[c.purpose]->click();
      ui.pwListCategories->setCurrentRow(W::PageFormat);
      const int index = ui.pcbFormat->findText(c.format);
      ASSERT_GE(index, 0);
      ui.pcbFormat->setCurrentIndex(index);
      // QComboBox emits activated for a choice by the user, not for setCurrentIndex, so it is sent
      // by hand.
      emit ui.pcbFormat->activated(index);
      if (c.doublePrecision) ui.pckDoublePrecision->setChecked(true);
      while (ui.ppbNext->isEnabled()) ui.ppbNext->click();
      ASSERT_TRUE(ui.ppbOk->isEnabled());
      ui.ppbOk->click();
    });
    Production* production = run();
    EXPECT_TRUE(driver.waitUntilAnswered());
    ASSERT_TRUE(production);
    // Must hold before front() is called on the jobs below.
    ASSERT_FALSE(production->jobs().empty());
    KVT::ptree definition;
    ASSERT_TRUE(
        KVT::loadPropertyTree(definition, production->jobs().front()->definitionFilePath(), true));
    EXPECT_EQ(definition.get<std::string>(prefix + "DriverName"), production->driverName());
    EXPECT_EQ(definition.get<std::string>(prefix + "Destination"), production->destination());
    for (const auto& [key, value] : c.options)
      EXPECT_EQ(definition.get<std::string>(prefix + "DriverOptions." + key, "<none>"), value)
          << key;
    QTest::qWait(1100);  // job file names are unique to the second
  }
}

// A scene layer goes to the document store whose address the user types on the Destination page.
TEST_F(Submission, ASceneLayerGoesToTheStoreTypedAsItsDestination) {
  const std::optional<fs::path> node = lvx::testing::storeTestNode();
  if (!node) GTEST_SKIP() << "Node.js or the npm test packages are missing (make deps)";
  // Must be running before the wizard is submitted, because the submission writes to it, and must
  // last until the final check reads from it.
  lvx::testing::MemoryStore store(*node, folders().root);
  ASSERT_TRUE(store.ready()) << "the document store did not start";
  lvx::i3s::registerI3SProductionDriver();  // as the program does at start-up
  lvx::testing::ProjectSaveRequests saves(project());
  const std::string url = store.url("/facade_layer");
  ModalDialogDriver driver;
  driver.expect("wizard", [&url](QWidget* dialog) {
    auto* wizard = qobject_cast<Dlg_productionDefinition*>(dialog);
    ASSERT_TRUE(wizard);
    Ui::dlg_productionDefinition& ui = wizard->form();
    ui.pwListCategories->setCurrentRow(W::PageFormat);
    const int index = ui.pcbFormat->findText("ESRI i3s scene database");
    ASSERT_GE(index, 0);
    ui.pcbFormat->setCurrentIndex(index);
    emit ui.pcbFormat->activated(index);
    ui.pwListCategories->setCurrentRow(W::PageDestination);
    EXPECT_FALSE(ui.pgbOutputDirectory->isVisible());
    // The default offered for this format, with localhost as the store's host. It is replaced
    // below, so the later checks cannot pass on the default.
    EXPECT_EQ(ui.pleOutputDB->text(), "http://localhost:5984/lvx_output");
    ui.pleOutputDB->clear();
    // Real key events make the line edit emit its own signals, so none has to be sent by hand
    // here.
    QTest::keyClicks(ui.pleOutputDB, QString::fromStdString(url));
    lvx::testing::saveScreenshot(wizard, "scene layer destination");
    // Submit is already available on this page; the wizard need not be walked to its end.
    ASSERT_TRUE(ui.ppbOk->isEnabled());
    ui.ppbOk->click();
  });
  Production* production = run();
  EXPECT_TRUE(driver.waitUntilAnswered());
  ASSERT_TRUE(production);
  EXPECT_EQ(production->destination(), url);
  EXPECT_EQ(pendingJobFiles(), production->jobs().size());
  KVT::ptree definition;
  ASSERT_TRUE(
      KVT::loadPropertyTree(definition, production->jobs().front()->definitionFilePath(), true));
  const std::string prefix = "JobDefinition.Project.Block.Reconstruction.Production.";
  EXPECT_EQ(definition.get<std::string>(prefix + "DriverName"), "ESRI i3s");
  EXPECT_EQ(definition.get<std::string>(prefix + "Destination"), url);
  // The address is expected twice in the file: as the production's destination and again among the
  // driver's own options.
  EXPECT_EQ(definition.get<std::string>(prefix + "DriverOptions.AdditionalData.Destination", ""),
            url);
  // The submission wrote the layer's own document into the store.
  EXPECT_TRUE(lvx::testing::answers(url + "/3dSceneLayer_0"));
}

// The program makes no raster jobs: an orthophoto defined in the wizard cannot be queued, and
// nothing of it stays.
TEST_F(Submission, AnOrthophotoWithoutRasterJobsIsRefused) {
  lvx::testing::ProjectSaveRequests saves(project());
  const unsigned int number = reconstruction().nextProductionId();
  ModalDialogDriver driver;
  driver.expect("wizard", [](QWidget* dialog) {
    auto* wizard = qobject_cast<Dlg_productionDefinition*>(dialog);
    ASSERT_TRUE(wizard);
    Ui::dlg_productionDefinition& ui = wizard->form();
    ui.pwListCategories->setCurrentRow(W::PagePurpose);
    // The one purpose that the format test leaves out.
    ui.prbPurpose_orthoDSM->click();
    while (ui.ppbNext->isEnabled()) ui.ppbNext->click();
    // The wizard itself accepts the orthophoto; the refusal comes from submit(), after the wizard
    // has closed.
    ASSERT_TRUE(ui.ppbOk->isEnabled());
    ui.ppbOk->click();
  });
  driver.expectMessageBox("Submission failed", "Failed to submit production.", "OK");
  EXPECT_EQ(run(), nullptr);
  EXPECT_TRUE(driver.waitUntilAnswered());
  EXPECT_TRUE(reconstruction().productions().empty());
  EXPECT_EQ(reconstruction().nextProductionId(), number);
  // Unlike the blocked queue, this one can be written, so the zero shows that the refused
  // submission left no pending job file.
  EXPECT_EQ(pendingJobFiles(), 0u);
  EXPECT_EQ(engineStarts, 0);
}

}  // namespace
}  // namespace lvx::master
