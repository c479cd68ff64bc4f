#pragma once

// Blocks added to a project from a block import file (exchange XML or spreadsheet).

#include <filesystem>

#include "kernel/project/file_status.h"

namespace MasterKernel {

class Project;

// Adds the blocks that the file describes to the project. No reader of these formats is built:
// a file that does not exist gives "Could not open file", any other one is reported as not
// handled with its name, and nothing is added.
FileStatus importBlocks(Project& project, const std::filesystem::path& path);

}  // namespace MasterKernel
