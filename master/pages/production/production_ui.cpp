/*
 * Drives the production page of a window whose widgets are already laid out: it looks them up by
 * object name, fills them from one production and turns clicks into calls on that production, its
 * jobs or the page host. setProduction chooses the production and starts a timer, whose ticks run
 * updateStatus to sync the job states and rewrite status, report, links and, while shown, the job
 * table. The table's cells carry raw job pointers, which the context menu's actions read back
 * through currentJob. The page borrows the production and its jobs, so they have to stay alive
 * until setProduction names another one or null.
 */
#include "master/pages/production/production_ui.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <system_error>

#include "core/identity.h"
#include "core/property_tree.h"
#include "jobs/job_queue_client.h"
#include "kernel/production/production.h"
#include "kernel/production/production_driver.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/production/production_page_host.h"
#include "master/pages/project/project_ui.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/file_names.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/html.h"
#include "master/toolkit/local_engine_start.h"
#include "master/toolkit/log_files.h"
#include "master/toolkit/text_elision.h"
#include "master/toolkit/viewer_program.h"
#include "master/toolkit/wait_cursor.h"
#include "master/tools/sketchfab_dialog.h"
#include "viewer/scene_arguments.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using MasterKernel::JobStatus;
using MasterKernel::Production;
using MasterKernel::ProductionJob;

// Item role under which each cell of a row holds its ProductionJob as a void pointer, so an index
// in any column leads to the job. The role after it holds the sort values.
constexpr int kJobRole = Qt::UserRole + 1;

// Looks the text up at run time in the "ProductionUi" context. A text without a translation comes
// back unchanged, so messages received from workers can pass through here too.
QString translated(const char* text) { return QCoreApplication::translate("ProductionUi", text); }

// Finds a widget of type T anywhere below the window. The name must match the object name in the
// form exactly; the assertion, present only in builds that keep assertions, reports the name that
// failed.
template <typename T>
T* widget(QWidget* window, const char* name) {
  T* found = window->findChild<T*>(QString::fromLatin1(name));
  Q_ASSERT_X(found, "ProductionUi", name);
  return found;
}

QString toQString(const fs::path& path) { return QString::fromStdString(path.string()); }

// Jobs just queued run at once when the local engine can take them.
void startEngineFor(ProductionJob& job) {
  // A job whose production belongs to no project is left queued without an attempt to start an
  // engine.
  if (MasterKernel::Project* project = job.production()->project())
    startLocalEngineAfterSubmission(*project);
}

// A running job's percentage and, beside it, the step its worker reports.
QString runningText(const ProductionJob& job) {
  // Only %1 is a placeholder; the second percent sign stays, so a progress of 42 gives " (42%)".
  QString text = QStringLiteral(" (%1%)").arg(job.progress());
  const std::string step = job.feedbackMessage();
  // With the step "Meshing" and no translation for it, the text ends up as " (42%): Meshing"; an
  // empty step adds no colon.
  if (!step.empty()) text += ": " + translated(step.c_str());
  return text;
}

QString shortDateTime(const boost::posix_time::ptime& time) {
  return QLocale::system().toString(toQDateTime(time), QLocale::ShortFormat);
}

// Shows the wait cursor for the life of the object; `restore` takes it back early, before a box.

bool touchupEnabled(const KVT::ptree& options) {
  // Options without this entry count as not enabled.
  return options.get<bool>("TouchupEnabled", false);
}

// Falls back to the definition itself, such as "EPSG:32632", when there is no project or the
// project knows no display name for it.
QString srsDisplayName(Production& production, const std::string& definition) {
  if (MasterKernel::Project* project = production.project()) {
    const std::string name = project->spatialReferenceSystems().displayName(definition);
    if (!name.empty()) return QString::fromStdString(name);
  }
  return QString::fromStdString(definition);
}

// The option values under `values` that `declarations` declares, in declaration order; groups
// as underlined headings followed by their options.
void appendOptionValuesHtml(const KVT::ptree& declarations, const KVT::ptree& values,
                            Production& production, QString& html, int depth) {
  const MasterKernel::Reconstruction* reconstruction = production.parentReconstruction();
  for (const auto& [key, declaration] : declarations) {
    // The NUL separator makes the key a single child name. With the default separator a key such
    // as "a.b" would be read as child "b" inside "a".
    const auto value = values.get_child_optional(KVT::ptree::path_type(key, '\0'));
    if (!value) continue;
    // A coordinate system means something only for a georeferenced reconstruction; without a
    // parent reconstruction the entry is left out too.
    if (key == "SRS" && !(reconstruction && reconstruction->isGeoreferenced())) continue;
    // The recursion walks the declaration of a group itself, so its own attributes, such as the
    // "Name" read below, turn up as keys beside its options.
    if (key == "Name" || key == "Value") continue;
    // A missing flag counts as enabled. The test comes before the group case, so a disabled group
    // disappears with its heading and everything in it.
    if (!value->get<bool>("Enabled", true)) continue;
    // A declaration without a display name is labelled with its key.
    const QString label = QString::fromStdString(declaration.get<std::string>("Name", key));
    if (declaration.get<std::string>("Type", "") == "Group") {
      html += "<p><u>" + label.toHtmlEscaped() + "</u></p>";
      // Both trees go down together: the group's declaration is searched against the group's own
      // values, not against the top level.
      appendOptionValuesHtml(declaration, *value, production, html, depth + 1);
      continue;
    }
    std::string text = value->data();
    const std::string itemName = MasterKernel::optionItemName(declarations, key, text);
    // For an option that chooses from named items, the item's name is shown; otherwise the stored
    // text is.
    QString shown = QString::fromStdString(itemName.empty() ? text : itemName);
    if (key == "SRS") shown = srsDisplayName(production, text);
    // An option with an empty text gets no line, while a group keeps its heading even if nothing
    // follows below it.
    if (!shown.isEmpty())
      html += "<p>" + label.toHtmlEscaped() + ": <b>" + shown.toHtmlEscaped() + "</b></p>";
  }
}

}  // namespace

