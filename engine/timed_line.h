#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <string>

namespace lvx::engine {

// "[", the local time as "2015-Mar-04 09:05:07", "] " and the text, on the standard output; the
// time is `utc` (UTC) when given, else now.
void printTimedLine(const std::string& text,
                    const boost::posix_time::ptime& utc = boost::posix_time::ptime());

// A duration as "HH:MM:SS" (hours beyond 99 as they come).
std::string durationText(const boost::posix_time::time_duration& duration);

}  // namespace lvx::engine
