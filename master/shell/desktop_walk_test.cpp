// A user's whole path through the desktop program: LVXMaster started by its own start-up on the
// test's installation with a fresh user, then driven as a user drives it, from the welcome page
// and the graphics check to an aerotriangulated block in the 3D view and a tiled reconstruction
// of it, its productions in the wizard (the model shown in the tile inspection beside the
// scene-graph library's own picture of its files), a scene layer refused (the block is placed
// relatively), a surveyed block registered to its photos' positions and its scene layer published
// to a document store and read back, saved, closed and opened again. The steps run in order in
// the program's event loop; each one starts only when the ones before it passed.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QOpenGLWidget>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include <osg/BoundingSphere>
#include <osg/Matrixd>
#include <osg/Switch>
#include <osgDB/DatabasePager>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/matrix3.h"
#include "core/property_tree.h"
#include "engine/at_dataset_testing.h"
#include "geodesy/srs_transformation.h"
#include "importexport/i3s/store_testing.h"
#include "jobs/shipped_presets.h"
#include "kernel/production/production.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/block/at_definition_dialog.h"
#include "master/pages/block/block_ui.h"
#include "master/pages/block/photo_details.h"
#include "master/pages/block/photos_definition.h"
#include "master/pages/production/production_definition_dialog.h"
#include "master/pages/project/new_project_dialog.h"
#include "master/pages/project/project_tree_view.h"
#include "master/pages/reconstruction/reconstruction_ui.h"
#include "master/shell/block_at_testing.h"
#include "master/shell/main_window.h"
#include "master/shell/program_walk_testing.h"
#include "master/shell/welcome_page.h"
#include "master/tools/srs_chooser.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/block3d_view.h"
#include "master/views3d/internal_tiles_3d_view.h"
#include "master/views3d/point_cloud_testing.h"
#include "master/views3d/reconstruction3d_view.h"
#include "master/views3d/tile_inspection.h"
#include "reconstruction/job/quick_settings_testing.h"
#include "testing/container.h"
#include "testing/datasets.h"
#include "testing/ground_truth.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/read_only_folder.h"
#include "ui_LVXMaster_mainWindow.h"
#include "ui_w_masterWelcome.h"
#include "viewer/camera_draw.h"
#include "viewer/camera_manipulator.h"
#include "viewer/lvx_project.h"
#include "viewer/viewer_scene.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::ReadOnlyFolder;
using lvx::testing::saveScreenshot;
using testing::childEngines;
using testing::filesUnder;
using testing::isWhite;

// The processes of this machine that run `program` (its file name) with an argument holding
// `part`: the programs the walk had the desktop program start detached.
std::vector<pid_t> processesOf(const std::string& program, const std::string& part) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
    if (words.empty() || fs::path(words[0]).filename() != program) continue;
    if (std::any_of(words.begin() + 1, words.end(),
                    [&](const std::string& word) { return word.find(part) != std::string::npos; }))
      found.push_back(std::stoi(name));
  }
  return found;
}

// Ends the processes the walk had started, and waits for them to go.
void endProcesses(const std::vector<pid_t>& processes) {
  for (const pid_t pid : processes) ::kill(pid, SIGTERM);
  for (const pid_t pid : processes)
    EXPECT_TRUE(QTest::qWaitFor([pid] { return ::kill(pid, 0) != 0; }, 10000)) << pid;
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the steps hand on to the next ones.
struct Walk {
  LVXMaster_mainWindow* window = nullptr;
  fs::path photos;
  QString projectFile;
  MasterKernel::Block* input = nullptr;
  MasterKernel::Block* aerotriangulated = nullptr;
  std::size_t tiePoints = 0;
  MasterKernel::Reconstruction* reconstruction = nullptr;
  // The surveyor's block of the facade, and its AT registered to the photos' positions.
  MasterKernel::Block* surveyed = nullptr;
  MasterKernel::Block* georeferenced = nullptr;
};
Walk walk;

// The window the program's start-up showed.
LVXMaster_mainWindow* shownMainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<LVXMaster_mainWindow*>(widget); window && window->isVisible())
      return window;
  return nullptr;
}

// The project and its blocks as their files hold them, for comparing before and after a reopening;
// without the blocks' resolutions, which the program computes again from the AT file (to the last
// digit or so).
std::string savedForm(const MasterKernel::Project& project) {
  KVT::ptree tree;
  KVT::WritingContext context;
  project.writeTree(tree.add_child("Project", KVT::ptree()), context);
  for (const auto& block : project.blocks()) {
    KVT::ptree& node = tree.add_child("MasterBlock", KVT::ptree());
    block->writeTree(node, context);
    for (const char* cached : {"MinRes", "MedRes", "MaxRes"}) node.erase(cached);
  }
  std::ostringstream out;
  KVT::writePropertyTreeXml(out, tree);
  return out.str();
}

// Saves the picture of the window or dialog; it lies on the screen and every control on it is
// shown whole.
void shoot(QWidget* window, const QString& name) {
  saveScreenshot(window, name);
  const QRect screen = window->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window->frameGeometry()))
      << name.toStdString() << ": " << window->width() << "x" << window->height() << " at "
      << window->x() << "," << window->y() << " on " << screen.width() << "x" << screen.height();
  const QStringList clipped = testing::clippedControls(window);
  EXPECT_TRUE(clipped.isEmpty()) << name.toStdString() << " at " << window->width() << "x"
                                 << window->height() << ":\n"
                                 << clipped.join('\n').toStdString();
}
void shoot(const QString& name) { shoot(walk.window, name); }

// The project tree's lines, indented by depth.
QStringList treeLines(QTreeWidget* tree) {
  QStringList lines;
  std::function<void(QTreeWidgetItem*, int)> add = [&](QTreeWidgetItem* item, int depth) {
    lines << QString(depth * 2, ' ') + item->text(0);
    for (int k = 0; k < item->childCount(); ++k) add(item->child(k), depth + 1);
  };
  for (int k = 0; k < tree->topLevelItemCount(); ++k) add(tree->topLevelItem(k), 0);
  return lines;
}

class DesktopWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lvx::testing::datasetsDir() ||
        !fs::is_directory(*lvx::testing::datasetsDir() / "sceaux-castle" / "images"))
      GTEST_SKIP() << "the sceaux-castle photo set is absent";
    if (::testing::UnitTest::GetInstance()->failed_test_count() > 0)
      GTEST_SKIP() << "an earlier step failed";
    walk.photos = *lvx::testing::datasetsDir() / "sceaux-castle" / "images";
  }

  LVXMaster_mainWindow& window() { return *walk.window; }
  template <typename T = QWidget>
  T* w(const char* name) {
    T* found = walk.window->findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
  }
  QString text(const char* label) { return w<QLabel>(label)->text(); }
  // Drops the files on the photo list of the block page's block, as a file manager does.
  W_photosDefinition& dropPhotos(const std::vector<fs::path>& files) {
    w<QTabWidget>("block_pTabWidget")->setCurrentWidget(w("block_tabPhotos"));
    W_photosDefinition& editor = *window().blockPage()->photosEditor();
    QList<QUrl> urls;
    for (const fs::path& file : files) urls << QUrl::fromLocalFile(QString::fromStdString(file));
    QMimeData data;
    data.setUrls(urls);
    QWidget* table = editor.findChild<QTreeView*>("pTreeViewPhotogroups")->viewport();
    const QPoint at = table->mapTo(&editor, table->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&editor, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&editor, &drop);
    return editor;
  }
  // Submits the shown block's AT from its wizard with the default settings.
  void submitAT(const std::function<void(QWidget*)>& onPage = {}) {
    ModalDialogDriver driver;
    driver.expect("AT wizard", [&](QWidget* dialog) {
      ASSERT_TRUE(qobject_cast<Dlg_ATDefinition*>(dialog));
      auto* next = dialog->findChild<QPushButton*>("ppbNext");
      for (int page = 0; next->isEnabled() && page < 10; ++page) {
        if (onPage) onPage(dialog);
        QTest::mouseClick(next, Qt::LeftButton);
      }
      if (onPage) onPage(dialog);
      QTest::mouseClick(dialog->findChild<QPushButton*>("ppbOk"), Qt::LeftButton);
    });
    QTest::mouseClick(w<QPushButton>("block_ppbSubmitAT"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitUntilAnswered(30000));
  }
  // Picks the entry of a menu of the menu bar, which sets its entries up as it opens.
  void pick(QMenu* menu, QAction* action) {
    emit menu->aboutToShow();
    ASSERT_TRUE(menu->actions().contains(action)) << action->text().toStdString();
    ASSERT_TRUE(action->isEnabled()) << action->text().toStdString();
    action->trigger();
  }
  // Defines a 3D mesh production of the shown reconstruction in its wizard and submits it: the
  // name, the format, levels of detail, and `onDestination` on the Destination page; the other
  // pages as they come. `afterWizard` expects what the submission shows.
  void defineProduction(const QString& name, const QString& format,
                        const std::function<void(QWidget*)>& onDestination = {},
                        const std::function<void(ModalDialogDriver&)>& afterWizard = {}) {
    ModalDialogDriver driver;
    driver.expect("production wizard", [&](QWidget* dialog) {
      ASSERT_TRUE(qobject_cast<Dlg_productionDefinition*>(dialog));
      auto* edit = dialog->findChild<QLineEdit*>("pleName");
      edit->selectAll();
      QTest::keyClicks(edit, name);
      auto* next = dialog->findChild<QPushButton*>("ppbNext");
      auto* pages = dialog->findChild<QListWidget*>("pwListCategories");
      for (int page = 0; next->isEnabled() && page < 10; ++page) {
        QTest::mouseClick(next, Qt::LeftButton);
        const QString shown = pages->currentItem()->text();
        if (shown == "Purpose") {
          auto* mesh = dialog->findChild<QRadioButton*>("prbPurpose_3dMesh");
          QTest::mouseClick(mesh, Qt::LeftButton, Qt::NoModifier, QPoint(8, mesh->height() / 2));
          EXPECT_TRUE(mesh->isChecked());
        } else if (shown == "Format/Options") {
          auto* formats = dialog->findChild<QComboBox*>("pcbFormat");
          formats->setFocus();
          while (formats->currentIndex() > 0) QTest::keyClick(formats, Qt::Key_Up);
          for (int k = 0; k < formats->count() && formats->currentText() != format; ++k)
            QTest::keyClick(formats, Qt::Key_Down);
          EXPECT_EQ(formats->currentText(), format);
          auto* lod = dialog->findChild<QCheckBox*>("pckLOD");
          EXPECT_TRUE(lod->isVisible());
          if (!lod->isChecked())
            QTest::mouseClick(lod, Qt::LeftButton, Qt::NoModifier, QPoint(8, lod->height() / 2));
          EXPECT_TRUE(lod->isChecked());
        } else if (shown == "Destination" && onDestination) {
          onDestination(dialog);
        }
        shoot(dialog, name + ": " + QString(shown).replace('/', ' '));
      }
      QTest::mouseClick(dialog->findChild<QPushButton*>("ppbOk"), Qt::LeftButton);
    });
    if (afterWizard) afterWizard(driver);
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbNewProduction"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitUntilAnswered(60000));
  }
  // Shows the production's page until the jobs end; the page's last title.
  QString followProduction(MasterKernel::Production& production) {
    window().showProjectItem(&production);
    const auto title = [&] { return text("production_plblProcessMainInstruction"); };
    const bool ended =
        QTest::qWaitFor([&] { return title() == "Completed" || title() == "Failed"; }, 3600 * 1000);
    if (title() == "Failed")
      for (const auto& job : production.jobs()) {
        const std::string log = lvx::testing::readContainer(job->logFilePath(), "txt");
        std::printf("%s:\n%s\n", job->name().c_str(),
                    log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
      }
    return ended ? title() : "still " + title();
  }
};

TEST_F(DesktopWalk, StartsOnTheWelcomePageAndChecksTheGraphics) {
  // A fresh user has no score for this card: the check measures it, then tells the user.
  ModalDialogDriver driver;
  QString report;
  std::function<void(QWidget*)> answer = [&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_TRUE(box) << lvx::testing::describeDialog(dialog).toStdString();
    if (box->windowTitle() == "Evaluating graphics card") {
      driver.expect("the card's score", answer);  // it closes on its own once measured
      return;
    }
    report = box->windowTitle() + ": " + box->text();
    saveScreenshot(box, "graphics report");
    box->button(QMessageBox::Ok)->click();
  };
  driver.expect("the card's score", answer);
  ASSERT_TRUE(QTest::qWaitFor([] { return shownMainWindow() != nullptr; }, 60000));
  walk.window = shownMainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(walk.window));
  testing::placeAsMaximized(walk.window);
  const QRect screen = walk.window->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(walk.window->frameGeometry()))
      << walk.window->width() << "x" << walk.window->height() << " on " << screen.width() << "x"
      << screen.height();
  ASSERT_TRUE(driver.waitUntilAnswered(300000)) << "no report of the graphics card";
  std::printf("graphics check: %s\n", report.toStdString().c_str());
  // llvmpipe has what the views need; its score is what it is, and the report says it.
  const QStringList titles = {"Insufficient graphics card", "Slow graphics card",
                              "Graphics card information"};
  EXPECT_TRUE(titles.contains(report.section(':', 0, 0))) << report.toStdString();
  EXPECT_TRUE(report.contains("has been evaluated by")) << report.toStdString();
  EXPECT_TRUE(report.contains("llvmpipe")) << report.toStdString();

  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window().welcomePage() && window().welcomePage()->isVisible(); }));
  EXPECT_EQ(window().currentProject(), nullptr);
  EXPECT_EQ(window().windowTitle(), "Lumivox Master");
  EXPECT_FALSE(window().welcomePage()->lblRecentProject->isVisible()) << "a fresh user";
  shoot("welcome");
}

TEST_F(DesktopWalk, MakesANewProjectThroughItsDialog) {
  const QString location = QDir::home().filePath("projects");
  ASSERT_TRUE(QDir().mkpath(location));
  {
    ModalDialogDriver driver;
    driver.expect("new project", [&](QWidget* dialog) {
      ASSERT_TRUE(qobject_cast<Dlg_newProject*>(dialog));
      // A fresh user's dialog offers the empty block; the block comes next, through its own
      // command.
      ASSERT_TRUE(dialog->findChild<QCheckBox*>("pckCreateEmptyBlock")->isChecked());
      // A fresh user's projects start in the home folder.
      EXPECT_EQ(dialog->findChild<QLineEdit*>("pleLocation")->text(), QDir::homePath());
      testing::fillNewProjectDialog(dialog, "Sceaux castle", location);
      shoot(dialog, "new project");
      dialog->findChild<QDialogButtonBox*>("pButtonBox")->button(QDialogButtonBox::Ok)->click();
    });
    pick(window().form().menuFile, window().form().actionNewProject);
    ASSERT_TRUE(driver.waitUntilAnswered(30000));
  }
  MasterKernel::Project* project = window().currentProject();
  ASSERT_TRUE(project);
  walk.projectFile = QString::fromStdString(project->filePath().string());
  EXPECT_EQ(project->filePath().filename(), "Sceaux castle.lvp");
  EXPECT_TRUE(fs::is_regular_file(project->filePath())) << project->filePath();
  EXPECT_TRUE(window().windowTitle().contains("Sceaux castle"))
      << window().windowTitle().toStdString();
  ASSERT_TRUE(window().projectTree()->lineOf(project));
  EXPECT_EQ(window().projectTree()->lineOf(project)->text(0), "Sceaux castle");
  EXPECT_TRUE(project->blocks().empty());
  EXPECT_FALSE(window().welcomePage()->isVisible());
  EXPECT_EQ(window().shownItem(), project);
  EXPECT_TRUE(w("project_tabGeneral")->isVisible());
  shoot("project");
}

