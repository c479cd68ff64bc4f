#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace MasterKernel {

// "lvp", the extension of project files, without the dot.
std::string projectFileExtension();

// The value of "LVX_QORV" as a path; empty when it is not set (no fallback).
std::filesystem::path installDirOverride();
// "<installation>/bin/<program>": the installation is "LVX_QORV" when set, else the one the
// program runs from.
std::filesystem::path binProgramPath(const std::string& programName);
// "<LVX_VIEWER>/bin/LVXViewer"; empty when "LVX_VIEWER" is not set.
std::filesystem::path viewerProgramPath();

// True for an empty path or one that begins with two slashes or two backslashes.
bool isUNCPath(const std::filesystem::path& path);
// Whether other machines reach the path as it is written: a network path (isUNCPath), or a path
// on a network file system (NFS, SMB/CIFS, AFS, Ceph, Coda, 9P) as far as its nearest existing
// folder tells.
bool isNetworkPath(const std::filesystem::path& path);
// The path through this machine's administrative share ("//host/D$" and the rest after the
// drive); empty when the host name is unknown or the path has no root name, which is always the
// case on this platform.
std::filesystem::path uncPathFromLocalPath(const std::filesystem::path& path);

// Whether an id or a name can become one file or folder name: not empty, no "/", "\" or NUL, and
// neither "." nor "..".
bool isPathComponent(const std::string& text);

}  // namespace MasterKernel

namespace KVT {

// The number formed by the digits after the last non-digit character: "Block_12" gives 12;
// "Block_", "12" and "" give 0. A number beyond the unsigned range gives its largest value.
unsigned int trailingNumber(const std::string& text);

// The nearest integer, halves away from zero.
double roundHalfAwayFromZero(double value);
// The value rounded to the given count of significant digits (halves away from zero): 1234.5
// with 2 gives 1200, -1250 gives -1300, 99.6 gives 100. A value that is 0 or not finite comes
// back unchanged.
double roundToSignificantDigits(double value, int digits);

// The number of decimal digits of a value >= 0 (1 for 0). Throws std::invalid_argument for a
// negative value.
unsigned int decimalDigitCount(int value);

// The decimal text right-aligned in `width` with "0" as fill; a longer text is not cut.
std::string zeroPaddedNumber(int value, int width);

// Whole seconds from 1970-01-01 00:00:00 UTC (truncated toward zero); 0 for the special values
// (not a date-time, infinities).
std::int64_t secondsSinceEpoch(const boost::posix_time::ptime& time);

}  // namespace KVT
