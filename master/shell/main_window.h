#pragma once

// The one top-level window of LVXMaster: it owns the open project, shows one page at a time for
// the item the user activates, carries the menus and the tool bar, receives the kernel's
// callbacks, and runs the project commands as its slots. The slots are declared in the order of
// the window's meta-object; the commands of blocks, reconstructions, productions and the pages
// join them in that order.

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "data/image_cache.h"
#include "master/pages/project/project_item_command.h"
#include "master/toolkit/main_window_services.h"

#include "master/shell/welcome_page.h"

namespace MasterKernel {
class Block;
class MasterItem;
class Production;
class Project;
class Reconstruction;
}  // namespace MasterKernel

namespace Ui {
class LVXMaster_mainWindow;
}  // namespace Ui

class QAction;
class QDockWidget;
class QTextEdit;
class QTimer;

namespace lvx::master {

class BlockUi;
class Dlg_jobQueueMonitor;
class ProductionPageHost;
class ProductionUi;
class ProjectUi;
class W_addressBar;
class W_projectTreeView;
class ReconstructionUi;
class W_workflow;

class LVXMaster_mainWindow : public QMainWindow, public MainWindowServices {
  Q_OBJECT

 public:
  explicit LVXMaster_mainWindow(QWidget* parent = nullptr);
  ~LVXMaster_mainWindow() override;

  // Opens a project file, closing the current project first (see the lifecycle commands).
  void openProject(const QString& path);
  // Asks to save a modified project and closes it; false when the user cancels or the save
  // fails.
  bool closeCurrentProject();
  // Makes the project current; the window owns it from then on.
  void setCurrentProject(MasterKernel::Project* project);
  MasterKernel::Project* currentProject() const { return project_.get(); }
  MasterKernel::MasterItem* shownItem() const { return shownItem_; }
  // The item the user last selected in the tree, the address bar or a page's list; the menus
  // enable their entries for it.
  MasterKernel::MasterItem* currentItem() const { return currentItem_; }
  // Null until the window first had no project.
  WelcomePage* welcomePage() const { return welcomePage_; }
  bool isModified() const { return modified_; }
  void updateWindowTitle();

  // Recent projects: canonical paths, most recent first, at most 10.
  const QStringList& recentProjects() const { return recentProjects_; }
  void addRecentProject(const QString& path);
  // Offers the open project's spatial reference systems that the chooser does not know yet as
  // user-defined systems.
  void registerProjectSRS();
  void pruneRecentProjects();
  void updateRecentProjectsMenu();
  // Stores the project folder and the recent list.
  void saveSettings();
  bool previewEnabled() const { return previewEnabled_; }
  // Whether the process's hidden OpenGL context works and has the capabilities the 3D views need;
  // found out on the first call (not at start, where it would delay the first showing).
  bool gpuCapable() const;
  bool projectTreeStatusDisabled() const { return projectTreeStatusDisabled_; }

  // MainWindowServices.
  int autoUpdateLockCount() const override { return autoUpdateLocks_; }
  int autoUpdateInterval() const override { return autoUpdateInterval_; }
  // Both print the new count on the standard output.
  void lockAutoUpdate() override;
  void unlockAutoUpdate() override;
  void setWorkflowEnabled(bool show, bool store) override;
  void setPreviewEnabled(bool enabled) override;
  W_workflow* workflowBanner() const { return workflow_; }
  ProductionUi* productionPage() const { return productionUi_.get(); }
  W_projectTreeView* projectTree() const { return projectTree_; }
  W_addressBar* addressBar() const { return addressBar_; }
  ProjectUi* projectPage() const { return projectUi_.get(); }
  // Null until a block is first shown.
  BlockUi* blockPage() const { return blockUi_.get(); }
  ReconstructionUi* reconstructionPage() const { return reconstructionUi_.get(); }

  // The console: the model's log lines, at most the last 1000.
  QTextEdit* console() const { return console_; }
  QDockWidget* consoleDock() const { return consoleDock_; }

  Ui::LVXMaster_mainWindow& form() { return *ui_; }

