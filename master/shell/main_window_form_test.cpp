// The main window's form on its own, applied to a plain window: the actions, menus and tool bar,
// the four item pages with the objects the page objects reach, the initial indices and the
// keyboard focus chain.

#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolBar>

#include <vector>

#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "ui_LVXMaster_mainWindow.h"

namespace lvx::master {
namespace {

using lvx::testing::saveScreenshot;

// Checks the generated form by reading it back through Qt: objects by name, properties by string,
// and the order of menus, tabs and focus. The framework builds a new fixture for each test, and
// SetUp fills its bare window through setupUi, so a test may switch pages, retranslate or show the
// window without affecting the next one. Objects are reached either through the form's pointers or
// by name with find, which also shows that the names are set. Most expectations sit in tables
// whose rows name the object, so a change in the form needs the matching row changed.
class MainWindowForm : public lvx::testing::GuiTest {
 protected:
  // Googletest calls only the most derived SetUp, so the base version has to be called by hand. It
  // goes first, so that whatever the base prepares is in place before the form creates its
  // widgets.
  void SetUp() override {
    GuiTest::SetUp();
    // setupUi creates the actions and widgets below the window and stores plain pointers to them
    // in the form. Before this call those pointers must not be used.
    form.setupUi(&window);
  }

  // With the default argument, an object of whatever class is found. A narrower T makes the class
  // part of the search, so a name carried by an object of another class gives null just as a
  // missing name does.
  template <class T = QObject>
  T* find(const char* name) {
    // findChild searches the whole tree below the window but never returns the window itself, so a
    // test about the window has to use the member directly.
    return window.findChild<T*>(QString::fromLatin1(name));
  }

  // This is built with the fixture, before SetUp runs. Qt allows no widget without an application
  // object, so one must exist by the time the fixture is constructed. The window owns the objects
  // that the form points to.
  QMainWindow window;
  // It holds pointers and owns nothing. Being declared after the window, it is destroyed first, so
  // its pointers never outlive the widgets they refer to.
  Ui::LVXMaster_mainWindow form;
};

// The entries of a menu or tool bar: action or submenu names, "-" for a separator.
QStringList entries(const QList<QAction*>& actions) {
  // Order and repetition are kept, because the callers compare whole lists: an entry moved by one
  // place, or a separator lost, makes the comparison fail.
  QStringList names;
  for (QAction* action : actions) {
    // A submenu appears in the list through an action, but the name that the tests want is the one
    // of the QMenu behind it. So "Open recent" is listed as menuOpenRecentProjects, and its own
    // entries are not expanded here; they have a row of their own in the menu test.
    if (action->isSeparator())
      names << "-";
    else if (action->menu())
      names << action->menu()->objectName();
    else
      names << action->objectName();
  }
  return names;
}

TEST_F(MainWindowForm, ActionsCarryTheirTextsShortcutsIconsAndTips) {
  // An empty shortcut means that the action must have none. The icon field says only whether there
  // is a picture, not which one.
  struct Row {
    const char* name;
    const char* text;
    const char* shortcut;
    bool icon;
    const char* toolTip;  // null: the text's default tip
  };
  // The order of the rows is itself an expectation: it is the order in which the form creates the
  // actions. A row for a new action belongs where the form creates that action, not at the end by
  // habit.
  const std::vector<Row> rows = {
      {"actionNewProject", "New project...", "Ctrl+N", true, nullptr},
      {"actionOpenProject", "Open...", "Ctrl+O", true, "Open project"},
      {"actionCloseProject", "Close", "", false, nullptr},
      {"actionQuit", "Quit", "", false, nullptr},
      {"actionProject1_lvp", "project1.lvp", "", false, "project1.lvp"},
      {"actionProject2_lvp", "project2.lvp", "", false, "project2.lvp"},
      {"actionOptions", "Options...", "", false, nullptr},
      {"actionAbout", "About...", "", false, nullptr},
      {"actionHelp", "User manual...", "F1", true, nullptr},
      {"actionJobQueueMonitor", "Job queue monitor...", "Ctrl+M", true, nullptr},
      {"actionSaveProject", "Save", "Ctrl+S", true, "Save project"},
      {"actionTestUnicode", "Test unicode...", "Ctrl+T", false, nullptr},
      {"actionConsole", "Console", "", false, nullptr},
      {"actionNewBlock", "New block", "", false, nullptr},
      {"actionImportBlocks", "Import blocks...", "", false, nullptr},
      {"actionCloneBlock", "Clone", "", false, nullptr},
      {"actionDeleteBlock", "Delete", "", false, nullptr},
      {"actionSubmitAT", "Submit aerotriangulation...", "", false, nullptr},
      {"actionSplitBlock", "Split...", "", false, nullptr},
      {"actionExtractBlock", "Extract...", "", false, nullptr},
      {"actionUnloadBlock", "Unload", "", false, nullptr},
      {"actionNewReconstruction", "New reconstruction", "", false, nullptr},
      {"actionCloneReconstruction", "Clone", "", false, nullptr},
      {"actionDeleteReconstruction", "Delete", "", false, nullptr},
      {"actionSubmitNewProduction", "Submit new production...", "", false, nullptr},
      {"actionResubmitProduction", "Resubmit", "", false, nullptr},
      {"actionSubmitProductionUpdate", "Submit update", "", false, nullptr},
      {"actionCancelProduction", "Cancel", "", false, nullptr},
      {"actionResetProduction", "Reset", "", false, nullptr},
      {"actionDeleteProduction", "Delete", "", false, nullptr},
      {"actionCancelAT", "Cancel", "", false, nullptr},
      {"actionSubmitAgainAT", "Resubmit", "", false, nullptr},
      {"actionLoadBlock", "Load", "", false, nullptr},
      {"actionExportBlockToXML", "Export to XML...", "", false, nullptr},
      {"actionExportBlockToKML", "Export to KML...", "", false, nullptr},
      {"actionExportReconstructionTilingToKML", "Export tiling to KML...", "", false, nullptr},
      {"actionOnlineVideoTutorials", "Online video tutorials...", "", false, nullptr},
      {"actionReconstructionQualityControl", "Quality control...", "", false, nullptr},
      {"actionProjectReferenceManager", "Reference manager...", "", false, nullptr},
      {"actionReconstructionColorEqualization", "Inter-tile color equalization...", "", false,
       nullptr},
      {"actionExportBlockATLogFile", "Export log file for technical support...", "", false,
       nullptr},
      {"actionForum", "Forum...", "", false, nullptr},
  };
  // The list of expected names is built from the same table, so if an action vanished from the
  // form and its row was dropped with it, the two lists would still agree. The fixed count catches
  // that, and it has to be changed together with the table.
  ASSERT_EQ(rows.size(), 42u);

  // Exactly these actions, created in this order, all children of the window.
  QStringList created;
  // Only direct children are visited, in the order in which they were added to the window, which
  // gives the creation order. An action parented to a menu or to the tool bar would be missing
  // from the list and fail the comparison. Actions without a name are passed over.
  for (QObject* child : window.children())
    if (auto* action = qobject_cast<QAction*>(child); action && !action->objectName().isEmpty()) {
      created << action->objectName();
    }
  QStringList expected;
  for (const Row& row : rows) expected << row.name;
  // This does not stop the test on failure, so the checks of the single rows still run and show
  // what else differs.
  EXPECT_EQ(created, expected);

  for (const Row& row : rows) {
    // The checks in the loop don't mention the action, so the trace adds its name to each failure
    // message.
    SCOPED_TRACE(row.name);
    auto* action = find<QAction>(row.name);
    // The pointer is used right below, so a missing action ends the test here instead of crashing
    // it.
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), row.text);
    // An empty string gives an empty key sequence, so rows without a shortcut are checked as well.
    // This reads what is stored in the action: Qt reacts to the keys only once the action has been
    // added to a widget, which the form does not do for actionTestUnicode and its Ctrl+T.
    EXPECT_EQ(action->shortcut(), QKeySequence(row.shortcut));
    EXPECT_EQ(!action->icon().isNull(), row.icon);
    // Rows with a null tip skip this check. Without a tip of its own, a QAction derives one from
    // its text and drops the dots: "Open..." would give "Open". The form sets "Open project"
    // instead, and such an explicit tip is what gets compared.
    if (row.toolTip) {
      EXPECT_EQ(action->toolTip(), row.toolTip);
    }
  }
}

