// Seed step of the fuzz build: the payloads of the containers among the seeds ("bin", "kvt", "lvx")
// become seeds of their own, "<seeds>/payload-<file type>/<name>", for the targets that wrap their
// input in a container.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "core/kvt_stream.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_payloads <seed folder>" << std::endl;
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path seeds = argv[1];
  // Most seeds are no containers; the reader's refusals are of no interest here.
  std::cerr.rdbuf(nullptr);
  int written = 0;
  for (const char* kind : {"bin", "kvt", "lvx"}) {
    std::error_code ec;
    for (fs::directory_iterator it(seeds / kind, ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream file(it->path(), std::ios::binary);
      KVT::KVTInfo info;
      KVT::KVTIstream container(file, info, "");
      std::vector<char> bytes;
      if (!container.readAll(bytes) || !info.FileType || info.FileType->empty() ||
          info.FileType->find('/') != std::string::npos)
        continue;
      const fs::path folder = seeds / ("payload-" + *info.FileType);
      fs::create_directories(folder);
      std::ofstream out(folder / it->path().filename(), std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      ++written;
    }
  }
  std::cout << written << " container payloads added to the seeds" << std::endl;
  return 0;
}
