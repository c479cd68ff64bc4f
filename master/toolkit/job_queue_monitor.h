#pragma once

// A small window that counts the engines and the pending, running and failed jobs of one job
// queue, once a second while it is visible, and opens the queue's folder.

#include <QDialog>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

namespace MasterKernel {
class JobQueue;
}  // namespace MasterKernel

namespace Ui {
class dlg_jobQueueMonitor;
}  // namespace Ui

namespace lvx::master {

class Dlg_jobQueueMonitor : public QDialog {
  Q_OBJECT

 public:
  explicit Dlg_jobQueueMonitor(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~Dlg_jobQueueMonitor() override;

  // The queues to choose from, in this order; none given: every queue of the process's manager.
  void setJobQueues(const std::vector<MasterKernel::JobQueue*>& queues);
  // Selects the queue (listing it when missing); none: the dialog says that no queue could be
  // had.
  void setCurrentJobQueue(MasterKernel::JobQueue* queue);
  MasterKernel::JobQueue* currentJobQueue() const { return current_; }

 protected slots:
  void updateStatus();
  void openLink(const QUrl& url);
  void openJobQueueDir();
  void jobQueueChanged(int index);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::dlg_jobQueueMonitor> ui_;
  QTimer timer_;
  MasterKernel::JobQueue* current_ = nullptr;
};

}  // namespace lvx::master
