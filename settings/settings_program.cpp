#include "settings/settings_program.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/application.h"
#include "core/driver_profile.h"
#include "core/identity.h"
#include "core/path_utils.h"
#include "settings/job_queue_directory.h"
#include "settings/main_dialog.h"

namespace lvx::settings {

namespace {

QString translated(const char* text) { return QCoreApplication::translate("MainDialog", text); }

QString applicationName() { return QString::fromLatin1(KVT::productName()) + " Settings"; }

// An exception cannot cross Qt's event loop: one that leaves an event handler is kept, the loop
// is left, and the program rethrows it once the dialog has returned.
class SettingsApplication : public QApplication {
 public:
  SettingsApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      if (!pending_) pending_ = std::current_exception();
      exit(-1);
      return false;
    }
  }
  void rethrowPending() {
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
  }

 private:
  std::exception_ptr pending_;
};

int start(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;
  // The driver reads its profile at start: a program it had to learn starts again, as it was.
  std::vector<std::string> arguments(argv, argv + argc);
  arguments[0] = (KVT::programDirectory() / std::filesystem::path(argv[0]).filename()).string();
  if (KVT::restartedForDriverProfile(KVT::platformDriverBackend(), {"LVXSettings"}, arguments))
    return 0;
  SettingsApplication app(argc, argv);
  QApplication::setApplicationName(applicationName());
  const int result = runSettingsDialog();
  app.rethrowPending();
  return result;
}

}  // namespace

int runSettingsDialog(const std::function<void(MainDialog&)>& prepare) {
  MainDialog dialog;
  if (prepare) prepare(dialog);
  const std::string shown = startupJobQueueDirectory();
  dialog.setJobQueueDirectory(shown);
  dialog.showSystemInformationSummary();
  if (dialog.exec() != QDialog::Accepted) return 0;
  const std::string chosen = dialog.jobQueueDirectory();
  if (chosen == shown) return 0;
  if (!saveJobQueueDirectory(chosen)) {
    QMessageBox::critical(nullptr, "Fatal error", "Failed to set job queue directory",
                          QMessageBox::Ok);
    return 1;
  }
  if (chosen.empty())
    QMessageBox::warning(nullptr, translated("Warning"),
                         translated("The default job queue directory is removed: programs "
                                    "started without a job queue use the local one."),
                         QMessageBox::Ok);
  return 0;
}

int runSettingsTool(int argc, char** argv) {
  try {
    return start(argc, argv);
  } catch (const std::exception& error) {
    // The failed run's application is gone; a fresh one only shows the box.
    int count = argc;
    QApplication app(count, argv);
    QApplication::setApplicationName(applicationName());
    QMessageBox::critical(nullptr, "Fatal error ", QString::fromUtf8(error.what()),
                          QMessageBox::Ok);
    return -1;
  }
}

}  // namespace lvx::settings