// The object has no Qt parent, so the window does not delete it, and the window and its widgets
// must outlive its use of them. Each widget is looked up once here, so a renamed form object shows
// up at construction.
ProductionUi::ProductionUi(QWidget* window, ProductionPageHost& host)
    : QObject(nullptr),
      window_(window),
      host_(host),
      title_(widget<QLabel>(window, "production_plblHeaderTitle")),
      description_(widget<QLabel>(window, "production_plblDescription")),
      editDescription_(widget<QPushButton>(window, "production_ppbEditDescription")),
      summary_(widget<QLabel>(window, "production_plblHeaderHelp")),
      tabs_(widget<QTabWidget>(window, "production_pTabWidget")),
      statusIcon_(widget<QLabel>(window, "production_lblStatusIcon")),
      statusTitle_(widget<QLabel>(window, "production_plblProcessMainInstruction")),
      statusSentence_(widget<QLabel>(window, "production_plblProcess")),
      progress_(widget<QProgressBar>(window, "production_pProcessProgressBar")),
      report_(widget<QLabel>(window, "production_plblProcessReport")),
      commands_(widget<QLabel>(window, "production_plblProcessCmd")),
      propertiesCol1_(widget<QLabel>(window, "production_plblPropertiesCol1")),
      propertiesCol2_(widget<QLabel>(window, "production_plblPropertiesCol2")),
      resubmitFrame_(widget<QWidget>(window, "production_pFrameResubmitProduction")),
      updateFrame_(widget<QWidget>(window, "production_pFrameSubmitUpdate")),
      cancelFrame_(widget<QWidget>(window, "production_pFrameCancelProduction")),
      resubmit_(widget<QPushButton>(window, "production_ppbResubmitProduction")),
      update_(widget<QPushButton>(window, "production_ppbSubmitUpdate")),
      cancel_(widget<QPushButton>(window, "production_ppbCancelProduction")),
      viewJobs_(widget<QPushButton>(window, "production_ppbViewJobs")),
      jobStack_(widget<QStackedWidget>(window, "production_pStackedWidgetTiles")),
      jobPage_(widget<QWidget>(window, "pageTiles")),
      emptyPage_(widget<QWidget>(window, "pageEmpty")),
      jobTable_(widget<QTableView>(window, "production_pTableViewJobs")),
      properties_(widget<QTextEdit>(window, "production_pTextEditProperties")) {
  timer_ = new QTimer(this);
  tabs_->setCurrentWidget(widget<QWidget>(window, "production_tabGeneral"));
  // The animation runs from here on; updateStatus only attaches it to the icon label or detaches
  // it.
  running_ = new QMovie(QStringLiteral(":/LVXMaster/running32.gif"), QByteArray(), this);
  running_->start();
  jobModel_ = new QStandardItemModel(this);
  // The model has to be set before the selectionModel() connection below, because setModel gives
  // the view a new selection model and a connection to the earlier one would stay silent.
  jobTable_->setModel(jobModel_);
  jobTable_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Each refill sets the current cell again; with auto scroll on, that would pull the view back to
  // it while the user looks elsewhere in the list.
  jobTable_->setAutoScroll(false);
  // Set before the connection that follows, so this first call does not run the handler.
  jobTable_->horizontalHeader()->setSortIndicator(sortSection_, sortOrder_);
  connect(jobTable_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          [this](int section, Qt::SortOrder order) {
            // A negative section means that no column shows the indicator; the last real column is
            // kept, since sortSection_ is later passed to the model's sort.
            if (section < 0) return;
            // The choice is stored because each refill writes the rows in job order and has to
            // sort them again.
            sortSection_ = section;
            sortOrder_ = order;
          });
  // Names are the user's: the title and the summary never read them as markup.
  title_->setTextFormat(Qt::PlainText);
  summary_->setTextFormat(Qt::PlainText);
  propertiesCol1_->setTextFormat(Qt::PlainText);
  propertiesCol2_->setTextFormat(Qt::PlainText);
  // This sentence includes job names and worker messages. Plain text also keeps the line breaks
  // that updateStatus puts between running jobs.
  statusSentence_->setTextFormat(Qt::PlainText);

  connect(editDescription_, &QPushButton::clicked, this, &ProductionUi::editDescription);
  // The timer goes through autoUpdateStatus, which respects the host's lock; other callers use
  // updateStatus directly.
  connect(timer_, &QTimer::timeout, this, &ProductionUi::autoUpdateStatus);
  connect(jobTable_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &ProductionUi::activateJobItem);
  connect(jobTable_, &QWidget::customContextMenuRequested, this,
          &ProductionUi::treeViewModelJobContextMenu);
  // The first press of a double click has already made the cell current, so the slot can find its
  // job through currentJob.
  connect(jobTable_, &QAbstractItemView::doubleClicked, this,
          &ProductionUi::openCurrentJobOutputDirectory);
  connect(commands_, &QLabel::linkActivated, this, &ProductionUi::processCmd);
  connect(resubmit_, &QPushButton::clicked, this, &ProductionUi::resubmitProduction);
  connect(update_, &QPushButton::clicked, this, &ProductionUi::submitUpdate);
  connect(cancel_, &QPushButton::clicked, this, &ProductionUi::cancelProduction);
  connect(viewJobs_, &QPushButton::toggled, this, &ProductionUi::viewJobs);
}

