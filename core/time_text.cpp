/*
 * Turns a count of seconds since 1970 into a calendar time, and a calendar time into ISO text.
 */
#include "core/time_text.h"

#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace KVT {

std::string isoTimeText(const boost::posix_time::ptime& time) {
  return boost::posix_time::to_iso_string(time);
}

boost::posix_time::ptime timeFromUnixSeconds(std::int64_t seconds) {
  // 1400-01-01 and 9999-12-31 23:59:59 bound what the calendar type holds.
  constexpr std::int64_t kFirst = -17987443200LL;
  constexpr std::int64_t kLast = 253402300799LL;
  if (seconds < kFirst || seconds > kLast) throw std::out_of_range("time outside the calendar");
  const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  // Rounds down, not towards zero, so that rest stays within 0 to 86399: -1 gives day -1 and rest
  // 86399.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t rest = seconds - days * 86400;
  return epoch + boost::gregorian::days(static_cast<long>(days)) +
         boost::posix_time::seconds(static_cast<long>(rest));
}

}  // namespace KVT
