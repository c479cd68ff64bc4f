#pragma once

// The dialog of the instant-loading export: output file, lowest level, motion constraints; runs
// the export under a cancellable progress dialog and reports its log on failure.

#include <QDialog>

#include <memory>

#include "scenecomposer/instant_loading.h"
#include "scenecomposer/lvx_scene.h"

namespace Ui {
class dlg_saveSceneOptimizedCopy;
}  // namespace Ui

namespace lvx::scenecomposer {

class Dlg_saveSceneOptimizedCopy : public QDialog {
  Q_OBJECT

 public:
  Dlg_saveSceneOptimizedCopy(QWidget* parent, const LVXScene& scene, const QString& sceneFilePath);
  ~Dlg_saveSceneOptimizedCopy() override;

  Ui::dlg_saveSceneOptimizedCopy& form() { return *ui_; }
  // The settings as the form holds them.
  InstantLoadingOptions exportOptions() const;

 public slots:
  void chooseOutputFile();
  void saveOptimizedCopy();
  void outputFileEdited();

 private:
  std::unique_ptr<Ui::dlg_saveSceneOptimizedCopy> ui_;
  bool outputFileChosen_ = false;
  const LVXScene& scene_;
  QString sceneFilePath_;
};

}  // namespace lvx::scenecomposer