ProductionUi::~ProductionUi() = default;

// Null empties the page. The timer stops before the pointer changes, and both paths clear the
// model, so no row keeps a pointer to a job of the previous production.
void ProductionUi::setProduction(Production* production) {
  jobStack_->setCurrentWidget(emptyPage_);
  // Emits toggled only if the details were open; viewJobs(false) then resets the button's text
  // without touching the jobs.
  viewJobs_->setChecked(false);
  timer_->stop();
  production_ = production;
  properties_->clear();
  description_->clear();
  description_->setToolTip(QString());
  if (!production) {
    jobModel_->clear();
    return;
  }
  title_->setText(translated("Production") + " - " + QString::fromStdString(production->name()));
  const QString description = QString::fromStdString(production->description());
  if (description.isEmpty()) {
    // The placeholder is HTML, whereas a description typed by the user is shown as plain text. The
    // format is set on both paths because the label is reused from one production to the next.
    description_->setTextFormat(Qt::RichText);
    description_->setText(descriptionPlaceholderHtml());
  } else {
    bool cut = false;
    description_->setTextFormat(Qt::PlainText);
    description_->setText(firstLineElided(description, &cut));
    // The label shows one line at most; the tooltip holds the full description only when something
    // was left out.
    if (cut) description_->setToolTip(plainToolTip(description));
  }
  summary_->setText(productionSummary(*production).join(", "));

  jobModel_->clear();
  // clear() also dropped the columns and their headers, so labels, widths and sort indicator are
  // set up again for each production.
  jobModel_->setHorizontalHeaderLabels({translated("Job"), translated("Type"), translated("Status"),
                                        translated("Retouching"), translated("Last submitted")});
  jobModel_->setRowCount(static_cast<int>(production->jobs().size()));
  for (int column = 0; column < 5; ++column) jobTable_->setColumnWidth(column, 120);
  jobTable_->horizontalHeader()->setSortIndicator(sortSection_, sortOrder_);
  // Written once for each production chosen; the timer's refresh does not rewrite this text.
  properties_->setHtml(propertiesHtml());
  // The host's interval is read here, so a changed setting takes effect at the next setProduction.
  timer_->start(host_.autoUpdateInterval());
  // Fills the page at once instead of leaving the previous texts until the first tick.
  updateStatus();
}

// Needs production_ to be set. The result is rich text, so ids, names and paths are escaped before
// they go in; a name like "a<b" would otherwise be read as markup.
QString ProductionUi::propertiesHtml() const {
  Production& production = *production_;
  const KVT::ptree options = production.resolvedDriverOptions();
  QString html = "<p>" + translated("Production ID:") + " <b>" +
                 QString::fromStdString(production.id()).toHtmlEscaped() + "</b></p>";
  if (touchupEnabled(options))
    html += "<p>" + translated("Format:") + " <b>" +
            QString::fromStdString(production.driverName()).toHtmlEscaped() +
            " for retouching</b></p>";
  else
    html += "<p>" + translated("Format:") + " <b>" +
            productionFormatName(production).toHtmlEscaped() + "</b></p>";
  if (!production.destination().empty())
    html += "<p>" + translated("Destination:") + " <b>" +
            QString::fromStdString(production.destination()).toHtmlEscaped() + "</b></p>";
  const MasterKernel::ProductionDriver* driver =
      MasterKernel::ProductionDriverManager::instance().driver(production.driverName());
  // A production may name a format that no registered driver handles. Its options cannot be listed
  // then, as the labels and the order come from the driver's declarations.
  if (!driver) {
    html += "<p><i>" + translated("Unknown production format") + "</i></p>";
  } else {
    // The declarations lead and the values follow, so a stored value that the driver does not
    // declare is not shown.
    KVT::ptree declarations;
    driver->declareOptions(declarations);
    appendOptionValuesHtml(declarations, options, production, html, 0);
  }
  return html;
}

