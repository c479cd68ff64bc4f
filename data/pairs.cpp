/*
 * Reads view-id pairs from files and text, writes them back, filters them against a collection of
 * views and prints statistics about them. Both readers put the smaller id first before inserting,
 * so 3 1 and 1 3 end up as one entry. A save hands its content to writePlainFile through a
 * callback and judges the outcome from the returned state. The functions that take views skip or
 * remove ids that name no view.
 */
#include "data/pairs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <vector>

#include "core/container_file.h"
#include "core/part_file.h"
#include "data/histogram.h"
#include "data/views.h"

namespace KVT {
namespace {

// Angle in degrees between the optical axes (third rows of the normalised projections); the dot
// product is clamped so that rounding cannot take acos out of its domain. The statistics turn
// radians into degrees with 180 / 3.14, as the lines they are compared with always did.
double axisAngleDegrees(const View& a, const View& b) {
  // Both rows must have unit length for their dot product to be the cosine of the angle.
  const double d = dot(a.camera.projection.matrix.row(2), b.camera.projection.matrix.row(2));
  // A right angle, pi / 2, therefore comes out as about 90.0456.
  return std::acos(std::clamp(d, -1.0, 1.0)) * 180.0 / 3.14;
}

}  // namespace

std::optional<Pairs> Pairs::parseList(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::vector<int32_t> ids;
  // Skipping white space before the end test lets trailing blanks finish the loop. In "1.5 2" the
  // 1 is read, but the '.' after it rejects the text.
  while (!(in >> std::ws).eof()) {
    int32_t id = 0;
    // A word that is no integer, or one out of range, fails the whole text.
    if (!(in >> id) || !(in.eof() || std::isspace(in.peek()))) return std::nullopt;
    ids.push_back(id);
  }
  Pairs pairs;
  // Written as i + 1 because ids.size() - 1 would wrap around for an empty list.
  for (size_t i = 0; i + 1 < ids.size(); i += 2)
    pairs.insert({std::min(ids[i], ids[i + 1]), std::max(ids[i], ids[i + 1])});
  return pairs;
}

bool Pairs::load(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "Error: failed to open file '" << path.string() << "' for reading" << std::endl;
    return false;
  }
  in.imbue(std::locale::classic());
  clear();
  bool failed = false;
  int32_t count = 0;
  in >> count;
  // A count that cannot be read leaves the stream failed and takes the else branch, where the loop
  // does not run and the input error is reported.
  if (in && count < 0) {
    std::cerr << "Invalid number of pairs" << std::endl;
    in.setstate(std::ios::failbit);
    failed = true;
  } else {
    // The stream test stops at the first bad pair, so a count of 2147483647 over a short file ends
    // with the file. Text after the last announced pair is not looked at.
    for (int32_t i = 0; i < count && in; ++i) {
      int32_t a = 0, b = 0;
      if (in >> a >> b) insert({std::min(a, b), std::max(a, b)});
    }
    if (in.fail()) {
      std::cerr << "Input error" << std::endl;
      clear();
      failed = true;
    }
  }
  in.close();
  if (failed || in.fail()) {
    clear();
    return false;
  }
  std::cout << size() << " pairs loaded from \"" << path.string() << "\"" << std::endl;
  return true;
}

bool Pairs::save(const std::filesystem::path& path) const { return save(path, std::cout); }

bool Pairs::save(const std::filesystem::path& path, std::ostream& progress) const {
  const FileWrite result = writePlainFile(path, [this](std::ostream& out) {
    out << size() << '\n';
    for (const auto& [first, second] : *this) out << first << ' ' << second << '\n';
    // Flushing pushes buffered text out, so that a late write error is seen by the test below.
    out.flush();
    if (out.fail()) std::cerr << "Output error" << std::endl;
    return !out.fail();
  });
  if (result == FileWrite::CannotOpen)
    std::cerr << "Error: failed to open file '" << PartFile(path).temporaryPath().string()
              << "' for writing" << std::endl;
  if (result != FileWrite::Done) return false;
  progress << size() << " pairs saved to \"" << path.string() << "\"" << std::endl;
  return true;
}

void Pairs::keepPairsOfViews(const Views& views) {
  // erase returns the iterator after the removed pair; the erased one can no longer be
  // incremented.
  for (auto it = begin(); it != end();) {
    if (views.contains(it->first) && views.contains(it->second))
      ++it;
    else
      it = erase(it);
  }
}

void Pairs::printStatistics(const Views& views, bool verbose) const {
  // One counter per view, indexed by its position; views without pairs stay at zero. A pair of
  // equal ids adds two to its view.
  std::vector<std::uint64_t> pairsPerView(views.size(), 0);
  for (const auto& [first, second] : *this) {
    for (int32_t id : {first, second}) {
      const int64_t position = views.positionOf(id);
      if (position >= 0) ++pairsPerView[static_cast<size_t>(position)];
    }
  }
  std::cout << "Histogram of number of pairs per view: ";
  printHistogram(pairsPerView);
  std::cout << std::endl;
  if (!verbose) return;
  for (const auto& [first, second] : *this) {
    const auto a = views.find(first);
    const auto b = views.find(second);
    if (a == views.end() || b == views.end()) continue;
    std::cout << "Pair " << first << "," << second
              << ": distance=" << norm(a->camera.center - b->camera.center)
              << " angle=" << axisAngleDegrees(*a, *b) << std::endl;
  }
}

size_t Views::countViewsInPairs(const Pairs& pairs) const {
  // Marking positions counts a view once however many pairs it is in: (1,2) and (1,3) over views
  // 1, 2 and 3 give 3, not 4.
  std::vector<bool> used(size(), false);
  for (const auto& [first, second] : pairs) {
    for (int32_t id : {first, second}) {
      const int64_t position = positionOf(id);
      if (position >= 0) used[static_cast<size_t>(position)] = true;
    }
  }
  return static_cast<size_t>(std::count(used.begin(), used.end(), true));
}

}  // namespace KVT
