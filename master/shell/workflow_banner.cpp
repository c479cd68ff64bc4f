/*
 * Works out how far a project has come and shows it as a step picture and a hint. Loaded blocks
 * and their reconstructions and productions offer levels with hints, and the highest offer of the
 * whole project wins. The banner applies the result when it is given a project, and again at each
 * timer tick while it is visible and updates are not locked. The full hint is kept apart from the
 * label's text, which is cut to the room there is whenever the hint or the label's width changes.
 */
#include "master/shell/workflow_banner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPixmap>

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "ui_w_workflow.h"

namespace lvx::master {

using MasterKernel::JobStatus;

namespace {

QString translated(const char* text) { return QCoreApplication::translate("W_workflow", text); }

// The highest level offered wins; of equal levels, the first one offered.
class Offers {
 public:
  void offer(double level, const char* hint) {
    // Refusing equal levels keeps the first hint offered. The hint is translated only after an
    // offer has won.
    if (level <= result.level) return;
    result.level = level;
    result.hint = translated(hint);
  }
  WorkflowLevel result;
};

// Must run before offerBlock for the same block, which does nothing once a level of 4.0 or more is
// reached.
void offerReconstructions(MasterKernel::Block& block, Offers& offers) {
  for (const auto& reconstruction : block.reconstructions()) {
    offers.offer(5.1,
                 "You can modify the reconstruction spatial framework and processing settings "
                 "before starting production.");
    for (const auto& production : reconstruction->productions()) {
      // Jobs still waiting or running are looked at before the production's own status, so a
      // production with such jobs is not offered as complete.
      const MasterKernel::ProductionJobCounts counts = production->jobStatusCounts();
      if (counts.pending > 0 || counts.running > 0)
        offers.offer(5.3, "Production is being processed.");
      else if (production->status() == JobStatus::Completed)
        offers.offer(6.0, "The workflow is complete.");
      else
        offers.offer(5.4, "Submit production to proceed.");
    }
    // Each production offers at least 5.3, so this applies only while none has been met in the
    // project so far.
    if (offers.result.level < 5.2 && !reconstruction->isEditable())
      offers.offer(5.2, "Submit production to proceed.");
  }
}

void offerBlock(MasterKernel::Block& block, Offers& offers) {
  // A block offers at most 4.1, so nothing is lost by stopping here. It saves counting photos once
  // any reconstruction has offered its 5.1.
  if (offers.result.level >= 4.0) return;
  const auto& at = block.at();
  if (!at || at->jobState().status == JobStatus::Completed) {
    const std::size_t photos = block.photogroups().numPhotos();
    // The first condition not met decides the hint: 2 photos give 1.2 whatever else is missing.
    // Level 4.1 needs at least two photos with a pose in component 1 as well as tie points;
    // failing either gives 3.1.
    if (photos == 0)
      offers.offer(1.1, "Empty block. Add photos into the block to proceed.");
    else if (photos < 3)
      offers.offer(1.2, "Insufficient number of photos. Add photos into the block to proceed.");
    else if (!block.canSubmitAT())
      offers.offer(2.1, "Fill out missing sensor size and focal length into the block to proceed.");
    else if (block.photogroups().numPhotosWithPoseInComponent(1) >= 2 && block.tiePointCount() != 0)
      offers.offer(4.1, "You can create a new reconstruction.");
    else
      offers.offer(3.1, "Submit block aerotriangulation to estimate missing photo information.");
    return;
  }
  const JobStatus status = at->jobState().status;
  if (status == JobStatus::Running || status == JobStatus::Pending)
    offers.offer(3.3, "Block aerotriangulation is being processed.");
  else
    offers.offer(3.2, "Submit block aerotriangulation to estimate missing photo information.");
}

}  // namespace

WorkflowLevel workflowLevel(MasterKernel::Project* project) {
  if (!project) return {};
  Offers offers;
  // The base level for a project whose blocks offer nothing; it also guarantees a hint for any
  // open project.
  offers.offer(1.0, "Empty project. Create a new block to proceed.");
  for (const auto& block : project->blocks()) {
    if (!block->isLoaded()) continue;
    offerReconstructions(*block, offers);
    offerBlock(*block, offers);
  }
  return offers.result;
}

W_workflow::W_workflow(QWidget* parent, MainWindowServices* host)
    : QWidget(parent), ui_(std::make_unique<Ui::w_workflow>()), host_(host) {
  ui_->setupUi(this);
  connect(ui_->ppbClose, &QPushButton::clicked, this, &W_workflow::close);
  connect(&timer_, &QTimer::timeout, this, &W_workflow::autoUpdateStatus);
  ui_->plblInfo->setText(QString());
  // Its room is what the picture and the close button leave, whatever the hint's length.
  ui_->plblInfo->setMinimumWidth(1);
  ui_->plblInfo->installEventFilter(this);
  // The interval is read once, here. The host is used again at each tick, so it has to outlive the
  // banner.
  timer_.start(host_->autoUpdateInterval());
}

W_workflow::~W_workflow() = default;

void W_workflow::setProject(MasterKernel::Project* project) {
  // The pointer is kept without ownership and read again by the timer, so the banner has to be
  // given another project or null before this one is destroyed.
  project_ = project;
  const WorkflowLevel level = workflowLevel(project);
  setInfo(level.hint);
  setStep(level.step());
}

void W_workflow::setStep(int step) {
  // Spares loading the picture at each tick. The step starts at -1, so the first call gets past
  // this line.
  if (step == step_) return;
  step_ = step;
  ui_->plblWorkflow->setPixmap(QPixmap(QStringLiteral(":/LVXMaster/workflow%1.png").arg(step)));
}

QString W_workflow::info() const { return hint_; }

void W_workflow::setInfo(const QString& qsText) {
  hint_ = qsText;
  showHint();
}

bool W_workflow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->plblInfo && event->type() == QEvent::Resize) showHint();
  // The event is only observed: passing it on lets the label handle its resize as usual.
  return QWidget::eventFilter(watched, event);
}

void W_workflow::showHint() {
  QLabel* label = ui_->plblInfo;
  const QString shown =
      label->fontMetrics().elidedText(hint_, Qt::ElideRight, label->contentsRect().width());
  // The label gets only the shortened text, so widening it can bring the hint back in full from
  // hint_. The tool tip is cleared when nothing was cut off.
  label->setText(shown);
  label->setToolTip(shown == hint_ ? QString() : hint_);
}

// Replaces QWidget::close() for the button: the widget does not close itself but asks the host to
// turn the banner off.
void W_workflow::close() { host_->setWorkflowEnabled(false, true); }

void W_workflow::autoUpdateStatus() {
  // Takes the same path as a new project, so the level is worked out afresh. While hidden or
  // locked the tick does nothing, and the timer keeps running for the next one.
  if (host_->autoUpdateLockCount() <= 0 && isVisible()) setProject(project_);
}

}  // namespace lvx::master
