// The status list under the photo set editor's tables: what stands in the way of a good
// aerotriangulation of the block, the GPS altitude note and the cameras missing from the camera
// database.

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QUrl>

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "core/identity.h"
#include "kernel/project/block.h"
#include "kernel/project/camera_database.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "master/pages/block/photos_definition.h"
#include "master/toolkit/html.h"
#include "ui_w_photosDefinition.h"

namespace lvx::master {

namespace {

// Percent-encoded text is pure ASCII, with other characters as their UTF-8 bytes, so reading it as
// Latin-1 loses nothing.
QString percentEncoded(const QString& text) {
  return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The warning bits in the order the list shows them.
constexpr int kWarningOrder[] = {MasterKernel::kWarningPortrait,
                                 MasterKernel::kWarningFocal35mmDiffers,
                                 MasterKernel::kWarningDimensionsDifferFromExif,
                                 MasterKernel::kWarningFocalDiffers,
                                 MasterKernel::kWarningSensorDiffers,
                                 MasterKernel::kWarningIncompleteGps,
                                 MasterKernel::kWarningNonNetworkPath};

}  // namespace

// Builds a mailto link with subject and body. Make and model are encoded before they are joined
// in, so an "&" in them does not end the body early. The %0A line breaks are added after encoding;
// encoded with the rest they would become %250A.
QString cameraRequestLink(const QString& make, const QString& model) {
  const QString product = QString::fromLatin1(KVT::productName());
  const QString subject = percentEncoded(QString("[%1 camera database request]").arg(product));
  QString body =
      percentEncoded(QString("This is an automatic request about a missing camera in %1 database.")
                         .arg(product)) +
      "%0A%0A" + percentEncoded("Camera make: \"" + make + "\"") + "%0A" +
      percentEncoded("Camera model: \"" + model + "\"") + "%0A";
  // Changes the encoded blanks of the body into no-break spaces; the subject keeps %20. A literal
  // "%20" in a model name has become %2520 by now and is not touched.
  body.replace("%20", QChar(0x00A0));
  return "mailto:" + QString::fromLatin1(KVT::cameraRequestAddress()) + "?subject=" + subject +
         "&body=" + body;
}

// The item adds itself to the list given as its parent, which then owns it.
void W_photosDefinition::addStatusEntry(const QString& icon, const QString& text, bool error) {
  auto* item = new QListWidgetItem(resourceIcon(icon), text, ui_->pListWidgetPhotogroupsErrors);
  if (error) item->setForeground(Qt::red);
}

// Adds a row whose text can hold a link, which a plain item cannot. With externalLinks Qt opens
// the link outside the program; without it, a click on a link opens the GPS altitude dialog,
// whatever the link's target says.
void W_photosDefinition::addStatusLabel(const QString& icon, const QString& html,
                                        bool externalLinks) {
  QListWidget* list = ui_->pListWidgetPhotogroupsErrors;
  auto* item = new QListWidgetItem(resourceIcon(icon), QString(), list);
  // Made in the list and styled before its text is laid out, and given its size, so that the
  // text is laid out once and not again when the list shows the label.
  auto* label = new QLabel(list->viewport());
  label->setTextFormat(Qt::RichText);
  label->setOpenExternalLinks(externalLinks);
  // The label lies over the row, so its left margin leaves room for the item's icon.
  label->setContentsMargins(list->iconSize().width() + 6, 0, 0, 0);
  label->ensurePolished();
  label->setText(html);
  if (!externalLinks)
    connect(label, &QLabel::linkActivated, this, &W_photosDefinition::modifyGPSAltitudeReference);
  const QSize size = label->sizeHint();
  label->resize(size);
  // The item has no text of its own, so without this hint the row would be sized for an empty one.
  item->setSizeHint(size);
  list->setItemWidget(item, label);
}

// Rebuilds the list from the block and from what the last addition left in skipped_ and
// lastAdded_, so it has to run again after these change. Without a block both widgets stay empty.
// Downsampling and the photogroup warnings shown go into the warning count, missing focal data
// into the error count; the remaining entries are not counted.
void W_photosDefinition::fillStatusList() {
  ui_->pListWidgetPhotogroupsErrors->clear();
  ui_->plblPhotogroupsErrorsSummary->clear();
  if (!block_) return;
  const QString information = ":/LVXMaster/information.png";
  const QString warning = ":/LVXMaster/warning.png";
  int errors = 0;
  int warnings = 0;
  const auto& photogroups = block_->photogroups();

  if (const std::optional<double> rate = block_->photoDownsamplingRate()) {
    addStatusEntry(warning, tr("Photo downsampling (%1% of original) is currently applied on the "
                               "photo dataset. Photo downsampling affects the quality of results.")
                                .arg(std::lround(*rate * 100)));
    ++warnings;
  }
  const std::size_t photoCount = photogroups.numPhotos();
  if (photoCount == 0)
    addStatusEntry(information, tr("Empty block. Use the commands 'Add photos' or 'Add entire "
                                   "directory' to add photos."));
  else if (photoCount < 3)
    addStatusEntry(information,
                   tr("Insufficient number of photos. You must enter at least 3 photos to "
                      "proceed."));

  // The names are put in last, so a "%1" within a file name is not taken for a place marker.
  if (!skipped_.isEmpty())
    addStatusEntry(warning, tr("%1 file(s) could not be read as photos and were not added: %2")
                                .arg(skipped_.size())
                                .arg(skipped_.join(", ")));

  const MasterKernel::Project* project = block_->parentProject();
  const bool warnUNC = project && project->warnNonUNCPathEnabled;
  for (const auto& group : photogroups.list()) {
    const QString name = QString::fromStdString(group->displayName());
    const int flags = group->warningFlags();
    // A photogroup gets one entry per set bit in this order. The network path bit is dropped
    // before the count goes up when the project has that warning off or the block has no project.
    for (int bit : kWarningOrder) {
      if (!(flags & bit)) continue;
      if (bit == MasterKernel::kWarningNonNetworkPath && !warnUNC) continue;
      addStatusEntry(warning,
                     tr("Warning in %1:").arg(name) + " " +
                         QCoreApplication::translate("W_photosDefinition",
                                                     MasterKernel::photogroupWarningText(bit)));
      ++warnings;
    }
    if (!group->hasFocalLength()) {
      addStatusEntry(":/LVXMaster/error.png",
                     tr("Error in %1:").arg(name) + " " +
                         tr("Sensor size (sensor's largest dimension) and/or focal length are "
                            "missing."),
                     true);
      ++errors;
    }
  }

  if (!readOnly_ && !lastAdded_.photos.empty()) {
    // Taken from the addition, not from the current setting, which may have changed without being
    // applied to these photos.
    const QString reference =
        lastAdded_.altitudeOnEllipsoid ? tr("WGS 84 ellipsoid") : tr("Sea level");
    addStatusLabel(information,
                   tr("For the last %1 added photo(s), the GPS altitude has been interpreted "
                      "using <b>%2</b> as reference.")
                           .arg(lastAdded_.photos.size())
                           .arg(reference) +
                       " " + htmlLink(tr("Modify"), "CMD"),
                   false);
  }

  if (!readOnly_) {
    // A set, so a camera used by several photogroups is listed once, ordered by make and model.
    // Photogroups that lack a make or model, or that have sensorSizeDb, are passed over.
    std::set<std::pair<std::string, std::string>> cameras;
    for (const auto& group : photogroups.list()) {
      const auto& exif = group->exifSummary;
      if (exif.make && !exif.make->empty() && exif.model && !exif.model->empty() &&
          !group->sensorSizeDb)
        cameras.emplace(*exif.make, *exif.model);
    }
    for (const auto& [make, model] : cameras) {
      const QString qMake = QString::fromStdString(make);
      const QString qModel = QString::fromStdString(model);
      QString label = qMake + "/" + qModel;
      label.replace(' ', QChar(0x00A0));
      if (MasterKernel::CameraDatabase::instance().findSensorSize(make, model)) {
        addStatusEntry(information, tr("The sensor size of the camera '%1' is now in the "
                                       "database. To use the updated data, you can add photos "
                                       "again.")
                                        .arg(label));
      } else {
        // EXIF text is outside input: escaped before it joins the rich text.
        addStatusLabel(information,
                       tr("The sensor size of the camera '%1' is not in the database.")
                               .arg(label.toHtmlEscaped()) +
                           " " +
                           htmlLink(tr("Send a request to %1 technical support.")
                                        .arg(QString::fromLatin1(KVT::makerName())),
                                    cameraRequestLink(qMake, qModel)),
                       true);
      }
    }
  }

  // Compares the photos in component 1 with the whole count: with 8 of 10 there, two are
  // incomplete and the hint appears, provided that aerotriangulation can be submitted.
  if (block_->canSubmitAT() && photogroups.numPhotosInComponent(1) < photoCount)
    addStatusEntry(warning, tr("Incomplete photos. You can estimate missing photo information by "
                               "aerotriangulation. Go to the 'General' tab to proceed."));
  ui_->plblPhotogroupsErrorsSummary->setText(
      tr("%1 error(s), %2 warning(s)").arg(errors).arg(warnings));
}

}  // namespace lvx::master
