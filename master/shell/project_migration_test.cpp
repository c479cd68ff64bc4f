/*
 * Drives the main window's openProject over a plain XML project and checks both what the window
 * holds and what lies on disk afterwards. The fixture writes a project file and a block file under
 * the test user's home, and the tests answer the dialogs through a ModalDialogDriver. Expectations
 * go to the driver before openProject is called, and pending() at zero shows they were met.
 * Refusals are judged by comparing snapshots of the folder, the accepted migration by the new
 * format and the folder kept beside it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;

// Replaces the file if it exists. The stream is a temporary, so it is flushed and closed at the
// end of the statement and a later snapshot reads the full bytes.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every file under the folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keys are paths relative to the folder, so a file added, removed, renamed or changed makes two
  // maps differ. Directories are skipped: a new empty one goes unnoticed.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    // For an empty file this inserts nothing and sets the fail bit, yet str() still gives the
    // empty string wanted here.
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), folder).string()] = bytes.str();
  }
  return files;
}

// A project as versions 2.x wrote it: plain XML, one block in its own plain XML file.
class Migration : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    lvx::testing::seedGpuScore(50);  // a silent start
    folder = folders().home / "Site";
    file = folder / "Site.lvp";
    writeFile(file,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MasterProject><Version>1.1</Version>"
              "<Description>Old project</Description><NextBlockId>2</NextBlockId>"
              "<Block><Block><Id>Block_1</Id><Name>North</Name><Loaded>true</Loaded></Block>"
              "</Block><SpatialReferenceSystems/><Options><JobQueuePath/></Options>"
              "</MasterProject>\n");
    // The block lies in a folder and file named after its Id, the same Block_1 the project file
    // lists.
    writeFile(folder / "Project files" / "Block_1" / "Block_1.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MasterBlock><Id>Block_1</Id>"
              "<Name>North</Name><Description>old</Description><BlockType>Aerial</BlockType>"
              "<Photogroups/><ControlPoints/><PositioningLevel>Relative</PositioningLevel>"
              "</MasterBlock>\n");
  }

  QString path() const { return QString::fromStdString(file.string()); }

  fs::path folder;
  fs::path file;
};

TEST_F(Migration, RefusingTheQuestionInAnyWayLeavesEveryFileAsItWas) {
  // Taken before the window exists, so anything its start wrote into the folder would show as
  // well.
  const auto before = snapshot(folder);
  const std::vector<std::pair<const char*, ModalDialogDriver::Handler>> refusals = {
      {"Cancel",
       [](QWidget* dialog) {
         // Versions 2.x wrote this file: the warning names them.
         auto* message = dialog->findChild<QLabel*>("plblMessage");
         EXPECT_TRUE(message->text().contains("Compatibility with versions 2.x will be broken."));
         EXPECT_FALSE(message->text().contains("1.x"));
         lvx::testing::saveScreenshot(dialog, "version 2 question");
         QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton_2"), Qt::LeftButton);
       }},
      {"Escape", [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }},
      {"close", [](QWidget* dialog) { dialog->close(); }},
  };
  // One window takes all three refusals, so each later round also shows that a refusal leaves the
  // window able to ask again.
  LVXMaster_mainWindow window;
  window.show();
  for (const auto& [name, answer] : refusals) {
    SCOPED_TRACE(name);
    // A new driver for each round keeps pending() about this answer alone.
    ModalDialogDriver driver;
    driver.expect(name, answer);
    window.openProject(path());
    EXPECT_EQ(driver.pending(), 0);
    EXPECT_EQ(window.currentProject(), nullptr);
    EXPECT_EQ(snapshot(folder), before);
  }
}

TEST_F(Migration, MigrateProjectConvertsTheProjectAndOpensIt) {
  LVXMaster_mainWindow window;
  window.show();
  {
    ModalDialogDriver driver;
    driver.expect("migration", [](QWidget* dialog) {
      EXPECT_EQ(dialog->objectName(), "dlg_projectBin");
      QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    });
    // One openProject call brings both dialogs: the question, answered above, then this report.
    driver.expectMessageBox(QApplication::applicationName(),
                            "Project has been successfully migrated.", "OK");
    window.openProject(path());
  }
  // ASSERT rather than EXPECT, because the next lines go through the pointer and the first block.
  ASSERT_TRUE(window.currentProject());
  ASSERT_EQ(window.currentProject()->blocks().size(), 1u);
  EXPECT_EQ(window.currentProject()->blocks()[0]->name(), "North");
  // The file is now of the current format, the old one kept aside.
  const MasterKernel::ProjectFileInfo info = MasterKernel::Project::readProjectFile(file);
  EXPECT_EQ(info.format, 2);
  EXPECT_TRUE(fs::exists(folder / "v2"));
}

// Plain XML that versions 2.x did not write as a project is no project to migrate: it is refused
// as unknown, and nothing is written.
TEST_F(Migration, AnUnknownOrDamagedVersionIsNotOfferedForMigration) {
  // Two of these differ from the fixture's file in the version number: 1.1 is offered for
  // migration, while 1.0 and 7.4 are not. The others have an empty version or another root
  // element.
  const char* texts[] = {
      "<?xml version=\"1.0\"?>\n<MasterProject><Version>7.4</Version></MasterProject>\n",
      "<?xml version=\"1.0\"?>\n<MasterProject><Version>1.0</Version></MasterProject>\n",
      "<?xml version=\"1.0\"?>\n<MasterProject><Version></Version></MasterProject>\n",
      "<?xml version=\"1.0\"?>\n<kml><Document/></kml>\n",
  };
  LVXMaster_mainWindow window;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    writeFile(file, text);
    // Taken after the write, so the baseline is the bad text and not the fixture's project file.
    const auto before = snapshot(folder);
    ModalDialogDriver driver;
    driver.expectMessageBox("Error", "Unknown project file format.", "OK");
    window.openProject(path());
    EXPECT_EQ(driver.pending(), 0);
    EXPECT_EQ(window.currentProject(), nullptr);
    EXPECT_EQ(snapshot(folder), before);
  }
}

}  // namespace
}  // namespace lvx::master
