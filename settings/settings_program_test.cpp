#include "settings/settings_program.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/child_process.h"
#include "core/gpu_context.h"
#include "core/user_environment.h"
#include "master/toolkit/gui_helpers.h"
#include "settings/main_dialog.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/read_only_folder.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace lvx::settings {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::ScopedVariable;

// Types the text into the focused field as a user would, one key event per character; unlike
// QTest::keyClicks it takes any character.
void typeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

constexpr const char* kVariable = "LVX_QORV_JOBQUEUE";

// Runs the program's dialog: `answer` gets the shown directory field and says how to close.
class SettingsProgram : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    std::string renderer, vendor, version;
    int major = 0, minor = 0;
    double memory = 0;
    ASSERT_TRUE(
        KVT::GPUContext::instance().initialize() &&
        KVT::GPUContext::instance().getInfo(renderer, vendor, version, major, minor, memory));
    // A stored score: the start is silent.
    lvx::master::desktopSettings().setValue(
        lvx::master::gpuScoreSettingsKey(QString::fromStdString(renderer),
                                         QString::fromStdString(vendor)),
        50.0f);
  }

  struct Outcome {
    int exitCode = -1;
    QString shown;
  };
  // `more` adds the expectations of what follows the dialog.
  Outcome run(const std::optional<QString>& typed, QDialogButtonBox::StandardButton button,
              const std::function<void(ModalDialogDriver&)>& more = {}) {
    ModalDialogDriver driver;
    Outcome outcome;
    driver.expect("the settings dialog", [&, typed, button](QWidget* dialog) {
      auto* field = dialog->findChild<QLineEdit*>("queueDirLineEdit");
      outcome.shown = field->text();
      if (typed) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        typeText(field, *typed);
      }
      lvx::testing::saveScreenshot(dialog, "job queue");
      QPushButton* close = dialog->findChild<QDialogButtonBox*>("buttonBox")->button(button);
      QTimer::singleShot(0, close, &QPushButton::click);
    });
    if (more) more(driver);
    outcome.exitCode = runSettingsDialog([](MainDialog& dialog) {
      dialog.setScoreMeasurement([] {
        ADD_FAILURE() << "measured although a score is stored";
        return -1.0f;
      });
    });
    EXPECT_TRUE(driver.waitUntilAnswered());
    return outcome;
  }

  fs::path documentsQueue() const { return folders().home / "Documents/Korvath/Lumivox/Jobs"; }

  ScopedVariable appData_{"APPDATA", nullptr};
  ScopedVariable current_{kVariable, nullptr};
  ScopedVariable former_{"LVX_JOBQUEUE", nullptr};
};

TEST_F(SettingsProgram, TheDefaultIsRecordedEvenAfterCancel) {
  fs::create_directories(folders().home / "Documents");
  const Outcome outcome = run(QString("/changed"), QDialogButtonBox::Cancel);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.shown.toStdString(), documentsQueue().string());
  EXPECT_TRUE(fs::is_directory(documentsQueue()));
  EXPECT_EQ(KVT::storedUserVariable(kVariable), documentsQueue().string());
}

TEST_F(SettingsProgram, OkWithAChangedFolderIsWhereTheEngineQueues) {
  ASSERT_TRUE(KVT::setUserEnvironmentVariable(kVariable, "/earlier"));
  const fs::path chosen = folders().home / "shared queue é";
  fs::create_directories(chosen);
  {
    const Outcome outcome = run(QString::fromStdString(chosen.string()), QDialogButtonBox::Ok);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.shown, "/earlier");
  }
  EXPECT_EQ(KVT::storedUserVariable(kVariable), chosen.string());

  // An engine started without a queue and without the variable creates and serves it.
  const fs::path engine = lvx::testing::guiInstallDirectory() / "bin/LVXEngine";
  const fs::path log = folders().temp / "engine.log";
  std::int32_t code =
      KVT::runProcessHidden(KVT::commandLineText({engine.string(), "--type", "AT"}), "", log);
  EXPECT_EQ(code, 0) << lvx::testing::readFile(log);
  EXPECT_TRUE(fs::is_directory(chosen / "Pending/Normal")) << lvx::testing::readFile(log);

  // The variable in the engine's own environment wins.
  const fs::path given = folders().home / "given";
  ScopedVariable variable(kVariable, given.c_str());
  code = KVT::runProcessHidden(KVT::commandLineText({engine.string(), "--type", "AT"}), "", log);
  EXPECT_EQ(code, 0) << lvx::testing::readFile(log);
  EXPECT_TRUE(fs::is_directory(given / "Pending/Normal")) << lvx::testing::readFile(log);
}

