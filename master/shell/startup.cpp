#include "master/shell/startup.h"

#include <QEvent>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QTranslator>

#include <memory>
#include <system_error>

#include "core/application.h"
#include "core/download.h"
#include "core/driver_profile.h"
#include "core/environment.h"
#include "core/identity.h"
#include "core/path_utils.h"
#include "core/user_environment.h"
#include "importexport/i3s/i3s_driver.h"
#include "jobs/job_queue_client.h"
#include "jobs/local_engine_controller.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/project/status_monitor.h"
#include "master/shell/main_window.h"
#include "master/toolkit/gui_helpers.h"
#include "viewer/curl_reader_writer.h"
#include "viewer/viewer_settings.h"

namespace lvx::master {

namespace {

// The program's file name as the driver profile lists it.
constexpr const char* kProgramFileName = "LVXMaster";

// Titles and texts of these boxes are fixed: they show before or without translations.
void showFatalBox(const QString& title, const QString& text) {
  QMessageBox::critical(nullptr, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

// The translator of one file of the installation's "translations" folder; one that does not load
// is installed all the same and changes nothing.
std::unique_ptr<QTranslator> installTranslator(const QString& file) {
  auto translator = std::make_unique<QTranslator>();
  const auto folder = KVT::installationDirectory() / "translations";
  translator->load(file, QString::fromStdString(folder.string()));
  QCoreApplication::installTranslator(translator.get());
  return translator;
}

int start(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  if (!arguments.empty())
    arguments[0] =
        (KVT::programDirectory() / std::filesystem::path(arguments[0]).filename()).string();
  if (KVT::restartedForDriverProfile(KVT::platformDriverBackend(), {kProgramFileName}, arguments))
    return 0;

  // The user's stored environment values (the default job queue directory) reach this program and
  // every program it starts, before any thread runs.
  KVT::importUserEnvironment();
  MasterApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromStdString(KVT::masterProgramName()));
  if (KVT::installationDirectory().empty()) {
    showFatalBox("Fatal error",
                 "Incomplete software installation.\nPlease restart your computer to complete "
                 "your installation.");
    return 1;
  }

  const auto translators = installTranslations(
      desktopSettings().value(settingsKeyPrefix() + "/Master/Language").toString());

  loadSharedSettings();

  // The arguments as Qt left them, without the options it took for itself.
  std::vector<std::string> qtArguments;
  for (const QString& argument : QCoreApplication::arguments())
    qtArguments.push_back(argument.toStdString());
  std::vector<const char*> argumentPointers;
  for (const auto& argument : qtArguments) argumentPointers.push_back(argument.c_str());
  if (KVT::beginRun(static_cast<int>(argumentPointers.size()), argumentPointers.data())) return 0;

  const QStringList missing = missingInstallationFiles(KVT::installationDirectory());
  if (!missing.isEmpty()) {
    QMessageBox box(QMessageBox::Critical, "Error",
                    "Missing application dependencies.\nPlease check software installation.");
    box.setDetailedText("Missing files: " + missing.join(", "));
    box.exec();
    return 1;
  }

  // The production wizard lists the scene layer export like every other format.
  lvx::i3s::registerI3SProductionDriver();
  // Server addresses have their reader before any model is read.
  osg_curl::registerHttpModelReader();

  auto& queues = MasterKernel::JobQueueManager::instance();
  if (!queues.localJobQueue()) {
    showFatalBox("Fatal error ",
                 "The job queue directory is not defined.\nPlease check software installation "
                 "settings.");
    return 1;
  }
  MasterKernel::LocalEngineController::process();
  queues.purgeLocalJobQueue();

  int result = 0;
  {
    LVXMaster_mainWindow window;
    window.show();
    // Model files have their readers before any model is read: at once when a project opens now,
    // otherwise once the window shows (they load the scene library's serializers, which take
    // longer than any other step on the way to it) and before the user can ask for a model.
    const QStringList appArguments = QCoreApplication::arguments();
    if (appArguments.size() > 1)
      KVT::registerModelFormats();
    else
      afterFirstExposure(*window.windowHandle(), [] { KVT::registerModelFormats(); });
    if (appArguments.size() > 1) window.openProject(appArguments.at(1));
    result = app.exec();
    app.rethrowPending();
  }
  // No watcher thread may outlive the objects it reports to.
  MasterKernel::MasterStatusMonitor::instance().shutdown();
  queues.shutdown();
  return result;
}

class FirstExposureWatch : public QObject {
 public:
  FirstExposureWatch(QWindow& window, std::function<void()> work)
      : QObject(&window), work_(std::move(work)) {
    window.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      watched->removeEventFilter(this);
      // Queued: the window paints while this event is handled.
      QTimer::singleShot(0, watched, std::move(work_));
      deleteLater();
    }
    return false;
  }

 private:
  std::function<void()> work_;
};

}  // namespace

void loadSharedSettings() {
  // A missing file leaves the program without proxy.
  KVT::globalDownloadSettings().loadConnectionSettings();
  lvx::viewer::ViewerSettings::instance();
}

void afterFirstExposure(QWindow& window, std::function<void()> work) {
  if (window.isExposed())
    QTimer::singleShot(0, &window, std::move(work));
  else
    new FirstExposureWatch(window, std::move(work));
}

std::vector<std::unique_ptr<QTranslator>> installTranslations(const QString& language) {
  std::vector<std::unique_ptr<QTranslator>> translators;
  if (language.isEmpty()) return translators;
  translators.push_back(installTranslator(QString(KVT::lvxAbbreviation()) + "Master_" + language));
  translators.push_back(installTranslator("qt_" + language));
  return translators;
}

const std::vector<std::string>& requiredInstallationFiles() {
  static const std::vector<std::string> files{
      "data/cameras/CameraDB.bin", "bin/WW15MGH.DAC",     "bin/intptdac",
      "resources/center.png",      "resources/focus.png", "resources/controlPoint.png",
  };
  return files;
}

QStringList missingInstallationFiles(const std::filesystem::path& installation) {
  QStringList missing;
  for (const auto& relative : requiredInstallationFiles()) {
    const auto path = installation / relative;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
      missing.push_back(QString::fromStdString(path.string()));
  }
  return missing;
}

MasterApplication::MasterApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool MasterApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (!pending_) pending_ = std::current_exception();
    exit(-1);
    return false;
  }
}

void MasterApplication::rethrowPending() {
  if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
}

int runMaster(int argc, char** argv) {
  try {
    return start(argc, argv);
  } catch (const std::exception& error) {
    // The failed run's application is gone; a fresh one only shows the box.
    QApplication app(argc, argv);
    showFatalBox("Fatal error ", QString::fromUtf8(error.what()));
    return -1;
  }
}

}  // namespace lvx::master
