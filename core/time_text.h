#pragma once

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace KVT {

// ISO basic form of a time: "YYYYMMDDTHHMMSS", then "." and six digits of microseconds when the
// fraction is not zero; special times read "not-a-date-time", "+infinity", "-infinity".
std::string isoTimeText(const boost::posix_time::ptime& time);

// The UTC time `seconds` after 1970-01-01 00:00:00 (negative: before it), on the full 64-bit range
// that the calendar can hold. Throws std::out_of_range beyond the years 1400 to 9999.
boost::posix_time::ptime timeFromUnixSeconds(std::int64_t seconds);

}  // namespace KVT