 public slots:
  // The colour equalization dialog of the reconstruction (without one, the current item's;
  // nothing for an item without a reconstruction).
  void reconstructionColorEqualization();
  void reconstructionColorEqualization(MasterKernel::Reconstruction* reconstruction);
  void showHelp();
  void showOnlineVideoTutorials();
  // The users' forum in the browser; its action is hidden from the menu.
  void showForum();
  void showAbout();
  void newProject();
  void showOpenProjectDialog();
  bool saveProject();
  void closeProject();
  // Opens the reference manager on the project, with every block loaded for its time.
  void showReferenceManager();
  void showOptions();
  void openJobQueueMonitor();
  void warnProjectChanged();
  void showProjectItem(MasterKernel::MasterItem* item);
  void openRecentProject();
  void checkSystemPrerequisities();
  // Lets the user edit the item's description; true when it was accepted (and stored, marking
  // the project modified).
  bool editProjectItemDescription(MasterKernel::MasterItem* item);
  void setCurrentProjectItem(MasterKernel::MasterItem* item);
  // Each enables its menu's entries for the current item, just before the menu shows.
  void updateBlockMenuForCurrentItem();
  void updateReconstructionMenuForCurrentItem();
  void updateProductionMenuForCurrentItem();
  // Without a production, the current item's. A cancel that fails is reported.
  bool cancelProduction(MasterKernel::Production* production = nullptr);
  // Opens the production's destination (without one, the current item's) with the desktop; a
  // destination that cannot be opened is reported.
  bool openProductionOutputDirectory(MasterKernel::Production* production = nullptr);
  void updateWorkflow();
  void closeNotification();
  // A file dialog whose answer is dropped: a check of file names in any script.
  void testUnicode();
  // Rebuilds the recent-project buttons, centres the page and shows it.
  void showWelcome();
  void centerWelcomePage();
  // Appends plain text as a new paragraph.
  void appendToConsole(const QString& text);
  // Shows or hides the console dock unless it already is so.
  void toggleConsole(bool show);
  // Runs a command the navigation asked for on one item (project_item_commands.cpp).
  void runProjectItemCommand(lvx::master::ProjectItemCommand command,
                             MasterKernel::MasterItem* item);

  // Block commands (block_commands.cpp). The twins without argument act on the block of the
  // shown item and do nothing without one.
  MasterKernel::Block* newBlock();
  // Adds the blocks of an import file chosen by the user; false when none was chosen or the
  // import failed, which is shown.
  bool importBlocks();
  bool deleteBlock();
  bool deleteBlock(MasterKernel::Block* block);
  MasterKernel::Block* cloneBlock();
  MasterKernel::Block* cloneBlock(MasterKernel::Block* block);
  // A new block that receives the AT result of the block, defined in the AT wizard; its job is
  // queued, and the local engine started when nothing would run it. Null when the wizard was
  // cancelled or the submission failed: the new block is gone then.
  MasterKernel::Block* submitNewBlockAT();
  MasterKernel::Block* submitNewBlockAT(MasterKernel::Block* block);
  bool submitAgainBlockAT();
  bool submitAgainBlockAT(MasterKernel::Block* block);
  bool cancelBlockAT();
  bool cancelBlockAT(MasterKernel::Block* block);
  // Extracts the part of the block inside a region read from a KML file into a new block; false
  // when the dialog was cancelled or the extraction failed (the project stays unmodified).
  bool extractBlock();
  bool extractBlock(MasterKernel::Block* block);
  bool loadBlock();
  bool loadBlock(MasterKernel::Block* block);
  bool unloadBlock();
  bool unloadBlock(MasterKernel::Block* block);
  void exportBlockToKML();
  void exportBlockToKML(MasterKernel::Block* block);
  void exportBlockATLogFile();
  void exportBlockATLogFile(MasterKernel::Block* block);
  // After a change of the project's structure: the tree again, the banner, the shown page.
  void refreshProject();