void ProductionUi::autoUpdateStatus() {
  // While the host holds a lock the ticks go on but do nothing; the first tick after its release
  // catches up.
  if (host_.autoUpdateLockCount() <= 0) updateStatus();
}

// Rebuilds the changing parts of the page from the production's present state and keeps nothing
// between calls, so it can be called at any time, also without a production.
void ProductionUi::updateStatus() {
  if (!production_) return;
  Production& production = *production_;
  // Has to come first: the status, the counts and the progress below are read from the jobs as
  // this call leaves them.
  production.syncJobStatuses();
  const JobStatus status = production.status();
  const MasterKernel::ProductionJobCounts counts = production.jobStatusCounts();
  const int jobCount = static_cast<int>(production.jobs().size());
  const bool active = counts.pending + counts.running > 0;

  if (active) {
    // Set only while jobs are pending or running; otherwise the bar is hidden and its old value
    // does not matter.
    progress_->setValue(averageJobProgress(production));
    progress_->repaint();
  }
  progress_->setVisible(active);
  // The three frames follow the counts, not the overall status. With one job completed, one failed
  // and one pending, resubmit and cancel are both enabled and update is not.
  resubmitFrame_->setEnabled(counts.notSubmitted + counts.cancelled + counts.failed > 0);
  updateFrame_->setEnabled(counts.obsolete > 0);
  // After a cancel request the jobs may stay active for a while; the extra condition keeps the
  // user from sending a second one.
  cancelFrame_->setEnabled(active && !counts.cancelRequested);

  QString picture;
  QString title;
  QString sentence;
  switch (status) {
    case JobStatus::Pending:
      picture = ":/LVXMaster/pending32.png";
      title = translated("Pending...");
      sentence = translated("The production has been submitted and is pending.");
      break;
    case JobStatus::Running:
      // No picture is chosen here, because the running animation takes over the icon label further
      // down.
      title = translated("Running...");
      sentence = translated("The production is running.");
      // What each running job is doing, as its worker says.
      for (const auto& job : production.jobs())
        if (job->status() == JobStatus::Running)
          sentence += "\n" + QString::fromStdString(job->name()) + runningText(*job);
      break;
    case JobStatus::Cancelled:
      picture = ":/LVXMaster/cancelled32.png";
      title = translated("Cancelled");
      sentence = translated("The production has been cancelled.");
      break;
    case JobStatus::Completed:
      // Outdated jobs still count as completed, so only the title and the icon tell that an update
      // is due.
      picture = counts.obsolete > 0 ? ":/LVXMaster/obsolete32.png" : ":/LVXMaster/valid32.png";
      title = counts.obsolete > 0 ? translated("Completed (outdated)") : translated("Completed");
      sentence = translated("The production is completed.");
      break;
    case JobStatus::Failed:
      picture = ":/LVXMaster/error32.png";
      title = translated("Failed");
      sentence = translated("The production failed.");
      break;
    case JobStatus::NotSubmitted:
      // The overall status can be NotSubmitted although some jobs are done: 2 completed of 5 shows
      // "Incomplete", 0 of 5 shows "Not submitted".
      title = counts.completed > 0 ? translated("Incomplete") : translated("Not submitted");
      sentence = counts.completed > 0
                     ? translated(
                           "The production is partially completed.\nSubmit missing jobs "
                           "to finish the production.")
                     : translated("The production is not yet submitted.");
      break;
    default:
      title = translated("Unknown");
      sentence = translated("The production status is unknown.");
      break;
  }
  // Setting a pixmap, even a null one, removes the animation of an earlier refresh. The movie must
  // therefore be attached after it.
  statusIcon_->setPixmap(picture.isEmpty() ? QPixmap() : QPixmap(picture));
  if (status == JobStatus::Running) statusIcon_->setMovie(running_);
  statusTitle_->setText(title);
  statusSentence_->setText(sentence);

  // Both numbers become strings because arg() with two strings fills %1 and %2, while with two
  // integers it would take the second as a field width.
  const QString completed = QString::number(counts.completed);
  const QString total = QString::number(jobCount);
  QString report;
  // Once the production has failed or been cancelled, the counts form one sentence, such as "7/10
  // job(s) completed, 2 job(s) cancelled, 1 job(s) failed." In other states the same counts appear
  // as warnings below the completed line.
  if (status == JobStatus::Failed || status == JobStatus::Cancelled) {
    report = "<p>" + translated("%1/%2 job(s) completed").arg(completed, total);
    if (counts.cancelled > 0)
      report += ", " + translated("%1 job(s) cancelled").arg(counts.cancelled);
    if (counts.failed > 0) report += ", " + translated("%1 job(s) failed").arg(counts.failed);
    report += ".</p>";
    if (counts.obsolete > 0)
      report += "<p><b>" + translated("Warning: %1 job(s) requiring update.").arg(counts.obsolete) +
                "</b></p>";
  } else {
    report = "<p>" + translated("%1/%2 job(s) completed.").arg(completed, total) + "</p>";
    QString warning;
    // Reached, for instance, while other jobs of the production are still running: a failed job is
    // then reported before the production as a whole has failed.
    if (counts.cancelled + counts.failed > 0) {
      warning += "<p><b>";
      if (counts.cancelled > 0) warning += translated("%1 job(s) cancelled").arg(counts.cancelled);
      if (counts.cancelled > 0 && counts.failed > 0) warning += ", ";
      if (counts.failed > 0) warning += translated("%1 job(s) failed").arg(counts.failed);
      warning += ".</b></p>";
    }
    if (counts.obsolete > 0)
      warning +=
          "<p><b>" + translated("%1 job(s) requiring update.").arg(counts.obsolete) + "</b></p>";
    // Engines are looked at only while the production is pending, when their absence explains why
    // nothing starts.
    if (status == JobStatus::Pending) {
      MasterKernel::Project* project = production.project();
      if (project && project->jobQueue().engineCount() == 0) {
        // The machine's one engine serving another queue is why, not a missing engine.
        const std::optional<BusyMachine> busy = busyMachine(*project);
        warning += "<p><b>" +
                   (busy ? busyMachineText(*busy).toHtmlEscaped()
                         : translated("There is no engine currently listening to the job queue. "
                                      "You must run an engine now or later to start production.")) +
                   "</b></p>";
      }
    }
    // The heading is added last, so it never stands above an empty list of warnings.
    if (!warning.isEmpty())
      report += "<p><b><u>" + translated("Warning:") + "</u></b></p>" + warning;
  }
  report_->setText(report);

  const KVT::ptree options = production.resolvedDriverOptions();
  const MasterKernel::ProductionDriver* driver =
      MasterKernel::ProductionDriverManager::instance().driver(production.driverName());
  // An unregistered format is shown under its stored driver name.
  QString col1 = translated("Format:") + " " +
                 QString::fromStdString(driver ? driver->displayName() : production.driverName());
  if (touchupEnabled(options))
    col1 += " " + QCoreApplication::translate("QObject", "for retouching");
  propertiesCol1_->setText(col1 + "\n" + translated("%1 job(s)").arg(jobCount));
  QString col2 = translated("Production ID:") + " " + QString::fromStdString(production.id()) +
                 "\n" + translated("Created:") + " " + shortDateTime(production.createdDateTime()) +
                 "\n";
  if (const auto submitted = production.lastSubmittedDateTime())
    col2 += translated("Last submitted:") + " " + shortDateTime(*submitted);
  propertiesCol2_->setText(col2);

  // The table is refilled only while it is visible; viewJobs fills it when it opens.
  if (jobStack_->currentWidget() == jobPage_) updateJobList();

  const QString viewer = QString::fromStdString(KVT::viewerProgramName());
  const std::string& key = production.driverName();
  QStringList links;
  // An "LVX" production can be opened in the viewer as soon as one job is completed, whatever the
  // number of jobs.
  if (counts.completed > 0 && key == "LVX")
    links << htmlLink(translated("Open with %1").arg(viewer), "CMD_OPEN_WITH_VIEWER");
  // An "OBJ" production has to consist of a single job, since openWithViewer opens that job's own
  // output and publishToSketchfab accepts no other case.
  if (counts.completed > 0 && key == "OBJ" && jobCount == 1) {
    links << htmlLink(translated("Open with %1").arg(viewer), "CMD_OPEN_WITH_VIEWER");
    if (!touchupEnabled(options) && options.get<std::string>("LODType", "None") == "None")
      links << htmlLink(translated("Publish to Sketchfab"), "CMD_PUBLISH_TO_SKETCHFAB");
  }
  if (!production.destination().empty())
    links << htmlLink(translated("Open output directory"), "CMD_OPEN_OUTPUT_FOLDER");
  if (active && !counts.cancelRequested)
    links << htmlLink(translated("Monitor job queue"), "CMD_OPEN_JOBQUEUEMONITOR");
  // The link targets are the strings that processCmd compares, so a new command needs an entry in
  // both places. Without links the label becomes empty.
  commands_->setText(links.join(" | "));
}