TEST_F(DesktopWalk, AddsTheCastlePhotosToANewBlockByDroppingThem) {
  MasterKernel::Project& project = *window().currentProject();
  pick(window().form().menuBlock, window().form().actionNewBlock);
  ASSERT_EQ(project.blocks().size(), 1u);
  walk.input = project.blocks().back().get();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window().blockPage()->block() == walk.input; }));
  EXPECT_EQ(window().shownItem(), walk.input);
  EXPECT_TRUE(window().projectTree()->lineOf(walk.input));

  std::vector<fs::path> files;
  for (int i = 7100; i <= 7110; ++i)
    files.push_back(walk.photos / ("100_" + std::to_string(i) + ".JPG"));
  W_photosDefinition& editor = dropPhotos(files);

  // One photogroup from the EXIF camera.
  const auto& photogroups = walk.input->photogroups();
  ASSERT_EQ(photogroups.numPhotos(), 11u);
  ASSERT_EQ(photogroups.list().size(), 1u);
  const MasterKernel::Photogroup& group = *photogroups.list().front();
  EXPECT_EQ(group.imageDimensions, (MasterKernel::ImageSize{2832, 2128}));
  QStandardItemModel& rows = *editor.photogroupModel();
  ASSERT_EQ(rows.rowCount(), 1);
  EXPECT_EQ(rows.item(0, 2)->text(), "11 photo(s)");
  EXPECT_EQ(rows.item(0, 4)->text(), QString::fromStdString(group.exifSummary.cameraName()));
  EXPECT_FALSE(group.exifSummary.cameraName().empty());

  // The image cache writes a thumbnail per photo; the details panel shows the one selected.
  const QString previews =
      QString::fromStdString((project.projectFilesDirectory() / "previews").string());
  EXPECT_TRUE(QTest::qWaitFor([&] { return filesUnder(previews) >= 11; }, 120000))
      << filesUnder(previews) << " files in " << previews.toStdString();
  window().setPreviewEnabled(true);
  editor.selectPhoto(group.photos()[5].get());
  EXPECT_EQ(editor.details()->photo(), group.photos()[5].get());
  auto* preview = editor.details()->findChild<QLabel*>("plblPhotoPreview");
  ASSERT_TRUE(preview);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !isWhite(preview); }, 60000));
  shoot("photos");
}

TEST_F(DesktopWalk, RunsTheATFromItsWizardInTheLocalEngine) {
  MasterKernel::Project& project = *window().currentProject();
  window().showProjectItem(walk.input);
  w<QTabWidget>("block_pTabWidget")->setCurrentWidget(w("block_tabGeneral"));
  EXPECT_TRUE(childEngines().empty()) << "no engine runs before the first submission";
  const std::size_t blocks = project.blocks().size();
  int shown = 0;
  submitAT([&](QWidget* dialog) { shoot(dialog, QString("wizard page %1").arg(++shown)); });
  ASSERT_EQ(project.blocks().size(), blocks + 1);
  walk.aerotriangulated = project.blocks().back().get();
  ASSERT_TRUE(walk.aerotriangulated->at());
  ASSERT_EQ(window().blockPage()->block(), walk.aerotriangulated);
  // The controller starts it from a thread of its own.
  EXPECT_TRUE(QTest::qWaitFor([] { return childEngines().size() == 1; }, 30000))
      << childEngines().size() << " engines: the submission started the local engine";
  shoot("submitted");

  // The page follows the job's messages until the photos are oriented.
  auto* progress = w<QProgressBar>("block_pATProgressBar");
  int firstProgress = -1, lastProgress = -1;
  QStringList messages;
  const bool completed = QTest::qWaitFor(
      [&] {
        const QString message = text("block_plblATRunning");
        if (text("block_plblATRunningMainInstruction") == "Aerotriangulation processing..." &&
            progress->isVisible()) {
          if (firstProgress < 0) shoot("processing");
          if (firstProgress < 0) firstProgress = progress->value();
          lastProgress = progress->value();
          if (messages.isEmpty() || messages.back() != message) messages << message;
        }
        return walk.aerotriangulated->at()->isCompleted() ||
               walk.aerotriangulated->at()->jobState().status == MasterKernel::JobStatus::Failed;
      },
      1500 * 1000);
  ASSERT_TRUE(completed) << text("block_plblATRunning").toStdString();
  ASSERT_TRUE(walk.aerotriangulated->at()->isCompleted())
      << walk.aerotriangulated->at()->jobMessage();
  std::printf("progress seen from %d%% to %d%% in %d messages\n", firstProgress, lastProgress,
              static_cast<int>(messages.size()));
  EXPECT_GE(firstProgress, 0) << "the page showed the running job";
  EXPECT_GE(lastProgress, firstProgress);

  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return text("block_plblMainInstruction") == "Complete photos"; }, 30000))
      << text("block_plblMainInstruction").toStdString();
  const QString properties = text("block_plblPropertiesCol1");
  EXPECT_TRUE(properties.startsWith("11 photo(s) in 1 photogroup(s), "))
      << properties.toStdString();
  EXPECT_TRUE(properties.contains("\n11 photo(s) in the main component\n"))
      << properties.toStdString();
  walk.tiePoints = walk.aerotriangulated->tiePointCount();
  EXPECT_GT(walk.tiePoints, 1000u);
  shoot("completed");

  // The 3D tab: a camera per photo and every tie point.
  w<QTabWidget>("block_pTabWidget")->setCurrentWidget(w("block_tab3dView"));
  W_block3dView& view = *window().blockPage()->view3d();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.block() == walk.aerotriangulated; }));
  std::size_t cameras = 0;
  for (const auto& group : walk.aerotriangulated->photogroups().list())
    for (const auto& photo : group->photos())
      cameras += view.cameraDraw().findPhotoNode(*photo, view.cameraDraw().mainSwitch()) != nullptr;
  EXPECT_EQ(cameras, 11u);
  ASSERT_GT(view.pointsGroup()->getNumChildren(), 0u);
  const osg::Group* cloud = view.pointsGroup()->getChild(0)->asGroup();
  ASSERT_TRUE(cloud);
  EXPECT_EQ(tiePointsDrawn(*cloud), walk.tiePoints);
  for (int frame = 0; frame < 3; ++frame) view.viewerWidget()->renderFrame();
  shoot("3D view");
}

// A photo deleted between the submission and the worker's start: the worker refuses the AT and
// says which file it misses; the page shows its line and the rest of the project is untouched.
TEST_F(DesktopWalk, AnATWhosePhotoWasDeletedFailsWithTheWorkersLine) {
  MasterKernel::Project& project = *window().currentProject();
  const fs::path copies = fs::path(QDir::homePath().toStdString()) / "copies";
  fs::create_directories(copies);
  std::vector<fs::path> files;
  for (int i = 7100; i <= 7102; ++i) {
    const std::string name = "100_" + std::to_string(i) + ".JPG";
    fs::copy_file(walk.photos / name, copies / name, fs::copy_options::overwrite_existing);
    files.push_back(copies / name);
  }
  pick(window().form().menuBlock, window().form().actionNewBlock);
  MasterKernel::Block* input = project.blocks().back().get();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window().blockPage()->block() == input; }));
  dropPhotos(files);
  ASSERT_EQ(input->photogroups().numPhotos(), 3u);
  w<QTabWidget>("block_pTabWidget")->setCurrentWidget(w("block_tabGeneral"));
  const std::size_t blocks = project.blocks().size();

  submitAT();
  // Before the engine can hand the job to a worker.
  const fs::path deleted = files[1];
  ASSERT_TRUE(fs::remove(deleted));
  ASSERT_EQ(project.blocks().size(), blocks + 1);
  MasterKernel::Block* failed = project.blocks().back().get();
  ASSERT_TRUE(failed->at());
  const bool ended = QTest::qWaitFor(
      [&] {
        const MasterKernel::JobStatus status = failed->at()->jobState().status;
        return status == MasterKernel::JobStatus::Failed ||
               status == MasterKernel::JobStatus::Completed;
      },
      600 * 1000);
  ASSERT_TRUE(ended) << text("block_plblATRunning").toStdString();
  EXPECT_EQ(failed->at()->jobState().status, MasterKernel::JobStatus::Failed);
  ASSERT_EQ(window().blockPage()->block(), failed);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return text("block_plblATRunningMainInstruction") == "Aerotriangulation failed";
  })) << text("block_plblATRunningMainInstruction").toStdString();
  const QString line = "Failed to read image file '" + QString::fromStdString(deleted) + "'.";
  EXPECT_TRUE(QTest::qWaitFor([&] { return text("block_plblATRunning").contains(line); }))
      << text("block_plblATRunning").toStdString();
  EXPECT_TRUE(w("block_pFrameSubmitAgainAT")->isVisible());
  shoot("AT of a deleted photo");

  // Nothing else is lost: the failed block keeps its photos, the others are as they were.
  EXPECT_EQ(failed->photogroups().numPhotos(), 3u);
  EXPECT_EQ(input->photogroups().numPhotos(), 3u);
  EXPECT_EQ(walk.input->photogroups().numPhotos(), 11u);
  EXPECT_TRUE(walk.aerotriangulated->at()->isCompleted());
  EXPECT_EQ(walk.aerotriangulated->tiePointCount(), walk.tiePoints);
  for (const fs::path& kept : {files[0], files[2]}) EXPECT_TRUE(fs::is_regular_file(kept)) << kept;
  // The user puts the photo back: the project opens later without a missing file.
  fs::copy_file(walk.photos / deleted.filename(), deleted);
}

