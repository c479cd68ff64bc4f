/*
 * Asks for the settings of a split, runs it and, when it gives sub-blocks, shows an HTML report on
 * them. Control starts in runBlockSplit: the dialog's parameters are checked, turned into the
 * project model's options and passed to the split step, which fills a vector that splitReport
 * turns into text. The dialog and the split come in as functions, so a caller can replace either.
 * A cancelled dialog, rejected settings or a failed split ends the run with false before any
 * report.
 */
#include "master/shell/block_split_command.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include "geodesy/srs.h"
#include "kernel/project/block.h"
#include "master/toolkit/report_viewer.h"
#include "master/toolkit/standard_boxes.h"
#include "master/tools/srs_handler.h"

namespace lvx::master {
namespace {

// Texts are looked up under the main window's context, so their translations must be filed there;
// without one, Qt gives back the source text.
QString translated(const char* text) {
  return QCoreApplication::translate("LVXMaster_mainWindow", text);
}

// Keeps up to ten significant digits and drops trailing zeros: 1234567.25 stays whole, while
// 12345678901 becomes 1.23456789e+10.
QString number(double value) { return QString::number(value, 'g', 10); }

QString escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

QString paragraph(const QString& text) { return "<p>" + text + "</p>"; }

QString item(const QString& text) { return "<li><p>" + text + "</p></li>"; }

}  // namespace

SplitRunner projectSplit() {
  return [](MasterKernel::Project& project, MasterKernel::Block& block,
            const MasterKernel::Project::SplitOptions& options,
            std::vector<MasterKernel::Project::SubBlock>& subBlocks) {
    return project.splitBlock(&block, options, subBlocks);
  };
}

// Copies the values without checking them; runBlockSplit calls check() on the parameters first.
MasterKernel::Project::SplitOptions splitOptions(const BlockSplitParameters& parameters) {
  MasterKernel::Project::SplitOptions options;
  options.maxPhotos = parameters.maxPhotos;
  options.minHeight = parameters.minHeight;
  options.maxHeight = parameters.maxHeight;
  options.baseSize = parameters.baseSize;
  options.reserved = parameters.reserved;
  options.srsDefinition = parameters.srsDefinition;
  options.origin = parameters.origin;
  return options;
}

QString splitReport(const QString& blockName,
                    const std::vector<MasterKernel::Project::SubBlock>& subBlocks) {
  // The list must not be empty, since front() on an empty vector is undefined. The SRS, the origin
  // and the size are read from this first record and stand for the whole split.
  const MasterKernel::Project::SubBlock& first = subBlocks.front();
  const QString definition = QString::fromStdString(first.srsDefinition);
  const QString srsName = SRSHandler::displayName(definition).toHtmlEscaped();
  const KVT::SRS srs(first.srsDefinition);
  // The plural is made by adding an "s" after translation, so "metre" is shown as "metres".
  const QString unit = (translated(srs.unitX.c_str()) + "s").toHtmlEscaped();
  const QString xAxis = translated(srs.axisX.c_str()).toHtmlEscaped();
  const QString yAxis = translated(srs.axisY.c_str()).toHtmlEscaped();
  // The X extent alone gives the size: a first sub-block from 1000 to 1500 is reported as 500, and
  // the tile size advice below uses the same 500.
  const double size = first.maxX - first.minX;

  QString html;
  html += "<p><b><u>" + translated("Splitting of block '%1'").arg(blockName.toHtmlEscaped()) +
          "</u></b></p>";
  // The count is filled in before the name, because a chained arg() scans the text again and would
  // take a "%1" inside an SRS name for a marker.
  html += paragraph(
      translated("The block was successfully split into <b>%1</b> sub-blocks in SRS <b>%2</b>.")
          .arg(subBlocks.size())
          .arg(srsName));
  if (first.origin)
    html += paragraph(translated("The splitting origin is (<b>%1</b> ; <b>%2</b>).")
                          .arg(number((*first.origin)[0]), number((*first.origin)[1])));
  html +=
      paragraph(translated("The size of sub-blocks is <b>%1 %2</b>.").arg(number(size)).arg(unit));
  html += "<ul>";
  for (const MasterKernel::Project::SubBlock& record : subBlocks) {
    const MasterKernel::Block* block = record.block;
    std::size_t photos = 0;
    std::size_t points = 0;
    QString name;
    // A record without a block is still listed with its limits, under an empty name and with zero
    // counts.
    if (block) {
      photos = block->photogroups().numPhotos();
      points = block->controlPoints().points.size();
      name = escaped(block->name());
    }
    html += "<li><p><u>" + name + "</u>:<br/>";
    html += "<b>" + translated("%1 photo(s)").arg(photos) + "</b>" + ", " +
            translated("%1 control point(s)").arg(points) + "<br/>";
    // Passing all four strings in one arg() call replaces the markers in a single pass, so a
    // percent sign in an axis or unit name is not read as a marker.
    html += translated("%1 (%2): min=%3 ; max=%4")
                .arg(xAxis, unit, number(record.minX), number(record.maxX)) +
            "<br/>";
    html += translated("%1 (%2): min=%3 ; max=%4")
                .arg(yAxis, unit, number(record.minY), number(record.maxY)) +
            "</p></li>";
  }
  html += "</ul>";
  html +=
      paragraph(translated("When defining a reconstruction for one of the above blocks, please:"));
  html += "<ul>";
  html += item(translated("Use <b>%1</b> as SRS").arg(srsName));
  html += item(translated("Use <b>regular planar grid</b> as tiling mode"));
  html += item(translated("Use a tile size that <b>divides %1</b>").arg(number(size)));
  // Without an origin of its own the grid is described by multiples of its size: for 500, the
  // advice is (0 ; 0) or multiples of 500.
  if (first.origin)
    html += item(translated("Use (<b>%1</b> ; <b>%2</b>) as custom tiling origin coordinates")
                     .arg(number((*first.origin)[0]), number((*first.origin)[1])));
  else
    html += item(
        translated("Use (<b>0</b> ; <b>0</b>), or <b>multiples of %2</b>, as custom tiling origin "
                   "coordinates")
            .replace("%2", number(size)));
  html += "</ul>";
  html += "<p><i>" +
          translated(
              "For more detail about splitting results, please refer to the sub-blocks "
              "definition.") +
          "</i></p>";
  html += "<p><i>" +
          translated("A KML export of sub-block regions is available in the project folder.") +
          "</i></p>";
  return html;
}

bool runBlockSplit(QWidget* parent, MasterKernel::Project& project, MasterKernel::Block& block,
                   const SplitCommandSteps& steps) {
  // The handler is a shared instance, so the directory is set before the dialog opens and is not
  // reset on return.
  SRSHandler::instance()->setProjectDirectory(QString::fromStdString(project.directory().string()));
  const std::optional<BlockSplitParameters> parameters = steps.dialog(parent, block);
  if (!parameters) return false;
  // Sizes no grid can be made of never reach the split, whatever gave them.
  if (const QString problem = parameters->check(); !problem.isEmpty()) {
    showErrorBox(parent, problem);
    return false;
  }
  std::vector<MasterKernel::Project::SubBlock> subBlocks;
  // Override cursors are stacked, so this call needs its matching restore. That comes before the
  // result is looked at, which keeps the wait cursor off the message box and the report.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool split = steps.split(project, block, splitOptions(*parameters), subBlocks);
  QApplication::restoreOverrideCursor();
  if (!split) {
    QMessageBox::warning(parent, translated("Error"), translated("Failed to split block."),
                         QMessageBox::Ok);
    return false;
  }
  // A split that succeeds without sub-blocks still counts as a change and returns true, but has no
  // first record for a report to read.
  if (!subBlocks.empty()) {
    ReportView view;
    view.windowTitle = QApplication::applicationName();
    view.title = translated("Split report");
    showReport(parent, view, splitReport(QString::fromStdString(block.name()), subBlocks));
  }
  return true;
}

}  // namespace lvx::master
