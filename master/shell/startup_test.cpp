#include "master/shell/startup.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "core/driver_profile_testing.h"
#include "jobs/job_queue.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "testing/capture.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/shell_command.h"
#include "ui_LVXMaster_mainWindow.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::capture;
using lvx::testing::runShellCommand;

const fs::path kBuildTree = fs::path(LVXMASTER_PROGRAM).parent_path().parent_path();

// An installation made of links to the build tree's folders, minus the files named.
fs::path makeInstallation(const fs::path& root, const std::vector<std::string>& without = {}) {
  for (const char* folder : {"bin", "data", "resources", "translations"}) {
    fs::create_directories(root / folder);
    for (const auto& entry : fs::directory_iterator(kBuildTree / folder))
      fs::create_symlink(entry.path(), root / folder / entry.path().filename());
  }
  for (const auto& file : without) fs::remove(root / file);
  return root;
}

// LVXMaster started on the test's virtual screen, with the test's scratch user.
class MasterRun {
 public:
  MasterRun(const QStringList& arguments, const std::map<QString, QString>& variables,
            const QStringList& unset = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& name : unset) environment.remove(name);
    for (const auto& [name, value] : variables) environment.insert(name, value);
    process_.setProcessEnvironment(environment);
    process_.start(LVXMASTER_PROGRAM, arguments);
    EXPECT_TRUE(process_.waitForStarted()) << process_.errorString().toStdString();
  }
  ~MasterRun() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }

  // The exit code, or nullopt when it did not end within the time.
  std::optional<int> exitCode(int timeoutMs = 30000) {
    if (!process_.waitForFinished(timeoutMs)) return std::nullopt;
    if (process_.exitStatus() != QProcess::NormalExit) return -1000;
    return process_.exitCode();
  }
  QString output() { return QString::fromUtf8(process_.readAllStandardOutput()); }

  // The id of the visible window whose title matches `pattern`; empty after the time.
  static QString waitForWindow(const QString& pattern, int timeoutMs = 30000) {
    for (int waited = 0; waited < timeoutMs; waited += 200) {
      const QString found =
          QString::fromStdString(runShellCommand("xdotool search --onlyvisible --name '" +
                                                 pattern.toStdString() + "' 2>/dev/null"))
              .trimmed();
      if (!found.isEmpty()) return found.split('\n').front();
      QTest::qWait(200);
    }
    return {};
  }
  // Presses Return in the window (its default button).
  static void pressReturn(const QString& window) {
    runShellCommand("xdotool windowfocus --sync " + window.toStdString() + " key Return");
  }
  // Asks the program to end.
  void terminate() { process_.terminate(); }
  // The files of the shared libraries the program has loaded.
  std::string loadedLibraries() {
    std::ifstream maps("/proc/" + std::to_string(process_.processId()) + "/maps");
    std::string all, line;
    while (std::getline(maps, line))
      if (line.find(".so") != std::string::npos) all += line.substr(line.rfind(' ') + 1) + "\n";
    return all;
  }

 private:
  QProcess process_;
};

class Startup : public lvx::testing::GuiTest {
 protected:
  // Job files an earlier run left in the local queue; returns the queue.
  fs::path leaveJobs() {
    const auto queue = KVT::localJobQueueDirectory({});
    EXPECT_TRUE(queue);
    EXPECT_EQ(queue->string().rfind(folders().temp.string(), 0), 0u) << *queue;
    for (const char* job :
         {"Pending/High/a.xml", "Pending/Low/b.xml", "Running/c.xml", "Completed/d.xml"}) {
      fs::create_directories((*queue / job).parent_path());
      std::ofstream(*queue / job) << "<job/>";
    }
    return *queue;
  }
  static std::vector<std::string> remainingJobs(const fs::path& queue) {
    std::vector<std::string> jobs;
    for (const auto& entry : fs::recursive_directory_iterator(queue))
      if (entry.path().extension() == ".xml")
        jobs.push_back(fs::relative(entry.path(), queue).generic_string());
    std::sort(jobs.begin(), jobs.end());
    return jobs;
  }
  QString path(const fs::path& p) const { return QString::fromStdString(p.string()); }
  fs::path scratch(const std::string& name) const { return folders().root / name; }
};

