/*
 * Declares a window that holds one scene in two places: the public widgets inherited from the Ui
 * class and the scene_ member. updateSceneFromPanels() carries edits from the widgets into scene_
 * and updatePanelsFromScene() goes the other way, so a caller runs the first before reading
 * scene(). modified_ records whether there are edits that are not yet saved, and closing a scene
 * asks about them before dropping them.
 */
#pragma once

// The composer's main window: six category pages over one scene, the scene file commands, the
// previews in the viewer and the modified state.

#include <QMainWindow>

#include "scenecomposer/lvx_scene.h"
#include "ui_main_window.h"

namespace lvx::scenecomposer {

// The Ui class is a public base, so the widgets and actions are members of the window and the
// tests drive them directly.
class LVXSceneComposer_mainWindow : public QMainWindow, public Ui_LVXSceneComposer_mainWindow {
  Q_OBJECT

 public:
  explicit LVXSceneComposer_mainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void openSceneFile(const QString& path);
  bool addModel(const QString& path, QString& error);
  // Paths are judged one by one: a refused path adds its line to `error` and makes the result
  // false, while accepted ones stay in the list.
  bool addModels(const QStringList& paths, QString& error);
  void importLogo(const QString& path);
  void updatePanelsFromScene();
  void updateSceneFromPanels();
  void updateWindowTitle();
  bool maybeSaveScene();

  const LVXScene& scene() const { return scene_; }
  const QString& sceneFilePath() const { return sceneFilePath_; }
  const QString& dialogDirectory() const { return dialogDirectory_; }
  bool isModified() const { return modified_; }

 public slots:
  void showOpenSceneFileDialog();
  bool showSaveSceneFileAsDialog();
  void closeSceneFile();
  void showOpenLogoDialog();
  void removeLogo();
  void showAddModelDialog();
  void removeSelectedModels();
  void showEditCommandLineDialog();
  void previewInViewer();
  void showAbout();
  void loadSelection();
  void saveSelection();
  void inverseSelection();
  void selectAllTiles();
  void unselectAllTiles();
  void showSaveSceneOptimizedCopyDialog();
  void warnSceneChanged();
  void logoLocationChanged(const QString& text);
  void removeInaccessibleLocalModels();
  void checkInaccessibleLocalModels();
  void showModelListContextMenu(const QPoint& position);
  void previewSelectedModelsInViewer();
  void webDiffusionEnabled(bool on);
  void fixLocalIfNeeded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool isInaccessible(const QString& model) const;
  bool convertLogoToKvt(QString& path);
  void updateLogoPreview();
  void updateModelCount();
  void markModified();

  LVXScene scene_;
  QString dialogDirectory_;
  QString sceneFilePath_;
  bool modified_ = false;
};

}  // namespace lvx::scenecomposer
