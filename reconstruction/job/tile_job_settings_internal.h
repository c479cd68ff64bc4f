#pragma once

#include <string>

namespace lvx::reconstruction {

// "%lf,%lf,%lf" read from the origin text in the "C" locale: the number of values read (0 to 3),
// the unread ones left at 0.
int scanOriginValues(const std::string& text, double (&values)[3]);

}  // namespace lvx::reconstruction
