#pragma once

#include <string>
#include <vector>

namespace lvx::engine {

// The job types named in the text (split at blanks, tabs, line ends, commas and semicolons), in
// their order, repeats kept; only "AT", "TileProduction" and "RasterProduction" count.
std::vector<std::string> parseJobTypes(const std::string& text);

// The per-user variable that names the default job queue directory: the installation variable's
// name followed by "_JOBQUEUE".
std::string jobQueueVariableName();

// The engine's queue when none is given: the per-user job queue directory (the process
// environment, else the stored per-user value); empty, meaning the local job queue, without one.
std::string defaultJobQueueDirectory();

// Whether the types hold a production type (the reconstruction worker, which needs the GPU).
bool handlesProductionJobs(const std::vector<std::string>& types);

}  // namespace lvx::engine