TEST_F(DesktopWalk, FramesAReconstructionOfTheATBlockInTiles) {
  window().showProjectItem(walk.aerotriangulated);
  w<QTabWidget>("block_pTabWidget")->setCurrentWidget(w("block_tabGeneral"));
  QTest::mouseClick(w<QPushButton>("block_ppbNewReconstruction"), Qt::LeftButton);
  ASSERT_EQ(walk.aerotriangulated->reconstructions().size(), 1u);
  MasterKernel::Reconstruction& reconstruction = *walk.aerotriangulated->reconstructions().front();
  ReconstructionUi& page = *window().reconstructionPage();
  ASSERT_EQ(page.reconstruction(), &reconstruction);
  walk.reconstruction = &reconstruction;
  EXPECT_EQ(window().shownItem(), &reconstruction);
  EXPECT_TRUE(window().projectTree()->lineOf(&reconstruction));
  shoot("reconstruction");

  w<QTabWidget>("reconstruction_pTabWidget")
      ->setCurrentWidget(w("reconstruction_pTabSpatialFramework"));
  // The castle photos carry no positions and the block no control points: it is placed
  // relatively, and the chooser says that no coordinate system applies.
  EXPECT_FALSE(reconstruction.isGeoreferenced());
  QStringList shown;
  for (const QLabel* label : page.srsPicker()->findChildren<QLabel*>())
    if (label->isVisible()) shown << label->text();
  EXPECT_TRUE(shown.join('\n').contains("This reconstruction is not georeferenced."))
      << shown.join('\n').toStdString();

  // A regular planar grid: the largest tiles (every one a whole chain to produce) that still cut
  // the region into four or more, typed until the overview says so.
  auto* mode = w<QComboBox>("reconstruction_pcbTilingMode");
  mode->setFocus();
  QTest::keyClick(mode, Qt::Key_Down);
  ASSERT_EQ(mode->currentText(), "Regular planar grid");
  ASSERT_EQ(reconstruction.tiling().mode, MasterKernel::TilingMode::RegularPlanarGrid);
  const MasterKernel::OptionalBox box = reconstruction.roi().boundingBox();
  ASSERT_TRUE(box.isComplete());
  auto* size = w<QLineEdit>("reconstruction_pleTileSize");
  int tiles = 0;
  double side = 0.6 * std::max(*box.sizeX(), *box.sizeY());
  for (; tiles < 4 && side > 0.05 * std::max(*box.sizeX(), *box.sizeY()); side *= 0.85) {
    const QString typed = QString::number(side, 'f', 1);
    size->setFocus();
    size->selectAll();
    QTest::keyClicks(size, typed);
    QTest::keyClick(size, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] {
      return std::abs(reconstruction.tiling().tileSize - typed.toDouble()) < 1e-9;
    })) << reconstruction.tiling().tileSize;
    tiles = reconstruction.tileCount();
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return text("reconstruction_pblbTilingPreview")
          .startsWith(QString("The tiling contains <b>%1 tile(s)</b>").arg(tiles));
    })) << text("reconstruction_pblbTilingPreview").toStdString();
  }
  EXPECT_GE(tiles, 4);
  EXPECT_EQ(page.view3d()->reconstruction(), &reconstruction);
  EXPECT_EQ(page.view3d()->tilingGroup()->getNumChildren(), static_cast<unsigned>(tiles));
  viewer::LVXViewerWidget& viewer = *page.view3d()->viewerWidget();
  for (int frame = 0; frame < 3; ++frame) viewer.renderFrame();
  EXPECT_FALSE(viewer.glWidget()->grabFramebuffer().isNull());
  shoot("tiling");
  std::printf("%d tiles of %s units\n", tiles, size->text().toStdString().c_str());
}

