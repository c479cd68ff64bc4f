/*
 * Keeps, for each photo, a weighted sum of logarithms per channel and the total weight, and turns
 * them into colour factors. Because both are plain sums, measures can be gathered separately,
 * saved, loaded and merged before one estimate at the end divides and exponentiates. Files hold
 * three text lines followed by fixed-size binary records. Measures are checked before they touch
 * the stored entries, whereas a load that fails midway leaves the records already read in place.
 */
#include "data/color_equalization.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <typeinfo>

#include "core/container_file.h"
#include "core/kvt_stream.h"
#include "core/little_endian.h"

namespace KVT {

namespace {

// Loading compares both header lines exactly, so changing either text makes files saved earlier
// unreadable.
const char* const kFirstLine = "#ColorEqualizationEstimator";
const char* const kSecondLine = "#Version 2";

// One line up to a line feed; a damaged payload does not get read whole as one line.
bool readShortLine(std::istream& in, std::string& line) {
  line.clear();
  char c;
  while (in.get(c)) {
    if (c == '\n') return true;
    // A line of exactly 256 characters is still accepted if the line feed comes next; one more
    // character is refused.
    if (line.size() >= 256) return false;
    line.push_back(c);
  }
  // Input that ends before a line feed counts as a failure, even if some text was read.
  return false;
}

// A count of records: decimal digits only.
bool parseCount(const std::string& text, uint64_t& count) {
  // Eighteen digits stay below 10^18, which fits in 64 bits, so the multiplication below cannot
  // overflow.
  if (text.empty() || text.size() > 18) return false;
  count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    count = count * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

bool LinearLawMeanEstimator::save(const std::filesystem::path& path) const {
  // All weights are checked before the file is opened for writing, so a refusal leaves an existing
  // file alone.
  for (const auto& [photo, accumulator] : entries_) {
    if (accumulator.count > std::numeric_limits<int32_t>::max() ||
        accumulator.count < std::numeric_limits<int32_t>::min()) {
      std::cout << "Cannot save " << path.string() << ": the weight of photo " << photo
                << " exceeds 32 bits" << std::endl;
      return false;
    }
  }
  const FileWrite result = writeContainerFile(path, "txt", [this](std::ostream& container) {
    container << kFirstLine << '\n' << kSecondLine << '\n' << entries_.size() << '\n';
    // Each record takes 32 bytes: photo id, weight and three doubles. The map yields them in
    // ascending photo id, so equal content gives equal bytes.
    for (const auto& [photo, accumulator] : entries_) {
      writeLittleEndian(container, photo);
      writeLittleEndian(container, static_cast<int32_t>(accumulator.count));
      for (double sum : accumulator.sums) writeLittleEndian(container, sum);
    }
    return true;
  });
  if (result == FileWrite::CannotOpen) std::cout << "Cannot save " << path.string() << std::endl;
  if (result == FileWrite::BadHeader) std::cout << "Bad file " << path.string() << std::endl;
  return result == FileWrite::Done;
}

bool LinearLawMeanEstimator::load(const std::filesystem::path& path) {
  // Binary mode keeps newline translation from altering the records.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cout << "Cannot load " << path.string() << std::endl;
    return false;
  }
  KVTInfo info;
  KVTIstream container(file, info, "txt");
  if (container.fail()) {
    std::cout << "Bad file " << path.string() << std::endl;
    return false;
  }
  std::string first, second, third;
  if (!readShortLine(container, first) || !readShortLine(container, second) ||
      first != kFirstLine || second != kSecondLine) {
    std::cout << "Bad version " << path.string() << std::endl;
    return false;
  }
  uint64_t count = 0;
  if (!readShortLine(container, third) || !parseCount(third, count)) {
    std::cout << "Bad file " << path.string() << std::endl;
    return false;
  }
  // Records are read one by one: a count that the file does not hold ends at its last byte.
  for (uint64_t i = 0; i < count; ++i) {
    int32_t photo = 0, weight = 0;
    Accumulator accumulator;
    // A short record ends the load without a message, unlike the header failures above.
    if (!readLittleEndian(container, photo) || !readLittleEndian(container, weight)) return false;
    for (double& sum : accumulator.sums)
      if (!readLittleEndian(container, sum)) return false;
    accumulator.count = weight;
    // An entry already held for this photo is replaced, not summed; merge() is the operation that
    // adds. If a file repeats a photo, its last record wins.
    entries_[photo] = accumulator;
  }
  return !container.fail();
}

void LinearLawMeanEstimator::merge(const ColorEqualizationEstimator& other) {
  // The cast to a reference throws on another kind of estimator before any entry is changed.
  const auto& same = dynamic_cast<const LinearLawMeanEstimator&>(other);
  for (const auto& [photo, accumulator] : same.entries_) {
    auto found = entries_.find(photo);
    if (found == entries_.end()) {
      entries_.emplace(photo, accumulator);
      continue;
    }
    // Adding sums and weights gives the result of measuring everything in one estimator, which
    // averaging two finished laws would not when their weights differ.
    for (int c = 0; c < 3; ++c) found->second.sums[c] += accumulator.sums[c];
    found->second.count += accumulator.count;
  }
}

bool LinearLawMeanEstimator::estimate(Laws& laws) const {
  for (const auto& [photo, accumulator] : entries_) {
    // Zero total weight would mean dividing by zero; the photo keeps whatever law the caller
    // already had.
    if (accumulator.count == 0) continue;
    const double n = static_cast<double>(accumulator.count);
    // Values 2 and 8 with weight 1 each sum to ln 16; halved and exponentiated, that gives 4.
    laws[photo] = {std::exp(accumulator.sums[0] / n), std::exp(accumulator.sums[1] / n),
                   std::exp(accumulator.sums[2] / n)};
  }
  return true;
}

bool LinearLawMeanEstimator::addPairMeasure(const int32_t&, const RGB<unsigned char>&,
                                            const int32_t&, const RGB<unsigned char>&) {
  return false;
}

bool LinearLawMeanEstimator::addMeasure(const int32_t& photo, const std::array<double, 3>& values,
                                        int32_t weight) {
  if (weight < 0) return false;
  // Written as a negation so that NaN, for which every comparison is false, is refused too.
  for (double value : values)
    if (!(value > 0) || !std::isfinite(value)) return false;
  // This creates the entry if it is new, so it must come after the checks. A zero weight also
  // creates one, which makes the estimator non-empty without giving the photo a law.
  Accumulator& accumulator = entries_[photo];
  for (int c = 0; c < 3; ++c) accumulator.sums[c] += weight * std::log(values[c]);
  accumulator.count += weight;
  return true;
}

}  // namespace KVT
