/*
 * Shows the counts of one job queue as an HTML table and redraws it from a one-second timer. A
 * choice in the combo box reaches jobQueueChanged, which sets the current queue and redraws. The
 * setters change the list with the box's signals blocked, so a half-built list never reaches that
 * slot. The dialog does not own the queues: the pointers in the box must stay valid for as long as
 * they are listed.
 */
#include "master/toolkit/job_queue_monitor.h"

#include <QCoreApplication>
#include <QVariant>

#include "jobs/job_queue_client.h"
#include "master/toolkit/desktop.h"
#include "ui_dlg_jobQueueMonitor.h"

// Lets a queue pointer be stored as item data, which is how the box maps an entry back to its
// queue.
Q_DECLARE_METATYPE(MasterKernel::JobQueue*)

namespace lvx::master {

namespace {

QString translated(const char* text) {
  return QCoreApplication::translate("Dlg_jobQueueMonitor", text);
}

// The count text has a placeholder of its own, which a translation must keep: "%1 engine(s)" with
// 2 becomes "<b>2</b> engine(s)".
QString row(const char* image, const QString& countText, std::uint64_t count) {
  return QStringLiteral("<tr><td><img src=%1>  %2<hr/></td></tr>")
      .arg(QLatin1String(image),
           countText.arg(QStringLiteral("<b>%1</b>").arg(QString::number(count))));
}

}  // namespace

Dlg_jobQueueMonitor::Dlg_jobQueueMonitor(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui_(std::make_unique<Ui::dlg_jobQueueMonitor>()) {
  ui_->setupUi(this);
  connect(&timer_, &QTimer::timeout, this, &Dlg_jobQueueMonitor::updateStatus);
  connect(ui_->pTextBrowser, &QTextBrowser::anchorClicked, this, &Dlg_jobQueueMonitor::openLink);
  connect(ui_->plblOpenJobQueueDir, &QLabel::linkActivated, this,
          &Dlg_jobQueueMonitor::openJobQueueDir);
  connect(ui_->pcbJobQueue, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &Dlg_jobQueueMonitor::jobQueueChanged);
  setJobQueues({});
}

Dlg_jobQueueMonitor::~Dlg_jobQueueMonitor() = default;

void Dlg_jobQueueMonitor::setJobQueues(const std::vector<MasterKernel::JobQueue*>& queues) {
  // No queue is current after this call, even though the box shows its first entry, since the
  // change signal is blocked. setCurrentJobQueue or a new choice in the box sets one.
  current_ = nullptr;
  timer_.stop();
  {
    const QSignalBlocker blocker(ui_->pcbJobQueue);
    ui_->pcbJobQueue->clear();
    const auto listed =
        queues.empty() ? MasterKernel::JobQueueManager::instance().jobQueues() : queues;
    for (MasterKernel::JobQueue* queue : listed)
      ui_->pcbJobQueue->addItem(QString::fromStdString(queue->directory().string()),
                                QVariant::fromValue(queue));
  }
  updateStatus();
  timer_.start(1000);
}

void Dlg_jobQueueMonitor::setCurrentJobQueue(MasterKernel::JobQueue* queue) {
  if (!queue) {
    // With no current queue the timer's updates return early, so the message below is not
    // overwritten.
    current_ = nullptr;
    ui_->pTextBrowser->setHtml(
        translated("Failed to initialize job queue. Please check software installation."));
    return;
  }
  int index = ui_->pcbJobQueue->findData(QVariant::fromValue(queue));
  if (index < 0) {
    const QSignalBlocker blocker(ui_->pcbJobQueue);
    ui_->pcbJobQueue->addItem(QString::fromStdString(queue->directory().string()),
                              QVariant::fromValue(queue));
    index = ui_->pcbJobQueue->count() - 1;
  }
  // The box signals only a change of index. An entry that is already selected, such as the first
  // one added to an empty box, needs the direct call.
  if (ui_->pcbJobQueue->currentIndex() == index)
    jobQueueChanged(index);
  else
    ui_->pcbJobQueue->setCurrentIndex(index);
}

void Dlg_jobQueueMonitor::jobQueueChanged(int index) {
  current_ = ui_->pcbJobQueue->itemData(index).value<MasterKernel::JobQueue*>();
  updateStatus();
}

void Dlg_jobQueueMonitor::updateStatus() {
  // A hidden window does not touch the queue, though the timer keeps running.
  if (!isVisible() || !current_) return;
  QString html = QStringLiteral("<table border=0 cellpadding=5 cellspacing=0 width=100%>");
  html +=
      row(":/LVXMaster/jobqueue_engines.png", translated("%1 engine(s)"), current_->engineCount());
  html += row(":/LVXMaster/jobqueue_pending.png", translated("%1 pending job(s)"),
              current_->pendingJobCount());
  html += row(":/LVXMaster/jobqueue_running.png", translated("%1 running job(s)"),
              current_->runningJobCount());
  html += row(":/LVXMaster/jobqueue_failed.png", translated("%1 failed job(s)"),
              current_->failedJobCount());
  html += QStringLiteral("</table>");
  ui_->pTextBrowser->setHtml(html);
}

void Dlg_jobQueueMonitor::openLink(const QUrl& url) { openWithDesktop(url.toLocalFile()); }

void Dlg_jobQueueMonitor::openJobQueueDir() {
  if (!current_) return;
  openWithDesktop(
      QString::fromStdString(current_->directory().string()).replace(QLatin1Char('\\'), '/'));
}

void Dlg_jobQueueMonitor::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The window already counts as visible here, so the counts are fresh at once instead of after
  // the next tick.
  updateStatus();
}

}  // namespace lvx::master
