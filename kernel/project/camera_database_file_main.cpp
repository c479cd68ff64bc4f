// Writes the installation's camera database: the plain table given first, as a container of
// type "csv" at the path given second.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/container_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: " << argv[0] << " <table.csv> <CameraDB.bin>" << std::endl;
    return 1;
  }
  std::ifstream table(argv[1], std::ios::binary);
  std::ostringstream content;
  content << table.rdbuf();
  if (!table) {
    std::cerr << "Error: Cannot read " << argv[1] << std::endl;
    return 1;
  }
  const std::filesystem::path target(argv[2]);
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  const std::string bytes = content.str();
  const auto written = KVT::writeContainerFile(target, "csv", [&bytes](std::ostream& out) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  });
  if (written != KVT::FileWrite::Done) {
    std::cerr << "Error: Cannot write " << target.string() << std::endl;
    return 1;
  }
  return 0;
}