TEST_F(MainWindowForm, MenusAndToolBarListTheirEntriesInOrder) {
  // Every entry of the menu bar is a submenu, so entries returns the menus' names here. The
  // submenus nested in them, such as menuExport, do not show up at this level.
  EXPECT_EQ(entries(form.menubar->actions()),
            QStringList({"menuFile", "menuBlock", "menuReconstruction", "menuProduction",
                         "menuTools", "menuHelp"}));
  // The menus are taken from the form's pointers rather than looked up by name; their names are
  // still checked where they appear as entries of their parent menu or of the menu bar.
  struct Row {
    QMenu* menu;
    const char* title;
    QStringList entries;
  };
  // Nested menus have rows beside the top ones, since entries stops at a submenu's name. The two
  // menus titled "Export" are different objects: one exports a block, the other the tiling of a
  // reconstruction.
  const std::vector<Row> menus = {
      {form.menuFile,
       "Project",
       {"actionNewProject", "actionOpenProject", "menuOpenRecentProjects", "-", "actionSaveProject",
        "-", "actionProjectReferenceManager", "-", "actionCloseProject", "-", "actionQuit"}},
      {form.menuOpenRecentProjects, "Open recent", {"actionProject1_lvp", "actionProject2_lvp"}},
      {form.menuBlock,
       "Block",
       {"actionNewBlock", "-", "actionImportBlocks", "-", "menuAerotriangulation", "-",
        "actionSplitBlock", "actionExtractBlock", "-", "menuExport", "-", "actionCloneBlock",
        "actionDeleteBlock", "-", "actionLoadBlock", "actionUnloadBlock"}},
      {form.menuAerotriangulation,
       "Aerotriangulation",
       {"actionSubmitAT", "-", "actionSubmitAgainAT", "actionCancelAT"}},
      {form.menuExport,
       "Export",
       {"actionExportBlockToXML", "actionExportBlockToKML", "-", "actionExportBlockATLogFile"}},
      {form.menuReconstruction,
       "Reconstruction",
       {"actionNewReconstruction", "-", "actionReconstructionColorEqualization", "-",
        "actionReconstructionQualityControl", "-", "menuReconstructionExport", "-",
        "actionCloneReconstruction", "actionDeleteReconstruction"}},
      {form.menuReconstructionExport, "Export", {"actionExportReconstructionTilingToKML"}},
      {form.menuProduction,
       "Production",
       {"actionSubmitNewProduction", "-", "actionResubmitProduction",
        "actionSubmitProductionUpdate", "actionCancelProduction", "-", "actionDeleteProduction"}},
      {form.menuTools,
       "Tools",
       {"actionJobQueueMonitor", "-", "actionConsole", "-", "actionOptions"}},
      {form.menuHelp,
       "Help",
       {"actionHelp", "actionOnlineVideoTutorials", "actionForum", "-", "actionAbout"}},
  };
  // The search goes through all levels, so the six menus of the bar and the four nested ones are
  // counted. The ten rows above cover them; a menu added to the form without a row would pass the
  // loop below but fail here.
  EXPECT_EQ(window.findChildren<QMenu*>().size(), 10);
  for (const Row& row : menus) {
    SCOPED_TRACE(row.title);
    // The title is what the user reads and differs from the object name in places: menuFile is
    // shown as "Project".
    EXPECT_EQ(row.menu->title(), row.title);
    EXPECT_EQ(entries(row.menu->actions()), row.entries);
  }
  // Two actions belong to no menu and no tool bar.
  for (QAction* loose : {form.actionTestUnicode, form.actionResetProduction})
    EXPECT_TRUE(loose->associatedWidgets().isEmpty()) << loose->objectName().toStdString();

  // These are the same QAction objects as in the Project and Tools menus, not copies. Enabling or
  // disabling one of them therefore changes the button and the menu entry together.
  EXPECT_EQ(entries(form.toolBar->actions()),
            QStringList({"actionNewProject", "actionOpenProject", "actionSaveProject", "-",
                         "actionJobQueueMonitor"}));
  EXPECT_FALSE(form.toolBar->isMovable());
  // The area is known to the window only for a tool bar that was really added to it, so this also
  // tells an added tool bar from one that merely has the window as its parent.
  EXPECT_EQ(window.toolBarArea(form.toolBar), Qt::TopToolBarArea);
  // Although no title is painted on a fixed tool bar, Qt uses this text for the entry of the bar
  // in the window's context menu.
  EXPECT_EQ(form.toolBar->windowTitle(), "toolBar");
}

