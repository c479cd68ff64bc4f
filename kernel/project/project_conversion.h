#pragma once

#include <filesystem>
#include <string>

namespace MasterKernel {

// A version "1.0" project is a folder F holding "project.bin" (an AT file of every camera, photo
// and pose), one folder per block holding that block's "AT.bin", and "Project files/<block>/<R>"
// folders marking reconstructions by their "views.bin".

// The "project.bin" that a path names: the path itself when it is such a file, the file inside
// it when it is a folder holding one; empty otherwise (a folder named "project.bin" included).
std::filesystem::path findV1ProjectFile(const std::filesystem::path& path);
// Whether the path names a version "1.0" project: its "project.bin" exists and no project file
// named after F ("F.lvp" beside F) does.
bool isMigratableV1Project(const std::filesystem::path& path);
// F/<name>/"AT.bin" and F/<relative folder>/<name>/"views.bin", F being the folder of the given
// "project.bin".
std::filesystem::path v1ATFilePath(const std::filesystem::path& projectFile,
                                   const std::string& name);
std::filesystem::path v1ViewsFilePath(const std::filesystem::path& projectFile,
                                      const std::filesystem::path& relativeFolder,
                                      const std::string& name);

// Whether a path can stand between double quotes in a batch file as it is: it holds none of the
// characters that end the quotes, expand or, once quotes are off, redirect or chain commands
// (", %, &, |, <, >, ^).
bool isBatchQuotable(const std::string& path);
// The path in the form a batch file takes: every "/" as "\".
std::string batchPath(const std::filesystem::path& path);

}  // namespace MasterKernel
