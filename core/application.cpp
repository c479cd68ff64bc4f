/*
 * Handles the start of a run: it either answers an information option or prints a banner and opens
 * a run record. The banner repeats the command line with the values of secret-looking options
 * masked. A true result from the start call means that the question was answered and no record was
 * opened, so the caller should simply exit.
 */
#include "core/application.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "core/run_log.h"
#include "core/text.h"

#ifndef LVX_BUILD_CONFIG
#define LVX_BUILD_CONFIG "Unknown"
#endif

namespace KVT {

namespace {

// Options whose values must not reach the console or a log.
bool namesSecret(const std::string& option) {
  const std::string name = asciiLowerCase(option);
  // The words match anywhere in the lower-cased name, so "--DbPassword" counts as well.
  for (const char* word : {"password", "passwd", "pwd", "token", "secret", "credential"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

// A lone "-" is treated as a value, not as an option.
bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

}  // namespace

std::string compileOptionsText() {
  std::string text = "Compile Options:\n";
  text += std::string("- CONFIG=") + LVX_BUILD_CONFIG + "\n";
  for (const char* option :
       {"LVXQORV", "USE_RELEASE_LIBS", "NO_HELP_USAGE", "MKL_STATIC", "OSG_STATIC", "INSTALL_BINS",
        "LOAD_RAW_IMAGES", "USE_KVT_TIFF", "SELECTPAIRS_COVERAGE_ALGO", "SELECTPAIRS_CAM_ONLY_ALGO",
        "SELECTPAIRS_INSTALL_IN_MASTER"})
    text += std::string("- ") + option + "\n";
  return text;
}

std::string bannerText(int argc, const char* const* argv,
                       const std::filesystem::path& workingDirectory) {
  std::string text = std::string(productName()) + " " + applicationLabel() + " version " +
                     versionText() + " running << ";
  // Carries the masking over to the next argument: "--token abc" prints as "--token ***", while
  // "--token=abc" is masked in place as "--token=***".
  bool hideNext = false;
  for (int i = 0; i < argc; ++i) {
    std::string argument = argv[i] ? argv[i] : "";
    if (hideNext && !isOption(argument)) {
      argument = "***";
    } else if (i > 0 && isOption(argument)) {
      const auto equals = argument.find('=');
      const std::string option = argument.substr(0, equals);
      if (namesSecret(option)) {
        if (equals != std::string::npos) argument = option + "=***";
        hideNext = equals == std::string::npos;
        text += argument + " ";
        // Skips the reset below, which would otherwise clear the flag just set.
        continue;
      }
    }
    hideNext = false;
    text += argument + " ";
  }
  text += ">> from directory << " + workingDirectory.string() + " >>";
  return text;
}

bool beginRun(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    const std::string argument = argv[i];
    if (argument == "--version") {
      std::cout << versionText() << std::endl;
      return true;
    }
    if (argument == "--compile_options") {
      std::cout << compileOptionsText() << std::flush;
      return true;
    }
  }
  // The error_code overload does not throw, so a working directory that cannot be read does not
  // stop the run.
  std::error_code ec;
  const std::filesystem::path directory = std::filesystem::current_path(ec);
  std::cout << bannerText(argc, argv, directory) << std::endl;
  pushRunRecord(argc > 0 && argv[0] ? argv[0] : "");
  return false;
}

}  // namespace KVT