// The page objects find these widgets by name or through the form's pointers, so renaming one or
// changing its class reaches beyond the form. The test also fixes the order of the pages and tabs,
// and that the places reserved for other widgets are still empty.
TEST_F(MainWindowForm, ObjectsHaveTheirClasses) {
  struct Row {
    // The exact class as the meta-object reports it, not a base class.
    const char* name;
    const char* className;
  };
  // The objects the main window and the page objects reach, page by page.
  const std::vector<Row> rows = {
      {"centralwidget", "QWidget"},
      {"pFrameNotification", "QFrame"},
      {"notification_plblIcon", "QLabel"},
      {"notification_plblMessage", "QLabel"},
      {"notification_ppbClose", "QPushButton"},
      {"pProjectFrame", "QFrame"},
      {"pFrameWorkflow", "QFrame"},
      {"pFrameAddressBar", "QFrame"},
      {"pFrameAddressBarPreview", "QFrame"},
      {"pMainSplitter", "QSplitter"},
      {"pFrameProjectTreeView", "QFrame"},
      {"pProjectTreeViewPreview", "QTreeWidget"},
      {"pStackedWidgetContent", "QStackedWidget"},
      {"statusbar", "QStatusBar"},
      {"toolBar", "QToolBar"},
      // Project page.
      {"pPageProject", "QWidget"},
      {"project_pFrameHeader", "QFrame"},
      {"project_plblHeaderTitle", "QLabel"},
      {"project_plblDescription", "QLabel"},
      {"project_ppbEditDescription", "QPushButton"},
      {"project_plblHeaderHelp", "QLabel"},
      {"project_pFrameContents", "QFrame"},
      {"project_pTabWidget", "QTabWidget"},
      {"project_tabGeneral", "QWidget"},
      {"project_plblOpenDirectoryCmd", "QLabel"},
      {"project_pFrameDashboard", "QFrame"},
      {"project_pFrameWarningUNC", "QFrame"},
      {"project_plblIcon", "QLabel"},
      {"project_plblMainInstruction", "QLabel"},
      {"project_plblReport", "QLabel"},
      {"pLblBlocksHeader", "QLabel"},
      {"project_pFrameBlocks", "QFrame"},
      {"project_pListWidgetBlocks", "QListWidget"},
      {"project_pFrameNewBlock", "QFrame"},
      {"project_ppbNewBlock", "QPushButton"},
      {"project_pFrameImportBlocks", "QFrame"},
      {"project_ppbImportBlocks", "QPushButton"},
      {"project_pFrameSplitBlock", "QFrame"},
      {"project_ppbSplitBlock", "QPushButton"},
      {"project_pFrameExtractBlock", "QFrame"},
      {"project_ppbExtractBlock", "QPushButton"},
      {"project_pSplitExtractSeparator", "QFrame"},
      {"project_pFrameDeleteBlock", "QFrame"},
      {"project_ppbDeleteBlock", "QPushButton"},
      {"project_tabOptions", "QWidget"},
      {"groupBox", "QGroupBox"},
      {"pFrameControlPointsWarning", "QFrame"},
      {"plblUNCInformation", "QLabel"},
      {"project_pckWarnNonUNCPath", "QCheckBox"},
      {"project_pFrameProjectFileProxyUNCPath", "QFrame"},
      {"project_pckProjectFileProxyUNCPath", "QCheckBox"},
      {"project_pleProjectFileProxyUNCPath", "QLineEdit"},
      {"project_ppbBrowseProjectFileProxyUNCPath", "QPushButton"},
      {"project_pFrameProjectFileProxyUNCPathWarning", "QFrame"},
      {"project_plblProjectFileProxyUNCPathWarning", "QLabel"},
      {"project_pgbJobQueue", "QGroupBox"},
      {"pFrameControlPointsWarning_3", "QFrame"},
      {"plblJobQueueInformation", "QLabel"},
      {"label", "QLabel"},
      {"project_pleJobQueuePath", "QLineEdit"},
      {"project_ppbBrowseJobQueuePath", "QPushButton"},
      {"project_pFrameJobQueueUNCWarning", "QFrame"},
      {"label_3", "QLabel"},
      {"plblControlPointsWarning_4", "QLabel"},
      // Block page.
      {"pPageBlock", "QWidget"},
      {"frameBlockPropetries", "QFrame"},
      {"block_plblHeaderTitle", "QLabel"},
      {"block_plblDescription", "QLabel"},
      {"block_ppbEditDescription", "QPushButton"},
      {"block_plblHeaderHelp", "QLabel"},
      {"block_pFrameBlockContents", "QFrame"},
      {"block_pTabWidget", "QTabWidget"},
      {"block_tabGeneral", "QWidget"},
      {"pStackedWidgetBlock", "QStackedWidget"},
      {"pPageUnsubmitted", "QWidget"},
      {"pPageAT", "QWidget"},
      {"block_lblATStatusIcon", "QLabel"},
      {"block_plblATRunningMainInstruction", "QLabel"},
      {"block_plblATRunning", "QLabel"},
      {"block_pATProgressBar", "QProgressBar"},
      {"block_plblATRunningReport", "QLabel"},
      {"block_plblATRunningCmd", "QLabel"},
      {"block_plblATPropertiesCol1", "QLabel"},
      {"block_plblATPropertiesCol2", "QLabel"},
      {"block_pFrameCancelAT", "QFrame"},
      {"block_ppbCancelAT", "QPushButton"},
      {"block_pFrameSubmitAgainAT", "QFrame"},
      {"block_ppbSubmitAgainAT", "QPushButton"},
      {"block_pFrameResetAT", "QFrame"},
      {"block_ppbResetAT", "QPushButton"},
      {"pPageOrientation", "QWidget"},
      {"frame_20", "QFrame"},
      {"block_plblIcon", "QLabel"},
      {"block_pFrameDashboardContents", "QFrame"},
      {"block_plblMainInstruction", "QLabel"},
      {"block_plblInfo", "QLabel"},
      {"block_pFrameReport", "QFrame"},
      {"block_plblReport", "QLabel"},
      {"block_pFrameSubmitAT", "QFrame"},
      {"block_ppbSubmitAT", "QPushButton"},
      {"block_plblPropertiesCol1", "QLabel"},
      {"block_plblPropertiesCol2", "QLabel"},
      {"label_13", "QLabel"},
      {"block_pFrameReconstruction", "QFrame"},
      {"block_pListWidgetReconstructions", "QListWidget"},
      {"block_pFrameNewReconstruction", "QFrame"},
      {"block_ppbNewReconstruction", "QPushButton"},
      {"block_pFrameDeleteReconstruction", "QFrame"},
      {"block_ppbDeleteReconstruction", "QPushButton"},
      {"block_tabPhotos", "QWidget"},
      {"block_tabControlPoints", "QWidget"},
      {"groupBox_2", "QGroupBox"},
      {"block_plblControlPointsInfo", "QLabel"},
      {"block_ppbEditControlPoints", "QPushButton"},
      {"block_plblExportControlPoints", "QLabel"},
      {"block_pFrameControlPointsWarning", "QFrame"},
      {"block_plblControlPointsWarning", "QLabel"},
      {"block_tabTiePoints", "QWidget"},
      {"groupBox_3", "QGroupBox"},
      {"block_plblTiePointsInfo", "QLabel"},
      {"block_tab3dView", "QWidget"},
      {"block_pFrame3dView", "QFrame"},
      // Reconstruction page.
      {"pPageReconstruction", "QWidget"},
      {"frameReconstructionProperties", "QFrame"},
      {"reconstruction_plblHeaderTitle", "QLabel"},
      {"reconstruction_plblDescription", "QLabel"},
      {"reconstruction_ppbEditDescription", "QPushButton"},
      {"reconstruction_plblHeaderHelp", "QLabel"},
      {"reconstruction_pFrameTab", "QFrame"},
      {"reconstruction_pTabWidget", "QTabWidget"},
      {"reconstruction_pTabGeneral", "QWidget"},
      {"reconstruction_plblIcon", "QLabel"},
      {"reconstruction_plblMainInstruction", "QLabel"},
      {"reconstruction_plblInfo", "QLabel"},
      {"reconstruction_pFrameReport", "QFrame"},
      {"reconstruction_plblReport", "QLabel"},
      {"frame_64", "QFrame"},
      {"reconstruction_plblPropertiesCol1", "QLabel"},
      {"reconstruction_plblPropertiesCol2", "QLabel"},
      {"label_17", "QLabel"},
      {"reconstruction_pTableViewProductions", "QTableView"},
      {"reconstruction_pFrameNewProduction", "QFrame"},
      {"reconstruction_ppbNewProduction", "QPushButton"},
      {"reconstruction_pFrameDeleteProduction", "QFrame"},
      {"reconstruction_ppbDeleteProduction", "QPushButton"},
      {"reconstruction_pTabSpatialFramework", "QWidget"},
      {"pSplitterSpatialFramework", "QSplitter"},
      {"reconstruction_pgbSRS", "QGroupBox"},
      {"label_9", "QLabel"},
      {"reconstruction_pFrameSRS", "QFrame"},
      {"reconstruction_pgbROI", "QGroupBox"},
      {"plblROI", "QLabel"},
      {"pgbBoundingBox", "QFrame"},
      {"reconstruction_plblROIX", "QLabel"},
      {"reconstruction_plblROIY", "QLabel"},
      {"reconstruction_plblROIZ", "QLabel"},
      {"label_11", "QLabel"},
      {"label_12", "QLabel"},
      {"label_15", "QLabel"},
      {"label_16", "QLabel"},
      {"label_18", "QLabel"},
      {"label_19", "QLabel"},
      {"reconstruction_pleROIXmin", "QLineEdit"},
      {"reconstruction_pleROIXmax", "QLineEdit"},
      {"reconstruction_pleROIYmin", "QLineEdit"},
      {"reconstruction_pleROIYmax", "QLineEdit"},
      {"reconstruction_pleROIZmin", "QLineEdit"},
      {"reconstruction_pleROIZmax", "QLineEdit"},
      {"reconstruction_plblROIDimensions", "QLabel"},
      {"reconstruction_ppbImportROIFromKML", "QPushButton"},
      {"reconstruction_ppbRestoreROI", "QPushButton"},
      {"reconstruction_pgbTiling", "QGroupBox"},
      {"reconstruction_plblTilingConstraint", "QLabel"},
      {"reconstruction_pFrameTilingMode", "QFrame"},
      {"label_23", "QLabel"},
      {"reconstruction_pcbTilingMode", "QComboBox"},
      {"reconstruction_plblTilingModeInfo", "QLabel"},
      {"reconstruction_pgbTilingOptions", "QGroupBox"},
      {"reconstruction_pFrameTileSize", "QFrame"},
      {"label_22", "QLabel"},
      {"reconstruction_pleTileSize", "QLineEdit"},
      {"reconstruction_plblTileSizeUnit", "QLabel"},
      {"reconstruction_pplblTileSizeInfo", "QLabel"},
      {"reconstruction_pckDiscardEmptyTiles", "QCheckBox"},
      {"reconstruction_pblbAdvancedTilingOptions", "QLabel"},
      {"reconstruction_pgbTilingPreview", "QGroupBox"},
      {"reconstruction_pblbTilingPreview", "QLabel"},
      {"reconstruction_pFrame3dView", "QFrame"},
      {"reconstruction_pTabReconstructionConstraints", "QWidget"},
      {"reconstruction_pTreeViewConstraints", "QTreeView"},
      {"reconstruction_pFrameAddConstraintFromKML", "QFrame"},
      {"reconstruction_ppbAddConstraintFromKML", "QPushButton"},
      {"reconstruction_pFrameImportConstraint_2", "QFrame"},
      {"reconstruction_ppbAddConstraintFromOBJ", "QPushButton"},
      {"reconstruction_pFrameRemoveConstraint", "QFrame"},
      {"reconstruction_ppbDeleteConstraint", "QPushButton"},
      {"reconstruction_pTabReference3dModel", "QWidget"},
      {"reconstructionReference3DModel_pStackedWidget", "QStackedWidget"},
      {"reconstructionReference3DModel_pPageNormal", "QWidget"},
      {"reconstruction_pTableViewInternalTiles", "QTableView"},
      {"reconstruction_plblInternalTilesInfo", "QLabel"},
      {"reconstruction_pFrameImportRetouches", "QFrame"},
      {"reconstruction_ppbImportRetouches", "QPushButton"},
      {"reconstruction_pFrameReset", "QFrame"},
      {"reconstruction_ppbReset", "QPushButton"},
      {"reconstruction_pFrameQualityControl", "QFrame"},
      {"reconstruction_ppbQualityControl", "QPushButton"},
      {"reconstruction_pTabSettings", "QWidget"},
      {"label_57", "QLabel"},
      {"reconstruction_pcbPreset", "QComboBox"},
      {"reconstruction_pgbPreset", "QGroupBox"},
      {"label_2", "QLabel"},
      {"reconstruction_pcbGeometricPrecision", "QComboBox"},
      {"reconstruction_plblGeometricPrecisionInfo", "QLabel"},
      {"label_4", "QLabel"},
      {"reconstruction_pcbSelectionOfMatchingPairs", "QComboBox"},
      {"label_5", "QLabel"},
      {"label_10", "QLabel"},
      {"reconstruction_pcbHoleFillingMode", "QComboBox"},
      {"label_8", "QLabel"},
      {"reconstruction_pFrameAdvancedSettingsArea", "QFrame"},
      {"reconstruction_pFrameAdvancedSettings", "QFrame"},
      {"reconstruction_ppbRemoveAdvancedSettings", "QPushButton"},
      {"reconstruction_plblAdvancedSettingsIcon", "QLabel"},
      {"reconstruction_plblAdvancedSettingsName", "QLabel"},
      {"reconstruction_plblAdvancedSettingsSummary", "QLabel"},
      {"reconstruction_ppbLoadPreset", "QPushButton"},
      {"reconstruction_ppbSavePreset", "QPushButton"},
      // Production page.
      {"pPageProduction", "QWidget"},
      {"frameReconstructionProperties_2", "QFrame"},
      {"production_plblHeaderTitle", "QLabel"},
      {"production_plblDescription", "QLabel"},
      {"production_ppbEditDescription", "QPushButton"},
      {"production_plblHeaderHelp", "QLabel"},
      {"production_pTabWidget", "QTabWidget"},
      {"production_tabGeneral", "QWidget"},
      {"production_lblStatusIcon", "QLabel"},
      {"production_plblProcessMainInstruction", "QLabel"},
      {"production_plblProcess", "QLabel"},
      {"production_pProcessProgressBar", "QProgressBar"},
      {"production_plblProcessReport", "QLabel"},
      {"production_plblProcessCmd", "QLabel"},
      {"production_plblPropertiesCol1", "QLabel"},
      {"production_plblPropertiesCol2", "QLabel"},
      {"production_pFrameResubmitProduction", "QFrame"},
      {"production_ppbResubmitProduction", "QPushButton"},
      {"production_pFrameSubmitUpdate", "QFrame"},
      {"production_ppbSubmitUpdate", "QPushButton"},
      {"production_pFrameCancelProduction", "QFrame"},
      {"production_ppbCancelProduction", "QPushButton"},
      {"production_lblCancelProcessing", "QLabel"},
      {"production_ppbViewJobs", "QPushButton"},
      {"production_pStackedWidgetTiles", "QStackedWidget"},
      {"pageTiles", "QWidget"},
      {"production_pTableViewJobs", "QTableView"},
      {"pageEmpty", "QWidget"},
      {"production_tabProperties", "QWidget"},
      {"production_pTextEditProperties", "QTextEdit"},
  };
  for (const Row& row : rows) {
    // All objects with the name are collected, where findChild would silently take the first. A
    // name used twice, which makes a lookup by name ambiguous, thus shows up as a size of 2.
    const QList<QObject*> found = window.findChildren<QObject*>(row.name);
    // A failure ends the test, because the first element is read next and an empty list has none.
    ASSERT_EQ(found.size(), 1) << row.name;
    // The comparison is by class name, so a derived class does not pass: a QLabel is a QFrame to
    // C++, yet it would fail a row that asks for "QFrame". The strings are compared by content,
    // since comparing the two char pointers would say nothing about the text.
    EXPECT_STREQ(found[0]->metaObject()->className(), row.className) << row.name;
  }
  // The pages are the stack's, in order; each page's tabs in order.
  ASSERT_EQ(form.pStackedWidgetContent->count(), 4);
  // The index follows the hierarchy from project through block and reconstruction to production.
  // Inserting a page in the middle would shift the later indices for any code that selects a page
  // by number.
  EXPECT_EQ(form.pStackedWidgetContent->widget(0), form.pPageProject);
  EXPECT_EQ(form.pStackedWidgetContent->widget(1), form.pPageBlock);
  EXPECT_EQ(form.pStackedWidgetContent->widget(2), form.pPageReconstruction);
  EXPECT_EQ(form.pStackedWidgetContent->widget(3), form.pPageProduction);
  // Joins each page's object name with its label, in index order. A pair such as
  // "block_tabPhotos=Photos" therefore fails when the tabs change places, when a label changes, or
  // when a label ends up on the wrong page.
  const auto tabs = [](QTabWidget* widget) {
    QStringList titles;
    for (int i = 0; i < widget->count(); ++i)
      titles << widget->widget(i)->objectName() + "=" + widget->tabText(i);
    return titles;
  };
  EXPECT_EQ(tabs(form.project_pTabWidget),
            QStringList({"project_tabGeneral=General", "project_tabOptions=Options"}));
  EXPECT_EQ(tabs(form.block_pTabWidget),
            QStringList({"block_tabGeneral=General", "block_tabPhotos=Photos",
                         "block_tabControlPoints=Control points", "block_tabTiePoints=Tie points",
                         "block_tab3dView=3D view"}));
  EXPECT_EQ(tabs(form.reconstruction_pTabWidget),
            QStringList({"reconstruction_pTabGeneral=General",
                         "reconstruction_pTabSpatialFramework=Spatial framework",
                         "reconstruction_pTabReconstructionConstraints=Reconstruction constraints",
                         "reconstruction_pTabReference3dModel=Reference 3D model",
                         "reconstruction_pTabSettings=Processing settings"}));
  EXPECT_EQ(tabs(form.production_pTabWidget),
            QStringList({"production_tabGeneral=General", "production_tabProperties=Properties"}));
  // The empty slots that other widgets fill later hold nothing yet.
  EXPECT_EQ(form.block_tabPhotos->layout(), nullptr);
  for (QWidget* slot :
       {form.block_pFrame3dView, form.reconstruction_pFrame3dView, form.reconstruction_pFrameSRS}) {
    // Qt does not replace the layout of a widget that already has one: it warns and keeps the old
    // one. Code that later puts a view or a chooser into such a frame can install its own layout
    // only while this is null.
    EXPECT_EQ(slot->layout(), nullptr) << slot->objectName().toStdString();
    // The search covers all levels, so a placeholder left in the frame would be found even without
    // a layout. It would otherwise lie under or beside the widget that is put in later.
    EXPECT_TRUE(slot->findChildren<QWidget*>().isEmpty()) << slot->objectName().toStdString();
  }
}