TEST_F(DesktopWalk, ProducesEveryTileThroughTheWizardInTheRunningEngine) {
  MasterKernel::Reconstruction& reconstruction = *walk.reconstruction;
  window().showProjectItem(&reconstruction);
  auto* tabs = w<QTabWidget>("reconstruction_pTabWidget");
  // The coarsest precision the page offers.
  tabs->setCurrentWidget(w("reconstruction_pTabSettings"));
  auto* precision = w<QComboBox>("reconstruction_pcbGeometricPrecision");
  precision->setFocus();
  while (precision->currentIndex() > 0) QTest::keyClick(precision, Qt::Key_Up);
  ASSERT_EQ(precision->currentText(), "Medium");
  EXPECT_EQ(reconstruction.settings().geometryPrecisionMode,
            MasterKernel::ReconstructionSettings::GeometryPrecisionMode::Medium);
  // The shipped preset for machines without a GPU, from the folder "Load preset..." opens: the
  // walk's productions take minutes on the software renderer.
  {
    ModalDialogDriver driver;
    driver.expect("presets", [&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_TRUE(files);
      EXPECT_EQ(files->directory().absolutePath().toStdString(),
                MasterKernel::presetsDirectory().string());
      shoot(files, "shipped presets");
      lvx::testing::fillFileDialog(files,
                                   QString(MasterKernel::kQuickPreviewPreset) + QString(".cfg"));
      static_cast<QDialog*>(files)->accept();
    });
    QTest::mouseClick(w<QPushButton>("reconstruction_ppbLoadPreset"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitUntilAnswered(30000));
  }
  EXPECT_EQ(reconstruction.settings().presetName, MasterKernel::kQuickPreviewPreset);
  EXPECT_EQ(reconstruction.settings().reconsParams,
            lvx::testing::quickReconstructionSettings().reconsParams);
  EXPECT_EQ(text("reconstruction_plblAdvancedSettingsName"), MasterKernel::kQuickPreviewPreset);
  shoot("processing settings");
  tabs->setCurrentWidget(w("reconstruction_pTabGeneral"));
  // The engine of the AT ended with its queue empty; one started for the production runs its
  // jobs, and no second one while it runs.
  const std::vector<pid_t> before = childEngines();

  // 3D mesh in OpenSceneGraph's format with levels of detail; the other pages as they come.
  ASSERT_NO_FATAL_FAILURE(defineProduction("Castle model", "OpenSceneGraph binary (OSGB)"));
  ASSERT_EQ(reconstruction.productions().size(), 1u);
  MasterKernel::Production& production = *reconstruction.productions().front();
  EXPECT_EQ(production.driverName(), "OSGB");
  EXPECT_EQ(production.jobs().size(), static_cast<std::size_t>(reconstruction.tileCount()));
  std::vector<pid_t> engines = childEngines();
  EXPECT_EQ(engines.size(), 1u);
  if (!before.empty()) {
    EXPECT_EQ(engines, before) << "a running engine takes the new jobs";
  }

  // The production's page follows the jobs to the end.
  window().showProjectItem(&production);
  const auto title = [&] { return text("production_plblProcessMainInstruction"); };
  auto* progress = w<QProgressBar>("production_pProcessProgressBar");
  int lastProgress = -1;
  bool shotRunning = false;
  // The running jobs' steps as the page says them, "<job> (<n>%): <step>", and whether dense
  // matching's percentage was seen between its stage's start and end.
  QSet<QString> steps;
  bool matchingMoved = false;
  const QRegularExpression runningLine("^(\\S+) \\((\\d+)%\\): (.+)$");
  const auto started = std::chrono::steady_clock::now();
  const bool ended = QTest::qWaitFor(
      [&] {
        const std::vector<pid_t> running = childEngines();
        if (running.size() > 1) engines = running;
        if (title() == "Running..." && progress->isVisible()) {
          if (!shotRunning) shoot("running");
          shotRunning = true;
          lastProgress = progress->value();
          for (const QString& line : text("production_plblProcess").split('\n')) {
            const QRegularExpressionMatch match = runningLine.match(line);
            if (!match.hasMatch()) continue;
            steps << match.captured(3);
            const int percent = match.captured(2).toInt();
            if (match.captured(3) == "Matching photos pairwise..." && percent > 5 && percent < 30 &&
                !matchingMoved) {
              matchingMoved = true;
              shoot("matching");
            }
          }
        }
        return title() == "Completed" || title() == "Failed";
      },
      4 * 3600 * 1000);
  ASSERT_TRUE(ended) << title().toStdString() << " at " << lastProgress << "%";
  std::printf("%d tiles produced in %.0f s\n", static_cast<int>(production.jobs().size()),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  shoot("produced");
  ASSERT_EQ(title(), "Completed") << text("production_plblProcessReport").toStdString();
  EXPECT_TRUE(shotRunning) << "the page showed the running jobs";
  EXPECT_TRUE(steps.contains("Matching photos pairwise..."))
      << QStringList(steps.values()).join(", ").toStdString();
  EXPECT_TRUE(matchingMoved) << "dense matching's percentage moved as its pairs were done";
  EXPECT_LE(engines.size(), 1u) << "two engines ran at once";
  for (const auto& job : production.jobs())
    EXPECT_EQ(job->status(), MasterKernel::JobStatus::Completed) << job->name();
  std::size_t scenes = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(production.destination(), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    scenes += it->path().extension() == ".osgb";
  EXPECT_GE(scenes, production.jobs().size()) << production.destination();
}

// What the model view shows of the model against what the scene-graph library alone draws of the
// same files from the same camera: the pixels of the model in each picture (the view's differ from
// its picture without the model, the library's have alpha), the share of both in either, and the
// mean difference of their colours where both show it.
struct PictureComparison {
  int shownPixels = 0;
  double overlap = 0;
  double meanDifference = 0;
  double colourSpread = 0;  // of the view's model pixels: a flat colour would mean no texture
};
PictureComparison comparePictures(const QImage& shown, const QImage& background,
                                  const QImage& plain) {
  PictureComparison result;
  int both = 0, either = 0;
  double difference = 0, sum = 0, squares = 0;
  for (int y = 0; y < shown.height() && y < plain.height(); ++y)
    for (int x = 0; x < shown.width() && x < plain.width(); ++x) {
      const QColor a = shown.pixelColor(x, y), b = background.pixelColor(x, y);
      const QColor p = plain.pixelColor(x, y);
      const bool inShown = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                               std::abs(a.blue() - b.blue()) >
                           24;
      const bool inPlain = p.alpha() > 0;
      either += inShown || inPlain;
      if (inShown) {
        ++result.shownPixels;
        const double grey = (a.red() + a.green() + a.blue()) / 3.0;
        sum += grey;
        squares += grey * grey;
      }
      if (inShown && inPlain) {
        ++both;
        difference += (std::abs(a.red() - p.red()) + std::abs(a.green() - p.green()) +
                       std::abs(a.blue() - p.blue())) /
                      3.0;
      }
    }
  result.overlap = either > 0 ? double(both) / either : 0;
  result.meanDifference = both > 0 ? difference / both : 255;
  if (result.shownPixels > 0) {
    const double mean = sum / result.shownPixels;
    result.colourSpread = std::sqrt(std::max(0.0, squares / result.shownPixels - mean * mean));
  }
  return result;
}

QStringList matrixArguments(const osg::Matrixd& matrix) {
  QStringList numbers;
  for (int k = 0; k < 16; ++k) numbers << QString::number(matrix.ptr()[k], 'g', 17);
  return numbers;
}

// The inspection shows productions of the suite's own paged format: a second production exports
// the tiles that the first one computed, and the dialog opens on it.
TEST_F(DesktopWalk, ShowsTheProducedModelInTheTileInspectionAsTheSceneGraphLibraryDrawsIt) {
  MasterKernel::Reconstruction& reconstruction = *walk.reconstruction;
  window().showProjectItem(&reconstruction);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(defineProduction("Castle scene", "Lumivox LVX format"));
  ASSERT_EQ(reconstruction.productions().size(), 2u);
  MasterKernel::Production& production = *reconstruction.productions().back();
  EXPECT_EQ(production.driverName(), "LVX");
  ASSERT_EQ(followProduction(production), "Completed")
      << text("production_plblProcessReport").toStdString();
  std::printf("the scene exported in %.0f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  window().showProjectItem(&reconstruction);
  pick(window().form().menuReconstruction, window().form().actionReconstructionQualityControl);
  Dlg_internalTiles3dView& dialog = tileInspectionDialog();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isVisible(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.reconstruction(), &reconstruction);
  ASSERT_EQ(dialog.displayedProduction(), &production) << "the production is offered and shown";
  QAction* texture = dialog.action("Texture");
  ASSERT_TRUE(texture);
  EXPECT_TRUE(texture->isEnabled() && texture->isChecked());
  // The model alone: no tile boxes, no cameras.
  for (const char* overlay : {"Tiling", "Cameras"})
    if (QAction* action = dialog.action(overlay); action && action->isChecked()) action->trigger();

  // The tiles' models and their frame.
  std::vector<osg::Node*> models;
  osg::BoundingSphere bounds;
  osg::Matrixd frame;
  for (unsigned k = 0; k < dialog.tilesRoot()->getNumChildren(); ++k) {
    osg::Group* tile = dialog.tilesRoot()->getChild(k)->asGroup();
    if (!tile || tile->getNumChildren() < 3 || !tile->getChild(2)->asSwitch()) continue;
    const osg::Matrixd toWorld = osg::computeLocalToWorld(tile->getParentalNodePaths().front());
    if (models.empty()) frame = toWorld;
    EXPECT_EQ(toWorld, frame) << "the tiles share one frame";
    models.push_back(tile->getChild(2));
    bounds.expandBy(tile->getChild(2)->getBound());
  }
  // Every job completed; a tile whose surface lies wholly outside its region delivers no model.
  ASSERT_FALSE(models.empty());
  ASSERT_LE(models.size(), production.jobs().size());
  ASSERT_TRUE(bounds.valid());

  // A set viewpoint: from above and to the side of the model's middle, the whole of it in view.
  viewer::LVXViewerWidget& view = *dialog.viewerWidget();
  viewer::LVXViewerScene& scene = *view.scene();
  const osg::Vec3d centre = osg::Vec3d(bounds.center()) * frame;
  osg::Vec3d direction(0.35, -0.6, 0.72);
  direction.normalize();
  scene.cameraManipulator()->setTransformation(centre + direction * (2.5 * bounds.radius()), centre,
                                               osg::Vec3d(0, 0, 1));
  // Frames until every level the view asks for is paged in.
  osgDB::DatabasePager* pager = scene.view()->getDatabasePager();
  int quiet = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        view.renderFrame();
        const bool busy =
            pager && (pager->getRequestsInProgress() || pager->getFileRequestListSize() > 0 ||
                      pager->getDataToMergeListSize() > 0);
        quiet = busy ? 0 : quiet + 1;
        return quiet >= 5;
      },
      300000))
      << "the pager never settled";
  const QImage shown = view.glWidget()->grabFramebuffer();
  const QString shot = saveScreenshot(&dialog, "inspection");
  const osg::Camera& camera = *scene.view()->getCamera();
  const osg::Matrixd viewMatrix = camera.getViewMatrix();
  const osg::Matrixd projection = camera.getProjectionMatrix();
  const double lodScale = camera.getLODScale();
  std::vector<osg::Node::NodeMask> masks;
  for (osg::Node* model : models) masks.push_back(model->getNodeMask()), model->setNodeMask(0);
  view.renderFrame();
  const QImage background = view.glWidget()->grabFramebuffer();
  for (std::size_t k = 0; k < models.size(); ++k) models[k]->setNodeMask(masks[k]);
  view.renderFrame();

  viewer::LVXProject files;
  ASSERT_TRUE(files.load(production.sceneFilePath())) << production.sceneFilePath();
  // The scene file, written when the production was submitted, names every tile; a tile that
  // delivered no model has no file under its name.
  std::vector<fs::path> delivered;
  for (const fs::path& model : files.models)
    if (fs::exists(model.is_absolute() ? model : files.baseDirectory / model))
      delivered.push_back(model);
  ASSERT_EQ(files.models.size(), production.tiles().size());
  ASSERT_EQ(delivered.size(), models.size());
  const QString plainPath = QFileInfo(shot).dir().filePath("plain-scene-graph.png");
  QStringList arguments{plainPath, QString::number(shown.width()), QString::number(shown.height()),
                        QString::number(lodScale, 'g', 17)};
  arguments << matrixArguments(frame) << matrixArguments(viewMatrix) << matrixArguments(projection);
  for (const fs::path& model : delivered)
    arguments << QString::fromStdString(
        (model.is_absolute() ? model : files.baseDirectory / model).string());
  QProcess plain;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("OSG_LIBRARY_PATH", LVX_OSG_LIBRARY_PATH);
  plain.setProcessEnvironment(environment);
  plain.setProcessChannelMode(QProcess::MergedChannels);
  plain.start(PLAIN_OSG_RENDER, arguments);
  ASSERT_TRUE(plain.waitForFinished(300000));
  ASSERT_EQ(plain.exitCode(), 0) << plain.readAll().toStdString();
  const QImage reference(plainPath);
  ASSERT_EQ(reference.size(), shown.size()) << plainPath.toStdString();

  const PictureComparison compared = comparePictures(shown, background, reference);
  std::printf(
      "model view against the plain rendering: %d model pixels of %d, overlap %.3f, mean "
      "colour difference %.2f, colour spread %.1f\n",
      compared.shownPixels, shown.width() * shown.height(), compared.overlap,
      compared.meanDifference, compared.colourSpread);
  // The model fills a good part of the view, in the photos' colours.
  EXPECT_GT(compared.shownPixels, shown.width() * shown.height() / 20);
  EXPECT_GT(compared.colourSpread, 10.0);
  // Where it lies and what it shows, as the library draws it.
  EXPECT_GT(compared.overlap, 0.95);
  EXPECT_LT(compared.meanDifference, 8.0);
  dialog.reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }));
}