TEST_F(Startup, AChangedDriverProfileStartsTheProgramAgainWithTheSameArguments) {
  // A stand-in for the program that writes the arguments it was given, one per line.
  const fs::path program = folders().home / "stand-in";
  const fs::path written = folders().home / "arguments.txt";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << written.string() << ".part'\nmv '"
           << written.string() << ".part' '" << written.string() << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  const std::vector<std::string> arguments = {program.string(), "/data/my project.lvp", "%HOME%",
                                              "say \"hi\"", "$(true)"};

  // No GPU, or a profile that already lists the program: no restart.
  lvx::testing::FakeDriver none;
  EXPECT_FALSE(
      capture([&] { return KVT::restartedForDriverProfile(none, {"LVXMaster"}, arguments); }).ok);
  lvx::testing::FakeDriver listed;
  listed.gpus = {{1024, 4 << 20}};
  listed.saved["Lumivox"].apps = {"LVXMaster"};
  EXPECT_FALSE(
      capture([&] { return KVT::restartedForDriverProfile(listed, {"LVXMaster"}, arguments); }).ok);
  EXPECT_FALSE(fs::exists(written));

  lvx::testing::FakeDriver first;
  first.gpus = {{1024, 4 << 20}};
  EXPECT_TRUE(
      capture([&] { return KVT::restartedForDriverProfile(first, {"LVXMaster"}, arguments); }).ok);
  EXPECT_EQ(first.saved["Lumivox"].apps, std::vector<std::string>{"LVXMaster"});
  for (int waited = 0; waited < 10000 && !fs::exists(written); waited += 50) QTest::qWait(50);
  std::ifstream in(written);
  std::vector<std::string> received;
  for (std::string line; std::getline(in, line);) received.push_back(line);
  EXPECT_EQ(received, std::vector<std::string>(arguments.begin() + 1, arguments.end()));
}

TEST_F(Startup, InstallsTheTranslationsOfTheChosenLanguage) {
  {
    const auto translators = installTranslations("fr");
    ASSERT_EQ(translators.size(), 2u);
    EXPECT_FALSE(translators[0]->isEmpty());  // made from the program's .ts at build time
    QMainWindow window;
    Ui::LVXMaster_mainWindow form;
    form.setupUi(&window);
    EXPECT_EQ(form.menuFile->title(), QString::fromUtf8("Projet"));
    EXPECT_EQ(form.actionNewProject->text(), QString::fromUtf8("Nouveau projet..."));
    EXPECT_EQ(form.project_pTabWidget->tabText(0), QString::fromUtf8("Général"));
    // Style names and shortcuts pass through unchanged.
    EXPECT_EQ(form.pFrameNotification->property("customStyle").toString(), "HelpFrame");
    EXPECT_EQ(form.actionSaveProject->shortcut(), QKeySequence("Ctrl+S"));
    lvx::testing::saveScreenshot(&window, "french");
  }
  // Gone with their translators; an unknown language or none changes nothing.
  for (const QString& language : {QString("xx"), QString()}) {
    const auto translators = installTranslations(language);
    EXPECT_EQ(translators.size(), language.isEmpty() ? 0u : 2u);
    QMainWindow window;
    Ui::LVXMaster_mainWindow form;
    form.setupUi(&window);
    EXPECT_EQ(form.menuFile->title(), "Project") << language.toStdString();
  }
}

TEST_F(Startup, ListsMissingInstallationFilesInTableOrder) {
  const fs::path install = makeInstallation(scratch("complete"));
  EXPECT_EQ(missingInstallationFiles(install), QStringList());

  const fs::path partial =
      makeInstallation(scratch("partial"), {"resources/focus.png", "bin/WW15MGH.DAC"});
  EXPECT_EQ(
      missingInstallationFiles(partial),
      QStringList({path(partial / "bin/WW15MGH.DAC"), path(partial / "resources/focus.png")}));

  // A folder in a file's place counts as present.
  fs::create_directory(partial / "resources/focus.png");
  EXPECT_EQ(missingInstallationFiles(partial), QStringList({path(partial / "bin/WW15MGH.DAC")}));
  EXPECT_EQ(missingInstallationFiles(scratch("nothing")).size(),
            static_cast<int>(requiredInstallationFiles().size()));
}

TEST_F(Startup, VersionIsAnsweredWithoutAWindow) {
  // Without the variable the installation is the folder above the program's.
  struct Case {
    const char* what;
    std::map<QString, QString> variables;
    QStringList unset;
  };
  const Case cases[] = {
      {"installation named", {{"LVX_QORV", path(kBuildTree)}}, {}},
      {"installation found", {}, {"LVX_QORV"}},
  };
  for (const auto& c : cases) {
    MasterRun run({"--version"}, c.variables, c.unset);
    EXPECT_EQ(run.exitCode(), 0) << c.what;
    EXPECT_TRUE(run.output().contains("3.1.1.3788"))
        << c.what << ": " << run.output().toStdString();
    EXPECT_TRUE(MasterRun::waitForWindow("Lumivox Master", 500).isEmpty()) << c.what;
  }
}

TEST_F(Startup, MissingFilesShowOneErrorBoxAndEnd) {
  const fs::path install =
      makeInstallation(scratch("install"), {"data/cameras", "resources/controlPoint.png"});
  MasterRun run({}, {{"LVX_QORV", path(install)}});
  const QString box = MasterRun::waitForWindow("^Error$");
  ASSERT_FALSE(box.isEmpty());
  lvx::testing::saveScreenScreenshot("missing files");
  MasterRun::pressReturn(box);
  EXPECT_EQ(run.exitCode(), 1);
  EXPECT_TRUE(MasterRun::waitForWindow("Lumivox Master", 500).isEmpty());
}