// Replaces all the items in job order, sorts them, then finds the current job again by its
// pointer, since neither its row nor its old item survives.
void ProductionUi::updateJobList() {
  if (!production_) return;
  // The current cell stays on its job, wherever the sort puts it.
  const QModelIndex current = jobTable_->currentIndex();
  // Read before the refill, which deletes the items behind this index. The pointer is only
  // compared afterwards and never followed, so a job that has gone does no harm here.
  const void* currentJobPointer =
      current.isValid() ? current.data(kJobRole).value<void*>() : nullptr;
  const int currentColumn = current.column();

  const auto& jobs = production_->jobs();
  // Also drops surplus rows if the production now has fewer jobs.
  jobModel_->setRowCount(static_cast<int>(jobs.size()));
  for (int row = 0; row < static_cast<int>(jobs.size()); ++row) {
    ProductionJob& job = *jobs[row];
    const JobStatus status = job.status();
    const QColor color = itemColor(status);
    QIcon icon = statusIcon(status);
    QString statusText = jobStatusName(status);
    // The note is added whatever the status, but only a completed job changes its icon; other
    // states keep the icon of what is happening to them.
    if (job.isObsolete()) {
      statusText += " (" + translated("update required") + ")";
      if (status == JobStatus::Completed) icon = QIcon(QStringLiteral(":/LVXMaster/obsolete.png"));
    }
    if (status == JobStatus::Failed && !job.feedbackMessage().empty())
      statusText += ": " + QString::fromStdString(job.feedbackMessage());
    if (status == JobStatus::Running) statusText += runningText(job);
    const auto submitted = job.lastSubmittedDateTime();
    const QString cells[] = {
        QString::fromStdString(job.name()), QString::fromStdString(job.jobType()), statusText,
        retouchingLevelName(job.touchupLevel()), submitted ? shortDateTime(*submitted) : QString()};
    // Each cell gets the job pointer, so a click in any column finds it. The model takes ownership
    // of the items and deletes the ones they replace.
    for (int column = 0; column < 5; ++column) {
      auto* item = new QStandardItem(cells[column]);
      item->setForeground(color);
      // Leaving out the editable flag keeps a double click from opening a cell editor beside the
      // output directory.
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      item->setData(QVariant::fromValue(static_cast<void*>(&job)), kJobRole);
      if (column == 2) item->setIcon(icon);
      // Progress and dates sort as values, not as their texts.
      if (column == 2)
        item->setData(static_cast<int>(status) * 1000 + job.progress(), Qt::UserRole + 2);
      // A job that was never submitted has an empty date cell and no sort value.
      if (column == 4 && submitted) item->setData(toQDateTime(*submitted), Qt::UserRole + 2);
      jobModel_->setItem(row, column, item);
    }
  }
  // Status and date sort by the value role, the rest by text. The status value is status * 1000 +
  // progress, so jobs group by status first, and two running jobs at 7 and 42 percent come in that
  // order, whereas as text "42" would precede "7".
  jobModel_->setSortRole(sortSection_ == 2 || sortSection_ == 4 ? Qt::UserRole + 2
                                                                : Qt::DisplayRole);
  jobModel_->sort(sortSection_, sortOrder_);

  if (currentJobPointer) {
    // Has to run after the sort, which decides the job's row. If the job is no longer listed, the
    // loop ends without choosing another.
    for (int row = 0; row < jobModel_->rowCount(); ++row)
      if (jobModel_->index(row, 0).data(kJobRole).value<void*>() == currentJobPointer) {
        jobTable_->setCurrentIndex(jobModel_->index(row, std::max(currentColumn, 0)));
        break;
      }
  }
}