// Without the separate viewer program, "Open with Lumivox Viewer" opens the produced scene in the
// scene-graph library's viewer, which draws the model through the suite's plug-in.
TEST_F(DesktopWalk, OpensTheProducedSceneInTheViewerStandIn) {
  MasterKernel::Reconstruction& reconstruction = *walk.reconstruction;
  ASSERT_EQ(reconstruction.productions().size(), 2u);
  MasterKernel::Production& scene = *reconstruction.productions().back();
  ASSERT_EQ(scene.driverName(), "LVX");
  ASSERT_TRUE(MasterKernel::viewerProgramPath().empty()) << "the separate viewer is not installed";
  window().showProjectItem(&scene);
  const auto links = [&] { return text("production_plblProcessCmd"); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return links().contains("CMD_OPEN_WITH_VIEWER"); }, 10000))
      << links().toStdString();
  EXPECT_TRUE(links().contains("Open with Lumivox Viewer"));
  shoot("scene production");
  const std::string tiles = fs::path(scene.destination()).filename().string();
  emit w<QLabel>("production_plblProcessCmd")->linkActivated("CMD_OPEN_WITH_VIEWER");
  std::vector<pid_t> viewers;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        viewers = processesOf("osgviewer", scene.destination());
        return !viewers.empty();
      },
      30000))
      << "osgviewer with " << tiles;

  // Its window, four fifths of the screen in its middle, shows the model on its background.
  const QRect room = walk.window->screen()->availableGeometry();
  const QRect frame((room.width() - room.width() * 4 / 5) / 2 + room.x(),
                    (room.height() - room.height() * 4 / 5) / 2 + room.y(), room.width() * 4 / 5,
                    room.height() * 4 / 5);
  const QRgb background = qRgb(51, 51, 102);
  double modelShare = 0, modelGrey = 0;
  const bool drawn = QTest::qWaitFor(
      [&] {
        const QImage screen = walk.window->screen()->grabWindow(0).toImage();
        const QRect inner = frame.adjusted(20, 20, -20, -20);
        // The window is there when its edge shows the background; the model covers its middle.
        int edge = 0, edgeBackground = 0, model = 0, all = 0;
        double grey = 0;
        for (int x = inner.left(); x <= inner.right(); x += 4) {
          for (const int y : {inner.top(), inner.bottom()}) {
            ++edge;
            edgeBackground += lvx::testing::showsColourNear(screen, {x, y}, background, 6);
          }
        }
        for (int y = inner.top(); y <= inner.bottom(); y += 4)
          for (int x = inner.left(); x <= inner.right(); x += 4) {
            ++all;
            if (lvx::testing::showsColourNear(screen, {x, y}, background, 40)) continue;
            ++model;
            const QColor colour = screen.pixelColor(x, y);
            grey += (colour.red() + colour.green() + colour.blue()) / 3.0;
          }
        modelShare = all > 0 ? double(model) / all : 0;
        modelGrey = model > 0 ? grey / model : 0;
        return edgeBackground > edge * 9 / 10 && modelShare > 0.05;
      },
      120000);
  lvx::testing::saveScreenScreenshot("viewer stand-in");
  std::printf(
      "the stand-in viewer's window shows the model on %.0f %% of its middle, of mean grey %.0f\n",
      100 * modelShare, modelGrey);
  EXPECT_TRUE(drawn) << "model share " << modelShare;
  // In its photos' colours, as the suite's viewer draws a textured model: lit by the viewer's
  // head light, a model written without normals shows nearly black from the side.
  EXPECT_GT(modelGrey, 80) << "the model is drawn dark";
  endProcesses(viewers);
}

// F1's "User manual..." opens the suite's manual in Qt Assistant.
TEST_F(DesktopWalk, OpensTheUserManualInQtAssistant) {
  EXPECT_EQ(window().form().actionHelp->shortcut(), QKeySequence(Qt::Key_F1));
  const fs::path collection =
      lvx::testing::guiInstallDirectory() / "doc" / "assistant" / "LVX-doc.qhc";
  ASSERT_TRUE(fs::is_regular_file(collection)) << collection;
  std::vector<pid_t> assistants;
  {
    // A refusal box would fail the step: watched for until the viewer runs, not a fixed time.
    ModalDialogDriver unexpected;
    pick(window().form().menuHelp, window().form().actionHelp);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          assistants = processesOf("assistant", collection.string());
          return !assistants.empty();
        },
        30000));
  }
  // Its window, named after the collection's title, shows the manual's first page.
  QString windows;
  const bool shown = QTest::qWaitFor(
      [&] {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--name", "Lumivox"});
        search.waitForFinished(5000);
        windows.clear();
        for (const QByteArray& id : search.readAllStandardOutput().split('\n')) {
          if (id.isEmpty()) continue;
          QProcess name;
          name.start("xdotool", {"getwindowname", QString::fromLatin1(id)});
          name.waitForFinished(5000);
          windows += QString::fromUtf8(name.readAllStandardOutput());
        }
        return windows.contains("Lumivox Help");
      },
      60000);
  QTest::qWait(2000);  // the page is drawn once its contents are loaded
  lvx::testing::saveScreenScreenshot("user manual");
  EXPECT_TRUE(shown) << windows.toStdString();
  endProcesses(assistants);
}

// A scene layer is written in a geographic system: the castle block, placed relatively, gives a
// reconstruction that is not georeferenced, and its submission is refused with the program's
// message, leaving no production behind.
TEST_F(DesktopWalk, RefusesASceneLayerOfAReconstructionThatIsNotGeoreferenced) {
  MasterKernel::Reconstruction& reconstruction = *walk.reconstruction;
  ASSERT_FALSE(reconstruction.isGeoreferenced());
  const std::size_t productions = reconstruction.productions().size();
  window().showProjectItem(&reconstruction);
  ASSERT_NO_FATAL_FAILURE(defineProduction(
      "Castle layer", "ESRI i3s scene database",
      [](QWidget* dialog) {
        EXPECT_TRUE(dialog->findChild<QLineEdit*>("pleOutputDB")->isVisible());
      },
      [](ModalDialogDriver& driver) {
        driver.expectMessageBox("Submission failed", "Failed to submit production.", "OK");
      }));
  EXPECT_EQ(reconstruction.productions().size(), productions);
  EXPECT_EQ(window().shownItem(), &reconstruction);
}

