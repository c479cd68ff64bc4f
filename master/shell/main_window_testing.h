#pragma once

// The main window as the shell's tests meet it: a silent start (the graphics score seeded), a new
// project of the test's own that the window then holds, the window shown and exposed, and the
// widgets of its form by name.

#include <gtest/gtest.h>

#include <QSize>
#include <QString>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "kernel/project/project.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "testing/gui/gui_environment.h"

namespace lvx::master::testing {

class MainWindowTest : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    lvx::testing::seedGpuScore(50);  // a silent start
  }
  void TearDown() override {
    window.reset();
    GuiTest::TearDown();
  }

  // A new project without blocks, stored as "<name>.lvp" in the scratch folder `folder`, which is
  // made and is `root` from then on; the window holds the project once shown.
  MasterKernel::Project& newProject(const QString& folder, const std::string& name) {
    root = scratchPath(folder).toStdString();
    std::filesystem::create_directories(root);
    owned_ = std::make_unique<MasterKernel::Project>();
    owned_->setFilePath(root / (name + ".lvp"));
    project = owned_.get();
    return *project;
  }

  // Shows a new window, of `size` unless it is empty, holding the new project when there is one,
  // and waits until it is exposed.
  void showWindow(QSize size = QSize(), int exposedWithinMs = 5000) {
    window = std::make_unique<LVXMaster_mainWindow>();
    if (owned_) window->setCurrentProject(owned_.release());
    if (!size.isEmpty()) window->resize(size);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), exposedWithinMs));
  }

  // A widget of the window's form; fails the test when there is none.
  template <typename T = QWidget>
  T* w(const char* name) {
    T* found = window->findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
  }

  std::filesystem::path root;
  MasterKernel::Project* project = nullptr;
  std::unique_ptr<LVXMaster_mainWindow> window;

 private:
  std::unique_ptr<MasterKernel::Project> owned_;
};

}  // namespace lvx::master::testing