TEST_F(MainWindowForm, KeyPropertiesOfThePages) {
  // Properties are read by their string names, which lets one table cover widgets of many classes
  // and also the dynamic property customStyle, for which QWidget has no getter.
  struct Row {
    const char* name;
    const char* property;
    QVariant value;
  };
  // Enumerations are written as int, and plain text becomes a QString inside the QVariant. The two
  // progress formats differ in meaning: "%v%" prints the value itself, so 40 of at most 100 reads
  // "40%", while "%p%" prints the completed share, so 50 in a range from 0 to 200 reads "25%". The
  // first form gives a true percentage only because the maximum is 100.
  const std::vector<Row> rows = {
      {"LVXMaster_mainWindow", "size", QSize(1196, 929)},
      {"LVXMaster_mainWindow", "windowTitle", "Lumivox Master [project1.lvp*]"},
      {"pFrameNotification", "customStyle", "HelpFrame"},
      {"pFrameNotification", "maximumHeight", 26},
      {"notification_ppbClose", "flat", true},
      {"notification_ppbClose", "toolTip", "Close"},
      {"notification_plblMessage", "openExternalLinks", true},
      {"pFrameWorkflow", "maximumHeight", 24},
      {"project_pFrameHeader", "customStyle", "CategoryHeader"},
      {"project_plblHeaderTitle", "customStyle", "CategoryHeaderTitle"},
      {"project_plblDescription", "customStyle", "CategoryHeaderHelp"},
      {"project_ppbEditDescription", "toolTip", "Edit description"},
      {"project_ppbEditDescription", "flat", true},
      {"project_plblHeaderHelp", "customStyle", "CategoryHeaderHelp"},
      {"project_plblOpenDirectoryCmd", "text",
       "<a href=\"CMD_OPEN_PROJECT_DIR\"><span style=\" text-decoration: underline; "
       "color:#0000ff;\">Open project directory...</span></a>"},
      {"project_pFrameWarningUNC", "customStyle", "Dashboard"},
      {"project_pFrameWarningUNC", "minimumWidth", 200},
      {"project_plblMainInstruction", "customStyle", "MainInstruction"},
      {"project_plblReport", "wordWrap", true},
      {"pLblBlocksHeader", "customStyle", "SubCategoryHeader"},
      {"pLblBlocksHeader", "text", "Blocks"},
      {"project_pListWidgetBlocks", "viewMode", int(QListView::IconMode)},
      {"project_ppbNewBlock", "text", "New block"},
      {"project_ppbImportBlocks", "text", "Import blocks..."},
      {"project_ppbSplitBlock", "text", "Split block..."},
      {"project_ppbExtractBlock", "text", "Extract block..."},
      {"project_ppbDeleteBlock", "text", "Delete block"},
      {"groupBox", "title", "UNC paths"},
      {"pFrameControlPointsWarning", "customStyle", "HelpFrame"},
      {"project_pckWarnNonUNCPath", "text",
       "Warn when a non-UNC path is used (advised when using a computer cluster)"},
      {"project_pckProjectFileProxyUNCPath", "text", "Use proxy UNC path for the project file:"},
      {"project_ppbBrowseProjectFileProxyUNCPath", "text", "..."},
      {"project_plblProjectFileProxyUNCPathWarning", "text",
       "Warning: The specified path is not a UNC path."},
      {"project_pgbJobQueue", "title", "Job queue"},
      {"label", "text", "Job queue directory:"},
      {"label_3", "text", "Warning: The specified job queue path is not a UNC path. "},
      {"plblControlPointsWarning_4", "text",
       "Job submissions may fail when the project is opened from another computer."},
      {"block_pATProgressBar", "maximum", 100},
      {"block_pATProgressBar", "format", "%v%"},
      {"block_ppbCancelAT", "text", "Cancel"},
      {"block_ppbSubmitAgainAT", "text", "Resubmit"},
      {"block_ppbResetAT", "text", "Remove block"},
      {"block_ppbSubmitAT", "text", "Submit aerotriangulation..."},
      {"frame_20", "customStyle", "Dashboard"},
      {"frame_20", "minimumWidth", 200},
      {"block_plblPropertiesCol1", "textFormat", int(Qt::PlainText)},
      {"label_13", "customStyle", "SubCategoryHeader"},
      {"label_13", "text", "Reconstructions"},
      {"block_pListWidgetReconstructions", "viewMode", int(QListView::IconMode)},
      {"block_ppbNewReconstruction", "text", "New reconstruction"},
      {"block_ppbDeleteReconstruction", "text", "Delete reconstruction"},
      {"groupBox_2", "title", "Control points"},
      {"block_ppbEditControlPoints", "text", "Edit control points..."},
      {"block_pFrameControlPointsWarning", "customStyle", "HelpFrame"},
      {"block_plblControlPointsWarning", "text",
       "Contol points must be provided to enable some aerotriangulation positioning modes. "},
      {"groupBox_3", "title", "Tie points"},
      {"frame_64", "customStyle", "FrameProperties"},
      {"label_17", "text", "Productions"},
      {"reconstruction_ppbNewProduction", "text", "Submit new production..."},
      {"reconstruction_ppbDeleteProduction", "text", "Delete production"},
      {"reconstruction_pgbSRS", "customStyle", "Section"},
      {"reconstruction_pgbSRS", "title", "Spatial Reference System (SRS)"},
      {"reconstruction_pgbROI", "customStyle", "Section"},
      {"reconstruction_pgbROI", "focusPolicy", int(Qt::StrongFocus)},
      {"reconstruction_pgbTiling", "focusPolicy", int(Qt::StrongFocus)},
      {"reconstruction_ppbImportROIFromKML", "text", "Import from KML..."},
      {"reconstruction_ppbRestoreROI", "text", "Restore default bounds"},
      {"reconstruction_plblTilingConstraint", "openExternalLinks", true},
      {"reconstruction_plblTilingConstraint", "customStyle", "HelpFrame"},
      {"reconstruction_pFrameTilingMode", "minimumHeight", 35},
      {"reconstruction_pckDiscardEmptyTiles", "text", "Discard empty tiles"},
      {"reconstruction_pblbAdvancedTilingOptions", "text",
       "<a href=\"CMD_TILING_OPTIONS\"><span style=\" text-decoration: underline; "
       "color:#0000ff;\">Advanced options...</span></a>"},
      {"reconstruction_pTreeViewConstraints", "rootIsDecorated", false},
      {"reconstruction_ppbAddConstraintFromKML", "text", "Add constraint from 3D polygons..."},
      {"reconstruction_ppbAddConstraintFromOBJ", "text", "Add constraint from 3D mesh..."},
      {"reconstruction_ppbDeleteConstraint", "text", "Delete constraint..."},
      {"reconstruction_ppbImportRetouches", "text", "Import retouches..."},
      {"reconstruction_ppbReset", "text", "Reset..."},
      {"reconstruction_ppbQualityControl", "text", "Quality control..."},
      {"label_8", "customStyle", ""},
      {"reconstruction_pFrameAdvancedSettingsArea", "maximumHeight", 120},
      {"reconstruction_pFrameAdvancedSettingsArea", "minimumHeight", 120},
      {"reconstruction_pFrameAdvancedSettings", "lineWidth", 2},
      {"reconstruction_ppbRemoveAdvancedSettings", "toolTip", "Remove"},
      {"reconstruction_ppbLoadPreset", "text", "Load preset..."},
      {"reconstruction_ppbSavePreset", "text", "Save preset..."},
      {"production_pProcessProgressBar", "format", "%p%"},
      {"production_plblProcessCmd", "text",
       "<p><a href=\"CMD_OPEN_OUTPUT_FOLDER\"><span style=\" text-decoration: underline; "
       "color:#0000ff;\">Open output directory</span></a> | <a "
       "href=\"CMD_OPEN_JOBQUEUEMONITOR\"><span style=\" text-decoration: underline; "
       "color:#0000ff;\">Monitor job queue</span></a></p>"},
      {"production_ppbResubmitProduction", "text", "Resubmit production"},
      {"production_ppbSubmitUpdate", "text", "Submit update"},
      {"production_ppbCancelProduction", "text", "Cancel production"},
      {"production_lblCancelProcessing", "text", "Cancel processing of running or pending jobs."},
      {"production_ppbViewJobs", "checkable", true},
      {"production_ppbViewJobs", "checked", false},
      {"production_ppbViewJobs", "text", "More details"},
      {"production_pTextEditProperties", "readOnly", true},
  };
  for (const Row& row : rows) {
    // findChild looks below the window only, so the rows about the window itself have to be
    // directed to it by name. The cast gives both branches of the conditional the same type.
    QObject* object = row.name == QLatin1String("LVXMaster_mainWindow")
                          ? static_cast<QObject*>(&window)
                          : window.findChild<QObject*>(row.name);
    ASSERT_TRUE(object) << row.name;
    // An unknown property name yields an invalid QVariant instead of an error, so a misspelled
    // name turns up as a mismatch in the comparison below.
    QVariant value = object->property(row.property);
    // A property can come back in a type other than the one written in the table, typically an
    // enumeration. It is then converted to the row's type: viewMode becomes an int and is compared
    // with int(QListView::IconMode), which is 1. When no conversion exists the value stays as it
    // is, and the comparison reports it.
    if (value.type() != row.value.type() && value.canConvert(row.value.type()))
      value.convert(row.value.type());
    // The message names object and property, as neither can be told from the two values alone.
    EXPECT_EQ(value, row.value) << row.name << "." << row.property;
  }

  // Bold command buttons, pictures and the tables' settings.
  for (const char* name : {"project_ppbNewBlock", "block_ppbSubmitAgainAT", "block_ppbSubmitAT",
                           "block_ppbNewReconstruction", "reconstruction_ppbNewProduction",
                           "production_ppbResubmitProduction", "production_ppbSubmitUpdate"})
    EXPECT_TRUE(find<QWidget>(name)->font().bold()) << name;
  for (const char* name : {"project_plblIcon", "block_lblATStatusIcon", "block_plblIcon",
                           "reconstruction_plblIcon", "production_lblStatusIcon",
                           "reconstruction_plblAdvancedSettingsIcon", "notification_plblIcon"}) {
    // The picture is asked for by value, so a label without one gives a null pixmap rather than a
    // null pointer. Only its presence is checked. The names in this list must belong to labels of
    // the form, since the result of find is used at once.
    EXPECT_FALSE(find<QLabel>(name)->pixmap(Qt::ReturnByValue).isNull()) << name;
  }
  auto* productions = find<QTableView>("reconstruction_pTableViewProductions");
  // Productions are only listed and selected in this table; a double click or a key must not open
  // an editor in a cell.
  EXPECT_EQ(productions->editTriggers(), QAbstractItemView::NoEditTriggers);
  auto* tiles = find<QTableView>("reconstruction_pTableViewInternalTiles");
  // The tiles keep at least one way to start editing a cell. Which one is left open here, so the
  // form may change the triggers without breaking the test as long as some remain.
  EXPECT_NE(tiles->editTriggers(), QAbstractItemView::NoEditTriggers);
  auto* jobs = find<QTableView>("production_pTableViewJobs");
  // What the three tables share is checked in one loop; where they differ, in editing and sorting,
  // the checks stand outside it.
  for (QTableView* table : {productions, tiles, jobs}) {
    SCOPED_TRACE(table->objectName().toStdString());
    // A click selects the whole row, which suits tables where one row stands for one production,
    // tile or job.
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(table->showGrid());
    EXPECT_FALSE(table->horizontalHeader()->highlightSections());
    EXPECT_FALSE(table->verticalHeader()->isVisible());
    // The vertical header determines the height of the rows even when it is hidden, so this value
    // makes each row 19 pixels high by default.
    EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), 19);
  }
  // With sorting enabled, a click on a column header sorts the table through its model. The jobs
  // table leaves it off and so shows its rows in the order its model gives them.
  EXPECT_TRUE(productions->isSortingEnabled());
  EXPECT_TRUE(tiles->isSortingEnabled());
  EXPECT_FALSE(jobs->isSortingEnabled());
}