  // Split and XML export of blocks, reconstruction and production commands
  // (item_commands.cpp). The twins without argument act on the current item's block,
  // reconstruction or production and do nothing without one.
  bool splitBlock();
  bool splitBlock(MasterKernel::Block* block);
  void exportBlockToXML();
  void exportBlockToXML(MasterKernel::Block* block);
  MasterKernel::Reconstruction* newReconstruction();
  MasterKernel::Reconstruction* newReconstruction(MasterKernel::Block* block);
  bool deleteReconstruction();
  bool deleteReconstruction(MasterKernel::Reconstruction* reconstruction);
  MasterKernel::Reconstruction* cloneReconstruction();
  MasterKernel::Reconstruction* cloneReconstruction(MasterKernel::Reconstruction* source);
  void exportReconstructionTilingToKML();
  void exportReconstructionTilingToKML(MasterKernel::Reconstruction* reconstruction);
  // The reconstruction's tiles in the tile inspection dialog, shown without waiting; the
  // reconstruction page opens it for the reconstruction it shows.
  void reconstructionQualityControl();
  void reconstructionQualityControl(MasterKernel::Reconstruction* reconstruction);
  // The production wizard, then the submission; null (and no production left) when the wizard
  // was cancelled or the submission failed.
  MasterKernel::Production* submitNewProduction();
  MasterKernel::Production* submitNewProduction(MasterKernel::Reconstruction* reconstruction);
  bool deleteProduction();
  bool deleteProduction(MasterKernel::Production* production);

 signals:
  // A production became the current item while its reconstruction's page is shown: the page
  // selects its row.
  void productionSelectedOnShownPage(MasterKernel::Production* production);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void connectItemCommands();
  void readSettings();
  void createConsole();
  // Creates the block page and connects its requests, once: when a block is first shown, since
  // it costs the start-up more than any other page (block_page_actions.cpp).
  void createBlockPage();
  // The photo cache works for the open project: reduced versions in its "previews" folder.
  void resetPhotoCache(MasterKernel::Project* project);
  // Queues the thumbnails of the block's photos, once per block shown; the previous block's
  // request is cancelled.
  void cachePhotoThumbnails(MasterKernel::Block* block);
  void cancelPhotoThumbnails();
  // The block of the shown item, or null.
  MasterKernel::Block* shownBlock() const;
  // The block of the current item, which the block menu and the commands without argument act
  // on, or null.
  MasterKernel::Block* currentBlock() const;
  // The block menu's actions to the block commands.
  void connectBlockCommands();
  // The item the commands' twins act on: the current item, else the shown one.
  MasterKernel::MasterItem* commandItem() const;
  void connectCreationCommands();
  static void onKernelLog(std::uint32_t level, const char* text, void* window);
  static bool onKernelSaveRequest(void* window);
  static void onKernelProgressBegin(std::int32_t maximum, const char* title, void* user);
  static bool onKernelProgressStep(std::int32_t value, void* user);
  static void onKernelProgressEnd(void* user);
  static void onKernelProjectChanged(void* window);

  std::unique_ptr<Ui::LVXMaster_mainWindow> ui_;
  std::unique_ptr<MasterKernel::Project> project_;
  bool modified_ = false;
  MasterKernel::MasterItem* shownItem_ = nullptr;
  MasterKernel::MasterItem* currentItem_ = nullptr;
  WelcomePage* welcomePage_ = nullptr;
  W_workflow* workflow_ = nullptr;
  W_projectTreeView* projectTree_ = nullptr;
  W_addressBar* addressBar_ = nullptr;
  std::unique_ptr<ProjectUi> projectUi_;
  std::unique_ptr<ProductionPageHost> productionHost_;
  std::unique_ptr<ProductionUi> productionUi_;
  std::unique_ptr<BlockUi> blockUi_;
  std::unique_ptr<ReconstructionUi> reconstructionUi_;
  Dlg_jobQueueMonitor* jobQueueMonitor_ = nullptr;  // made on first use
  QStringList recentProjects_;
  QList<QAction*> recentActions_;
  MasterKernel::Block* thumbnailBlock_ = nullptr;
  std::vector<KVT::ImageRequest> thumbnails_;  // read by the cache's workers until cancelled
  KVT::ImageBatchHandle thumbnailBatch_ = 0;
  QTextEdit* console_ = nullptr;
  QDockWidget* consoleDock_ = nullptr;
  bool previewEnabled_ = true;
  int autoUpdateInterval_ = 1000;
  bool projectTreeStatusDisabled_ = false;
  mutable std::optional<bool> gpuCapable_;
  int autoUpdateLocks_ = 0;
};

}  // namespace lvx::master
