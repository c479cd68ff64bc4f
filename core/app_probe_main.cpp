// A program linked with the core library, for the run-log tests.
//   (anything)     the program's own run; "--version" and "--compile_options" are answered
//   nested         runs a tool in-process inside the program's run
//   install        prints the installation directory
#include <iostream>
#include <string>

#include "core/application.h"
#include "core/environment.h"
#include "core/run_log.h"

int main(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "nested") {
    const char* tool[] = {"C:/tools/ExtractKeys.exe", "--input", "x"};
    if (!KVT::beginRun(3, tool)) {
      KVT::addProfileTime(KVT::kReadingImages, 0.5);
      std::cout << "tool working" << std::endl;
      KVT::endRun();
    }
    KVT::addProfileTime(KVT::kWritingImages, 1.25);
  } else if (mode == "install") {
    std::cout << "install:" << KVT::installationDirectory().string() << std::endl;
  }
  return 0;
}
