#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

namespace KVT {

class Views;

// A set of view-id pairs, ordered by first id then second id. Producers insert the smaller id
// first; the file reader accepts equal or negative ids. The file operations print the count and
// the path on the standard output and each failure as one line on the error stream; the
// statistics go to the standard output.
class Pairs : public std::set<std::pair<int32_t, int32_t>> {
 public:
  // Reads the pairs file (the count, then two ids per pair, separated by any white space),
  // replacing the content; each pair is stored with the smaller id first. A failed read leaves
  // the set empty (unchanged when the file does not open).
  bool load(const std::filesystem::path& path);
  // Writes the count and one "first second" line per pair; the target is replaced only when
  // everything was written.
  bool save(const std::filesystem::path& path) const;
  // The same with the progress line sent to `progress`.
  bool save(const std::filesystem::path& path, std::ostream& progress) const;

  // Pairs of the integers of the text taken two by two ("1 2 3 4" gives (1,2) and (3,4)), each
  // with the smaller id first; an odd last id is ignored. Nothing when the text holds anything
  // but white space and 32-bit integers.
  static std::optional<Pairs> parseList(const std::string& text);

  // Removes every pair of which one id names no view.
  void keepPairsOfViews(const Views& views);

  // Prints the histogram of the number of pairs per view and, when verbose, one line per pair
  // with the distance and the angle between the optical axes of its two views.
  void printStatistics(const Views& views, bool verbose) const;
};

}  // namespace KVT