// These are the pages left current by setupUi alone, before any item is shown. Code that needs a
// particular page has to select it and cannot rely on the first one being current.
TEST_F(MainWindowForm, InitialIndices) {
  // A stack makes the first page added to it the current one, which would be the project page at
  // index 0. The form selects index 1, and that choice must come after the pages have been added,
  // or it would have no effect.
  EXPECT_EQ(form.pStackedWidgetContent->currentWidget(), form.pPageBlock);
  // The same holds for the tabs: the first one, General, would be current by itself, and the form
  // selects Options, at index 1.
  EXPECT_EQ(form.project_pTabWidget->currentWidget(), form.project_tabOptions);
  EXPECT_EQ(form.block_pTabWidget->currentIndex(), 0);
  EXPECT_EQ(form.pStackedWidgetBlock->currentWidget(), form.pPageAT);
  EXPECT_EQ(form.reconstruction_pTabWidget->currentIndex(), 0);
  EXPECT_EQ(form.reconstructionReference3DModel_pStackedWidget->currentWidget(),
            form.reconstructionReference3DModel_pPageNormal);
  EXPECT_EQ(form.production_pTabWidget->currentIndex(), 0);
  EXPECT_EQ(form.production_pStackedWidgetTiles->currentWidget(), form.pageTiles);
}

