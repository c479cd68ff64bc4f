#include "geodesy/epsg_csv.h"

#include <cpl_csv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <cstdlib>

namespace KVT {
namespace {

bool isDataRow(const char* first) {
  if (first[0] == '#') return false;
  if (first[0] == '\0') return true;
  for (const char* c = first; *c; ++c)
    if ((*c >= '0' && *c <= '9') || *c == '-' || *c == '.') return true;
  return false;
}

// Reads one file; with `replace` a row replaces an earlier one of the same code.
bool readFile(const std::filesystem::path& path, std::map<int, std::string>& codes, bool withDatum,
              bool replace) {
  VSILFILE* fp = VSIFOpenL(path.c_str(), "rb");
  if (!fp) return false;
  while (char** fields = CSVReadParseLineL(fp)) {
    const int count = CSLCount(fields);
    // Rows shorter than the fields read (none in the generated tables) are skipped.
    if (count >= (withDatum ? 4 : 2) && isDataRow(fields[0])) {
      const int code = std::atoi(fields[0]);
      std::string name = fields[1];
      if (withDatum && name != fields[3]) name += std::string(" - ") + fields[3];
      if (replace)
        codes[code] = name;
      else
        codes.emplace(code, name);
    }
    CSLDestroy(fields);
  }
  VSIFCloseL(fp);
  return true;
}

}  // namespace

bool readEpsgCsvTable(const std::filesystem::path& overridePath,
                      const std::filesystem::path& mainPath, std::map<int, std::string>& codes,
                      bool withDatum) {
  if (!readFile(overridePath, codes, withDatum, true)) return false;
  return readFile(mainPath, codes, withDatum, false);
}

}  // namespace KVT
