#pragma once

// What the pages show for kernel items and values: status colours, icons and names, one-line
// summaries, SRS labels, number, colour and time texts, the settings key prefix, and the tile
// selection files. Every page uses these, so that a status or a summary reads alike everywhere.
// Texts are translated in the context "QObject".

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job_status.h"

class QWidget;

namespace MasterKernel {
class Block;
class InternalTile;
class Production;
class Reconstruction;
}  // namespace MasterKernel

namespace lvx::master {

// Status presentation.
QColor itemColor(MasterKernel::JobStatus status);
QIcon statusIcon(MasterKernel::JobStatus status);
QString jobStatusName(MasterKernel::JobStatus status);

// Item presentation.
QIcon blockIcon(const MasterKernel::Block& block);
// The picture path behind blockIcon.
QString blockIconPath(const MasterKernel::Block& block);
QStringList blockSummary(const MasterKernel::Block& block);
// Brings the tile layout up to date for the tile count.
QStringList tilesSummary(MasterKernel::Reconstruction& reconstruction);
QStringList productionSummary(const MasterKernel::Production& production);
QString tilingDescription(const MasterKernel::Reconstruction& reconstruction);
QString geometricPrecisionName(const MasterKernel::Reconstruction& reconstruction);
QString productionFormatName(const MasterKernel::Production& production);
// Mean progress of the jobs in percent, truncated; 0 without jobs.
int averageJobProgress(const MasterKernel::Production& production);
// "%1 gigapixels" above 1e9 pixels, else "%1 megapixels", one decimal.
QString pixelCountText(std::uint64_t pixels);
QString pixelCountText(const MasterKernel::Block& block);
QString retouchingLevelName(int level);
QString srsXAxisLabel(const MasterKernel::Reconstruction& reconstruction);
QString srsYAxisLabel(const MasterKernel::Reconstruction& reconstruction);
QString srsZAxisLabel(const MasterKernel::Reconstruction& reconstruction);
QString srsXUnitLabel(const MasterKernel::Reconstruction& reconstruction);
QString srsYUnitLabel(const MasterKernel::Reconstruction& reconstruction);
QString srsZUnitLabel(const MasterKernel::Reconstruction& reconstruction);
// The plural of the known unit names ("meter" gives "meters"); any other name as it is.
QString unitDisplayName(const std::string& unit);

// Values and texts.
// Text written as UTF-8 by the suite; bytes that are not valid UTF-8 read as Latin-1, so that a
// line always shows whole.
QString decodedText(const QByteArray& bytes);
// Local time of a kernel time stamp, to the second.
QDateTime toQDateTime(const boost::posix_time::ptime& time);
double toDoubleOrZero(const QString& text);
// Fixed notation with `precision` decimals; "inf" for no value.
QString optionalDoubleToText(const std::optional<double>& value, int precision);
// The number the text holds; none otherwise ("inf" and an empty text included).
std::optional<double> optionalDoubleFromText(const QString& text);
// Six significant digits, the shorter of fixed and exponent notation, no trailing zeros.
QString doubleToText(double value);
QString roundedDoubleToText(double value, int digits);
// "<red> <green> <blue>".
QString colorToText(const QColor& color);
// The colour of colorToText's form (further numbers ignored); an invalid colour when fewer than
// three numbers are given or a component lies outside 0 to 255.
QColor parseColor(const QString& text);
// The group that begins every settings key of the desktop programs.
QString settingsKeyPrefix();
// The desktop programs' settings store: organisation the maker, application the product. Keys
// beginning "Shared/" are shared with the settings tool and take no prefix.
QSettings desktopSettings();
// The shared settings key of a graphics card's benchmark score, which the settings tool writes and
// the desktop program reads: "Shared/GPU/<SHA-256 of renderer, " ," and vendor>/Score".
QString gpuScoreSettingsKey(const QString& renderer, const QString& vendor);

// Tile selection files: one tile name a line. Reading trims each line and skips empty ones;
// false when the file cannot be read. Writing replaces the file whole with the non-empty names;
// false, the old file untouched, when it cannot be written.
bool readTileSelection(const QString& path, QStringList& names);
bool writeTileSelection(const QString& path, const QStringList& names);

// The tile selection dialogs: ask for a file, then read (appending to `names`) or write it;
// a file that cannot be read or written is reported in a warning box.
void loadTileSelection(QWidget* parent, QStringList& names, const QString& startDirectory);
void saveTileSelection(QWidget* parent, const QStringList& names, const QString& startDirectory);
// Asks for a KML file and sets `tiles` to the reconstruction's tiles that meet its polygons;
// untouched when the user cancels or the file cannot be read.
void selectTilesFromKML(QWidget* parent, const QString& startDirectory,
                        MasterKernel::Reconstruction& reconstruction,
                        std::vector<MasterKernel::InternalTile*>& tiles);

}  // namespace lvx::master