TEST_F(MainWindowForm, FocusChainFollowsTheFormOrder) {
  // The list runs across the pages and is not grouped by them: project_ppbImportBlocks, for
  // instance, follows a button of the reconstruction page. Widgets on hidden pages are skipped
  // when the user presses Tab, so what the user notices is the relative order within one page.
  const QStringList order = {"ppbProject",
                             "pushButton",
                             "pushButton_2",
                             "pushButton_11",
                             "pProjectTreeViewPreview",
                             "project_ppbEditDescription",
                             "project_pTabWidget",
                             "project_pleProjectFileProxyUNCPath",
                             "project_ppbBrowseProjectFileProxyUNCPath",
                             "project_pleJobQueuePath",
                             "project_ppbBrowseJobQueuePath",
                             "block_pListWidgetReconstructions",
                             "block_ppbNewReconstruction",
                             "block_ppbEditDescription",
                             "block_ppbCancelAT",
                             "reconstruction_ppbEditDescription",
                             "reconstruction_pTabWidget",
                             "reconstruction_pgbROI",
                             "reconstruction_pleROIXmin",
                             "reconstruction_pleROIXmax",
                             "reconstruction_pleROIYmin",
                             "reconstruction_pleROIYmax",
                             "reconstruction_pleROIZmin",
                             "reconstruction_pleROIZmax",
                             "reconstruction_ppbImportROIFromKML",
                             "reconstruction_ppbRestoreROI",
                             "reconstruction_pgbTiling",
                             "reconstruction_pcbTilingMode",
                             "reconstruction_pleTileSize",
                             "project_pListWidgetBlocks",
                             "project_ppbNewBlock",
                             "reconstruction_pTableViewProductions",
                             "reconstruction_ppbNewProduction",
                             "reconstruction_ppbDeleteProduction",
                             "project_ppbImportBlocks",
                             "project_ppbSplitBlock",
                             "block_ppbSubmitAgainAT",
                             "project_pckProjectFileProxyUNCPath",
                             "block_ppbSubmitAT",
                             "block_ppbResetAT",
                             "block_pTabWidget",
                             "project_pckWarnNonUNCPath",
                             "project_ppbExtractBlock",
                             "project_ppbDeleteBlock",
                             "block_ppbDeleteReconstruction",
                             "block_ppbEditControlPoints",
                             "reconstruction_pTableViewInternalTiles",
                             "reconstruction_ppbImportRetouches",
                             "reconstruction_ppbReset",
                             "reconstruction_pcbPreset",
                             "reconstruction_pcbGeometricPrecision",
                             "reconstruction_pcbSelectionOfMatchingPairs",
                             "reconstruction_ppbRemoveAdvancedSettings",
                             "reconstruction_ppbLoadPreset",
                             "reconstruction_ppbSavePreset",
                             "production_ppbEditDescription",
                             "production_pTabWidget",
                             "production_ppbViewJobs",
                             "production_pTableViewJobs",
                             "production_ppbResubmitProduction",
                             "production_ppbSubmitUpdate",
                             "production_ppbCancelProduction",
                             "production_pTextEditProperties"};
  // From each one, the chain meets the next of the list before any other of the list (the
  // children of compound widgets and unlisted widgets lie between). A tab widget followed by a
  // widget of its own pages keeps that widget among its children instead.
  for (int i = 0; i + 1 < order.size(); ++i) {
    auto* widget = window.findChild<QWidget*>(order[i]);
    // The walk below starts from this widget, so a name that is missing from the form ends the
    // test here and is printed.
    ASSERT_TRUE(widget) << order[i].toStdString();
    // An example is project_pTabWidget, followed in the list by a line edit of one of its tabs.
    // For such a pair the order in the chain is not tested; being an ancestor is enough.
    if (widget->isAncestorOf(window.findChild<QWidget*>(order[i + 1]))) continue;
    // The chain is a ring through all widgets of the window, including those that take no focus,
    // such as labels and frames, so names outside the list are stepped over. Coming back to the
    // start ends the walk; the name found is then the widget's own, and the comparison fails
    // instead of the loop running for ever.
    QWidget* next = widget->nextInFocusChain();
    while (next != widget && !order.contains(next->objectName())) next = next->nextInFocusChain();
    EXPECT_EQ(next->objectName(), order[i + 1]) << "after " << order[i].toStdString();
  }
}

