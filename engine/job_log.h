#pragma once

// The engine's own lines in a job's log, after what the worker wrote there.

#include <filesystem>
#include <string>

namespace lvx::engine {

// Appends the line to the job log: inside its container when the worker enciphered its output
// (the log is then written anew, through its ".part" file, with the same cipher and file type;
// what a killed worker left deciphers as far as it goes), else as plain text. False when the log
// cannot be read or written; prints nothing.
bool appendToJobLog(const std::filesystem::path& log, const std::string& line);

}  // namespace lvx::engine
