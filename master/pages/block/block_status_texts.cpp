// The block page's texts: the summary, the dashboard, the report and the control point texts of
// the general refresh, and the aerotriangulation status panel.

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include "jobs/job_queue_client.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/control_points.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/block/block_ui.h"
#include "master/pages/project/project_ui.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/html.h"
#include "master/toolkit/local_engine_start.h"
#include "master/toolkit/text_elision.h"
#include "master/views3d/block3d_view.h"

namespace lvx::master {

namespace {

using MasterKernel::JobStatus;

// Uses the system locale, so the order of day and month follows the user's settings and not the
// language of the texts.
QString shortDateTime(const boost::posix_time::ptime& time) {
  return QLocale::system().toString(toQDateTime(time), QLocale::ShortFormat);
}

QString bold(const QString& text) { return "<b>" + text + "</b>"; }

}  // namespace

// Shared by the dashboard and the aerotriangulation panel. The type line is left out when the
// block has none, and the last line carries no line break.
QString BlockUi::propertiesColumn2() const {
  QString text = tr("Block ID:") + " " + QString::fromStdString(block_->id()) + "\n";
  if (!block_->blockType().empty())
    text += tr("Block type:") + " " + QString::fromStdString(block_->blockType()) + "\n";
  text += tr("Created:") + " " + shortDateTime(block_->creationTime()) + "\n";
  text += tr("Last modified:") + " " + shortDateTime(block_->lastModificationTime());
  return text;
}

// Refreshes the page for the current block. The state of its aerotriangulation decides between two
// pages: the dashboard when it is completed, the status panel with a running timer otherwise. The
// reconstruction list and the control point texts are filled in both cases.
void BlockUi::updateGeneralInfo() {
  if (!block_ || !block_->isLoaded()) return;
  MasterKernel::Block& block = *block_;
  const auto& photogroups = block.photogroups();

  const QString description = QString::fromStdString(block.description());
  if (description.isEmpty()) {
    // The text format changes with the content: the placeholder is HTML, while a description is
    // outside text and must appear literally, so that a typed "<b>" stays visible. Both branches
    // set format and tooltip, since the label keeps them from the previous refresh.
    description_->setTextFormat(Qt::RichText);
    description_->setText(descriptionPlaceholderHtml());
    description_->setToolTip(QString());
  } else {
    bool cut = false;
    description_->setTextFormat(Qt::PlainText);
    description_->setText(firstLineElided(description, &cut));
    // The tooltip carries the whole description only when the label had to shorten it.
    description_->setToolTip(cut ? plainToolTip(description) : QString());
  }
  headerHelp_->setText(blockSummary(block).join(", "));

  // A block without an aerotriangulation counts as completed, so it gets the dashboard and its
  // tabs instead of the status panel.
  const JobStatus atState = block.at() ? block.at()->jobState().status : JobStatus::Completed;
  const bool completed = atState == JobStatus::Completed;
  tabs_->setTabEnabled(tabs_->indexOf(tabPhotos_), completed);
  tabs_->setTabEnabled(tabs_->indexOf(tabControlPoints_), completed);
  // The 3D view needs something to place: at least one photo with a known centre or one control
  // point.
  tabs_->setTabEnabled(tabs_->indexOf(tab3dView_),
                       completed && (photogroups.numPhotosWithCenter() > 0 ||
                                     !block.controlPoints().points.empty()));

  if (completed) {
    stack_->setCurrentWidget(pageOrientation_);
    QStringList warnings;
    fillDashboard(warnings);
  } else {
    stack_->setCurrentWidget(pageAT_);
    atPropertiesCol1_->clear();
    atPropertiesCol2_->setText(propertiesColumn2());
    // The timer is started before the first update because updateStatus stops it when the job
    // turns out to be completed. In the reverse order it would be running again after that stop.
    startStatusTimer();
    updateStatus();
  }

  // The list widget takes ownership of each item added to it.
  for (const auto& reconstruction : block.reconstructions())
    reconstructions_->addItem(new ReconstructionListWidgetItem(reconstruction));

  const auto& controlPoints = block.controlPoints();
  controlPointsInfo_->setText(
      "<p>" +
      tr("%1 control point(s) with %2 image measurement(s).")
          .arg(controlPoints.points.size())
          .arg(controlPoints.measurementCount()) +
      "</p><p><b>" + tr("%1 valid control point(s).").arg(controlPoints.measuredPointCount()) +
      "</b></p>");
  controlPointsWarningFrame_->setVisible(!controlPoints.hasEnoughMeasuredPoints());
  // An editable block needs photos to measure points in; one that is not editable needs points
  // that are already measured.
  editControlPoints_->setEnabled(block.isEditable() ? photogroups.numPhotos() > 0
                                                    : controlPoints.measuredPointCount() > 0);
  exportControlPoints_->setVisible(!controlPoints.points.empty() &&
                                   block.hasGeoreferencedControlPoints());
}

// Fills the statistics, the advice on the next step, the buttons and the report. Warnings are
// gathered in `warnings` along the way and written out near the end, after those the caller passed
// in. block_ is dereferenced without a test, so the caller must have made sure that a block is
// set.
void BlockUi::fillDashboard(QStringList& warnings) {
  MasterKernel::Block& block = *block_;
  const auto& photogroups = block.photogroups();
  const std::size_t n = photogroups.numPhotos();
  // The advice below rests on three counts: n photos in the block, g of them with a pose in
  // component 1, and t tie points.
  const std::size_t g = photogroups.numPhotosWithPoseInComponent(1);
  const std::uint32_t t = block.tiePointCount();
  const std::optional<double> rate = block.photoDownsamplingRate();

  QStringList column1;
  column1 << tr("%1 photo(s) in %2 photogroup(s)").arg(n).arg(photogroups.list().size()) + ", " +
                 pixelCountText(block);
  // The rate is a fraction shown as a rounded percentage: 0.333 becomes 33%.
  if (rate) column1 << tr("Downsampling %1%").arg(std::lround(*rate * 100));
  column1 << tr("%1 photo(s) in the main component").arg(photogroups.numPhotosInComponent(1));
  column1 << tr("%1 known position(s) and %2 known rotation(s)")
                 .arg(photogroups.numPhotosWithCenter())
                 .arg(photogroups.numPhotosWithPose());
  column1 << tr("%1 control point(s) with %2 image measurement(s)")
                 .arg(block.controlPoints().points.size())
                 .arg(block.controlPoints().measurementCount());
  column1 << tr("%1 tie point(s)").arg(t);
  // The zeros stand for "unknown": unless both ends of the range come back above 0, no range is
  // shown.
  double minimum = 0, median = 0, maximum = 0;
  block.resolutions(minimum, median, maximum);
  if (minimum > 0 && maximum > 0) {
    const QString unit = block.isGeoreferenced() ? tr("meters") : tr("units");
    column1 << tr("Resolution ranges from %1 to %2")
                   .arg(roundedDoubleToText(minimum, 2) + " " + unit + "/pixel",
                        roundedDoubleToText(maximum, 2) + " " + unit + "/pixel");
  } else {
    column1 << tr("Unknown resolution");
  }
  propertiesCol1_->setText(column1.join("\n"));
  propertiesCol2_->setText(propertiesColumn2());

  if (rate) {
    QString warning =
        bold(tr("Warning: photo downsampling is currently applied on the photo dataset. Photo "
                "downsampling affects the quality of results.")) +
        " ";
    // The link is offered only for an editable block; otherwise the warning stands alone.
    if (block.isEditable())
      warning += tr("<a href=\"CMD_REMOVE_DOWNSAMPLING\">Remove downsampling</a>.");
    warnings << warning;
  }

  // The first matching case wins, so the order matters: the number of photos, then whether a job
  // can be submitted, then the poses, then the tie points. With n = 10, g = 7 and tie points the
  // block is ready but 3 photos cannot be used; with g = 10 and t = 0 the photos are complete but
  // reconstruction still needs tie points.
  QString icon, instruction, information;
  if (n == 0) {
    icon = "information32.png";
    instruction = tr("Empty block");
    information = tr("Please go to the 'Photos' tab to add photos to the block.");
  } else if (n < 3) {
    icon = "warning32.png";
    instruction = tr("Insufficient number of photos");
    information = tr("Please enter at least 3 photos. Go to the 'Photos' tab to add more photos.");
  } else if (!block.canSubmitAT()) {
    icon = "warning32.png";
    instruction = tr("Incomplete photogroups");
    information =
        tr("Please go to the 'Photos' tab to fill out missing focal lengths and sensor "
           "sizes before proceeding.");
    // Which photogroups lack what, in the kernel's words (camera names come from the photos);
    // the whole refusal when it is about the block itself.
    std::string detail = block.incompletePhotogroupsText();
    if (detail.empty()) detail = block.atSubmissionRefusal();
    // With the detail added the text becomes HTML, so both parts are escaped. Line breaks are
    // replaced after escaping, because the <br> tags would otherwise be escaped too and show up as
    // text.
    if (!detail.empty())
      information = information.toHtmlEscaped() + "<br><br>" +
                    QString::fromStdString(detail).toHtmlEscaped().replace("\n", "<br>");
  } else if (g <= 1) {
    // One photo with a pose is treated like none: n = 10 and g = 1 ends here, not in the partially
    // complete case.
    icon = "warning32.png";
    instruction = tr("Incomplete photos");
    information = tr("You can estimate missing photo information by aerotriangulation.");
  } else if (g < n) {
    icon = "obsolete32.png";
    instruction = "Partially complete photos";
    if (t == 0) {
      information =
          tr("The block has no tie point. You can compute missing information by "
             "aerotriangulation.");
      warnings << bold(tr("Warning: reconstruction is not possible without tie points."));
    } else {
      information =
          tr("The block is ready for reconstruction. You can estimate missing photo "
             "information by aerotriangulation.");
      // The counts are unsigned; the subtraction cannot wrap because this branch is reached only
      // when g < n.
      warnings << bold(tr("Warning: %1 photo(s) cannot be used for reconstruction.").arg(n - g));
    }
  } else if (t == 0) {
    icon = "obsolete32.png";
    instruction = "Complete photos";
    information =
        tr("The block has no tie point. You can compute missing information by "
           "aerotriangulation.");
    warnings << bold(tr("Warning: reconstruction is not possible without tie points."));
  } else {
    icon = "valid32.png";
    instruction = "Complete photos";
    information = tr("The block is ready for reconstruction.");
  }
  icon_->setPixmap(QPixmap(":/LVXMaster/" + icon));
  mainInstruction_->setText(instruction);
  info_->setText(information);

  submitFrame_->setEnabled(block.canSubmitAT());
  // The emphasis marks the next step: while no reconstruction can be created, the submit button is
  // bold and carries an icon. Both branches set style, icon and frame, since the same widgets are
  // used again at each refresh.
  if (block.canCreateReconstruction()) {
    submit_->setStyleSheet(QString());
    submit_->setIcon(QIcon());
    newReconstructionFrame_->setEnabled(true);
    using Mode = MasterKernel::PositioningMode;
    // There may be no aerotriangulation at all. The warning is for one whose mode should have
    // placed the block by image positions or control points, while the block's level is still only
    // relative.
    const auto& at = block.at();
    if (at &&
        (at->positioningMode == Mode::RigidRegistrationFromImagePositions ||
         at->positioningMode == Mode::RigidRegistrationFromControlPoints ||
         at->positioningMode == Mode::AdjustmentFromControlPoints) &&
        block.positioningLevel() == MasterKernel::PositioningLevel::Relative)
      warnings << bold(tr("Warning: Aerotriangulation failed to estimate block positioning."));
  } else {
    submit_->setStyleSheet("font:bold");
    submit_->setIcon(QIcon(":/LVXMaster/next.png"));
    newReconstructionFrame_->setEnabled(false);
  }

  // Built after the sections above because they add to `warnings`. Two warnings A and B become
  // <p>A</p><p>B</p>.
  QString report;
  if (block.photogroups().numPhotosWithCenter() > 0) {
    QString level = tr("relative");
    if (block.positioningLevel() == MasterKernel::PositioningLevel::Georeferenced)
      level = tr("georeferenced");
    else if (block.positioningLevel() == MasterKernel::PositioningLevel::Absolute)
      level = tr("absolute");
    report += "<p>" + tr("Positioning level:") + " <b>" + level + "</b></p>";
  }
  if (!warnings.isEmpty()) report += "<p>" + warnings.join("</p><p>") + "</p>";
  if (block.at())
    report += "<p>" + htmlLink(tr("View aerotriangulation report"), "CMD_VIEW_AT_REPORT") + "</p>";
  report_->setText(report);
  // Without known positions, warnings or an aerotriangulation nothing was added, and the empty
  // frame is hidden.
  reportFrame_->setVisible(!report.isEmpty());
  infoLimitFrame_->hide();
}

// Brings the status panel in line with the job. It is called once by updateGeneralInfo after the
// timer is started, and returns at once when there is no loaded block or no aerotriangulation.
void BlockUi::updateStatus() {
  if (!block_ || !block_->isLoaded() || !block_->at()) return;
  MasterKernel::AT& at = *block_->at();
  // Comes first so that the message, status, progress and photo count read below belong to the
  // refreshed state.
  at.syncStatus();
  // Known worker messages appear translated; every message is outside text in a rich label.
  const QString message = tr(at.jobMessage().c_str()).toHtmlEscaped();
  const JobStatus status = at.jobState().status;
  // The two button sets exclude each other: pending and running jobs can be cancelled, while
  // cancelled and failed ones can be submitted again or reset.
  const auto actionsA = [this] {
    cancelFrame_->show();
    // Stays disabled after a cancel request while the job is pending, the one state below that
    // does not clear cancelRequested_.
    cancelFrame_->setEnabled(!cancelRequested_);
    submitAgainFrame_->hide();
    resetFrame_->hide();
  };
  const auto actionsB = [this, &at] {
    cancelFrame_->hide();
    submitAgainFrame_->show();
    submitAgainFrame_->setEnabled(at.canSubmitAgain());
    resetFrame_->show();
  };
  // Detaches the animation that the running state put on the label before the still picture is
  // set.
  const auto staticIcon = [this](const char* path) {
    atIcon_->setMovie(nullptr);
    atIcon_->setPixmap(QPixmap(path));
  };
  switch (status) {
    case JobStatus::Pending: {
      staticIcon(":/LVXMaster/pending32.png");
      atMainInstruction_->setText(tr("Aerotriangulation pending..."));
      QString text = "<p>" +
                     tr("The aerotriangulation job has been submitted and is waiting to be "
                        "processed.") +
                     "</p>";
      MasterKernel::Project* project = block_->parentProject();
      // The error_code overload makes a queue folder that cannot be reached count as no directory
      // instead of throwing. The engine count is asked only when the folder is there, so an
      // unreachable queue does not bring up the warning about engines.
      std::error_code error;
      if (project && !project->jobQueuePath().empty() &&
          std::filesystem::is_directory(project->jobQueuePath(), error) &&
          project->jobQueue().engineCount() == 0) {
        // The machine's one engine serving another queue is why, not a missing engine.
        const std::optional<BusyMachine> busy = busyMachine(*project);
        text += "<p><b>" +
                (busy ? tr("Warning:") + " " + busyMachineText(*busy).toHtmlEscaped()
                      : tr("Warning: There is no engine currently listening to the job queue. You "
                           "must run an engine now or later to process this aerotriangulation.")) +
                "</b></p>";
      }
      atRunning_->setText(text);
      atProgress_->hide();
      atReport_->clear();
      actionsA();
      return;
    }
    case JobStatus::Running: {
      cancelRequested_ = false;
      atIcon_->setMovie(running_);
      atMainInstruction_->setText(tr("Aerotriangulation processing..."));
      atRunning_->setText(message);
      atProgress_->setValue(at.progress());
      atProgress_->show();
      const std::optional<int> oriented = at.photoCount();
      // Converted to signed before subtracting, so an oriented count above the number of photos
      // gives a negative value and no warning. With 120 photos and 117 oriented, 3 are lost; while
      // the count is unknown, the result is 0.
      const long lost =
          oriented ? static_cast<long>(block_->photogroups().numPhotos()) - *oriented : 0;
      atReport_->setText(lost > 0 ? tr("Warning: %1 photo(s) lost.").arg(lost) : QString());
      actionsA();
      return;
    }
    case JobStatus::Cancelled:
    case JobStatus::NotSubmitted:
      cancelRequested_ = false;
      staticIcon(":/LVXMaster/cancelled32.png");
      atMainInstruction_->setText(tr("Aerotriangulation cancelled"));
      // The job's own message, already escaped, takes precedence; the general sentence fills in
      // when there is none.
      atRunning_->setText(message.isEmpty() ? tr("The aerotriangulation has been cancelled.")
                                            : message);
      atProgress_->hide();
      atReport_->clear();
      actionsB();
      return;
    case JobStatus::Completed: {
      cancelRequested_ = false;
      // No further polling is needed once the job is done, and the 3D view lets go of the block
      // before it is shown again.
      timer_->stop();
      if (view3d_) view3d_->setBlock(nullptr);
      // Shown again once this refresh (possibly inside setBlock) has returned.
      MasterKernel::Block* block = block_;
      // By the time the event loop runs this, the page may show another block or none. The
      // captured pointer is therefore only compared with block_, and the signal is sent only if
      // they still match. With `this` as context the call is dropped if the page is destroyed
      // first.
      QTimer::singleShot(0, this, [this, block] {
        if (block_ == block) emit showItemRequested(block);
      });
      return;
    }
    // Any status not named above is shown as a failure, so the panel does not keep the texts of an
    // earlier state.
    default:
      cancelRequested_ = false;
      staticIcon(":/LVXMaster/error32.png");
      atMainInstruction_->setText(tr("Aerotriangulation failed"));
      atRunning_->setText(message.isEmpty() ? tr("The aerotriangulation processing failed.")
                                            : message);
      atProgress_->hide();
      atReport_->clear();
      actionsB();
      return;
  }
}

}  // namespace lvx::master
