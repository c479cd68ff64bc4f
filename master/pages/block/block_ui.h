#pragma once

// The block page: a block's summary, the state of its aerotriangulation, its photos (the photo
// set editor), its control points, a 3D view of its cameras and its reconstructions. The widgets
// belong to the main window's form; the page fills them and asks the window, through its
// signals, to run the commands that belong to the window.

#include <QListWidgetItem>
#include <QObject>
#include <QString>

#include <functional>

class QLabel;
class QListWidget;
class QMovie;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QWidget;

namespace MasterKernel {
class Block;
class MasterItem;
class Reconstruction;
}  // namespace MasterKernel

namespace lvx::master {

class W_block3dView;
class W_photoDetails;
class W_photosDefinition;

// An entry of the reconstruction list: the reconstruction's name and tile summary.
class ReconstructionListWidgetItem : public QListWidgetItem {
 public:
  explicit ReconstructionListWidgetItem(MasterKernel::Reconstruction* reconstruction);
  MasterKernel::Reconstruction* reconstruction() const { return reconstruction_; }

 private:
  MasterKernel::Reconstruction* reconstruction_;
};

class BlockUi : public QObject {
  Q_OBJECT

 public:
  // `window` holds the page's widgets; `gpuCapable` tells, when the 3D view is first made,
  // whether the graphics card meets the requirements.
  BlockUi(QWidget* window, std::function<bool()> gpuCapable);
  ~BlockUi() override;

  void setBlock(MasterKernel::Block* block);
  MasterKernel::Block* block() const { return block_; }
  void updateGeneralInfo();

  W_photosDefinition* photosEditor() const { return photos_; }
  // Made, with its details panel, when the 3D view tab is first shown.
  W_block3dView* view3d() const { return view3d_; }
  W_photoDetails* view3dDetails() const { return view3dDetails_; }
  QTimer* statusTimer() const { return timer_; }
  bool cancelRequested() const { return cancelRequested_; }
  // The window's cancel command succeeded: the cancel button stays disabled while pending.
  void setCancelRequested();

 signals:
  void showItemRequested(MasterKernel::MasterItem* item);
  void currentItemRequested(MasterKernel::MasterItem* item);
  void submitATRequested(MasterKernel::Block* block);
  void cancelATRequested(MasterKernel::Block* block);
  void submitAgainATRequested(MasterKernel::Block* block);
  void removeBlockRequested();
  void exportKmlRequested(MasterKernel::Block* block);
  void exportXmlRequested(MasterKernel::Block* block);
  void newReconstructionRequested(MasterKernel::Block* block);
  void cloneReconstructionRequested(MasterKernel::Reconstruction* reconstruction);
  void deleteReconstructionRequested(MasterKernel::Reconstruction* reconstruction);
  void editDescriptionRequested(MasterKernel::MasterItem* item);
  void monitorJobQueueRequested();
  // The block's photos changed: running thumbnail work is out of date.
  void thumbnailsOutdated();
  void projectChanged();

 public slots:
  void updateStatus();
  void setPreviewEnabled(bool enabled);
  void autoUpdateStatus();
  void activateReconstructionItem(QListWidgetItem* item);
  void reconstructionContextMenu(const QPoint& position);
  void currentReconstructionChanged(QListWidgetItem* item);
  void cancelAT();
  void resetAT();
  void submitAT();
  void submitAgainAT();
  void linkCommand(const QString& target);
  void viewATLog();
  void viewATReport();
  void exportBlockToKml();
  void exportBlock();
  void newReconstruction();
  void openCurrentReconstruction();
  void createInheritedReconstructionFromCurrent();
  void deleteCurrentReconstruction();
  void showEditControlPoints();
  void acceptControlPoints();
  void showExportControlPoints();
  void acceptPhotosChanged();
  void acceptPhotoSetChanged();
  void editDescription();
  void tabChanged(int index);

 private:
  void ensure3dView();
  // A panel's preview switch was toggled: the window applies it to every panel.
  void requestPreview(bool enabled);
  void startStatusTimer();
  void fillDashboard(QStringList& warnings);
  QString propertiesColumn2() const;
  MasterKernel::Reconstruction* currentReconstruction() const;

  QWidget* window_;
  std::function<bool()> gpuCapable_;
  MasterKernel::Block* block_ = nullptr;
  QTimer* timer_ = nullptr;
  QMovie* running_ = nullptr;
  bool cancelRequested_ = false;
  W_photosDefinition* photos_ = nullptr;
  W_block3dView* view3d_ = nullptr;
  W_photoDetails* view3dDetails_ = nullptr;

  QLabel* title_;
  QLabel* description_;
  QPushButton* editDescription_;
  QLabel* headerHelp_;
  QTabWidget* tabs_;
  QWidget* tabGeneral_;
  QWidget* tabPhotos_;
  QWidget* tabControlPoints_;
  QWidget* tab3dView_;
  QStackedWidget* stack_;
  QWidget* pageAT_;
  QWidget* pageOrientation_;
  QLabel* atIcon_;
  QLabel* atMainInstruction_;
  QLabel* atRunning_;
  QProgressBar* atProgress_;
  QLabel* atReport_;
  QLabel* atCommand_;
  QLabel* atPropertiesCol1_;
  QLabel* atPropertiesCol2_;
  QWidget* cancelFrame_;
  QWidget* submitAgainFrame_;
  QWidget* resetFrame_;
  QLabel* icon_;
  QLabel* mainInstruction_;
  QLabel* info_;
  QWidget* reportFrame_;
  QLabel* report_;
  QWidget* infoLimitFrame_;
  QLabel* infoLimit_;
  QWidget* submitFrame_;
  QPushButton* submit_;
  QLabel* propertiesCol1_;
  QLabel* propertiesCol2_;
  QListWidget* reconstructions_;
  QWidget* newReconstructionFrame_;
  QWidget* deleteReconstructionFrame_;
  QLabel* controlPointsInfo_;
  QPushButton* editControlPoints_;
  QLabel* exportControlPoints_;
  QWidget* controlPointsWarningFrame_;
  QWidget* frame3dView_;
};

}  // namespace lvx::master
