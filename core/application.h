#pragma once

#include <filesystem>
#include <string>

#include "core/identity.h"

namespace KVT {

// First call of every program's and in-process tool's main. True when "--version" or
// "--compile_options" was answered and the caller must end at once with exit code 0; otherwise
// prints the banner, opens a run record and returns false.
bool beginRun(int argc, const char* const* argv);

// The lines printed for "--compile_options", the first being "Compile Options:".
std::string compileOptionsText();

// The banner line for these arguments (without its line end). Values of options that name a
// password, token, secret or credentials are shown as "***".
std::string bannerText(int argc, const char* const* argv,
                       const std::filesystem::path& workingDirectory);

}  // namespace KVT
