#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace MasterKernel {

class TileLayout;

// Model files of tile folders written before models had fixed names: "<word>..." becomes
// "geometry..." and "textured_<word>..." becomes "textured_geometry...", where <word> is the
// precision word ("high" or "highest") and what follows it is empty or begins with "." or "_".
// An existing target is never replaced (the file is skipped with a log line). Each move appends
// to `script` the "@move" line that moves the file back; a path that the script could not quote
// safely gets no line, only a log line.
void renameOldModelFiles(const TileLayout& layout, const std::string& precisionWord,
                         std::ostream* script);

// The new name of one file, or empty when it keeps its name.
std::string newModelFileName(const std::string& name, const std::string& precisionWord);

}  // namespace MasterKernel