// Follows the toggle button. Opening refills the table at once, because refreshes skipped it while
// it was hidden.
void ProductionUi::viewJobs(bool show) {
  viewJobs_->setText(show ? translated("Fewer details") : translated("More details"));
  jobStack_->setCurrentWidget(show ? jobPage_ : emptyPage_);
  if (show) updateJobList();
}

void ProductionUi::activateJobItem(const QModelIndex&, const QModelIndex&) {}

void ProductionUi::resubmitProduction() {
  if (!production_) return;
  // Submitting a whole production is the host's work; this class submits only single jobs itself,
  // from the context menu.
  host_.resubmitProduction(production_);
  host_.showProjectItem(production_);
}

void ProductionUi::submitUpdate() {
  if (!production_) return;
  host_.submitProductionUpdate(production_);
  host_.showProjectItem(production_);
}

void ProductionUi::cancelProduction() {
  // Disabled at once when the host reports success, without waiting for a tick; the next
  // updateStatus sets it again from the counts.
  if (production_ && host_.cancelProduction(production_)) cancelFrame_->setEnabled(false);
}

void ProductionUi::editDescription() {
  if (production_) host_.editProjectItemDescription(production_);
}

void ProductionUi::openOutputDirectory() {
  if (production_) host_.openProductionOutputDirectory(production_);
}