TEST_F(MainWindowForm, TranslatingAgainKeepsOneCopyOfEachComboItem) {
  // retranslateUi may run again at any time, for instance after a change of language. It must set
  // the texts of the existing items and not append new ones: if each of these two calls appended,
  // the tiling mode would hold its three texts three times, nine items in all.
  form.retranslateUi(&window);
  form.retranslateUi(&window);
  // Code that selects an entry by index depends on this order, so it is part of the expectation
  // along with the texts.
  const std::vector<std::pair<QComboBox*, QStringList>> combos = {
      {form.reconstruction_pcbTilingMode,
       {"No tiling", "Regular planar grid", "Regular volumetric grid"}},
      {form.reconstruction_pcbPreset, {"Default"}},
      {form.reconstruction_pcbGeometricPrecision, {"Highest", "High"}},
      {form.reconstruction_pcbSelectionOfMatchingPairs,
       {"Generic", "For structured aerial dataset"}},
      {form.reconstruction_pcbHoleFillingMode,
       {"Fill small holes only", "Fill all holes except at tile boundaries"}},
  };
  for (const auto& [combo, items] : combos) {
    QStringList texts;
    // The texts are gathered up to the real count of the box, not up to the expected one, so
    // surplus items appear in the comparison as well.
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    EXPECT_EQ(texts, items) << combo->objectName().toStdString();
  }
}

