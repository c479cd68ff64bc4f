/*
 * Turns kernel objects and plain values into display texts, colours and icons, and moves tile
 * selections between files and lists. The summaries are put together from the smaller functions:
 * tilesSummary calls tilingDescription, which formats its size with doubleToText. Several
 * functions form pairs that must keep to one format, such as colorToText with parseColor and
 * writeTileSelection with readTileSelection. The dialog functions at the end ask for a path, leave
 * everything as it was on cancel, and show a warning when the work on the file fails.
 */
#include "master/toolkit/gui_helpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>

#include <cmath>
#include <sstream>

#include "core/digest.h"
#include "core/identity.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/model_functions.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/roi.h"

namespace lvx::master {

using MasterKernel::JobStatus;

namespace {

// Stands in for QObject::tr, as these are free functions. A text without a translation comes back
// unchanged, which lets names from the kernel pass through as well.
QString tr(const char* text, const char* disambiguation = nullptr) {
  return QCoreApplication::translate("QObject", text, disambiguation);
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QColor itemColor(JobStatus status) {
  switch (status) {
    case JobStatus::Pending:
      return QColor(QStringLiteral("#AA007F"));
    case JobStatus::Running:
      return QColor(QStringLiteral("#0000FF"));
    case JobStatus::Completed:
      return QColor(QStringLiteral("#005500"));
    case JobStatus::Failed:
      return QColor(QStringLiteral("#FF0000"));
    // Cancelled and not submitted jobs are shown in black, like any status without a colour of its
    // own.
    default:
      return QColor(QStringLiteral("#000000"));
  }
}

QIcon statusIcon(JobStatus status) {
  switch (status) {
    case JobStatus::Pending:
      return QIcon(QStringLiteral(":/LVXMaster/pending.png"));
    case JobStatus::Running:
      return QIcon(QStringLiteral(":/LVXMaster/running.png"));
    case JobStatus::Cancelled:
      return QIcon(QStringLiteral(":/LVXMaster/cancelled.png"));
    case JobStatus::Completed:
      return QIcon(QStringLiteral(":/LVXMaster/valid.png"));
    case JobStatus::Failed:
      return QIcon(QStringLiteral(":/LVXMaster/error.png"));
    // A job that was not submitted gets an empty icon.
    default:
      return QIcon();
  }
}

QString jobStatusName(JobStatus status) {
  switch (status) {
    case JobStatus::Pending:
      return tr("Pending");
    case JobStatus::Running:
      return tr("Running");
    case JobStatus::Cancelled:
      return tr("Cancelled");
    case JobStatus::Completed:
      return tr("Completed");
    case JobStatus::Failed:
      return tr("Failed");
    case JobStatus::NotSubmitted:
      return tr("Not submitted");
    default:
      return tr("Unknown");
  }
}

QString blockIconPath(const MasterKernel::Block& block) {
  if (!block.isLoaded()) return QStringLiteral(":/LVXMaster/block_unloaded.png");
  // at() can be null, so it is tested before its status is read. A completed one needs no picture
  // of its own and falls through to the plain block.
  if (block.at() && block.at()->jobState().status != JobStatus::Completed) {
    switch (block.at()->jobState().status) {
      case JobStatus::Pending:
        return QStringLiteral(":/LVXMaster/at_pending.png");
      case JobStatus::Running:
        return QStringLiteral(":/LVXMaster/at_running.png");
      case JobStatus::Failed:
        return QStringLiteral(":/LVXMaster/at_failed.png");
      // Besides cancelled jobs this also takes those not submitted.
      default:
        return QStringLiteral(":/LVXMaster/at_cancelled.png");
    }
  }
  return QStringLiteral(":/LVXMaster/block.png");
}

QIcon blockIcon(const MasterKernel::Block& block) { return QIcon(blockIconPath(block)); }

QStringList blockSummary(const MasterKernel::Block& block) {
  // An unloaded block gives this one line and none of its contents are queried.
  if (!block.isLoaded()) return {tr("The block was unloaded.")};
  QStringList lines;
  lines << tr("%1 photo(s)").arg(block.photogroups().numPhotos());
  // The rate is a fraction shown as a whole percentage: 0.333 gives "downsampling 33%". The line
  // is left out when no rate is set.
  if (const auto& rate = block.photoDownsamplingRate())
    lines << tr("downsampling %1%").arg(std::lround(*rate * 100));
  lines << tr("%1 control point(s)").arg(block.controlPoints().points.size());
  if (block.isGeoreferenced()) lines << tr("georeferenced");
  return lines;
}

QString tilingDescription(const MasterKernel::Reconstruction& reconstruction) {
  const std::string unit = reconstruction.srsXUnit() + "s";
  const QString size =
      QStringLiteral("%1 %2").arg(doubleToText(reconstruction.tiling().tileSize), tr(unit.c_str()));
  switch (reconstruction.tiling().mode) {
    case MasterKernel::TilingMode::RegularPlanarGrid:
      return tr("Regular planar grid (grid size %1)").arg(size);
    case MasterKernel::TilingMode::RegularVolumetricGrid:
      return tr("Regular volumetric grid (grid size %1)").arg(size);
    default:
      return tr("No tiling");
  }
}

QString geometricPrecisionName(const MasterKernel::Reconstruction& reconstruction) {
  using Mode = MasterKernel::ReconstructionSettings::GeometryPrecisionMode;
  const Mode mode = reconstruction.settings().geometryPrecisionMode;
  // The two modes with fixed wordings come first; any other is described by the kernel's name for
  // it.
  if (mode == Mode::Highest) return tr("Highest precision");
  if (mode == Mode::High) return tr("High precision");
  return QStringLiteral("%1 precision")
      .arg(fromUtf8(MasterKernel::geometryPrecisionModeName(mode)));
}

QStringList tilesSummary(MasterKernel::Reconstruction& reconstruction) {
  QStringList lines{tilingDescription(reconstruction)};
  // Without tiling the count is left out, so the summary has two lines instead of three.
  if (reconstruction.tiling().mode != MasterKernel::TilingMode::NoTiling)
    lines << tr("%1 tile(s)").arg(reconstruction.tileCount());
  lines << geometricPrecisionName(reconstruction).toLower();
  return lines;
}

QString productionFormatName(const MasterKernel::Production& production) {
  // The driver name is an internal identifier here, so the user sees a descriptive name in its
  // place.
  if (production.driverName() == "Internal") return tr("Reference 3D model");
  return fromUtf8(production.driverName());
}

QStringList productionSummary(const MasterKernel::Production& production) {
  QStringList lines{tr("%1 production, %2 job(s)")
                        .arg(productionFormatName(production))
                        .arg(production.jobs().size())};
  // The false is the fallback, so a production without this option gets no extra line.
  if (production.resolvedDriverOptions().get<bool>("TouchupEnabled", false))
    lines << tr("for retouching");
  return lines;
}

int averageJobProgress(const MasterKernel::Production& production) {
  const auto& jobs = production.jobs();
  // Also keeps the division below from being 0/0, whose result could not be converted to int.
  if (jobs.empty()) return 0;
  double sum = 0;
  for (const auto& job : jobs) sum += job->progress() / 100.0;
  // Jobs at 50 and 25 give a sum of 0.75, then 75 / 2 = 37.5, which the cast cuts to 37.
  return static_cast<int>(sum * 100 / static_cast<double>(jobs.size()));
}

QString pixelCountText(std::uint64_t pixels) {
  // The comparison is strict: exactly 1000000000 pixels read "1000.0 megapixels", while 1500000000
  // read "1.5 gigapixels".
  if (pixels > 1000000000ull)
    return tr("%1 gigapixels").arg(static_cast<double>(pixels) / 1e9, 0, 'f', 1);
  return tr("%1 megapixels").arg(static_cast<double>(pixels) / 1e6, 0, 'f', 1);
}

QString pixelCountText(const MasterKernel::Block& block) {
  return pixelCountText(block.downsampledPixelCount());
}

QString retouchingLevelName(int level) {
  if (level == 1) return tr("Geometry");
  if (level == 2) return tr("Texture and geometry");
  // Every level other than 1 and 2 ends here, negative ones included.
  return tr("None");
}

// The axis name is known only at run time, so it is translated only if the "QObject" context has
// an entry for exactly that text.
QString srsXAxisLabel(const MasterKernel::Reconstruction& r) {
  return tr(r.srsXAxisName().c_str());
}
QString srsYAxisLabel(const MasterKernel::Reconstruction& r) {
  return tr(r.srsYAxisName().c_str());
}
QString srsZAxisLabel(const MasterKernel::Reconstruction& r) {
  return tr(r.srsZAxisName().c_str());
}
QString srsXUnitLabel(const MasterKernel::Reconstruction& r) {
  return unitDisplayName(r.srsXUnit());
}
QString srsYUnitLabel(const MasterKernel::Reconstruction& r) {
  return unitDisplayName(r.srsYUnit());
}
QString srsZUnitLabel(const MasterKernel::Reconstruction& r) {
  return unitDisplayName(r.srsZUnit());
}

QString unitDisplayName(const std::string& unit) {
  // QT_TRANSLATE_NOOP only marks the plurals for the translation tools. The table is built once,
  // so translating happens in the loop, in the language current at each call.
  static const std::pair<const char*, const char*> kPlurals[] = {
      {"meter", QT_TRANSLATE_NOOP("QObject", "meters")},
      {"unit", QT_TRANSLATE_NOOP("QObject", "units")},
      {"degree", QT_TRANSLATE_NOOP("QObject", "degrees")},
      {"radian", QT_TRANSLATE_NOOP("QObject", "radians")},
      {"gradian", QT_TRANSLATE_NOOP("QObject", "gradians")},
      {"foot", QT_TRANSLATE_NOOP("QObject", "feet")}};
  for (const auto& [singular, plural] : kPlurals)
    if (unit == singular) return tr(plural);
  return fromUtf8(unit);
}

QString decodedText(const QByteArray& bytes) {
  QTextCodec::ConverterState state;
  const QString text =
      QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
  // One invalid sequence makes the whole text be read again as Latin-1, so valid multi-byte
  // characters elsewhere in it then show as several characters each.
  return state.invalidChars == 0 ? text : QString::fromLatin1(bytes);
}

QDateTime toQDateTime(const boost::posix_time::ptime& time) {
  return QDateTime::fromSecsSinceEpoch(KVT::secondsSinceEpoch(time), Qt::LocalTime);
}

double toDoubleOrZero(const QString& text) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  return ok ? value : 0.0;
}

QString optionalDoubleToText(const std::optional<double>& value, int precision) {
  // The second argument tells translators that "inf" means infinite.
  if (!value) return tr("inf", "infinite");
  return QString::number(*value, 'f', precision);
}

std::optional<double> optionalDoubleFromText(const QString& text) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

QString doubleToText(double value) {
  std::ostringstream out;
  // The classic locale keeps the decimal point a point and adds no digit grouping, whatever the
  // global locale is. With the stream's default precision 1234567 becomes "1.23457e+06" and 0.50
  // becomes "0.5".
  out.imbue(std::locale::classic());
  out << value;
  return QString::fromStdString(out.str());
}

// doubleToText still limits the result to six significant digits, so a larger `digits` shows no
// more of them.
QString roundedDoubleToText(double value, int digits) {
  return doubleToText(KVT::roundToSignificantDigits(value, digits));
}

QString colorToText(const QColor& color) {
  return QStringLiteral("%1 %2 %3").arg(color.red()).arg(color.green()).arg(color.blue());
}

QColor parseColor(const QString& text) {
  // Empty parts are skipped, so extra blanks between the numbers or around them do no harm.
  const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (parts.size() < 3) return QColor();
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    rgb[i] = parts[i].toInt(&ok);
    // A part that is no integer counts as 0: "10 x 30" gives red 10, green 0 and blue 30.
    if (!ok) rgb[i] = 0;
    // QColor would warn and keep black for these; the text is simply not a colour.
    if (rgb[i] < 0 || rgb[i] > 255) return QColor();
  }
  return QColor(rgb[0], rgb[1], rgb[2], 255);
}

QString settingsKeyPrefix() {
  return QString::fromLatin1(KVT::productName()) + QStringLiteral(" Desktop");
}

QSettings desktopSettings() {
  // QSettings cannot be copied, so it has to be built in the return statement itself; a named
  // local variable would not compile.
  return QSettings(QString::fromLatin1(KVT::makerName()), QString::fromLatin1(KVT::productName()));
}

QString gpuScoreSettingsKey(const QString& renderer, const QString& vendor) {
  // The separator, blank included, is part of the hashed text: changing it or the order changes
  // every key, and stored scores are no longer found. Hashing also keeps a slash in a card's name
  // from splitting the key into further groups.
  const std::string card = (renderer + QStringLiteral(" ,") + vendor).toStdString();
  return QStringLiteral("Shared/GPU/%1/Score").arg(QString::fromStdString(KVT::sha256Hex(card)));
}

bool readTileSelection(const QString& path, QStringList& names) {
  QFile file(path);
  // Returns before `names` is touched; on success the names read are added after those already in
  // the list.
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QString text = QString::fromUtf8(file.readAll());
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    // Trimming also removes the carriage return of files with Windows line ends.
    const QString name = line.trimmed();
    if (!name.isEmpty()) names << name;
  }
  return true;
}

