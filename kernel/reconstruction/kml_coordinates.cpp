#include "kernel/reconstruction/kml_coordinates.h"

#include <charconv>

namespace MasterKernel {

namespace {

bool isNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

}  // namespace

bool parseKmlCoordinates(const std::string& text, std::vector<std::string>& numbers, int& dimension,
                         std::size_t& pointCount) {
  numbers.clear();
  std::size_t commas = 0;
  std::string piece;
  for (const char c : text) {
    if (c == ',') ++commas;
    if (isNumberCharacter(c)) {
      piece += c;
    } else if (!piece.empty()) {
      numbers.push_back(std::move(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) numbers.push_back(std::move(piece));
  dimension = commas == numbers.size() / 2 ? 2 : 3;
  pointCount = numbers.size() / static_cast<std::size_t>(dimension);
  return pointCount > 3;
}

double kmlNumber(const std::string& piece) {
  const char* begin = piece.data();
  const char* end = begin + piece.size();
  // from_chars takes no leading "+"; a second sign after it makes no number.
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && (*begin == '+' || *begin == '-')) return 0;
  }
  double value = 0;
  const auto result = std::from_chars(begin, end, value, std::chars_format::general);
  return result.ec == std::errc() ? value : 0;
}

bool readKmlRing(const std::string& text, Ring& ring) {
  std::vector<std::string> numbers;
  int dimension = 2;
  std::size_t count = 0;
  if (!parseKmlCoordinates(text, numbers, dimension, count)) return false;
  const auto d = static_cast<std::size_t>(dimension);
  Ring points;
  points.reserve(count);
  for (std::size_t k = 0; k < count; ++k)
    points.push_back({kmlNumber(numbers[k * d]), kmlNumber(numbers[k * d + 1])});
  if (points.front() == points.back()) points.erase(points.begin());
  ring = std::move(points);
  return true;
}

}  // namespace MasterKernel
