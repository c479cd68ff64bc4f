#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace KVT {

// Reads the rows of an EPSG CSV table into `codes` (code -> name): first the override file,
// whose rows replace earlier ones, then the main file, whose rows are added only for codes not
// present yet. Rows whose first field begins with "#", and non-empty first fields without a
// digit, '-' or '.', are skipped (comments, the header). With `withDatum` the name is the
// second field, " - " and the fourth when they differ. False when the override file cannot be
// opened (nothing read) or when the main file cannot (the override rows stay).
bool readEpsgCsvTable(const std::filesystem::path& overridePath,
                      const std::filesystem::path& mainPath, std::map<int, std::string>& codes,
                      bool withDatum);

}  // namespace KVT
