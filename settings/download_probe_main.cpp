// A fresh program of the suite: loads the user's connection settings into its download settings
// and prints what the address given as its argument answers. Exit code 0 on success.
#include <iostream>
#include <sstream>

#include "core/download.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  KVT::DownloadSettings& settings = KVT::globalDownloadSettings();
  if (!settings.loadConnectionSettings()) {
    std::cerr << "no connection settings" << std::endl;
    return 3;
  }
  settings.setTimeouts(10, 60);
  std::ostringstream body;
  const KVT::DownloadResult result =
      settings.createDownloader(true, true, true)->download(argv[1], body);
  std::cout << body.str();
  if (!result.isSuccess()) std::cerr << result.message() << std::endl;
  return result.isSuccess() ? 0 : 1;
}
