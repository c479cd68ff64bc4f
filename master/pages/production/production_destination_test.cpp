/*
 * Checks the default destination of a production by its name, its driver and the state of its
 * project. The tests share a fixture that gives a project with a file path in a temporary folder,
 * holding one block, one reconstruction and one production. Names and taken folders are tried with
 * a file-writing driver, then the cases that give no folder.
 */
#include "master/pages/production/production_destination.h"

#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/temp_dir.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  // Declared before the project, so it is destroyed after it.
  lvx::testing::TempDir dir;
  MasterKernel::Project project;
  MasterKernel::Production* production;
  Fixture() {
    // The productions folder follows from this path; the project without one in the last test gets
    // an empty destination.
    project.setFilePath(dir / "survey.lvp");
    auto* block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
    auto* reconstruction =
        block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
    production =
        reconstruction->addProduction(std::make_unique<MasterKernel::Production>(reconstruction));
    // Neither of the drivers answered early, so the tests reach the code that builds a folder
    // path.
    production->setDriverName("OBJ");
  }
  QString productions() const {
    return QString::fromStdString(project.productionsDirectory().string());
  }
};

TEST(DefaultProductionDestination, NamesAFolderInsideProductions) {
  Fixture f;
  struct Case {
    std::string name;
    QString folder;
  };
  // Each separator or colon becomes one '_', so "C:\x" gives "C__x". The dots in "a/../b" stay,
  // being harmless inside a longer name, while "." and ".." alone are replaced dot by dot. An
  // empty name gives "_".
  const Case cases[] = {
      {"Facade", "Facade"},      {"..", "__"}, {"a/../b", "a_.._b"}, {"/", "_"}, {"", "_"},
      {"tab\there", "tab_here"}, {".", "_"},   {"C:\\x", "C__x"},
  };
  // No folder is created in this loop, so "/", "." and the empty name can all give "_" without a
  // number being added.
  for (const Case& c : cases) {
    f.production->setName(c.name);
    const QString destination = defaultProductionDestination(*f.production, "localhost");
    EXPECT_EQ(destination, f.productions() + "/" + c.folder) << c.name;
    // Whatever the name, the folder's parent is the productions folder.
    EXPECT_EQ(QDir::cleanPath(destination + "/.."), QDir::cleanPath(f.productions())) << c.name;
  }
}

TEST(DefaultProductionDestination, NumbersATakenFolder) {
  Fixture f;
  f.production->setName("Facade");
  fs::create_directories(f.project.productionsDirectory() / "Facade");
  EXPECT_EQ(defaultProductionDestination(*f.production, "localhost"),
            f.productions() + "/Facade (2)");
  fs::create_directories(f.project.productionsDirectory() / "Facade (2)");
  EXPECT_EQ(defaultProductionDestination(*f.production, "localhost"),
            f.productions() + "/Facade (3)");
}

TEST(DefaultProductionDestination, FormatsOutsideFolders) {
  Fixture f;
  f.production->setDriverName("Internal");
  EXPECT_EQ(defaultProductionDestination(*f.production, "localhost"), "");
  f.production->setDriverName("ESRI i3s");
  EXPECT_EQ(defaultProductionDestination(*f.production, "store.local"),
            "http://store.local:5984/lvx_output");
  MasterKernel::Project unsaved;
  auto* block = unsaved.addBlock(std::make_unique<MasterKernel::Block>(&unsaved, "B"));
  auto* reconstruction =
      block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
  MasterKernel::Production production(reconstruction);
  production.setDriverName("OBJ");
  EXPECT_EQ(defaultProductionDestination(production, "localhost"), "");
}

}  // namespace
}  // namespace lvx::master