TEST_F(Startup, WithoutATemporaryFolderTheJobQueueBoxEndsTheRun) {
  std::ofstream(scratch("plain-file")) << "not a folder";
  MasterRun run({},
                {{"LVX_QORV", path(makeInstallation(scratch("install")))},
                 {"TMPDIR", path(scratch("plain-file"))}},
                {"TEMP"});
  const QString box = MasterRun::waitForWindow("^Fatal error $");
  ASSERT_FALSE(box.isEmpty());
  lvx::testing::saveScreenScreenshot("no job queue");
  MasterRun::pressReturn(box);
  EXPECT_EQ(run.exitCode(), 1);
}

TEST_F(Startup, PurgesPendingAndRunningJobsOfAnEarlierRun) {
  const fs::path queue = leaveJobs();
  MasterRun run({}, {{"LVX_QORV", path(makeInstallation(scratch("install")))}});
  ASSERT_FALSE(MasterRun::waitForWindow("^Lumivox Master$").isEmpty());
  EXPECT_EQ(remainingJobs(queue), std::vector<std::string>({"Completed/d.xml"}));
  run.terminate();
}

// The libraries loaded at their first call (with their own dependencies, GDAL's hundred among them)
// are not loaded by the welcome window; were a start-up step to call into one, or the program to
// reach its data, it would be loaded here.
TEST_F(Startup, ShowsItsWindowWithoutTheLibrariesLoadedAtFirstUse) {
  MasterRun run({}, {{"LVX_QORV", path(makeInstallation(scratch("install")))}});
  ASSERT_FALSE(MasterRun::waitForWindow("^Lumivox Master$").isEmpty());
  const std::string libraries = run.loadedLibraries();
  EXPECT_NE(libraries.find("libQt5Widgets"), std::string::npos) << libraries;
  for (const char* library : {"libgdal", "blas", "libproj", "libcurl", "libzip", "libsqlite3",
                              "libexiv2", "libassimp", "libtiff", "libraw", "libopenctm"})
    EXPECT_EQ(libraries.find(library), std::string::npos) << library << " in " << libraries;
  run.terminate();
}

TEST_F(Startup, WorkAfterTheFirstExposureRunsOnceFromTheEventLoop) {
  QWidget hidden;
  hidden.winId();
  int runs = 0;
  afterFirstExposure(*hidden.windowHandle(), [&] { ++runs; });
  QTest::qWait(100);
  EXPECT_EQ(runs, 0) << "ran before the window showed";

  hidden.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&hidden));
  EXPECT_TRUE(QTest::qWaitFor([&] { return runs > 0; }));
  hidden.hide();
  hidden.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&hidden));
  QTest::qWait(100);
  EXPECT_EQ(runs, 1);

  // A window already exposed: not at once, from the loop.
  int later = 0;
  afterFirstExposure(*hidden.windowHandle(), [&] { ++later; });
  EXPECT_EQ(later, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return later == 1; }));
}

// The model readers wait until the window has shown, and come without anything asked of the
// program: their serializers plug-in is loaded then (on a loaded machine, many seconds later).
TEST_F(Startup, TheShownWindowGetsTheModelReaders) {
  MasterRun run({}, {{"LVX_QORV", path(makeInstallation(scratch("install")))}});
  ASSERT_FALSE(MasterRun::waitForWindow("^Lumivox Master$").isEmpty());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return run.loadedLibraries().find("osgdb_serializers_osg") != std::string::npos; },
      60000))
      << run.loadedLibraries();
  run.terminate();
}

TEST_F(Startup, OpensTheFirstArgumentAndLeavesAQueueInUseAlone) {
  const fs::path folder = scratch("castle");
  fs::create_directories(folder);
  {
    // A project uses the local queue: from here on this test holds it like a desktop program.
    MasterKernel::Project project;
    project.setFilePath(folder / "castle.lvp");
    project.addBlock(std::make_unique<MasterKernel::Block>(&project, "0"));
    ASSERT_TRUE(project.save().ok());
  }
  const fs::path queue = leaveJobs();

  MasterRun run({path(folder / "castle.lvp"), "ignored.lvp"},
                {{"LVX_QORV", path(makeInstallation(scratch("install")))}});
  const QString window = MasterRun::waitForWindow("Lumivox Master \\[castle.lvp\\]");
  ASSERT_FALSE(window.isEmpty());
  QTest::qWait(1000);  // let the pages settle before the picture
  lvx::testing::saveScreenScreenshot("project opened");
  EXPECT_EQ(remainingJobs(queue).size(), 4u);
  run.terminate();
}

}  // namespace
}  // namespace lvx::master