TEST_F(SettingsProgram, WhatIsWrittenOnClosing) {
  struct Case {
    const char* what;
    std::optional<QString> typed;
    QDialogButtonBox::StandardButton button;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"OK unchanged writes nothing", std::nullopt, QDialogButtonBox::Ok, "/kept"},
      {"Cancel after a change writes nothing", QString("/other"), QDialogButtonBox::Cancel,
       "/kept"},
      {"OK with the same text writes nothing", QString("/kept"), QDialogButtonBox::Ok, "/kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(KVT::setUserEnvironmentVariable(kVariable, "/kept"));
    const auto before = fs::last_write_time(KVT::userEnvironmentPath());
    EXPECT_EQ(run(c.typed, c.button).exitCode, 0);
    EXPECT_EQ(KVT::storedUserVariable(kVariable), c.stored);
    EXPECT_EQ(fs::last_write_time(KVT::userEnvironmentPath()), before);
  }

  // An emptied field removes the stored value, with a warning.
  EXPECT_EQ(run(QString(""), QDialogButtonBox::Ok,
                [](ModalDialogDriver& driver) {
                  driver.expectMessageBox("Warning", "The default job queue directory is removed",
                                          "OK");
                })
                .exitCode,
            0);
  EXPECT_FALSE(KVT::storedUserVariable(kVariable));
}

TEST_F(SettingsProgram, AFailedWriteEndsWithOne) {
  // The configuration folder cannot hold the file: nothing is stored at start, and OK fails.
  fs::create_directories(folders().home / "Documents");
  fs::create_directories(folders().config / "Korvath");
  lvx::testing::writeFile(folders().config / "Korvath/Lumivox", "");
  const Outcome outcome =
      run(QString::fromStdString(folders().home.string()), QDialogButtonBox::Ok,
          [](ModalDialogDriver& driver) {
            driver.expectMessageBox("Fatal error", "Failed to set job queue directory", "OK");
          });
  EXPECT_EQ(outcome.shown, "") << "a default that cannot be stored is not shown";
  EXPECT_EQ(outcome.exitCode, 1);
}

// A folder that cannot hold the jobs is refused with its reason, and the dialog stays open for
// another choice; nothing is stored.
TEST_F(SettingsProgram, AFolderThatCannotHoldJobsIsRefusedWithItsReason) {
  const fs::path file = folders().home / "a file";
  lvx::testing::writeFile(file, "");
  const fs::path locked = folders().home / "locked";
  fs::create_directories(locked);
  const lvx::testing::ReadOnlyFolder readOnly(locked);
  ASSERT_TRUE(readOnly.holds());
  const std::string missing = (folders().home / "missing").string();
  const struct {
    std::string typed;
    std::string why;
  } cases[] = {
      {missing, "\"" + missing + "\" does not exist."},
      {file.string(), "\"" + file.string() + "\" is not a folder."},
      {"queue", "\"queue\" is not a full path."},
      {locked.string(), "\"" + locked.string() + "\" cannot be written: " +
                            (::geteuid() == 0 ? "Operation not permitted" : "Permission denied") +
                            "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(KVT::setUserEnvironmentVariable(kVariable, "/kept"));
    const Outcome outcome =
        run(QString::fromStdString(c.typed), QDialogButtonBox::Ok, [&](ModalDialogDriver& driver) {
          driver.expect("refusal", [&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_TRUE(box);
            EXPECT_EQ(box->text(), "This folder cannot be the job queue directory.");
            EXPECT_EQ(box->informativeText().toStdString(), c.why);
            lvx::testing::saveScreenshot(box, "refusal");
            QWidget* settings = box->parentWidget();
            box->accept();
            // Still open: the user can choose again, or cancel.
            ASSERT_TRUE(settings && settings->isVisible());
            QPushButton* cancel = settings->findChild<QDialogButtonBox*>("buttonBox")
                                      ->button(QDialogButtonBox::Cancel);
            QTimer::singleShot(0, cancel, &QPushButton::click);
          });
        });
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(KVT::storedUserVariable(kVariable), "/kept");
  }
}

TEST_F(SettingsProgram, VersionAnswersWithoutAWindow) {
  ScopedVariable display("DISPLAY", nullptr);
  const fs::path log = folders().temp / "out.txt";
  for (const char* option : {"--version", "--compile_options"}) {
    const std::int32_t code =
        KVT::runProcessHidden(KVT::commandLineText({LVXSETTINGS_PROGRAM, option}), "", log);
    EXPECT_EQ(code, 0) << option;
    const std::string output = lvx::testing::readFile(log);
    if (std::string(option) == "--version")
      EXPECT_EQ(output, "3.1.1.3788\n");
    else
      EXPECT_EQ(output.rfind("Compile Options:", 0), 0u) << output;
  }
}

}  // namespace
}  // namespace lvx::settings
