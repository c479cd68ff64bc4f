// EPSG tables (an override file read before the main one), with and without datum names.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "geodesy/epsg_csv.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto table = lvx::testing::fuzzFile(data, size, "table.csv");
  std::map<int, std::string> codes;
  KVT::readEpsgCsvTable(table, table, codes, false);
  codes.clear();
  KVT::readEpsgCsvTable(table, table, codes, true);
  return 0;
}