bool writeTileSelection(const QString& path, const QStringList& names) {
  // QSaveFile writes to a temporary file and puts it in place of the old one only in commit(). It
  // remembers a failed write and commit() then returns false, so the writes are not checked one by
  // one.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  for (const QString& name : names) {
    if (name.isEmpty()) continue;
    file.write(name.toUtf8());
    file.write("\n");
  }
  return file.commit();
}

namespace {

// The pattern stays outside the translated text, so that a translation cannot alter it.
QString tileSelectionFilter() { return tr("Tile selection file") + QStringLiteral(" (*.txt)"); }

void warn(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

}  // namespace

void loadTileSelection(QWidget* parent, QStringList& names, const QString& startDirectory) {
  const QString path = QFileDialog::getOpenFileName(parent, tr("Load tile selection"),
                                                    startDirectory, tileSelectionFilter());
  if (path.isEmpty()) return;
  QStringList read;
  if (!readTileSelection(path, read)) {
    warn(parent, tr("Error"), tr("Could not open file '%1'").arg(QFileInfo(path).fileName()));
    return;
  }
  // Appended only after a successful read, so the names already selected stay.
  names << read;
}

void saveTileSelection(QWidget* parent, const QStringList& names, const QString& startDirectory) {
  // "tiles.txt" in the start folder is the proposed name, which the user can change.
  const QString path = QFileDialog::getSaveFileName(parent, tr("Save tile selection"),
                                                    startDirectory + QStringLiteral("/tiles.txt"),
                                                    tileSelectionFilter());
  if (path.isEmpty()) return;
  if (!writeTileSelection(path, names))
    warn(parent, tr("Error"), tr("Could not write file '%1'").arg(QFileInfo(path).fileName()));
}

void selectTilesFromKML(QWidget* parent, const QString& startDirectory,
                        MasterKernel::Reconstruction& reconstruction,
                        std::vector<MasterKernel::InternalTile*>& tiles) {
  const QString path = QFileDialog::getOpenFileName(parent, tr("Open KML file"), startDirectory,
                                                    tr("KML file") + QStringLiteral(" (*.kml)"));
  if (path.isEmpty()) return;
  MasterKernel::ROI region;
  // The reconstruction's own reference system is passed along, since the polygons are then
  // compared with its tiles.
  if (!region.loadFromKml(path.toStdString(), reconstruction.srs())) {
    warn(parent, QStringLiteral("Error"), QStringLiteral("Failed to read KML file"));
    return;
  }
  // Replaces the list, where loadTileSelection adds to it. A readable file that meets no tile
  // therefore leaves `tiles` empty, and the warning below says so.
  tiles = reconstruction.tilesIntersecting(region.polygons);
  if (tiles.empty())
    warn(parent, QStringLiteral("Warning"),
         QStringLiteral("No intersection between tiles and KML file."));
}

}  // namespace lvx::master
