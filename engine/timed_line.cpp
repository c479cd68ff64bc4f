/*
 * Builds the time texts of the engine's console output: a bracketed local timestamp before a line,
 * and a duration in hours, minutes and seconds. Boost's special time values have no calendar
 * fields, so both functions test for them before any arithmetic.
 */
#include "engine/timed_line.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <ctime>
#include <iostream>

#include "core/run_log.h"

namespace lvx::engine {

namespace {

std::string localText(const boost::posix_time::ptime& utc) {
  // Fixed English names, indexed by tm_mon from 0, keep the text independent of the process
  // locale.
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  const time_t seconds = static_cast<time_t>((utc - epoch).total_seconds());
  struct tm local;
  if (!::localtime_r(&seconds, &local)) return KVT::localTimeText();
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%s-%02d %02d:%02d:%02d", local.tm_year + 1900,
                months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace

void printTimedLine(const std::string& text, const boost::posix_time::ptime& utc) {
  const std::string time = utc.is_special() ? KVT::localTimeText() : localText(utc);
  std::cout << "[" << time << "] " << text << std::endl;
}

std::string durationText(const boost::posix_time::time_duration& duration) {
  // A special or negative duration counts as zero.
  const long long total =
      duration.is_special() ? 0 : std::max<long long>(duration.total_seconds(), 0);
  char text[32];
  // The widths are minimums: 3725 s gives 01:02:05 and 360000 s gives 100:00:00.
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                total % 60);
  return text;
}

}  // namespace lvx::engine
