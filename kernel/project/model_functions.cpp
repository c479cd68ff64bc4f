/*
 * Gathers small helpers around projects: texts for file results, the places of installed programs,
 * the classification of paths and the rounding and formatting of numbers. Most are free of state
 * and take what they need as arguments or from the environment. The network test is the one that
 * asks the file system, and it builds on the purely textual UNC test. Rounding to significant
 * digits scales the value, uses the plain rounding and scales back.
 */
#include "kernel/project/model_functions.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sys/vfs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "core/environment.h"
#include "kernel/project/file_status.h"

namespace MasterKernel {

std::string openStatusText(const FileStatus& status) {
  // A message wins over the code, even over code 0.
  if (!status.message.empty()) return status.message;
  switch (status.code) {
    case 0:
      return "File successfully open";
    case 1:
      return "Could not open file";
    case 2:
      return "Could not download file";
    case 3:
      return "File not handled";
    case 4:
      return "Error in reading file";
    case 5:
      return "Permission denied";
    case 6:
      return "Incompatible version";
    case 8:
      return "File too recent";
    default:
      return "Unknown error";
  }
}

FileStatus writeFailure(int code, const std::string& what, const std::filesystem::path& path,
                        int error) {
  std::string message = what + " \"" + path.string() + "\"";
  // With error 0 the text ends after the quoted path, since strerror would otherwise add a
  // misleading "success" text.
  if (error != 0) message += std::string(": ") + std::strerror(error);
  return {code, message};
}

std::string projectFileExtension() { return "lvp"; }

std::filesystem::path installDirOverride() {
  const auto value = KVT::getEnvironmentVariable(KVT::installDirVariableName());
  return value ? std::filesystem::path(*value) : std::filesystem::path();
}

std::filesystem::path binProgramPath(const std::string& programName) {
  // Joining follows the rules of std::filesystem: an absolute program name would replace the
  // installation folder altogether.
  return KVT::installationDirectory() / "bin" / programName;
}

std::filesystem::path viewerProgramPath() {
  const auto value = KVT::getEnvironmentVariable(KVT::viewerDirVariableName());
  // An unset variable gives an empty path; a set one is used without looking whether the program
  // exists.
  if (!value) return {};
  return std::filesystem::path(*value) / "bin" / "LVXViewer";
}

bool isUNCPath(const std::filesystem::path& path) {
  const std::string text = path.string();
  // rfind from position 0 can match only at the start, so these are prefix tests. An empty path
  // counts as UNC and therefore also as a network path.
  return text.empty() || text.rfind("//", 0) == 0 || text.rfind("\\\\", 0) == 0;
}

bool isNetworkPath(const std::filesystem::path& path) {
  if (isUNCPath(path)) return true;
  static const unsigned long kNetworkFileSystems[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x5346414F,  // AFS
      0x00C36400,  // Ceph
      0x73757245,  // Coda
      0x01021997,  // 9P
  };
  std::filesystem::path place = path;
  struct statfs info {};
  // statfs needs an existing path, so for a file yet to be created the loop climbs to the nearest
  // folder that exists. It gives up with false at the root or, for a relative path, at the empty
  // one.
  while (statfs(place.c_str(), &info) != 0) {
    if (!place.has_relative_path() || place.parent_path() == place) return false;
    place = place.parent_path();
  }
  const auto type = static_cast<unsigned long>(info.f_type);
  return std::find(std::begin(kNetworkFileSystems), std::end(kNetworkFileSystems), type) !=
         std::end(kNetworkFileSystems);
}

std::filesystem::path uncPathFromLocalPath(const std::filesystem::path& path) {
  const auto host = KVT::hostName();
  if (!host || host->empty()) return {};
  const std::string root = path.root_name().string();
  if (root.empty()) return {};
  const std::string text = path.string();
  // With the host "pc" and a root name of "C:", "C:/data" becomes "//pc/C$/data". A path without a
  // root name, such as "/data" on Linux, has already given an empty path.
  return "//" + *host + "/" + root.substr(0, 1) + "$" + text.substr(root.size());
}

bool isPathComponent(const std::string& text) {
  // The explicit length 3 brings the null character into the set; built from the literal alone,
  // the string would end before it.
  return !text.empty() && text != "." && text != ".." &&
         text.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace MasterKernel

namespace KVT {

// For "Block_12" the last character that is no digit is at 5, and the loop reads 1, then 12. Text
// that ends in no digit gives 0, and so does text made of digits only.
unsigned int trailingNumber(const std::string& text) {
  const auto last = text.find_last_not_of("0123456789");
  if (last == std::string::npos || last + 1 == text.size()) return 0;
  unsigned long long value = 0;
  constexpr unsigned long long kMax = std::numeric_limits<unsigned int>::max();
  for (std::size_t i = last + 1; i < text.size(); ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    // Stopping here caps the result and also keeps the 64-bit value from overflowing, however many
    // digits follow.
    if (value >= kMax) return static_cast<unsigned int>(kMax);
  }
  return static_cast<unsigned int>(value);
}

double roundHalfAwayFromZero(double value) {
  // 2.5 becomes 3 and -2.5 becomes -3.
  return value > 0 ? std::floor(value + 0.5) : std::ceil(value - 0.5);
}

double roundToSignificantDigits(double value, int digits) {
  if (value == 0 || !std::isfinite(value)) return value;
  // For 0.01234 and 2 digits the logarithm is about -1.9, so e is -1 and k is 3. The value is
  // scaled by 1000 to 12.34, rounded to 12 and divided back to 0.012.
  const int e = static_cast<int>(std::ceil(std::log10(std::fabs(value))));
  const long long k = static_cast<long long>(digits) - e;
  // 10^|k| by repeated squaring, as the stored tile sizes were computed.
  double s = 1;
  double base = 10;
  // Each set bit of n multiplies in one power: 5 is binary 101, so s takes 10 and then 10000.
  // Another way to get the power could differ in the last bits and no longer match stored sizes.
  for (unsigned long long n = static_cast<unsigned long long>(k < 0 ? -k : k); n; n >>= 1) {
    if (n & 1) s *= base;
    base *= base;
  }
  if (k < 0) s = 1 / s;
  const double scaled = value * s;
  // An extreme k drives the scale to infinity or zero; the value is then returned unrounded rather
  // than as infinity or not-a-number.
  if (!std::isfinite(scaled) || s == 0) return value;
  return roundHalfAwayFromZero(scaled) / s;
}

unsigned int decimalDigitCount(int value) {
  if (value < 0) throw std::invalid_argument("decimalDigitCount of a negative value");
  // Starting at 1 gives zero its single digit; 105 goes through 10 to 1 and counts 3.
  unsigned int count = 1;
  for (; value >= 10; value /= 10) ++count;
  return count;
}

std::string zeroPaddedNumber(int value, int width) {
  std::ostringstream text;
  // A global locale with digit grouping would otherwise put separators into numbers from 1000 on.
  text.imbue(std::locale::classic());
  // The width is a minimum: at width 3, 7 becomes "007" and 1234 stays whole.
  text << std::setw(width) << std::setfill('0') << value;
  return text.str();
}

std::int64_t secondsSinceEpoch(const boost::posix_time::ptime& time) {
  // Not-a-date and the infinities have no distance from the epoch.
  if (time.is_special()) return 0;
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  // The division drops the fraction toward zero: 1.9 s after the epoch gives 1, 1.9 s before it
  // gives -1.
  return (time - epoch).total_microseconds() / 1000000;
}

}  // namespace KVT