// A surveyor's block: the facade's photos as the survey delivers them, each camera's position in
// the photo's GPS tags (the surveyed cameras, metres in a local frame, put on the globe by a fixed
// rotation and offset), and the camera sheet's sensor and focal length typed into the photogroup
// table. The AT registers the block to those positions, and the block stays on the globe.
TEST_F(DesktopWalk, GeoreferencesASurveyedBlockByThePositionsOfItsPhotos) {
  const fs::path set = *lvx::testing::datasetsDir() / "herz-jesus-p8";
  const auto cameras = lvx::testing::readSurveyedCameras(set / "ground-truth");
  if (!cameras) GTEST_SKIP() << "the herz-jesus-p8 photo set is absent";
  ASSERT_EQ(cameras->size(), 8u);
  const fs::path survey = fs::path(QDir::homePath().toStdString()) / "survey";
  const lvx::testing::SurveyOnTheGlobe globe;
  std::vector<fs::path> files;
  for (const lvx::testing::SurveyedCamera& camera : *cameras) {
    files.push_back(survey / camera.photo);
    lvx::testing::writeTaggedCopy(set / "images" / camera.photo, files.back(),
                                  globe({camera.C[0], camera.C[1], camera.C[2]}),
                                  globe.ellipsoid());
  }

  MasterKernel::Project& project = *window().currentProject();
  pick(window().form().menuBlock, window().form().actionNewBlock);
  walk.surveyed = project.blocks().back().get();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window().blockPage()->block() == walk.surveyed; }));
  W_photosDefinition& editor = dropPhotos(files);
  const MasterKernel::Photogroups& photogroups = walk.surveyed->photogroups();
  ASSERT_EQ(photogroups.numPhotos(), 8u);
  ASSERT_EQ(photogroups.list().size(), 1u);
  EXPECT_EQ(photogroups.numPhotosWithCenter(), 8u);
  EXPECT_TRUE(walk.surveyed->isGeoreferenced()) << "positions from the tags";
  EXPECT_TRUE(photogroups.hasIncompletePhotogroup()) << "the tags name no camera";

  // The sheet gives the sensor's width and the focal length in millimetres.
  const double sensor = 36.0;
  const double focal = (*cameras)[0].K[0][0] * sensor / (*cameras)[0].width;
  auto* table = editor.findChild<QTreeView*>("pTreeViewPhotogroups");
  QStandardItemModel& rows = *editor.photogroupModel();
  for (const auto& [column, typed] :
       {std::pair{5, QString::number(sensor)}, std::pair{6, QString::number(focal, 'f', 4)}}) {
    const QModelIndex cell = rows.index(0, column);
    table->setCurrentIndex(cell);
    table->edit(cell);
    QLineEdit* field = nullptr;
    for (auto* editor : table->viewport()->findChildren<QLineEdit*>())
      if (editor->isVisible()) field = editor;
    ASSERT_TRUE(field) << "no editor opens on column " << column;
    field->selectAll();
    QTest::keyClicks(field, typed);
    QTest::keyClick(field, Qt::Key_Return);
    // The editor applies the value once its own change has returned.
    const MasterKernel::Photogroup& edited = *photogroups.list().front();
    ASSERT_TRUE(QTest::qWaitFor([&] {
      const auto& length = column == 5 ? edited.sensorSize : edited.focalLength;
      return length && std::abs(*length - typed.toDouble()) < 1e-9;
    })) << column
        << ": " << rows.item(0, column)->text().toStdString();
  }
  const MasterKernel::Photogroup& group = *photogroups.list().front();
  ASSERT_TRUE(group.focalLengthInPixels());
  EXPECT_NEAR(*group.focalLengthInPixels(), (*cameras)[0].K[0][0], 0.01);
  EXPECT_FALSE(photogroups.hasIncompletePhotogroup());
  shoot("surveyed photos");

  // The wizard proposes the registration to the photos' positions; it runs in the local engine.
  w<QTabWidget>("block_pTabWidget")->setCurrentWidget(w("block_tabGeneral"));
  bool byPositions = false;
  submitAT([&](QWidget* dialog) {
    auto* radio = dialog->findChild<QRadioButton*>("prbPos_rigidRegistrationFromGPSMetadata");
    if (radio->isVisible()) {
      byPositions = radio->isChecked();
      if (byPositions) shoot(dialog, "surveyed AT positioning");
    }
  });
  EXPECT_TRUE(byPositions) << "the Positioning page proposed the photos' positions";
  walk.georeferenced = project.blocks().back().get();
  ASSERT_NE(walk.georeferenced, walk.surveyed);
  MasterKernel::AT& at = *walk.georeferenced->at();
  EXPECT_EQ(at.positioningMode, MasterKernel::PositioningMode::RigidRegistrationFromImagePositions);
  const bool ended = QTest::qWaitFor(
      [&] { return at.isCompleted() || at.jobState().status == MasterKernel::JobStatus::Failed; },
      1500 * 1000);
  ASSERT_TRUE(ended) << text("block_plblATRunning").toStdString();
  ASSERT_TRUE(at.isCompleted()) << at.jobMessage();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return text("block_plblMainInstruction") == "Complete photos"; }, 30000))
      << text("block_plblMainInstruction").toStdString();
  EXPECT_TRUE(text("block_plblPropertiesCol1").contains("\n8 photo(s) in the main component\n"))
      << text("block_plblPropertiesCol1").toStdString();
  shoot("surveyed AT completed");

  // On the globe, each camera where its tags put it.
  EXPECT_TRUE(walk.georeferenced->isGeoreferenced());
  EXPECT_EQ(walk.georeferenced->positioningLevel(), MasterKernel::PositioningLevel::Georeferenced);
  double farthest = 0;
  for (const auto& photo : walk.georeferenced->photogroups().list().front()->photos()) {
    const MasterKernel::Photo* tagged = nullptr;
    for (const auto& input : group.photos())
      if (input->imagePath == photo->imagePath) tagged = input.get();
    ASSERT_TRUE(tagged && tagged->poseCenter && photo->poseCenter) << photo->imagePath;
    farthest =
        std::max(farthest, KVT::norm(KVT::operator-(*photo->poseCenter, *tagged->poseCenter)));
  }
  std::printf("registered cameras lie at most %.3f m from their tagged positions\n", farthest);
  EXPECT_LT(farthest, 0.05);
}

