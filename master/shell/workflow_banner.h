#pragma once

// The workflow assistant: a dark strip above the pages showing which of six steps the open
// project has reached, as a picture, and a hint of what to do next.

#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "master/toolkit/main_window_services.h"

namespace MasterKernel {
class Project;
}  // namespace MasterKernel

namespace Ui {
class w_workflow;
}  // namespace Ui

namespace lvx::master {

// How far a project has come: the level (1.0 to 6.0, the step is its whole part) and the hint.
struct WorkflowLevel {
  double level = 0;
  QString hint;
  int step() const { return level < 1 ? 1 : static_cast<int>(level); }
};
// None: step 1 and no hint.
WorkflowLevel workflowLevel(MasterKernel::Project* project);

class W_workflow : public QWidget {
  Q_OBJECT

 public:
  W_workflow(QWidget* parent, MainWindowServices* host);
  ~W_workflow() override;

  void setProject(MasterKernel::Project* project);
  // Shows the step's picture unless that step is shown already.
  void setStep(int step);
  int step() const { return step_; }
  // The whole hint, however much of it the strip has room to show.
  QString info() const;

 public slots:
  void setInfo(const QString& qsText);
  // Hides the banner for good: the setting becomes false.
  void close();
  void autoUpdateStatus();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The strip is one line high: a hint longer than its room ends in an ellipsis and is whole in
  // the tool tip.
  void showHint();

  std::unique_ptr<Ui::w_workflow> ui_;
  MainWindowServices* host_;
  MasterKernel::Project* project_ = nullptr;
  int step_ = -1;
  QString hint_;
  QTimer timer_;
};

}  // namespace lvx::master