TEST_F(MainWindowForm, NamesAnUnnamedWindowOnlyAndQuitGoesThroughClose) {
  // The fixture never names its window, so this name can only come from setupUi. The row lookup in
  // the property test uses the same name.
  EXPECT_EQ(window.objectName(), "LVXMaster_mainWindow");
  QMainWindow named;
  // The name has to be set before setupUi runs, since the point is that an existing name survives
  // it.
  named.setObjectName("other");
  Ui::LVXMaster_mainWindow second;
  second.setupUi(&named);
  EXPECT_EQ(named.objectName(), "other");

  // A window whose close handling refuses stays open.
  struct Refusing : QMainWindow {
    // This starts as true, so the first attempt to close is refused, and the test clears it before
    // the second.
    bool refuse = true;
    // A close event that is not accepted makes QWidget::close leave the window open. That is how a
    // real window can ask about unsaved work and let the user stay.
    void closeEvent(QCloseEvent* event) override { event->setAccepted(!refuse); }
  } refusing;
  Ui::LVXMaster_mainWindow third;
  third.setupUi(&refusing);
  // The window must be visible first, otherwise the check after a successful close would hold
  // without anything having happened.
  refusing.show();
  // trigger acts like a click in the menu and runs the connected slots before it returns, so the
  // state of the window can be checked on the next line without an event loop.
  third.actionQuit->trigger();
  EXPECT_TRUE(refusing.isVisible());
  refusing.refuse = false;
  third.actionQuit->trigger();
  // The counterpart to the refused attempt. A Quit action connected to nothing would also have
  // left the window open above; only a window that is gone now shows that the action really
  // reaches close.
  EXPECT_FALSE(refusing.isVisible());
}

TEST_F(MainWindowForm, PagesAsTheyLook) {
  // The window is shown once and stays open for all the pictures; between them only the current
  // page or tab changes.
  window.show();
  const std::vector<std::pair<QWidget*, QString>> pages = {
      {form.pPageProject, "project"},
      {form.pPageBlock, "block"},
      {form.pPageReconstruction, "reconstruction"},
      {form.pPageProduction, "production"}};
  for (const auto& [page, name] : pages) {
    form.pStackedWidgetContent->setCurrentWidget(page);
    // An empty result counts as a failure. The pictures are not compared with anything here, so a
    // change in their look does not fail this test; they are there to be viewed.
    EXPECT_FALSE(saveScreenshot(&window, name).isEmpty());
  }
  // The loop has left the production page in front, so the project page has to be brought back
  // before its tab is of any use. The first picture of it showed the Options tab, which the form
  // makes current; this one shows General.
  form.pStackedWidgetContent->setCurrentWidget(form.pPageProject);
  form.project_pTabWidget->setCurrentIndex(0);
  saveScreenshot(&window, "project general");
  form.pStackedWidgetContent->setCurrentWidget(form.pPageBlock);
  // The earlier picture of the block page had pPageAT in this inner stack, as the form leaves it.
  // Switching to the orientation page gives the second state of the same tab.
  form.pStackedWidgetBlock->setCurrentWidget(form.pPageOrientation);
  saveScreenshot(&window, "block orientation");
  form.pStackedWidgetContent->setCurrentWidget(form.pPageReconstruction);
  // Tab 0 is already in the picture taken in the loop over the pages, so this starts at 1. With
  // five tabs it adds four pictures, the first of them named "reconstruction Spatial framework".
  for (int tab = 1; tab < form.reconstruction_pTabWidget->count(); ++tab) {
    form.reconstruction_pTabWidget->setCurrentIndex(tab);
    saveScreenshot(&window, "reconstruction " + form.reconstruction_pTabWidget->tabText(tab));
  }
}

}  // namespace
}  // namespace lvx::master