// The surveyor's reconstruction of the facade, in a projected system chosen in the chooser, made
// with the photo tests' coarse settings and published as a scene layer to a document store; the
// store's reader, which knows nothing of the program, walks the layer back and finds the facade
// where the survey put it.
TEST_F(DesktopWalk, PublishesASceneLayerOfTheSurveyedFacadeToADocumentStore) {
  if (!walk.georeferenced) GTEST_SKIP() << "the herz-jesus-p8 photo set is absent";
  const std::optional<fs::path> node = lvx::testing::storeTestNode();
  if (!node) GTEST_SKIP() << "Node.js or the npm test packages are missing (make deps)";
  const fs::path storeFolder = fs::path(QDir::homePath().toStdString()) / "store";
  fs::create_directories(storeFolder);
  lvx::testing::MemoryStore store(*node, storeFolder);
  ASSERT_TRUE(store.ready()) << "the document store did not start";

  window().showProjectItem(walk.georeferenced);
  w<QTabWidget>("block_pTabWidget")->setCurrentWidget(w("block_tabGeneral"));
  QTest::mouseClick(w<QPushButton>("block_ppbNewReconstruction"), Qt::LeftButton);
  ASSERT_EQ(walk.georeferenced->reconstructions().size(), 1u);
  MasterKernel::Reconstruction& reconstruction = *walk.georeferenced->reconstructions().front();
  ReconstructionUi& page = *window().reconstructionPage();
  ASSERT_EQ(page.reconstruction(), &reconstruction);
  ASSERT_TRUE(reconstruction.isGeoreferenced());

  // The chooser offers the projected system of the place; the user takes it.
  w<QTabWidget>("reconstruction_pTabWidget")
      ->setCurrentWidget(w("reconstruction_pTabSpatialFramework"));
  auto* systems = page.srsPicker()->findChild<QComboBox*>("pcbSRSList");
  ASSERT_TRUE(systems);
  // Stepping through the list would open the full catalogue at its "more" entry: the user opens
  // the list and clicks the system.
  const int utm = systems->findText("UTM", Qt::MatchContains);
  ASSERT_GE(utm, 0) << "no UTM system offered";
  systems->showPopup();
  QAbstractItemView* list = systems->view();
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
  const QRect row = list->visualRect(list->model()->index(utm, systems->modelColumn()));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }));
  ASSERT_TRUE(systems->currentText().contains("UTM")) << systems->currentText().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return reconstruction.srs() == "EPSG:32631"; }))
      << reconstruction.srs();
  shoot("surveyed reconstruction");

  MasterKernel::ReconstructionSettings settings = reconstruction.settings();
  settings.setReconsParams(lvx::testing::quickReconstructionSettings().reconsParams);
  reconstruction.setSettings(settings);
  w<QTabWidget>("reconstruction_pTabWidget")->setCurrentWidget(w("reconstruction_pTabGeneral"));

  const std::string url = store.url("/facade_layer");
  ASSERT_NO_FATAL_FAILURE(
      defineProduction("Facade layer", "ESRI i3s scene database", [&url](QWidget* dialog) {
        auto* destination = dialog->findChild<QLineEdit*>("pleOutputDB");
        ASSERT_TRUE(destination->isVisible());
        destination->selectAll();
        QTest::keyClicks(destination, QString::fromStdString(url));
      }));
  ASSERT_EQ(reconstruction.productions().size(), 1u);
  MasterKernel::Production& production = *reconstruction.productions().front();
  EXPECT_EQ(production.destination(), url);
  ASSERT_EQ(followProduction(production), "Completed")
      << text("production_plblProcessReport").toStdString();
  shoot("scene layer produced");

  const std::optional<nlohmann::json> layer =
      lvx::testing::runStoreReader(*node, storeFolder, "walk_layer.js", {url});
  ASSERT_TRUE(layer);
  EXPECT_EQ((*layer)["errors"], nlohmann::json::array()) << (*layer)["errors"].dump(1);
  const std::string crs = (*layer)["projectedCRS"].get<std::string>();  // a URL ending in the code
  const std::string system = "EPSG:" + crs.substr(crs.find_last_of('/') + 1);
  // The facade stands within a few tens of metres of the cameras that took it.
  KVT::Vec3 cameras{0, 0, 0};
  const auto& photos = walk.georeferenced->photogroups().list().front()->photos();
  for (const auto& photo : photos)
    for (int k = 0; k < 3; ++k) cameras[k] += (*photo->poseCenter)[k] / photos.size();
  KVT::SRSTransformation toEcef(system, "EPSG:4978");
  std::size_t vertices = 0, far = 0, textured = 0;
  for (const auto& [id, record] : (*layer)["nodes"].items()) {
    if (!record.value("hasResources", false)) continue;
    textured += !record["textures"].empty();
    const auto& positions = record["positions"];
    for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
      const KVT::Vec3 ecef =
          toEcef.transformOrKeep({positions[i].get<double>(), positions[i + 1].get<double>(),
                                  positions[i + 2].get<double>()});
      far += KVT::norm(KVT::operator-(ecef, cameras)) > 40;
      ++vertices;
    }
  }
  std::printf("scene layer: %zu nodes, %zu vertices, %zu farther than 40 m, %zu textured nodes\n",
              (*layer)["nodes"].size(), vertices, far, textured);
  EXPECT_GT(vertices, 100u);
  EXPECT_EQ(far, 0u);
  EXPECT_GT(textured, 0u);
}

TEST_F(DesktopWalk, TheProjectSavedClosedAndOpenedAgainIsAsItWas) {
  MasterKernel::Project* project = window().currentProject();
  // A project folder made read-only: the save says so and the file on disk stays whole.
  ASSERT_TRUE(window().isModified());
  const std::string before = contentOf(project->filePath());
  {
    const ReadOnlyFolder locked(project->directory());
    if (!locked.holds()) {
      ADD_FAILURE() << "this process writes into read-only folders: " << project->directory();
    } else {
      ModalDialogDriver driver;
      driver.expect("write error", [project](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_TRUE(box) << lvx::testing::describeDialog(dialog).toStdString();
        EXPECT_EQ(box->windowTitle(), "Project write error");
        // The file and the system's reason.
        EXPECT_TRUE(box->text().startsWith("Failed to write project file \"" +
                                           QString::fromStdString(project->filePath().string()) +
                                           "\": "))
            << box->text().toStdString();
        saveScreenshot(box, "read-only folder");
        box->button(QMessageBox::Ok)->click();
      });
      pick(window().form().menuFile, window().form().actionSaveProject);
      EXPECT_TRUE(driver.waitUntilAnswered(30000));
    }
  }
  EXPECT_EQ(contentOf(project->filePath()), before);
  EXPECT_TRUE(window().isModified());
  EXPECT_TRUE(window().form().actionSaveProject->isEnabled());

  pick(window().form().menuFile, window().form().actionSaveProject);
  EXPECT_FALSE(window().isModified());
  const std::string saved = savedForm(*project);
  const QStringList lines = treeLines(window().projectTree());
  const std::string outputName = walk.aerotriangulated->name();
  std::size_t outputIndex = 0;
  while (outputIndex < project->blocks().size() &&
         project->blocks()[outputIndex].get() != walk.aerotriangulated)
    ++outputIndex;
  const std::size_t blocks = project->blocks().size();
  double resolutions[3] = {0, 0, 0};
  walk.aerotriangulated->resolutions(resolutions[0], resolutions[1], resolutions[2]);

  pick(window().form().menuFile, window().form().actionCloseProject);
  ASSERT_EQ(window().currentProject(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window().welcomePage()->isVisible(); }));
  // The welcome page offers the project just closed; its button opens it.
  QPushButton* recent = nullptr;
  for (auto* button : window().welcomePage()->findChildren<QPushButton*>())
    if (button->property("target").toString() == QFileInfo(walk.projectFile).canonicalFilePath())
      recent = button;
  ASSERT_TRUE(recent) << "the closed project is among the recent ones";
  EXPECT_EQ(recent->text(), "Sceaux castle");
  shoot("closed");
  QTest::mouseClick(recent, Qt::LeftButton);

  ASSERT_TRUE(window().currentProject());
  project = window().currentProject();
  EXPECT_EQ(treeLines(window().projectTree()), lines);
  ASSERT_EQ(project->blocks().size(), blocks);
  ASSERT_LT(outputIndex, blocks);
  MasterKernel::Block* output = project->blocks()[outputIndex].get();
  EXPECT_EQ(output->name(), outputName);
  ASSERT_TRUE(output->at());
  EXPECT_TRUE(output->at()->isCompleted());
  EXPECT_EQ(output->tiePointCount(), walk.tiePoints);
  double again[3] = {0, 0, 0};
  output->resolutions(again[0], again[1], again[2]);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(again[k], resolutions[k], 1e-9 * resolutions[k]) << k;
  // What the program finds again on its own once its pages show the items (the jobs' states from
  // the queue) is back as it was written.
  for (const auto& reconstruction : output->reconstructions()) {
    window().showProjectItem(reconstruction);
    for (const auto& production : reconstruction->productions())
      window().showProjectItem(production);
  }
  window().showProjectItem(output);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return text("block_plblMainInstruction") == "Complete photos"; }, 30000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return savedForm(*project) == saved; }, 60000));
  EXPECT_EQ(savedForm(*project), saved);
  EXPECT_FALSE(window().isModified());
  shoot("reopened");
}

// An engine the walk started ends once the queue is empty; one still running is told to stop.
void stopEngines() {
  for (pid_t engine : childEngines()) ::kill(engine, SIGTERM);
}

}  // namespace
}  // namespace lvx::master

int main(int argc, char** argv) {
  return lvx::master::testing::runWalk(argc, argv, {}, lvx::master::stopEngines);
}