// Receives the target of the link clicked in the command label and maps it to an action.
void ProductionUi::processCmd(const QString& command) {
  if (command == "CMD_OPEN_OUTPUT_FOLDER") {
    openOutputDirectory();
  } else if (command == "CMD_OPEN_JOBQUEUEMONITOR") {
    host_.openJobQueueMonitor();
  } else if (command == "CMD_OPEN_WITH_VIEWER") {
    openWithViewer();
  } else if (command == "CMD_PUBLISH_TO_SKETCHFAB") {
    publishToSketchfab();
  } else {
    QMessageBox box(QMessageBox::Warning, "Application error", "Unknown command " + command,
                    QMessageBox::Ok, host_.hostWindow());
    // The box repeats the command text, which must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
}

void ProductionUi::startViewer(const fs::path& model) {
  startViewerProgram(host_.hostWindow(), toQString(MasterKernel::viewerProgramPath()),
                     {toQString(model)});
}

// A single-job "OBJ" production opens the model that its job wrote; anything else opens the
// production's scene file, and nothing happens if it has none.
void ProductionUi::openWithViewer() {
  if (!production_) return;
  if (production_->driverName() == "OBJ" && production_->jobs().size() == 1) {
    openJobOutputWithViewer(*production_->jobs().front());
    return;
  }
  const fs::path scene = production_->sceneFilePath();
  if (!scene.empty()) startViewer(scene);
}

void ProductionUi::openJobOutputWithViewer(const ProductionJob& job) {
  startViewer(job.outputPath());
}

void ProductionUi::publishToSketchfab() {
  // Repeats the format and job count conditions of the link, since the production may be another
  // one by the time a click arrives.
  if (!production_ || production_->driverName() != "OBJ" || production_->jobs().size() != 1) return;
  Dlg_sketchfab dialog(host_.hostWindow(), production_);
  dialog.exec();
}

// Returns null without a current cell. The pointer comes from the model, so it is as fresh as the
// last refill.
ProductionJob* ProductionUi::currentJob() const {
  const QModelIndex index = jobTable_->currentIndex();
  if (!index.isValid() || index.row() < 0 || index.column() < 0) return nullptr;
  return static_cast<ProductionJob*>(index.data(kJobRole).value<void*>());
}

// The position is in viewport coordinates, as indexAt expects; a click below the rows gives no
// index and opens no menu.
void ProductionUi::treeViewModelJobContextMenu(const QPoint& position) {
  const QModelIndex index = jobTable_->indexAt(position);
  auto* job =
      index.isValid() ? static_cast<ProductionJob*>(index.data(kJobRole).value<void*>()) : nullptr;
  if (!job) return;
  // The menu's actions act on the row clicked; refills keep the current cell on its job.
  jobTable_->setCurrentIndex(index);
  // Refreshes this one job first, so that the entries are enabled by its present state rather than
  // by that of the last tick.
  job->updateStatus();
  const JobStatus status = job->status();
  // With an error code the file checks answer false for an unreachable path instead of throwing
  // out of the slot.
  std::error_code error;
  const fs::path output = job->outputPath();

  QMenu menu(jobTable_);
  QAction* open = menu.addAction(translated("Open output directory..."), this,
                                 &ProductionUi::openCurrentJobOutputDirectory);
  open->setEnabled(!job->outputDirectory().empty() &&
                   fs::is_directory(job->outputDirectory(), error));
  // The default entry is the same action as a double click on the row.
  menu.setDefaultAction(open);
  menu.addAction(translated("Open output file with %1...")
                     .arg(QString::fromStdString(KVT::viewerProgramName())),
                 this, &ProductionUi::openCurrentJobMainOutputFileWithViewer)
      ->setEnabled(status == JobStatus::Completed && !output.empty() && fs::exists(output, error) &&
                   KVT::isModelFileExtension(output));
  menu.addSeparator();
  menu.addAction(QCoreApplication::translate("QObject", "Export log file for technical support..."),
                 this, &ProductionUi::exportCurrentJobLogFile)
      ->setEnabled(!job->logFilePath().empty() && fs::is_regular_file(job->logFilePath(), error));
  menu.addSeparator();
  const QIcon next(QStringLiteral(":/LVXMaster/next.png"));
  // Resubmission is for jobs without a finished result; a completed but outdated job goes through
  // the update entry instead, so the two are never enabled together.
  menu.addAction(next, translated("Resubmit job processing"), this,
                 &ProductionUi::resubmitCurrentJobProcessing)
      ->setEnabled(status == JobStatus::NotSubmitted || status == JobStatus::Cancelled ||
                   status == JobStatus::Failed);
  menu.addAction(next, translated("Submit job update"), this, &ProductionUi::submitCurrentJobUpdate)
      ->setEnabled(status == JobStatus::Completed && job->isObsolete());
  menu.addSeparator();
  menu.addAction(translated("Cancel job processing"), this, &ProductionUi::cancelCurrentJob)
      ->setEnabled(status == JobStatus::Pending || status == JobStatus::Running);
  // Blocks until the menu closes, while timer ticks can still refill and reorder the table. The
  // actions therefore look the job up again through currentJob.
  menu.exec(jobTable_->viewport()->mapToGlobal(position));
}

void ProductionUi::submitCurrentJobProcessing() {
  ProductionJob* job = currentJob();
  if (!job) return;
  WaitCursor wait;
  const int result = job->submit({});
  // The normal cursor has to be back before a message box opens; on the other paths the destructor
  // takes care of it.
  wait.restore();
  // Zero means that the job was queued. On anything else no engine is started.
  if (result != 0) {
    QMessageBox::warning(host_.hostWindow(), translated("Submission failed"),
                         translated("Failed to submit job processing."));
    return;
  }
  startEngineFor(*job);
}

void ProductionUi::resubmitCurrentJobProcessing() {
  ProductionJob* job = currentJob();
  if (!job) return;
  WaitCursor wait;
  // Clears the outcome of the previous run before the job is queued again.
  job->reset();
  const int result = job->submit({});
  wait.restore();
  if (result != 0) {
    QMessageBox::warning(host_.hostWindow(), translated("Submission failed"),
                         translated("Failed to resubmit job processing."));
    return;
  }
  startEngineFor(*job);
}

void ProductionUi::submitCurrentJobUpdate() {
  ProductionJob* job = currentJob();
  if (!job) return;
  QMessageBox question(QMessageBox::Warning, translated("Confirm submission"),
                       translated("The existing production results will be overwitten."),
                       QMessageBox::Ok | QMessageBox::Cancel, host_.hostWindow());
  question.setDefaultButton(QMessageBox::NoButton);
  // Escape or closing the box counts as Cancel, and the existing results stay untouched. The wait
  // cursor starts only after this answer.
  if (question.exec() != QMessageBox::Ok) return;
  WaitCursor wait;
  const int result = job->submitUpdate({});
  wait.restore();
  if (result != 0) {
    QMessageBox::warning(host_.hostWindow(), translated("Submission failed"),
                         translated("Failed to submit job update."));
    return;
  }
  startEngineFor(*job);
}

void ProductionUi::cancelCurrentJob() {
  ProductionJob* job = currentJob();
  if (!job) return;
  WaitCursor wait;
  const bool cancelled = job->cancel(3);
  if (cancelled) {
    // Brings the page up to date at once, so the row and the buttons reflect the cancellation
    // before the next tick.
    production_->updateJobStatuses();
    updateStatus();
    return;
  }
  wait.restore();
  QMessageBox::warning(host_.hostWindow(), translated("Cancel failed"),
                       translated("Failed to cancel reconstruction processing.\nPlease try again "
                                  "later."));
}

void ProductionUi::openCurrentJobOutputDirectory() {
  const ProductionJob* job = currentJob();
  // Does nothing for a job without an output directory, since a double click arrives here without
  // the menu's check.
  if (job && !job->outputDirectory().empty()) openWithDesktop(toQString(job->outputDirectory()));
}

void ProductionUi::openCurrentJobMainOutputFileWithViewer() {
  if (const ProductionJob* job = currentJob()) openJobOutputWithViewer(*job);
}

// Copies the current job's log to a file the user picks. The menu's check is repeated first, as
// the log may have disappeared while the menu was open.
void ProductionUi::exportCurrentJobLogFile() {
  const ProductionJob* job = currentJob();
  if (!job) return;
  const fs::path log = job->logFilePath();
  std::error_code error;
  if (log.empty() || !fs::is_regular_file(log, error)) return;

  // Names come from the user: the proposal is a plain file name in the project's folder.
  const QString name = sanitizeFileName(QString::fromStdString(production_->name()) + " - " +
                                            QString::fromStdString(job->name()) + ".log",
                                        '_');
  MasterKernel::Project* project = production_->project();
  const fs::path directory = project ? project->directory() : fs::path();
  // With the project in /data/site, the production "P1" and the job "T3", this proposes
  // "/data/site/P1 - T3.log" if the sanitizer has nothing to replace. Without a directory only the
  // name is proposed.
  const QString proposal = directory.empty() ? name : toQString(directory) + "/" + name;
  const QString target =
      QFileDialog::getSaveFileName(host_.hostWindow(), translated("Choose log file name"), proposal,
                                   translated("Log file for technical support") + " (*.log)");
  // An empty name means that the user cancelled the dialog.
  if (target.isEmpty()) return;

  const fs::path targetPath = target.toStdString();
  // Compares the files themselves, not their spelling, so a link or a relative path to the log is
  // recognised as well. The existence test comes first because equivalent fails on a missing file.
  if (fs::exists(targetPath, error) && fs::equivalent(targetPath, log, error)) {
    QMessageBox::warning(host_.hostWindow(), translated("Error"),
                         translated("Failed to overwrite log file."));
    return;
  }
  const QFileInfo existing(target);
  // A file marked read-only stays as it is, also for a user whom the system would let write it.
  const bool readOnly =
      !existing.isWritable() ||
      !(existing.permissions() &
        (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther));
  // For a target that does not exist, readOnly comes out true as well, so exists() has to guard
  // it. A directory of that name is refused too.
  if (existing.exists() && (!existing.isFile() || readOnly)) {
    QMessageBox::warning(host_.hostWindow(), translated("Error"),
                         translated("Failed to overwrite log file."));
    return;
  }
  // The copy goes to a temporary file beside the target first: a failed copy leaves the old
  // target whole.
  const QString temporary = uniqueFilePath(target + ".part");
  // QFile::copy does not overwrite an existing file, hence the unique name. The removal clears
  // away what a copy that broke off may have left.
  if (!QFile::copy(toQString(log), temporary)) {
    QFile::remove(temporary);
    QMessageBox::warning(host_.hostWindow(), translated("Error"),
                         translated("Failed to export log file."));
    return;
  }
  // The rename replaces an existing target. It stays within one directory, so no data has to be
  // copied again at this point.
  fs::rename(temporary.toStdString(), targetPath, error);
  if (error) {
    // The target keeps its earlier content; only the temporary copy is discarded.
    QFile::remove(temporary);
    QMessageBox::warning(host_.hostWindow(), translated("Error"),
                         translated("Failed to export log file."));
    return;
  }
  Dlg_fileCreated created(host_.hostWindow());
  created.setWindowTitle(QApplication::applicationName());
  created.setFile(target);
  created.setOpenFileShown(false);
  created.exec();
}

}  // namespace lvx::master
