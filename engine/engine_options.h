#pragma once

#include <string>
#include <vector>

namespace lvx::engine {

// The job types named in the text (split at blanks, tabs, line ends, commas and semicolons), in
// their order, repeats kept; only "AT", "TileProduction" and "RasterProduction" count.
std::vector<std::string> parseJobTypes(const std::string& text);

// Whether the types hold a production type (the reconstruction worker, which needs the GPU).
bool handlesProductionJobs(const std::vector<std::string>& types);

}  // namespace lvx::engine
